// Owning wrapper for a C stdio stream: closes it unless it was only borrowed
// (standard streams are borrowed, never closed by the archiver).
#pragma once

#include <cstdio>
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
        : stream_(std::exchange(other.stream_, nullptr)), borrowed_(other.borrowed_) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            stream_ = std::exchange(other.stream_, nullptr);
            borrowed_ = other.borrowed_;
        }
        return *this;
    }
    ~FileHandle() { reset(); }

    std::FILE* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

    // Closes an owned stream; returns fclose's result (0 for none or borrowed).
    int reset() {
        int result = 0;
        if (stream_ && !borrowed_) result = std::fclose(stream_);
        stream_ = nullptr;
        borrowed_ = false;
        return result;
    }

   private:
    std::FILE* stream_ = nullptr;
    bool borrowed_ = false;
};

}  // namespace quillbox
