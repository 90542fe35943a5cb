// Read access to an archive file for as long as it is mounted, from any thread. A native
// file is read through its own descriptor with pread, so reading a member costs no open
// and no seek; any other (an archive that is itself a member of a mounted archive, whose
// channel holds it in memory anyway) is read whole into memory when opened: a Tcl channel
// belongs to the thread that opened it, and would close when that thread ends.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillbox::zvfs {

class ArchiveFile {
   public:
    // Opens path read-only in binary mode. On failure the object is empty and
    // Tcl's message (and error code) is in interp, when there is one.
    ArchiveFile(Tcl_Interp* interp, const char* path);
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    ~ArchiveFile();

    explicit operator bool() const { return descriptor_ >= 0 || in_memory_; }

    // The size of the file in bytes as it was when opened.
    std::uint64_t size() const { return size_; }

    // Reads up to length bytes at offset; returns the number read (short only at
    // the end of the file) or -1 on a read error.
    std::int64_t ReadAt(std::uint64_t offset, char* buffer, std::size_t length);

   private:
    // Reads the whole file from channel into contents_; false on a read error.
    bool ReadWhole(Tcl_Channel channel);

    int descriptor_ = -1;
    bool in_memory_ = false;
    std::string contents_;  // the whole file, when it is read from memory
    std::uint64_t size_ = 0;
};

}  // namespace quillbox::zvfs
