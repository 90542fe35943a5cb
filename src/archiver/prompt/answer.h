// An answer typed at the terminal to one of the run's questions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// Reads one answer line from standard input, a byte at a time so that no
// input past the line is taken from later readers; at most `max_bytes` of it
// are kept, without the line end. None at the end of input.
std::optional<std::string> ReadAnswer(MessageStreams& messages, std::size_t max_bytes);

}  // namespace quillbox::archiver
