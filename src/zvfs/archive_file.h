// Binary access to an archive file through Tcl's channel layer, so that an
// archive that is itself a member of a mounted archive can be read too.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <utility>

namespace quillbox::zvfs {

// Owns a channel opened for reading an archive; closes it when destroyed.
class ArchiveFile {
   public:
    // Opens path read-only in binary mode. On failure the object is empty and
    // Tcl's message is in interp (when there is one).
    ArchiveFile(Tcl_Interp* interp, const char* path);
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    ~ArchiveFile();

    explicit operator bool() const { return channel_ != nullptr; }

    // Returns the size of the file in bytes, or -1 when it cannot be told.
    Tcl_WideInt Size();

    // Reads up to length bytes at offset; returns the number read (short only at
    // the end of the file) or -1 on a seek or read error.
    Tcl_WideInt ReadAt(Tcl_WideInt offset, char* buffer, std::size_t length);

    // Moves to offset; returns false when the channel cannot seek there.
    bool Seek(Tcl_WideInt offset);

    // Reads up to length bytes from the current position; as ReadAt.
    Tcl_WideInt Read(char* buffer, std::size_t length);

    // Gives up ownership: the caller closes the returned channel.
    Tcl_Channel Release() { return std::exchange(channel_, nullptr); }

   private:
    Tcl_Channel channel_ = nullptr;
};

}  // namespace quillbox::zvfs
