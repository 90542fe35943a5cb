#include "zvfs/load_from_memory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/tcl_raii.h"
#include "zvfs/archive_index.h"
#include "zvfs/shared_library_names.h"

// Tcl 8.6's load handle, which tcl.h leaves opaque: a filesystem that loads a library its own
// way hands Tcl one of these, and Tcl calls its procedures to find symbols and to unload. The
// layout is that of Tcl's internal header (tclInt.h) of the Tcl that the runtime links.
struct Tcl_LoadHandle_ {
    ClientData clientData;
    void* (*findSymbolProcPtr)(Tcl_Interp* interp, Tcl_LoadHandle handle, const char* symbol);
    Tcl_FSUnloadFileProc* unloadFileProcPtr;
};

namespace quillbox::zvfs {
namespace {

// How deep libraries beside an extension may need one another before the chain is cut.
constexpr int kMaxDependencyDepth = 8;

// An anonymous memory file, closed with the object unless Release hands the descriptor on.
class MemoryFile {
   public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {}
    MemoryFile(MemoryFile&& other) noexcept : fd_(other.Release()) {}
    MemoryFile& operator=(MemoryFile&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~MemoryFile() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

    // The name by which the loader opens the file: by the process's number, not /proc/self,
    // since Tcl normalizes the path before it loads, which resolves that link.
    std::string LoaderPath() const {
        return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
    }

   private:
    int fd_;
};

// The memory files of the libraries loaded from them. The loader knows a library by the
// path it was opened with, so a file stays open, and its descriptor number taken, for as long
// as its library is loaded: a later library can never come under the same name and be taken
// for it. A file is closed once its library is found gone (unloaded), at the next load.
class OpenLibraryFiles {
   public:
    void Keep(int fd, std::string path) {
        const std::lock_guard lock(mutex_);
        files_.push_back({fd, std::move(path)});
    }

    // Closes the files whose libraries the loader no longer holds.
    void CloseUnloaded() {
        const std::lock_guard lock(mutex_);
        std::erase_if(files_, [](const File& file) {
            if (void* still_loaded = dlopen(file.path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                dlclose(still_loaded);
                return false;
            }
            close(file.fd);
            return true;
        });
    }

   private:
    struct File {
        int fd;
        std::string path;
    };
    std::mutex mutex_;
    std::vector<File> files_;
};

OpenLibraryFiles& TheOpenLibraryFiles() {
    static OpenLibraryFiles& files = *new OpenLibraryFiles;  // outlives exit handlers
    return files;
}

// Reads the whole member at path through the archive's own channel; nothing when it cannot.
std::optional<std::string> ReadMemberBytes(Tcl_Obj* path) {
    Tcl_Channel channel = Tcl_FSOpenFileChannel(nullptr, path, "r", 0);
    if (channel == nullptr) return std::nullopt;
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    std::string bytes;
    char buffer[1 << 16];
    int got = 0;
    while ((got = Tcl_Read(channel, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    Tcl_Close(nullptr, channel);
    if (got < 0) return std::nullopt;
    return bytes;
}

bool WriteAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno != EINTR) return false;
        if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// A memory file holding bytes, openable by the loader; nothing where memory files or
// /proc/PID/fd are not to be had.
std::optional<MemoryFile> MemoryFileOf(const char* name, const std::string& bytes) {
    std::optional<MemoryFile> file(std::in_place, name);
    if (file->fd() < 0 || !WriteAll(file->fd(), bytes) ||
        access(file->LoaderPath().c_str(), R_OK) != 0) {
        return std::nullopt;
    }
    return file;
}

const char* LastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Replaces every `from` in the interpreter's result by `to`: a failed load names the archive
// member, not the descriptor it was read through.
void RenameInResult(Tcl_Interp* interp, const std::string& from, const char* to) {
    if (interp == nullptr) return;
    std::string text = Tcl_GetStringResult(interp);
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + std::strlen(to))) {
        text.replace(at, from.size(), to);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
}

// The libraries that the loader has loaded for the one being loaded, beside it in the
// archive. Each holds one reference of ours until the library that needs it is loaded (and
// holds its own) or has failed.
class Dependencies {
   public:
    Dependencies() = default;
    Dependencies(const Dependencies&) = delete;
    Dependencies& operator=(const Dependencies&) = delete;
    ~Dependencies() {
        for (void* handle : handles_) dlclose(handle);
    }

    // Loads, from memory, each library that image needs, that lies in folder (an archive
    // folder, with its trailing "/") and calls itself by the name it is needed under, and
    // that the loader does not hold yet; then the loader takes it for the needed name.
    void LoadBeside(const std::string& folder, const std::string& image, int depth) {
        const std::optional<SharedLibraryNames> names = ReadSharedLibraryNames(image);
        if (!names || depth > kMaxDependencyDepth) return;
        for (const std::string& needed : names->needed) {
            if (needed.find('/') != std::string::npos) continue;
            if (void* loaded = dlopen(needed.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                dlclose(loaded);
                continue;
            }
            const std::string member = folder + needed;
            if (FindIndexEntry(member.c_str()) == nullptr) continue;
            const ObjRef member_path(Tcl_NewStringObj(member.c_str(), -1));
            const std::optional<std::string> bytes = ReadMemberBytes(member_path.get());
            if (!bytes) continue;
            const std::optional<SharedLibraryNames> its_names = ReadSharedLibraryNames(*bytes);
            if (!its_names || its_names->soname != needed) continue;
            LoadBeside(folder, *bytes, depth + 1);
            std::optional<MemoryFile> file = MemoryFileOf(needed.c_str(), *bytes);
            if (!file) continue;
            const std::string path = file->LoaderPath();
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) continue;  // the needing library's load reports it
            handles_.push_back(handle);
            TheOpenLibraryFiles().Keep(file->Release(), path);
        }
    }

   private:
    std::vector<void*> handles_;
};

// What a load handle of a library loaded from memory holds.
struct MemoryLibrary {
    Tcl_LoadHandle native;    // the loader's handle on the memory file
    std::string member;       // the archive path, for messages
    std::string loader_path;  // the path the loader knows the library by
};

void* FindSymbolInMember(Tcl_Interp* interp, Tcl_LoadHandle handle, const char* symbol) {
    const auto* library = static_cast<MemoryLibrary*>(handle->clientData);
    void* address = Tcl_FindSymbol(interp, library->native, symbol);
    if (address == nullptr) RenameInResult(interp, library->loader_path, library->member.c_str());
    return address;
}

void UnloadMember(Tcl_LoadHandle handle) {
    auto* library = static_cast<MemoryLibrary*>(handle->clientData);
    Tcl_FSUnloadFile(nullptr, library->native);
    delete library;
    Tcl_Free(reinterpret_cast<char*>(handle));
    TheOpenLibraryFiles().CloseUnloaded();
}

// A load handle of Tcl's kind around the loader's handle on the memory file, so that symbol
// lookups name the member when they fail, and unloading lets the memory file go.
Tcl_LoadHandle MemberLoadHandle(Tcl_LoadHandle native, const char* member, std::string path) {
    auto* handle = reinterpret_cast<Tcl_LoadHandle>(Tcl_Alloc(sizeof(struct Tcl_LoadHandle_)));
    handle->clientData = new MemoryLibrary{native, member, std::move(path)};
    handle->findSymbolProcPtr = FindSymbolInMember;
    handle->unloadFileProcPtr = UnloadMember;
    return handle;
}

// Tcl_FSLoadFileProc2: loads the member at `path` from a memory file of its own, after the
// libraries beside it that it needs. Returns TCL_ERROR with errno EXDEV, for Tcl to copy the
// member to a temporary file instead, when no memory file can be made, filled or opened by
// its name.
int LoadMemberFromMemory(Tcl_Interp* interp, Tcl_Obj* path, Tcl_LoadHandle* handle,
                         Tcl_FSUnloadFileProc** unload, int flags) {
    TheOpenLibraryFiles().CloseUnloaded();
    const char* member = Tcl_GetString(path);
    const std::optional<std::string> bytes = ReadMemberBytes(path);
    std::optional<MemoryFile> file;
    if (bytes) file = MemoryFileOf(LastComponent(member), *bytes);
    if (!file) {
        if (interp != nullptr) Tcl_ResetResult(interp);
        Tcl_SetErrno(EXDEV);
        return TCL_ERROR;
    }
    Dependencies dependencies;
    dependencies.LoadBeside(std::string(member, LastComponent(member) - member), *bytes, 0);
    std::string loader_path = file->LoaderPath();
    const ObjRef native_path(Tcl_NewStringObj(loader_path.c_str(), -1));
    Tcl_LoadHandle native = nullptr;
    if (Tcl_LoadFile(interp, native_path.get(), nullptr, flags, nullptr, &native) != TCL_OK) {
        RenameInResult(interp, loader_path, member);
        Tcl_SetErrno(ENOEXEC);  // the library itself was refused: no second try from a copy
        return TCL_ERROR;
    }
    TheOpenLibraryFiles().Keep(file->Release(), loader_path);
    *handle = MemberLoadHandle(native, member, std::move(loader_path));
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
