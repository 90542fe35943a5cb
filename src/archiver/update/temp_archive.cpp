// The temporary archive of a run.
#include "archiver/update/temp_archive.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "archiver/io/split.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

// Writes the old central directory and end records back where the new
// entries began and cuts the file after them: byte for byte the archive
// before the run. Nothing of the failed run is flushed first. Failures are
// not reported: the run has already failed.
void RestoreGrownArchive(ArchiveFiles& archive, MessageStreams& messages, const std::string& path,
                         const std::string& tail) {
    WriteMessageAndLogLine(messages, "attempting to restore " + path + " to its previous state\n");
    if (archive.output_stream != nullptr) {
        __fpurge(archive.output_stream);
        std::fclose(archive.output_stream);
        archive.output_stream = nullptr;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const off_t start = static_cast<off_t>(archive.central_start);
    std::size_t done = 0;
    while (done < tail.size()) {
        const ssize_t now =
            pwrite(fd, tail.data() + done, tail.size() - done, start + static_cast<off_t>(done));
        if (now <= 0) break;
        done += static_cast<std::size_t>(now);
    }
    if (done == tail.size()) (void)ftruncate(fd, start + static_cast<off_t>(done));
    close(fd);
}

}  // namespace

void DiscardTempArchive(ArchiveFiles& archive, SplitState& split, RunCounters& counters,
                        MessageStreams& messages) {
    DiscardSplits(split, counters);
    if (!archive.temp_archive_path) return;
    const bool in_place = archive.temp_archive_path == archive.archive_path;
    if (in_place && archive.grown_archive_tail) {
        RestoreGrownArchive(archive, messages, *archive.temp_archive_path,
                            *archive.grown_archive_tail);
        archive.grown_archive_tail.reset();
    }
    if (archive.output_stream != nullptr && archive.output_stream != stdout) {
        std::fclose(archive.output_stream);
    }
    archive.output_stream = nullptr;
    if (!in_place) std::remove(archive.temp_archive_path->c_str());
    archive.temp_archive_path.reset();
}

}  // namespace quillbox::archiver
