/*
 * Turns a C stdio stream into a feed of lines for a callback. fopencookie sends every write on the
 * stream to Write, which copies the bytes to copy_to_ when that is set. Write then cuts the bytes
 * at each '\n' and hands each line, without its end, to the sink. The trailing part waits in
 * unfinished_ until more bytes arrive or the destructor hands it over. StopCopying flushes the
 * stream before dropping copy_to_, so bytes written before it still reach the copy.
 */
#include "archiver/report/message_lines.h"

#include <utility>

namespace quillbox::archiver {

MessageLines::MessageLines(MessageLineSink sink, std::FILE* copy_to)
    : sink_(std::move(sink)), copy_to_(copy_to) {
    cookie_io_functions_t functions{};
    functions.write = &MessageLines::Write;
    stream_ = fopencookie(this, "w", functions);
    // Every write reaches the sink at once: a line must not wait in a buffer
    // while the run works on.
    if (stream_ != nullptr) std::setvbuf(stream_, nullptr, _IONBF, 0);
}

MessageLines::~MessageLines() {
    // Closing first lets any bytes still held by the stream pass through Write before the leftover
    // partial line is handed to the sink.
    if (stream_ != nullptr) std::fclose(stream_);
    if (!unfinished_.empty()) sink_(unfinished_);
}

void MessageLines::StopCopying() {
    if (stream_ != nullptr) std::fflush(stream_);
    copy_to_ = nullptr;
}

ssize_t MessageLines::Write(void* cookie, const char* bytes, std::size_t size) {
    auto& lines = *static_cast<MessageLines*>(cookie);
    if (lines.copy_to_ != nullptr) std::fwrite(bytes, 1, size, lines.copy_to_);
    std::string_view rest(bytes, size);
    // Example: with "x" unfinished, a write of "ab\ncd" gives the sink "xab" and leaves "cd"
    // unfinished.
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        lines.unfinished_.append(rest.substr(0, end));
        lines.sink_(lines.unfinished_);
        lines.unfinished_.clear();
        rest.remove_prefix(end + 1);
    }
    lines.unfinished_.append(rest);
    // The whole size is reported as taken, so stdio never retries a write, whatever the copy's
    // fwrite did.
    return static_cast<ssize_t>(size);
}

}  // namespace quillbox::archiver
