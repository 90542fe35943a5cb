#include "zvfs/load_from_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/tcl_raii.h"

namespace quillbox::zvfs {
namespace {

// An anonymous memory file, closed with the object. The loader keeps its own
// mapping of a loaded library, so the file may close once `load` is done.
class MemoryFile {
   public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {}
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }

   private:
    int fd_;
};

// Copies the member at `path` into `fd` through the archive's own channel.
// Returns false when the member cannot be read or the copy fails.
bool CopyMemberInto(Tcl_Interp* interp, Tcl_Obj* path, int fd) {
    Tcl_Channel channel = Tcl_FSOpenFileChannel(interp, path, "r", 0);
    if (channel == nullptr) return false;
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    char buffer[1 << 16];
    bool copied = true;
    for (;;) {
        const int got = Tcl_Read(channel, buffer, sizeof buffer);
        if (got < 0) copied = false;
        if (got <= 0) break;
        for (int done = 0; done < got && copied;) {
            const ssize_t wrote = write(fd, buffer + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno != EINTR) copied = false;
            if (wrote > 0) done += static_cast<int>(wrote);
        }
        if (!copied) break;
    }
    Tcl_Close(nullptr, channel);
    return copied;
}

// Replaces every `from` in the interpreter's result by `to`: a failed load
// names the archive member, not the descriptor it was read through.
void RenameInResult(Tcl_Interp* interp, const std::string& from, const char* to) {
    if (interp == nullptr) return;
    std::string text = Tcl_GetStringResult(interp);
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + std::strlen(to))) {
        text.replace(at, from.size(), to);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
}

void UnloadMember(Tcl_LoadHandle handle) {
    Tcl_FSUnloadFile(nullptr, handle);
}

// Tcl_FSLoadFileProc2: loads the member at `path` from a memory file. Returns
// TCL_ERROR with errno EXDEV, for Tcl to copy the member to a temporary file
// instead, when no memory file can be made, filled or opened by its name.
int LoadMemberFromMemory(Tcl_Interp* interp, Tcl_Obj* path, Tcl_LoadHandle* handle,
                         Tcl_FSUnloadFileProc** unload, int flags) {
    const char* member = Tcl_GetString(path);
    const char* slash = std::strrchr(member, '/');
    const MemoryFile file(slash != nullptr ? slash + 1 : member);
    // By the process's number, not /proc/self: Tcl normalizes the path before it loads, which
    // resolves that link and would leave error texts naming a path we never wrote.
    const std::string fd_path =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file.fd());
    if (file.fd() < 0 || !CopyMemberInto(interp, path, file.fd()) ||
        access(fd_path.c_str(), R_OK) != 0) {
        if (interp != nullptr) Tcl_ResetResult(interp);
        Tcl_SetErrno(EXDEV);
        return TCL_ERROR;
    }
    const ObjRef native_path(Tcl_NewStringObj(fd_path.c_str(), -1));
    if (Tcl_LoadFile(interp, native_path.get(), nullptr, flags, nullptr, handle) != TCL_OK) {
        RenameInResult(interp, fd_path, member);
        Tcl_SetErrno(ENOEXEC);  // the library itself was refused: no second try from a copy
        return TCL_ERROR;
    }
    *unload = UnloadMember;
    return TCL_OK;
}

}  // namespace

Tcl_FSLoadFileProc* LoadMemberFromMemoryHook() {
    // Tcl 8.6 calls the slot with the flags of Tcl_LoadFile as a fifth argument
    // (Tcl_FSLoadFileProc2); the record's slot keeps the older four-argument type. The cast
    // goes through the generic function pointer type, as Tcl's own does the other way.
    return reinterpret_cast<Tcl_FSLoadFileProc*>(
        reinterpret_cast<void (*)()>(&LoadMemberFromMemory));
}

}  // namespace quillbox::zvfs
