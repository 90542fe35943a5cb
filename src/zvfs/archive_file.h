// Read access to an archive file for as long as it is mounted. A native file is
// read through its own descriptor with pread, so reading a member costs no open
// and no seek; an archive that is itself a member of a mounted archive is read
// through the Tcl channel on that member.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>

namespace quillbox::zvfs {

class ArchiveFile {
   public:
    // Opens path read-only in binary mode. On failure the object is empty and
    // Tcl's message (and error code) is in interp, when there is one.
    ArchiveFile(Tcl_Interp* interp, const char* path);
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    ~ArchiveFile();

    explicit operator bool() const { return descriptor_ >= 0 || channel_ != nullptr; }

    // The size of the file in bytes as it was when opened.
    std::uint64_t size() const { return size_; }

    // Reads up to length bytes at offset; returns the number read (short only at
    // the end of the file) or -1 on a read error.
    std::int64_t ReadAt(std::uint64_t offset, char* buffer, std::size_t length);

   private:
    int descriptor_ = -1;
    Tcl_Channel channel_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace quillbox::zvfs
