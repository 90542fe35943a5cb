#include "zvfs/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quillbox::zvfs {
namespace {

// Returns a private descriptor on the file behind a native file channel, or -1
// for a channel of another kind.
int DuplicateNativeDescriptor(Tcl_Channel channel) {
    if (std::strcmp(Tcl_ChannelName(Tcl_GetChannelType(channel)), "file") != 0) return -1;
    ClientData handle = nullptr;
    if (Tcl_GetChannelHandle(channel, TCL_READABLE, &handle) != TCL_OK) return -1;
    return fcntl(static_cast<int>(reinterpret_cast<std::intptr_t>(handle)), F_DUPFD_CLOEXEC, 0);
}

}  // namespace

ArchiveFile::ArchiveFile(Tcl_Interp* interp, const char* path) {
    // Tcl opens the file, so that its messages and its filesystems apply as to any open.
    Tcl_Channel channel = Tcl_OpenFileChannel(interp, path, "r", 0);
    if (channel == nullptr) return;
    if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") != TCL_OK ||
        Tcl_SetChannelOption(interp, channel, "-encoding", "binary") != TCL_OK) {
        Tcl_Close(nullptr, channel);
        return;
    }
    const Tcl_WideInt end = Tcl_Seek(channel, 0, SEEK_END);
    size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    descriptor_ = DuplicateNativeDescriptor(channel);
    if (descriptor_ < 0) in_memory_ = ReadWhole(channel);
    Tcl_Close(nullptr, channel);
}

ArchiveFile::~ArchiveFile() {
    if (descriptor_ >= 0) close(descriptor_);
}

bool ArchiveFile::ReadWhole(Tcl_Channel channel) {
    if (Tcl_Seek(channel, 0, SEEK_SET) < 0) return false;
    contents_.resize(static_cast<std::size_t>(size_));
    // Raw reads go straight from the driver into the buffer, without a copy through the
    // channel's own buffers.
    std::size_t done = 0;
    while (done < contents_.size()) {
        const std::size_t chunk = std::min<std::size_t>(contents_.size() - done, INT_MAX);
        const int got = Tcl_ReadRaw(channel, contents_.data() + done, static_cast<int>(chunk));
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    contents_.resize(done);
    size_ = done;
    return true;
}

std::int64_t ArchiveFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t length) {
    if (offset >= size_) return 0;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    std::size_t done = 0;
    if (descriptor_ >= 0) {
        while (done < length) {
            const ssize_t got =
                pread(descriptor_, buffer + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return -1;
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(done);
    }
    std::memcpy(buffer, contents_.data() + offset, length);
    return static_cast<std::int64_t>(length);
}

}  // namespace quillbox::zvfs
