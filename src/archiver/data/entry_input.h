// The bytes of one entry as compression reads them: a file or standard input
// read in large blocks, converted at line ends for -l and -ll, with the
// CRC-32 and the count of the bytes delivered kept on the way. A read error
// is remembered apart from the end of the input, so that the entry can be
// abandoned instead of being stored short.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archiver/run_state.h"

namespace quillbox::archiver {

class EntryInput {
   public:
    // Reads from descriptor `fd` with `read_function`; `fd` is closed at the
    // end when `owned`. `regular_file`: the caller knows `fd` to be a regular
    // file, which never keeps a read waiting; otherwise the descriptor is asked.
    EntryInput(int fd, bool owned, LineEndMode mode, InputReadFunction read_function = &::read,
               bool regular_file = false);
    ~EntryInput();
    EntryInput(const EntryInput&) = delete;
    EntryInput& operator=(const EntryInput&) = delete;

    // Places up to `size` bytes (after conversion) in `buffer`; stops early
    // only at the end of the input or at a read error (read_failed). Returns
    // the count, 0 when nothing more comes.
    std::size_t Read(MessageStreams& messages, unsigned char* buffer, std::size_t size);

    // Counts a block delivered from elsewhere (a symbolic link's text) as read.
    void Count(MessageStreams& messages, const unsigned char* bytes, std::size_t count);

    // Leaves the CRC-32 of what is read from now on to the caller (a deflate
    // job computes it on another thread), until TakeCrc hands it back; reads
    // after that continue it.
    void DeferCrc() { crc_deferred_ = true; }
    void TakeCrc(std::uint32_t crc) {
        crc_ = crc;
        crc_deferred_ = false;
    }

    // The input ended (a read returned nothing); false after a read error.
    bool at_end() const { return at_end_; }
    bool read_failed() const { return read_failed_; }
    int read_errno() const { return read_errno_; }
    std::uint32_t crc() const { return crc_; }
    std::uint64_t bytes_read() const { return bytes_read_; }
    // -1 not yet known, 0 text (lines were converted), 1 binary (left alone).
    int file_kind() const { return file_kind_; }

   private:
    // Reads raw bytes until `size` are there, the input ends or fails.
    std::size_t ReadRaw(MessageStreams& messages, unsigned char* buffer, std::size_t size);
    std::size_t ReadLfToCrLf(MessageStreams& messages, unsigned char* buffer, std::size_t size);
    std::size_t ReadCrLfToLf(MessageStreams& messages, unsigned char* buffer, std::size_t size);
    void DecideKind(const unsigned char* bytes, std::size_t count);

    int fd_;
    bool owned_;
    InputReadFunction read_function_;
    LineEndMode mode_;
    bool waits_for_input_;  // a pipe or the like: each read waits for input first
    bool crc_deferred_ = false;
    bool at_end_ = false;
    bool read_failed_ = false;
    int read_errno_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t bytes_read_ = 0;
    int file_kind_ = -1;
    // -ll: a CR or Ctrl-Z held back until the next byte shows what it is (0 none).
    unsigned char held_ = 0;
    std::string raw_;  // conversion's read buffer
};

}  // namespace quillbox::archiver
