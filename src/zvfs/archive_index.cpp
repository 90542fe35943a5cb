#include "zvfs/archive_index.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/tcl_raii.h"
#include "zvfs/archive_file.h"
#include "zvfs/zip_records.h"

namespace quillbox::zvfs {
namespace {

// Member names this long or longer are not indexed.
constexpr std::size_t kMaxNameLength = 1024;
// The end record, and the Zip64 locator and record that may precede it.
constexpr std::size_t kTailSize = kEndRecordSize + kZip64EndLocatorSize + kZip64EndRecordSize;

// The process-wide tables: archive path -> MountedArchive, full path -> the
// newest IndexEntry of that path.
struct ArchiveTables {
    bool exist = false;
    Tcl_HashTable archives;
    Tcl_HashTable entries;
    const Tcl_Filesystem* notifiedFilesystem = nullptr;
};
ArchiveTables tables;

using ArchiveBytes = std::unique_ptr<char[], TclFree>;

// Tells Tcl that cached path-to-filesystem answers may be stale.
void NotifyMountsChanged() {
    if (tables.notifiedFilesystem != nullptr) Tcl_FSMountsChanged(tables.notifiedFilesystem);
}

// Returns a record of type T allocated together with the given strings, which
// are copied behind it; the pointers to the copies are stored through fields.
template <typename T, std::size_t N>
T* AllocateWithStrings(const std::string_view (&texts)[N], char* T::*const (&fields)[N]) {
    std::size_t total = sizeof(T);
    for (const std::string_view text : texts) total += text.size() + 1;
    char* block = Tcl_Alloc(static_cast<unsigned>(total));
    T* record = new (block) T{};
    char* cursor = block + sizeof(T);
    for (std::size_t i = 0; i < N; ++i) {
        std::memcpy(cursor, texts[i].data(), texts[i].size());
        cursor[texts[i].size()] = '\0';
        record->*fields[i] = cursor;
        cursor += texts[i].size() + 1;
    }
    return record;
}

MountedArchive* NewMountedArchive(const std::string& archivePath, const char* mountPoint) {
    const std::string_view texts[] = {archivePath, mountPoint};
    char* MountedArchive::*const fields[] = {&MountedArchive::archivePath,
                                             &MountedArchive::mountPoint};
    return AllocateWithStrings<MountedArchive>(texts, fields);
}

// Makes the entry of one central directory record and makes it the visible one
// for its path.
void AddEntry(MountedArchive& archive, const CentralHeader& header, const std::string& fullPath,
              bool isDirectory) {
    const std::string_view texts[] = {fullPath};
    char* IndexEntry::*const fields[] = {&IndexEntry::fullPath};
    IndexEntry* entry = AllocateWithStrings<IndexEntry>(texts, fields);
    entry->archive = &archive;
    entry->localHeaderOffset = header.localHeaderOffset;
    entry->uncompressedSize = header.uncompressedSize;
    entry->compressedSize = header.compressedSize;
    entry->isDirectory = isDirectory;
    entry->depth = static_cast<int>(std::count(fullPath.begin(), fullPath.end(), '/'));
    entry->dosDate = header.dosDate;
    entry->dosTime = header.dosTime;
    entry->nextInArchive = archive.firstEntry;
    archive.firstEntry = entry;

    int isNew = 0;
    Tcl_HashEntry* slot = Tcl_CreateHashEntry(&tables.entries, entry->fullPath, &isNew);
    if (!isNew) {
        auto* hidden = static_cast<IndexEntry*>(Tcl_GetHashValue(slot));
        entry->nextSameName = hidden;
        hidden->prevSameName = entry;
    }
    Tcl_SetHashValue(slot, entry);
}

// Returns the member name without its trailing "/", telling whether it had one.
std::string_view MemberName(std::string_view stored, bool& isDirectory) {
    isDirectory = !stored.empty() && stored.back() == '/';
    return isDirectory ? stored.substr(0, stored.size() - 1) : stored;
}

// Indexes the records of directory, at most count of them. Returns false at the
// first record that is cut short or lacks its signature.
bool IndexDirectory(MountedArchive& archive, std::string_view directory, std::uint64_t count) {
    // Names such as "/", "." or "a/.." lead back to the mount point itself, which is no
    // member; "..." and the like are ordinary names.
    const std::string mountPoint = MemberFullPath(archive.mountPoint, "");
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::optional<CentralHeader> header = DecodeCentralHeader(directory);
        if (!header) return false;
        directory.remove_prefix(header->recordSize);
        if (header->name.size() >= kMaxNameLength) continue;
        bool isDirectory = false;
        const std::string fullPath =
            MemberFullPath(archive.mountPoint, MemberName(header->name, isDirectory));
        if (fullPath != mountPoint) AddEntry(archive, *header, fullPath, isDirectory);
    }
    return true;
}

// Reads the central directory that ends at directoryEnd into memory and indexes
// it. Returns TCL_ERROR with a message when a record is missing or ill-formed.
int ReadDirectory(Tcl_Interp* interp, ArchiveFile& file, MountedArchive& archive,
                  const DirectoryExtent& extent, Tcl_WideInt directoryEnd) {
    static const char* const kIllFormed = "ill-formed central directory entry";
    if (extent.size > static_cast<std::uint64_t>(directoryEnd)) {
        Tcl_AppendResult(interp, kIllFormed, nullptr);
        return TCL_ERROR;
    }
    const auto size = static_cast<std::size_t>(extent.size);
    ArchiveBytes bytes(size < UINT_MAX ? Tcl_AttemptAlloc(static_cast<unsigned>(size + 1))
                                       : nullptr);
    if (!bytes) {
        Tcl_AppendResult(interp, "central directory too large for memory", nullptr);
        return TCL_ERROR;
    }
    const Tcl_WideInt got =
        file.ReadAt(directoryEnd - static_cast<Tcl_WideInt>(size), bytes.get(), size);
    const std::string_view directory(bytes.get(), got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!IndexDirectory(archive, directory, extent.entryCount)) {
        Tcl_AppendResult(interp, kIllFormed, nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Mounts archivePath at mountPoint (both given). See MountArchive.
int Mount(Tcl_Interp* interp, const char* archivePath, const char* mountPoint) {
    ArchiveFile file(interp, archivePath);
    if (!file) return TCL_ERROR;

    const Tcl_WideInt fileSize = file.Size();
    const std::size_t tailSize =
        fileSize > 0 ? static_cast<std::size_t>(std::min<Tcl_WideInt>(fileSize, kTailSize)) : 0;
    char tail[kTailSize];
    const Tcl_WideInt tailStart = fileSize - static_cast<Tcl_WideInt>(tailSize);
    const bool tailRead = tailSize > 0 && file.ReadAt(tailStart, tail, tailSize) ==
                                              static_cast<Tcl_WideInt>(tailSize);
    const std::optional<DirectoryExtent> extent =
        tailRead ? LocateDirectory(std::string_view(tail, tailSize)) : std::nullopt;
    if (!extent) {
        Tcl_AppendResult(interp, "not a ZIP archive", nullptr);
        return TCL_ERROR;
    }

    const std::string absolutePath = AbsolutePath(archivePath);
    int isNew = 0;
    Tcl_HashEntry* slot = Tcl_CreateHashEntry(&tables.archives, absolutePath.c_str(), &isNew);
    if (!isNew) {
        const auto* mounted = static_cast<MountedArchive*>(Tcl_GetHashValue(slot));
        Tcl_AppendResult(interp, "already mounted at ", mounted->mountPoint, nullptr);
        return TCL_ERROR;
    }
    MountedArchive* archive = NewMountedArchive(absolutePath, mountPoint);
    Tcl_SetHashValue(slot, archive);
    const int result = ReadDirectory(interp, file, *archive, *extent,
                                     tailStart + static_cast<Tcl_WideInt>(extent->endInTail));
    NotifyMountsChanged();
    return result;
}

void ListMounts(Tcl_Interp* interp) {
    ForEachMountedArchive([interp](const MountedArchive& archive) {
        Tcl_AppendResult(interp, archive.mountPoint, " ", archive.archivePath, " ", nullptr);
    });
}

// Takes entry out of its same-name chain, handing its slot in the entry table to
// the entry it hid, or deleting the slot when it hid none.
void UnlinkEntry(IndexEntry* entry) {
    if (entry->nextSameName != nullptr) entry->nextSameName->prevSameName = entry->prevSameName;
    if (entry->prevSameName != nullptr) {
        entry->prevSameName->nextSameName = entry->nextSameName;
        return;
    }
    Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.entries, entry->fullPath);
    if (slot == nullptr) return;
    if (entry->nextSameName != nullptr) {
        Tcl_SetHashValue(slot, entry->nextSameName);
    } else {
        Tcl_DeleteHashEntry(slot);
    }
}

}  // namespace

bool CreateArchiveTables() {
    if (tables.exist) return false;
    Tcl_InitHashTable(&tables.entries, TCL_STRING_KEYS);
    Tcl_InitHashTable(&tables.archives, TCL_STRING_KEYS);
    tables.exist = true;
    return true;
}

bool ArchiveTablesExist() {
    return tables.exist;
}

void SetNotifiedFilesystem(const Tcl_Filesystem* filesystem) {
    tables.notifiedFilesystem = filesystem;
}

int MountArchive(Tcl_Interp* interp, const char* archivePath, const char* mountPoint) {
    if (!tables.exist) return TCL_ERROR;
    if (archivePath == nullptr) {
        ListMounts(interp);
        return TCL_OK;
    }
    if (mountPoint == nullptr) {
        const std::string absolutePath = AbsolutePath(archivePath);
        Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.archives, absolutePath.c_str());
        if (slot != nullptr) {
            const auto* archive = static_cast<MountedArchive*>(Tcl_GetHashValue(slot));
            Tcl_AppendResult(interp, archive->mountPoint, nullptr);
        }
        return TCL_OK;
    }
    return Mount(interp, archivePath, mountPoint);
}

void UnmountArchive(const char* archivePath) {
    if (!tables.exist) return;
    const std::string absolutePath = AbsolutePath(archivePath);
    Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.archives, absolutePath.c_str());
    if (slot == nullptr) return;
    auto* archive = static_cast<MountedArchive*>(Tcl_GetHashValue(slot));
    Tcl_DeleteHashEntry(slot);
    for (IndexEntry* entry = archive->firstEntry; entry != nullptr;) {
        IndexEntry* next = entry->nextInArchive;
        UnlinkEntry(entry);
        Tcl_Free(reinterpret_cast<char*>(entry));
        entry = next;
    }
    Tcl_Free(reinterpret_cast<char*>(archive));
    NotifyMountsChanged();
}

IndexEntry* FindIndexEntry(const char* path) {
    if (!tables.exist) return nullptr;
    const std::string absolutePath = AbsolutePath(path);
    Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.entries, absolutePath.c_str());
    return slot != nullptr ? static_cast<IndexEntry*>(Tcl_GetHashValue(slot)) : nullptr;
}

std::time_t EntryModTime(const IndexEntry& entry) {
    return DosTimeToTime(entry.dosDate, entry.dosTime);
}

void ForEachVisibleEntry(const std::function<void(const IndexEntry&)>& visit) {
    if (!tables.exist) return;
    Tcl_HashSearch search;
    for (Tcl_HashEntry* slot = Tcl_FirstHashEntry(&tables.entries, &search); slot != nullptr;
         slot = Tcl_NextHashEntry(&search)) {
        visit(*static_cast<const IndexEntry*>(Tcl_GetHashValue(slot)));
    }
}

void ForEachMountedArchive(const std::function<void(const MountedArchive&)>& visit) {
    if (!tables.exist) return;
    Tcl_HashSearch search;
    for (Tcl_HashEntry* slot = Tcl_FirstHashEntry(&tables.archives, &search); slot != nullptr;
         slot = Tcl_NextHashEntry(&search)) {
        visit(*static_cast<const MountedArchive*>(Tcl_GetHashValue(slot)));
    }
}

}  // namespace quillbox::zvfs
