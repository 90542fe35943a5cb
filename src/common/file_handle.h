// Owning wrapper for a C stdio stream: closes it unless it was only borrowed
// (standard streams are borrowed, never closed by the archiver).
#pragma once

#include <cstdio>
#include <memory>
#include <utility>

namespace quillbox {

class FileHandle {
   public:
    FileHandle() = default;
    // Takes ownership of `stream` (closed on destruction) unless `borrowed`.
    explicit FileHandle(std::FILE* stream, bool borrowed = false)
        : stream_(stream), borrowed_(borrowed) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept
        : stream_(std::exchange(other.stream_, nullptr)),
          borrowed_(other.borrowed_),
          buffer_(std::move(other.buffer_)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            stream_ = std::exchange(other.stream_, nullptr);
            borrowed_ = other.borrowed_;
            buffer_ = std::move(other.buffer_);
        }
        return *this;
    }
    ~FileHandle() { reset(); }

    std::FILE* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

    // Gives an owned stream a buffer of `bytes`, kept until the stream is
    // closed. The C library sizes the buffers it allocates by the file
    // system's block and ignores a size given without memory. False when the
    // stream refuses it; the stream keeps its own buffer then.
    bool SetBuffer(std::size_t bytes) {
        if (stream_ == nullptr || borrowed_) return false;
        std::unique_ptr<char[]> buffer(new char[bytes]);
        if (std::setvbuf(stream_, buffer.get(), _IOFBF, bytes) != 0) return false;
        buffer_ = std::move(buffer);
        return true;
    }

    // Closes an owned stream; returns fclose's result (0 for none or borrowed).
    int reset() {
        int result = 0;
        if (stream_ && !borrowed_) result = std::fclose(stream_);
        stream_ = nullptr;
        borrowed_ = false;
        buffer_.reset();
        return result;
    }

   private:
    std::FILE* stream_ = nullptr;
    bool borrowed_ = false;
    std::unique_ptr<char[]> buffer_;  // freed only after the stream is closed
};

}  // namespace quillbox
