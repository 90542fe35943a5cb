/*
 * Reads a name list one line at a time from a byte source, skipping CR and LF runs so blank lines
 * never come back, and drops any line longer than kMaxNameLine bytes with a warning that shows its
 * first bytes.
 */
#include "archiver/entry/name_lines.h"

#include <cstdio>

#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

// How much of a skipped line its warning shows.
constexpr std::size_t kShownBytes = 60;

void WarnSkippedLine(MessageStreams& messages, const std::string& beginning) {
    Warn(messages, "name list line over 9000 characters skipped: ", beginning + "...");
}

}  // namespace

// Returns nullopt only when EOF comes before a line starts. An overlong line is skipped and the
// loop reads the next one.
std::optional<std::string> read_name_line(MessageStreams& messages,
                                          const std::function<int()>& next_byte) {
    for (;;) {
        int c = next_byte();
        while (c == '\r' || c == '\n') c = next_byte();
        if (c == EOF) return std::nullopt;
        std::string line;
        bool too_long = false;
        for (; c != EOF && c != '\r' && c != '\n'; c = next_byte()) {
            // Bytes past the limit are still read, so the next line starts after this one ends.
            if (line.size() < kMaxNameLine) {
                line += static_cast<char>(c);
            } else {
                too_long = true;
            }
        }
        if (!too_long) return line;
        WarnSkippedLine(messages, line.substr(0, kShownBytes));
    }
}

}  // namespace quillbox::archiver
