// Marking the output before a piece of it is written, and going back to the
// mark when that piece is abandoned (a file that could not be read, an entry
// that could not be copied).
#pragma once

#include <cstdint>

#include "archiver/io/split.h"

namespace quillbox::archiver {

// Where the output stood.
struct OutputMark {
    std::uint64_t disk = 0;          // the output split
    std::uint64_t split_bytes = 0;   // bytes written to that split
    std::uint64_t write_offset = 0;  // offset in the whole archive
};

OutputMark MarkOutput(OutputSink out);

// Moves the output back to `mark` and cuts off what was written after it.
// Returns false, changing nothing, when the output cannot go back: a pipe, or
// an output that has moved on to a later split.
[[nodiscard]] bool RewindOutput(OutputSink out, const OutputMark& mark);

}  // namespace quillbox::archiver
