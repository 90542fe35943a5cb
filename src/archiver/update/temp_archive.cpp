// The temporary archive of a run.
#include "archiver/update/temp_archive.h"

#include <cstdio>

#include "archiver/io/split.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

void DiscardTempArchive() {
    ArchiveFiles& archive = run.archive;
    DiscardSplits();
    if (!archive.temp_archive_path) return;
    const bool in_place = archive.temp_archive_path == archive.archive_path;
    if (archive.output_stream != nullptr && archive.output_stream != stdout) {
        std::fclose(archive.output_stream);
    }
    archive.output_stream = nullptr;
    if (!in_place) std::remove(archive.temp_archive_path->c_str());
    archive.temp_archive_path.reset();
}

}  // namespace quillbox::archiver
