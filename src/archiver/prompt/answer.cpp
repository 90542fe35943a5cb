// Answer lines read from standard input.
#include "archiver/prompt/answer.h"

#include <unistd.h>

#include <cerrno>

#include "archiver/platform/signals.h"

namespace quillbox::archiver {

std::optional<std::string> ReadAnswer(MessageStreams& messages, std::size_t max_bytes) {
    WaitForInput(messages, STDIN_FILENO);
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        // A read interrupted by a signal is tried again rather than taken as the end of input.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // `any` tells a bare "\n" (an empty answer) from end of input with nothing read (none).
        any = true;
        if (c == '\n') break;
        // Bytes past max_bytes are still read and dropped, so the rest of a long line cannot
        // become the next answer.
        if (line.size() < max_bytes) line.push_back(c);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace quillbox::archiver
