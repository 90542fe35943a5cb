// The archive index: the process-wide tables of mounted archives and of the
// paths their members provide, built from each archive's central directory at
// mount. Every path that a member names, and every folder above it, is a node of
// one tree, so that a directory lists its own children without a scan.
//
// Threads. Any thread may mount, unmount, look up, list and read members at any time (the
// Thread package's workers, background archiver runs, the main thread), so the archive
// filesystem keeps its state as Tcl's channel layer does:
//  - Process-wide, guarded by the index mutex (IndexLock): the archive table, the entry
//    table with its path tree, the index pool their records live in, and the flag that
//    the tables exist. IndexEntry and PathNode pointers are valid only while the calling
//    thread holds an IndexLock; the lock is recursive, since Tcl may ask the filesystem
//    about paths while a mount of this thread is under way. A thread holding it calls no
//    Tcl function that could wait for another thread.
//  - Shared by reference count: a MountedArchive (its open file, its paths) lives until it
//    is unmounted and no read of one of its members holds it (MemberHandle), so that a
//    read that already found its member finishes with the right bytes after an unmount.
//  - Atomic: the mounts epoch (bumped at every mount and unmount) and the entry channels'
//    open counter.
//  - Per thread, in Tcl's thread data or thread_local storage: the Tcl objects a thread
//    caches (the list of volumes; Tcl objects never cross threads), the depth of its
//    ArchiveOnlyScopes, its decompressor and its buffer for reading central directories.
//  - Per thread as Tcl makes them: entry channels, like every Tcl channel, belong to the
//    thread that opened them.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zipformat/dos_time.h"
#include "zvfs/archive_file.h"
#include "zvfs/archive_path.h"

namespace quillbox::zvfs {

struct MountedArchive;
struct PathNode;
class MountPassword;

// One member of a mounted archive, or a directory that member paths imply.
// Owned by its MountedArchive, which links its entries through nextInArchive.
struct IndexEntry {
    const char* fullPath;  // the key of its path node, which outlives the entry
    MountedArchive* archive;
    std::uint64_t localHeaderOffset;  // from the start of the archive file
    std::uint64_t uncompressedSize;
    std::uint64_t compressedSize;
    std::uint32_t crc32;
    std::uint16_t flags;
    std::uint16_t method;
    bool isDirectory;
    bool implied;  // a directory with no record of its own: member paths pass through it
    int depth;     // number of "/" in fullPath
    zipformat::DosDateTime dos_date_time;
    PathNode* node;
    IndexEntry* nextSameName;   // older entry with this path, hidden by this one
    IndexEntry* prevSameName;   // newer entry with this path, hiding this one
    IndexEntry* nextInArchive;  // the entry of the same archive indexed before this one
};

// One path of the tree: a member's or a directory's full path, or a folder that
// only holds mounted paths (the folder a mount point lies in, say). A node, its slot
// of the entry table and its path are one allocation, made and freed by the table.
struct PathNode {
    const char* path;     // key of the entry table, stored with the node
    IndexEntry* visible;  // the newest entry with this path; null when it only holds children
    PathNode* parent;     // null for "/" and for the first component of a relative path
    PathNode* first_child;
    PathNode* next_sibling;
    PathNode* prev_sibling;
};

// One mounted archive. Shared by the archive table and the reads of its members under way.
struct MountedArchive {
    std::string archivePath;            // absolute; key of the archive table
    std::string mountPoint;             // exactly as given to the mount
    std::unique_ptr<ArchiveFile> file;  // open for as long as the archive is mounted
    IndexEntry* firstEntry = nullptr;   // the newest entry; the others follow through nextInArchive
    // Bytes in front of the archive that its local header offsets do not count: not 0 for an
    // archive appended to another file without its offsets adjusted, whose members then
    // cannot be found.
    std::uint64_t uncounted_prefix = 0;
    // The password its encrypted members are read with (zvfs::mount -password, zvfs::password);
    // none: the built-in one for traditional encryption, none for AES. Read and replaced
    // through aes_member.h only; let go, and overwritten, with the mount.
    mutable std::shared_ptr<const MountPassword> password = nullptr;
};

// Holds the index mutex for its lifetime (see Threads above).
class IndexLock {
   public:
    IndexLock();
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

   private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// A copy of a member's index entry with a reference to its archive, which stays open for
// as long as the handle lives, whatever is unmounted meanwhile. Its entry's tree links are
// null; its fullPath and archive point into the handle.
class MemberHandle {
   public:
    MemberHandle(const IndexEntry& entry, std::shared_ptr<MountedArchive> archive);
    const IndexEntry& entry() const { return entry_; }
    ArchiveFile& file() const { return *archive_->file; }

   private:
    IndexEntry entry_;
    std::shared_ptr<MountedArchive> archive_;
    std::unique_ptr<char[]> full_path_;
};

// Returns a handle on the visible member that path names, or nothing.
std::optional<MemberHandle> TakeMember(const char* path);

// Creates the two tables; later calls do nothing. Returns true on the first call.
bool CreateArchiveTables();
bool ArchiveTablesExist();

// Mounts, lists or looks up, by which arguments are null: both null lists every
// mount ("mountpoint path " each); archive_path alone appends its mount point when
// mounted; both mount the archive. Returns TCL_OK or TCL_ERROR with the message
// appended to interp's result and the error code set to a list beginning with
// ZVFS. A bad central directory record leaves the archive mounted with the
// members indexed before it.
int MountArchive(Tcl_Interp* interp, const char* archive_path, const char* mount_point);

// Unmounts the archive if it is mounted; an older entry that one of its members
// hid becomes visible again.
void UnmountArchive(const char* archive_path);

// Returns the mounted archive of archive_path (made absolute as a mount makes it), or null.
std::shared_ptr<const MountedArchive> FindMountedArchive(const char* archive_path);

// Returns the visible entry that path names (relative paths join Tcl's current
// directory), or null. Dereference it only under an IndexLock taken before the call.
IndexEntry* FindIndexEntry(const char* path);

// Returns the tree node of path (as FindIndexEntry resolves it), or null. Under an
// IndexLock, as FindIndexEntry.
const PathNode* FindPathNode(const char* path);

// Returns the entry's modification time, converted from its MS-DOS date and time.
std::time_t EntryModTime(const IndexEntry& entry);

// Calls visit for each visible entry, in the entry table's order, under the index mutex.
void ForEachVisibleEntry(const std::function<void(const IndexEntry&)>& visit);

// Calls visit for each mounted archive, in the archive table's order, under the index mutex.
void ForEachMountedArchive(const std::function<void(const MountedArchive&)>& visit);

// Returns a new reference to the list of volumes, "zvfs:" and each mount point,
// or null when nothing is mounted. Each thread builds its list once per change of mounts.
Tcl_Obj* MountVolumes();

// The filesystem whose mounts the index tells Tcl about when they change.
void SetNotifiedFilesystem(const Tcl_Filesystem* filesystem);

}  // namespace quillbox::zvfs
