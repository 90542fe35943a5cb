/*
 * Records the output's split, its byte count and the archive offset, then later restores them,
 * truncating the current split back to the mark when bytes were written since.
 */
#include "archiver/io/output_mark.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace quillbox::archiver {

OutputMark MarkOutput(OutputSink out) {
    return {out.counters.output_disk, out.split.split_bytes, out.archive.write_offset};
}

bool RewindOutput(OutputSink out, const OutputMark& mark) {
    ArchiveFiles& archive = out.archive;
    SplitState& split = out.split;
    // A later split, or fewer bytes than marked, cannot be rewound from here.
    if (out.counters.output_disk != mark.disk || split.split_bytes < mark.split_bytes) return false;
    if (split.split_bytes != mark.split_bytes) {
        // Measured back from where the stream stands: standard output may have
        // begun part-way into its file.
        std::FILE* file = archive.output_stream;
        // Flushing first keeps buffered bytes from being written after the truncation.
        if (!archive.output_seekable || file == nullptr || std::fflush(file) != 0) return false;
        const off_t end = ftello(file);
        // For example, a stream at 5000 with 1200 bytes written since the mark is cut and
        // repositioned at 3800.
        const off_t start = end - static_cast<off_t>(split.split_bytes - mark.split_bytes);
        if (end < 0 || start < 0 || ftruncate(fileno(file), start) != 0 ||
            fseeko(file, start, SEEK_SET) != 0) {
            return false;
        }
        split.split_bytes = mark.split_bytes;
    }
    archive.write_offset = mark.write_offset;
    return true;
}

}  // namespace quillbox::archiver
