#include "zvfs/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/tcl_raii.h"
#include "zvfs/archive_index.h"
#include "zvfs/archive_path.h"
#include "zvfs/entry_channel.h"
#include "zvfs/load_from_memory.h"

namespace quillbox::zvfs {
namespace {

// How many ArchiveOnlyScope objects this thread holds.
thread_local int archive_only_depth = 0;

bool LooksAtDisk() {
    return archive_only_depth == 0;
}

constexpr int kDirectoryMode = S_IFDIR | 0555;
constexpr int kFileMode = S_IFREG | 0555;

// Attribute names exactly as `file attributes` takes and shows them.
enum Attribute { kUncompressedSize, kCompressedSize, kOffset, kMount, kArchive };
const char* const kAttributeNames[] = {"-uncompsize", "-compsize", "-offset",
                                       "-mount",      "-archive",  nullptr};

// Under an IndexLock, as FindIndexEntry.
IndexEntry* EntryOf(Tcl_Obj* path_ptr) {
    return FindIndexEntry(Tcl_GetString(path_ptr));
}

bool IsMember(Tcl_Obj* path_ptr) {
    return EntryOf(path_ptr) != nullptr;
}

// True when path names a member that is a directory.
bool IsArchiveDirectory(const char* path) {
    const IndexLock lock;
    const IndexEntry* entry = FindIndexEntry(path);
    return entry != nullptr && entry->isDirectory;
}

// True when a native directory exists at path (a UTF-8 absolute path).
bool IsDiskDirectory(const std::string& path) {
    DString native;
    Tcl_UtfToExternalDString(nullptr, path.c_str(), static_cast<int>(path.size()), native.get());
    struct stat info;
    return stat(native.value(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True when path names no member but lies directly in an archive directory that is no
// directory on disk. Nothing exists there and nothing can be made there: the filesystem
// claims such a path so that creating it fails as on a read-only mount, and not with the
// disk's "no such file or directory". In a directory that is on disk as well, new names
// belong to the disk.
bool IsNewNameInArchiveDirectory(const char* path) {
    const std::string absolute = MakeAbsolutePath(path);
    const std::size_t slash = absolute.rfind('/');
    if (slash == std::string::npos || absolute == "/") return false;
    const std::string parent = slash == 0 ? "/" : absolute.substr(0, slash);
    return IsArchiveDirectory(parent.c_str()) && (!LooksAtDisk() || !IsDiskDirectory(parent));
}

int PathInFilesystem(Tcl_Obj* path_ptr, ClientData*) {
    return IsMember(path_ptr) || IsNewNameInArchiveDirectory(Tcl_GetString(path_ptr)) ? 0 : -1;
}

Tcl_Obj* FilesystemPathType(Tcl_Obj*) {
    return Tcl_NewStringObj("zip", -1);
}

int StatEntry(Tcl_Obj* path_ptr, Tcl_StatBuf* buf) {
    const IndexLock lock;
    const IndexEntry* entry = EntryOf(path_ptr);
    if (entry == nullptr) {
        Tcl_SetErrno(ENOENT);
        return -1;
    }
    std::memset(buf, 0, sizeof *buf);
    buf->st_mode = entry->isDirectory ? kDirectoryMode : kFileMode;
    buf->st_size = static_cast<off_t>(entry->uncompressedSize);
    const std::time_t mod_time = EntryModTime(*entry);
    buf->st_atime = mod_time;
    buf->st_mtime = mod_time;
    buf->st_ctime = mod_time;
    return 0;
}

// Members can be read, never written or executed.
int AccessEntry(Tcl_Obj* path_ptr, int mode) {
    int error = 0;
    if (!IsMember(path_ptr)) {
        error = ENOENT;
    } else if ((mode & W_OK) != 0) {
        error = EROFS;
    } else if ((mode & X_OK) != 0) {
        error = EACCES;
    }
    if (error == 0) return 0;
    Tcl_SetErrno(error);
    return -1;
}

// Returns the POSIX error with which an open in mode (O_RDONLY, O_CREAT ... as Tcl
// passes it) fails on the member at path_ptr (or on a name that the archive directory
// lacks), or 0 when the open may go ahead. The open is refused what it asks for at once, as
// on a read-only mount: writing fails there and then, not at the first write.
int OpenRefusal(Tcl_Obj* path_ptr, int mode) {
    const IndexLock lock;
    const IndexEntry* entry = EntryOf(path_ptr);
    const bool creates = (mode & O_CREAT) != 0;
    if (entry == nullptr) return creates ? EROFS : ENOENT;
    if (creates && (mode & O_EXCL) != 0) return EEXIST;
    if (entry->isDirectory) return EISDIR;
    const bool writes = (mode & O_ACCMODE) != O_RDONLY || (mode & O_TRUNC) != 0;
    return writes ? EROFS : 0;
}

// Every open that may go ahead gives a read-only channel on the member's content.
Tcl_Channel OpenEntry(Tcl_Interp* interp, Tcl_Obj* path_ptr, int mode, int) {
    const int refusal = OpenRefusal(path_ptr, mode);
    if (refusal == 0) return OpenArchiveEntry(interp, Tcl_GetString(path_ptr));
    Tcl_SetErrno(refusal);
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s", Tcl_GetString(path_ptr),
                                               Tcl_PosixError(interp)));
    }
    return nullptr;
}

bool IsHidden(const char* tail) {
    return tail[0] == '.';
}

// True when the entry, whose last component is tail, passes glob's -types filter
// as a native file of the same kind would: members are read-only, readable, not
// writable, not executable, and either a directory or a regular file.
bool MatchesTypes(const IndexEntry& entry, const char* tail, const Tcl_GlobTypeData* types) {
    if (types == nullptr) return true;
    if ((types->perm & TCL_GLOB_PERM_HIDDEN) != 0 && !IsHidden(tail)) return false;
    if ((types->perm & (TCL_GLOB_PERM_W | TCL_GLOB_PERM_X)) != 0) return false;
    if (types->macType != nullptr || types->macCreator != nullptr) return false;
    if (types->type == 0) return true;
    return (types->type & (entry.isDirectory ? TCL_GLOB_TYPE_DIR : TCL_GLOB_TYPE_FILE)) != 0;
}

const char* LastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// One member directly inside a directory, as a listing reports it.
struct Child {
    std::string tail;
    bool matches_types;
};

// Returns the visible members directly inside the directory whose path is directory and
// whose last component matches pattern. As on native directories, names that begin with "."
// match only a pattern that does, or -types hidden. The directory index holds each
// directory's children, so this costs the children only. The index mutex is held only while
// the names are copied: Tcl may ask every filesystem about the paths made of them.
std::vector<Child> MatchingChildren(const char* directory, const char* pattern,
                                    const Tcl_GlobTypeData* types) {
    std::vector<Child> children;
    const IndexLock lock;
    const PathNode* node = FindPathNode(directory);
    if (node == nullptr) return children;
    const bool match_hidden =
        pattern[0] == '.' || (types != nullptr && (types->perm & TCL_GLOB_PERM_HIDDEN) != 0);
    for (const PathNode* child = node->first_child; child != nullptr; child = child->next_sibling) {
        if (child->visible == nullptr) continue;
        const char* tail = LastComponent(child->path);
        if (IsHidden(tail) && !match_hidden) continue;
        if (Tcl_StringCaseMatch(tail, pattern, 0)) {
            children.push_back({tail, MatchesTypes(*child->visible, tail, types)});
        }
    }
    return children;
}

// Appends directory joined with tail to result.
void AppendJoined(Tcl_Interp* interp, Tcl_Obj* result, Tcl_Obj* directory, const char* tail) {
    Tcl_Obj* tail_obj = Tcl_NewStringObj(tail, -1);
    Tcl_IncrRefCount(tail_obj);
    Tcl_ListObjAppendElement(interp, result, Tcl_FSJoinToPath(directory, 1, &tail_obj));
    Tcl_DecrRefCount(tail_obj);
}

// Returns Tcl's native filesystem, or null should it not be found. The root directory is
// never an archive member, so it is always the native filesystem's.
const Tcl_Filesystem* NativeFilesystem() {
    static const Tcl_Filesystem* const kNative = [] {
        const ObjRef root(Tcl_NewStringObj("/", 1));
        const Tcl_Filesystem* found = Tcl_FSGetFileSystemForPath(root.get());
        return found != nullptr && std::strcmp(found->typeName, "native") == 0 ? found : nullptr;
    }();
    return kNative;
}

// Returns the names of the visible members directly inside the archive directory at path.
std::unordered_set<std::string> ChildNames(const char* path) {
    std::unordered_set<std::string> names;
    const IndexLock lock;
    const PathNode* node = FindPathNode(path);
    if (node == nullptr) return names;
    for (const PathNode* child = node->first_child; child != nullptr; child = child->next_sibling) {
        if (child->visible != nullptr) names.insert(LastComponent(child->path));
    }
    return names;
}

// Appends what the native directory at path_ptr holds that matches pattern and types and
// that the archive directory of the same path does not have: an archive mounted over a
// directory of the disk hides none of its files. The disk answers by its own rules (hidden
// names, types, permissions).
void AppendDiskOnlyNames(Tcl_Interp* interp, Tcl_Obj* result, Tcl_Obj* path_ptr,
                         const char* pattern, Tcl_GlobTypeData* types) {
    const Tcl_Filesystem* native = NativeFilesystem();
    if (!LooksAtDisk() || native == nullptr || native->matchInDirectoryProc == nullptr) return;
    const ObjRef on_disk(Tcl_NewListObj(0, nullptr));
    // A directory the disk cannot read adds nothing; the archive's side was listed.
    if (native->matchInDirectoryProc(interp, on_disk.get(), path_ptr, pattern, types) != TCL_OK) {
        if (interp != nullptr) Tcl_ResetResult(interp);
        return;
    }
    int count = 0;
    Tcl_Obj** paths = nullptr;
    Tcl_ListObjGetElements(nullptr, on_disk.get(), &count, &paths);
    if (count == 0) return;
    const std::unordered_set<std::string> in_archive = ChildNames(Tcl_GetString(path_ptr));
    for (int n = 0; n < count; ++n) {
        if (in_archive.contains(std::string(LastComponent(Tcl_GetString(paths[n]))))) continue;
        Tcl_ListObjAppendElement(interp, result, paths[n]);
    }
}

// Appends the members directly inside archive directory path_ptr whose names match
// pattern and types, each as path_ptr joined with the member's name, and then the names
// that only the disk has in a directory of the same path.
void ListDirectory(Tcl_Interp* interp, Tcl_Obj* result, Tcl_Obj* path_ptr, const char* pattern,
                   Tcl_GlobTypeData* types) {
    for (const Child& child : MatchingChildren(Tcl_GetString(path_ptr), pattern, types)) {
        if (child.matches_types) AppendJoined(interp, result, path_ptr, child.tail.c_str());
    }
    AppendDiskOnlyNames(interp, result, path_ptr, pattern, types);
}

// Answers Tcl's question, asked while it lists a directory of another filesystem (a native
// directory, or one that exists nowhere), which paths inside it are ours: the members directly
// inside it that match pattern, files and directories alike, so that an archive mounted on a
// native directory shows among its files and one mounted where nothing exists can be listed.
// Tcl merges them into that listing, dropping duplicates; it wants them as normalized paths.
// A directory that is itself a member was listed by ListDirectory already, under the caller's
// type filter; answering again would make Tcl drop its files from a -types f listing.
void ListMountedChildren(Tcl_Obj* result, Tcl_Obj* path_ptr, const char* pattern) {
    if (pattern == nullptr || IsMember(path_ptr)) return;
    Tcl_Obj* normalized = Tcl_FSGetNormalizedPath(nullptr, path_ptr);
    if (normalized == nullptr) return;
    for (const Child& child : MatchingChildren(Tcl_GetString(path_ptr), pattern, nullptr)) {
        AppendJoined(nullptr, result, normalized, child.tail.c_str());
    }
}

int MatchInDirectory(Tcl_Interp* interp, Tcl_Obj* result, Tcl_Obj* path_ptr, const char* pattern,
                     Tcl_GlobTypeData* types) {
    if (types != nullptr && (types->type & TCL_GLOB_TYPE_MOUNT) != 0) {
        ListMountedChildren(result, path_ptr, pattern);
        return TCL_OK;
    }
    if (pattern == nullptr) {
        // A path without wildcards: it matches itself when it exists.
        bool matches = false;
        {
            const IndexLock lock;
            const IndexEntry* entry = EntryOf(path_ptr);
            matches =
                entry != nullptr && MatchesTypes(*entry, LastComponent(entry->fullPath), types);
        }
        if (matches) Tcl_ListObjAppendElement(interp, result, path_ptr);
        return TCL_OK;
    }
    ListDirectory(interp, result, path_ptr, pattern, types);
    return TCL_OK;
}

// Tcl asks for the volumes at every check of a path's type, so the list is built
// only when the mounts change.
Tcl_Obj* ListVolumes() {
    return MountVolumes();
}

const char* const* FileAttrStrings(Tcl_Obj*, Tcl_Obj**) {
    return kAttributeNames;
}

int FileAttrsGet(Tcl_Interp* interp, int index, Tcl_Obj* path_ptr, Tcl_Obj** obj_ptr_ref) {
    const IndexLock lock;
    const IndexEntry* entry = EntryOf(path_ptr);
    if (entry == nullptr) {
        // A name an archive directory lacks: as the disk reports a missing file.
        Tcl_SetErrno(ENOENT);
        if (interp != nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("could not read \"%s\": %s", Tcl_GetString(path_ptr),
                                           Tcl_PosixError(interp)));
        }
        return TCL_ERROR;
    }
    switch (index) {
        case kUncompressedSize:
            *obj_ptr_ref = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(entry->uncompressedSize));
            break;
        case kCompressedSize:
            *obj_ptr_ref = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(entry->compressedSize));
            break;
        case kOffset:
            *obj_ptr_ref = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(entry->localHeaderOffset));
            break;
        case kMount:
            *obj_ptr_ref = Tcl_NewStringObj(entry->archive->mountPoint.c_str(), -1);
            break;
        case kArchive:
            *obj_ptr_ref = Tcl_NewStringObj(entry->archive->archivePath.c_str(), -1);
            break;
        default:
            return TCL_ERROR;
    }
    return TCL_OK;
}

int FileAttrsSet(Tcl_Interp* interp, int index, Tcl_Obj* path_ptr, Tcl_Obj*) {
    if (interp != nullptr && index >= kUncompressedSize && index <= kArchive) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot set attribute \"%s\" of \"%s\": archive "
                                               "members are read-only",
                                               kAttributeNames[index], Tcl_GetString(path_ptr)));
    }
    return TCL_ERROR;
}

// Only directories can be the working directory.
int ChangeDirectory(Tcl_Obj* path_ptr) {
    const IndexLock lock;
    const IndexEntry* entry = EntryOf(path_ptr);
    if (entry == nullptr || !entry->isDirectory) {
        Tcl_SetErrno(entry == nullptr ? ENOENT : ENOTDIR);
        return -1;
    }
    return 0;
}

// The operations that would change an archive fail as on a read-only mount.
// Without them Tcl would report a deletion as done, or fall back to copying.
int RefuseChange(Tcl_Obj*) {
    Tcl_SetErrno(EROFS);
    return -1;
}

int RefuseTwoPathChange(Tcl_Obj*, Tcl_Obj*) {
    Tcl_SetErrno(EROFS);
    return -1;
}

int RefuseUtime(Tcl_Obj*, struct utimbuf*) {
    Tcl_SetErrno(EROFS);
    return -1;
}

int RefuseRemoveDirectory(Tcl_Obj* path_ptr, int, Tcl_Obj** error_ptr) {
    *error_ptr = path_ptr;
    Tcl_IncrRefCount(*error_ptr);
    Tcl_SetErrno(EROFS);
    return TCL_ERROR;
}

Tcl_Filesystem archive_filesystem = {
    "zvfs",                    // type name
    sizeof(Tcl_Filesystem),    // structure length
    TCL_FILESYSTEM_VERSION_1,  // version
    PathInFilesystem,          // path in filesystem
    nullptr,                   // dup internal rep
    nullptr,                   // free internal rep
    nullptr,                   // internal to normalized
    nullptr,                   // create internal rep
    nullptr,                   // normalize path
    FilesystemPathType,        // filesystem path type
    nullptr,                   // filesystem separator
    StatEntry,                 // stat
    AccessEntry,               // access
    OpenEntry,                 // open file channel
    MatchInDirectory,          // match in directory
    RefuseUtime,               // utime
    nullptr,                   // link
    ListVolumes,               // list volumes
    FileAttrStrings,           // file attribute strings
    FileAttrsGet,              // file attributes get
    FileAttrsSet,              // file attributes set
    RefuseChange,              // create directory
    RefuseRemoveDirectory,     // remove directory
    RefuseChange,              // delete file
    nullptr,                   // copy file
    RefuseTwoPathChange,       // rename file
    nullptr,                   // copy directory
    nullptr,                   // lstat
    nullptr,                   // load file: set by RegisterArchiveFilesystem
    nullptr,                   // get cwd
    ChangeDirectory,           // chdir
};

}  // namespace

void RegisterArchiveFilesystem() {
    archive_filesystem.loadFileProc = LoadMemberFromMemoryHook();
    Tcl_FSRegister(nullptr, &archive_filesystem);
    SetNotifiedFilesystem(&archive_filesystem);
}

ArchiveOnlyScope::ArchiveOnlyScope() {
    if (archive_only_depth++ == 0) Tcl_FSMountsChanged(&archive_filesystem);
}

ArchiveOnlyScope::~ArchiveOnlyScope() {
    if (--archive_only_depth == 0) Tcl_FSMountsChanged(&archive_filesystem);
}

}  // namespace quillbox::zvfs
