#include "zvfs/archive_file.h"

#include <algorithm>
#include <climits>

namespace quillbox::zvfs {

ArchiveFile::ArchiveFile(Tcl_Interp* interp, const char* path) {
    Tcl_Channel channel = Tcl_OpenFileChannel(interp, path, "r", 0);
    if (channel == nullptr) return;
    if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") != TCL_OK ||
        Tcl_SetChannelOption(interp, channel, "-encoding", "binary") != TCL_OK) {
        Tcl_Close(nullptr, channel);
        return;
    }
    channel_ = channel;
}

ArchiveFile::~ArchiveFile() {
    if (channel_ != nullptr) Tcl_Close(nullptr, channel_);
}

Tcl_WideInt ArchiveFile::Size() {
    return Tcl_Seek(channel_, 0, SEEK_END);
}

bool ArchiveFile::Seek(Tcl_WideInt offset) {
    return Tcl_Seek(channel_, offset, SEEK_SET) >= 0;
}

Tcl_WideInt ArchiveFile::ReadAt(Tcl_WideInt offset, char* buffer, std::size_t length) {
    if (!Seek(offset)) return -1;
    return Read(buffer, length);
}

Tcl_WideInt ArchiveFile::Read(char* buffer, std::size_t length) {
    // Raw reads go straight from the driver into buffer, without a copy through
    // the channel's own buffers.
    std::size_t done = 0;
    while (done < length) {
        const std::size_t chunk = std::min<std::size_t>(length - done, INT_MAX);
        const int got = Tcl_ReadRaw(channel_, buffer + done, static_cast<int>(chunk));
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<Tcl_WideInt>(done);
}

}  // namespace quillbox::zvfs
