// The archive index: the process-wide tables of mounted archives and of the
// members they provide, built from each archive's central directory at mount.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <ctime>
#include <functional>

#include "zipformat/dos_time.h"
#include "zvfs/archive_path.h"

namespace quillbox::zvfs {

struct MountedArchive;

// One indexed member. Owned by its MountedArchive; fullPath lives in the same
// allocation as the record.
struct IndexEntry {
    char* fullPath;  // key of the entry table
    MountedArchive* archive;
    std::uint32_t localHeaderOffset;  // from the start of the archive file
    std::uint32_t uncompressedSize;
    std::uint32_t compressedSize;
    bool isDirectory;
    int depth;  // number of "/" in fullPath
    zipformat::DosDateTime dos_date_time;
    IndexEntry* nextInArchive;
    IndexEntry* nextSameName;  // older entry with this path, hidden by this one
    IndexEntry* prevSameName;  // newer entry with this path, hiding this one
};

// One mounted archive. Owned by the archive table; its strings live in the same
// allocation as the record.
struct MountedArchive {
    char* archivePath;  // absolute; key of the archive table
    char* mountPoint;   // exactly as given to the mount
    IndexEntry* firstEntry;
};

// Creates the two tables; later calls do nothing. Returns true on the first call.
bool CreateArchiveTables();
bool ArchiveTablesExist();

// Mounts, lists or looks up, by which arguments are null: both null lists every
// mount ("mountpoint path " each); archive_path alone appends its mount point when
// mounted; both mount the archive. Returns TCL_OK or TCL_ERROR with the message
// appended to interp's result. A bad central directory record leaves the archive
// mounted with the members indexed before it.
int MountArchive(Tcl_Interp* interp, const char* archive_path, const char* mount_point);

// Unmounts the archive if it is mounted; an older entry that one of its members
// hid becomes visible again.
void UnmountArchive(const char* archive_path);

// Returns the visible entry that path names (relative paths join Tcl's current
// directory), or null.
IndexEntry* FindIndexEntry(const char* path);

// Returns the entry's modification time, converted from its MS-DOS date and time.
std::time_t EntryModTime(const IndexEntry& entry);

// Calls visit for each visible entry, in the entry table's order.
void ForEachVisibleEntry(const std::function<void(const IndexEntry&)>& visit);

// Calls visit for each mounted archive, in the archive table's order.
void ForEachMountedArchive(const std::function<void(const MountedArchive&)>& visit);

// The filesystem whose mounts the index tells Tcl about when they change.
void SetNotifiedFilesystem(const Tcl_Filesystem* filesystem);

}  // namespace quillbox::zvfs
