// The lines of a name list: the names that -@ reads from standard input and
// the patterns of an @ pattern file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// The longest line a name list may hold.
inline constexpr std::size_t kMaxNameLine = 9000;

// Returns the next name of a list whose bytes `next_byte` delivers (EOF at the
// end). CR and LF end lines, empty lines are skipped, nothing else is trimmed.
// A line longer than kMaxNameLine is skipped with a warning that shows its
// beginning, and the list goes on. None at the end of input.
std::optional<std::string> read_name_line(MessageStreams& messages,
                                          const std::function<int()>& next_byte);

}  // namespace quillbox::archiver
