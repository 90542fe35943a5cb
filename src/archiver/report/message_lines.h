// A run's messages line by line, as they are written: a stream that passes
// every byte on to the run's capture and hands each complete line to a sink
// (a background run's callback). The sink sees lines without their line
// ends; an unfinished line reaches it when the stream is closed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace quillbox::archiver {

using MessageLineSink = std::function<void(std::string_view line)>;

class MessageLines {
   public:
    // A stream whose bytes also go to `copy_to` (none: only to the sink).
    // stream() is null when the C library could not make one.
    MessageLines(MessageLineSink sink, std::FILE* copy_to);
    MessageLines(const MessageLines&) = delete;
    MessageLines& operator=(const MessageLines&) = delete;
    // Closes the stream; an unfinished line goes to the sink.
    ~MessageLines();

    std::FILE* stream() const { return stream_; }

    // Bytes written from now on reach only the sink (`copy_to` is closing).
    void StopCopying();

   private:
    static ssize_t Write(void* cookie, const char* bytes, std::size_t size);

    MessageLineSink sink_;
    std::FILE* copy_to_;
    std::string unfinished_;  // the line begun and not yet ended
    std::FILE* stream_ = nullptr;
};

}  // namespace quillbox::archiver
