#include "archiver/data/entry_input.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archiver/data/compress.h"
#include "archiver/platform/signals.h"
#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

constexpr unsigned char kCr = '\r';
constexpr unsigned char kLf = '\n';
constexpr unsigned char kCtrlZ = 0x1A;

// A pipe, FIFO or terminal may keep a read waiting for as long as its writer
// likes; a file on disk never does.
bool MayWaitForInput(int fd) {
    struct stat info {};
    return fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

}  // namespace

EntryInput::EntryInput(int fd, bool owned, LineEndMode mode, InputReadFunction read_function,
                       bool regular_file)
    : fd_(fd),
      owned_(owned),
      read_function_(read_function),
      mode_(mode),
      waits_for_input_(!regular_file && MayWaitForInput(fd)) {}

EntryInput::~EntryInput() {
    if (owned_ && fd_ >= 0) close(fd_);
}

std::size_t EntryInput::ReadRaw(MessageStreams& messages, unsigned char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size && !at_end_ && !read_failed_) {
        // The interrupt handler restarts a waiting read: without this an
        // interrupt would go unnoticed until the writer sends more or closes.
        if (waits_for_input_) WaitForInput(messages, fd_);
        const ssize_t now = read_function_(fd_, buffer + got, size - got);
        if (now > 0) {
            got += static_cast<std::size_t>(now);
        } else if (now == 0) {
            at_end_ = true;
        } else if (errno != EINTR) {
            read_failed_ = true;
            read_errno_ = errno;
        }
    }
    return got;
}

void EntryInput::DecideKind(const unsigned char* bytes, std::size_t count) {
    if (file_kind_ < 0) file_kind_ = is_text_block(bytes, count) ? 0 : 1;
}

std::size_t EntryInput::ReadLfToCrLf(MessageStreams& messages, unsigned char* buffer,
                                     std::size_t size) {
    std::size_t produced = 0;
    while (size - produced >= 2 && !at_end_ && !read_failed_) {
        const std::size_t want = (size - produced) / 2;
        raw_.resize(want);
        auto* raw = reinterpret_cast<unsigned char*>(raw_.data());
        const std::size_t got = ReadRaw(messages, raw, want);
        if (got == 0) break;
        DecideKind(raw, got);
        if (file_kind_ == 1) {
            std::memcpy(buffer + produced, raw, got);
            produced += got;
            continue;
        }
        for (std::size_t i = 0; i < got; ++i) {
            if (raw[i] == kLf) buffer[produced++] = kCr;
            buffer[produced++] = raw[i];
        }
    }
    return produced;
}

std::size_t EntryInput::ReadCrLfToLf(MessageStreams& messages, unsigned char* buffer,
                                     std::size_t size) {
    std::size_t produced = 0;
    // A held byte may come out in front of a chunk: one byte of room stays for it.
    while (size - produced >= 2 && !at_end_ && !read_failed_) {
        const std::size_t want = size - produced - 1;
        raw_.resize(want);
        auto* raw = reinterpret_cast<unsigned char*>(raw_.data());
        const std::size_t got = ReadRaw(messages, raw, want);
        if (got == 0) break;
        DecideKind(raw, got);
        if (file_kind_ == 1) {
            std::memcpy(buffer + produced, raw, got);
            produced += got;
            continue;
        }
        // A CR is dropped when an LF follows it, even in the next chunk; a
        // Ctrl-Z is dropped only when it is the input's last byte.
        for (std::size_t i = 0; i < got; ++i) {
            const unsigned char c = raw[i];
            if (held_ != 0 && !(held_ == kCr && c == kLf)) buffer[produced++] = held_;
            held_ = 0;
            if (c == kCr || c == kCtrlZ) {
                held_ = c;
            } else {
                buffer[produced++] = c;
            }
        }
    }
    if (at_end_ && held_ != 0) {
        if (held_ == kCr) buffer[produced++] = kCr;
        held_ = 0;
    }
    return produced;
}

std::size_t EntryInput::Read(MessageStreams& messages, unsigned char* buffer, std::size_t size) {
    std::size_t count = 0;
    switch (mode_) {
        case LineEndMode::None:
            count = ReadRaw(messages, buffer, size);
            break;
        case LineEndMode::LfToCrLf:
            count = ReadLfToCrLf(messages, buffer, size);
            break;
        case LineEndMode::CrLfToLf:
            count = ReadCrLfToLf(messages, buffer, size);
            break;
    }
    Count(messages, buffer, count);
    return count;
}

void EntryInput::Count(MessageStreams& messages, const unsigned char* bytes, std::size_t count) {
    if (count == 0) return;
    if (!crc_deferred_) crc_ = libdeflate_crc32(crc_, bytes, count);
    if (bytes_read_ + count < bytes_read_)
        FailRun(messages, ErrorCode::BIG, "overflow in byte count");
    bytes_read_ += count;
}

}  // namespace quillbox::archiver
