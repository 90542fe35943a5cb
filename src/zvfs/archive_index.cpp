#include "zvfs/archive_index.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "common/tcl_raii.h"
#include "zipformat/records.h"
#include "zvfs/archive_file.h"

namespace quillbox::zvfs {
namespace {

namespace zf = zipformat;

// Member names this long or longer are not indexed.
constexpr std::size_t kMaxNameLength = 1024;
// The end record, and the Zip64 locator and record that may precede it.
constexpr std::size_t kTailSize = zf::end_record::kFixedSize + zf::zip64_end_locator::kFixedSize +
                                  zf::zip64_end_record::kFixedSize;

// Where the central directory lies, as the end records tell it.
struct DirectoryExtent {
    std::uint64_t entry_count = 0;
    std::uint64_t size = 0;
    // Offset, within the archive's tail as passed to LocateDirectory, at which the
    // central directory ends (where the end records begin).
    std::size_t end_in_tail = 0;
};

// Reads the end record from the last 22 bytes of tail (the last bytes of the
// archive file) and, when a Zip64 locator and record sit right before it, takes
// the count and size from the Zip64 record. Returns nothing when tail does not
// end with an end record (so an archive with a comment is not recognised).
std::optional<DirectoryExtent> LocateDirectory(std::string_view tail) {
    if (tail.size() < zf::end_record::kFixedSize) return std::nullopt;
    const std::size_t end_at = tail.size() - zf::end_record::kFixedSize;
    const zf::Decoded<zf::EndRecord> end = zf::DecodeEndRecord(tail.substr(end_at));
    if (!end) return std::nullopt;
    DirectoryExtent extent;
    extent.entry_count = end->entries_on_disk;
    extent.size = end->directory_size;
    extent.end_in_tail = end_at;

    // Archives of more than 65535 members (or a directory past 4 GiB) keep the
    // true numbers in a Zip64 end record, found through the locator before the
    // end record.
    const std::size_t zip64_size =
        zf::zip64_end_record::kFixedSize + zf::zip64_end_locator::kFixedSize;
    if (end_at < zip64_size) return extent;
    const zf::Decoded<zf::Zip64EndLocator> locator =
        zf::DecodeZip64EndLocator(tail.substr(end_at - zf::zip64_end_locator::kFixedSize));
    const zf::Decoded<zf::Zip64EndRecord> record =
        zf::DecodeZip64EndRecord(tail.substr(end_at - zip64_size));
    if (!locator || !record) return extent;
    extent.entry_count = record->entries_on_disk;
    extent.size = record->directory_size;
    extent.end_in_tail = end_at - zip64_size;
    return extent;
}

// The process-wide tables: archive path -> MountedArchive, full path -> the
// newest IndexEntry of that path.
struct ArchiveTables {
    bool exist = false;
    Tcl_HashTable archives;
    Tcl_HashTable entries;
    const Tcl_Filesystem* notified_filesystem = nullptr;
};
ArchiveTables tables;

using ArchiveBytes = std::unique_ptr<char[], TclFree>;

// Tells Tcl that cached path-to-filesystem answers may be stale.
void NotifyMountsChanged() {
    if (tables.notified_filesystem != nullptr) Tcl_FSMountsChanged(tables.notified_filesystem);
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

MountedArchive* NewMountedArchive(const std::string& archive_path, const char* mount_point) {
    const std::string_view texts[] = {archive_path, mount_point};
    char* MountedArchive::*const fields[] = {&MountedArchive::archivePath,
                                             &MountedArchive::mountPoint};
    return AllocateWithStrings<MountedArchive>(texts, fields);
}

// Makes the entry of one central directory record and makes it the visible one
// for its path.
void AddEntry(MountedArchive& archive, const zf::CentralHeader& header,
              const std::string& full_path, bool is_directory) {
    const std::string_view texts[] = {full_path};
    char* IndexEntry::*const fields[] = {&IndexEntry::fullPath};
    IndexEntry* entry = AllocateWithStrings<IndexEntry>(texts, fields);
    entry->archive = &archive;
    entry->localHeaderOffset = header.local_header_offset;
    entry->uncompressedSize = header.uncompressed_size;
    entry->compressedSize = header.compressed_size;
    entry->isDirectory = is_directory;
    entry->depth = static_cast<int>(std::count(full_path.begin(), full_path.end(), '/'));
    entry->dos_date_time = {header.dos_date, header.dos_time};
    entry->nextInArchive = archive.firstEntry;
    archive.firstEntry = entry;

    int is_new = 0;
    Tcl_HashEntry* slot = Tcl_CreateHashEntry(&tables.entries, entry->fullPath, &is_new);
    if (!is_new) {
        auto* hidden = static_cast<IndexEntry*>(Tcl_GetHashValue(slot));
        entry->nextSameName = hidden;
        hidden->prevSameName = entry;
    }
    Tcl_SetHashValue(slot, entry);
}

// Returns the member name without its trailing "/", telling whether it had one.
std::string_view MemberName(std::string_view stored, bool& is_directory) {
    is_directory = !stored.empty() && stored.back() == '/';
    return is_directory ? stored.substr(0, stored.size() - 1) : stored;
}

// Indexes the records of directory, at most count of them. Returns false at the
// first record that is cut short or lacks its signature.
bool IndexDirectory(MountedArchive& archive, std::string_view directory, std::uint64_t count) {
    // Names such as "/", "." or "a/.." lead back to the mount point itself, which is no
    // member; "..." and the like are ordinary names.
    const std::string mount_point = MemberFullPath(archive.mountPoint, "");
    for (std::uint64_t i = 0; i < count; ++i) {
        const zf::Decoded<zf::CentralHeader> header = zf::DecodeCentralHeader(directory);
        if (!header) return false;
        directory.remove_prefix(header->RecordSize());
        if (header->name.size() >= kMaxNameLength) continue;
        bool is_directory = false;
        const std::string full_path =
            MemberFullPath(archive.mountPoint, MemberName(header->name, is_directory));
        if (full_path != mount_point) AddEntry(archive, *header, full_path, is_directory);
    }
    return true;
}

// Reads the central directory that ends at directory_end into memory and indexes
// it. Returns TCL_ERROR with a message when a record is missing or ill-formed.
int ReadDirectory(Tcl_Interp* interp, ArchiveFile& file, MountedArchive& archive,
                  const DirectoryExtent& extent, Tcl_WideInt directory_end) {
    static const char* const kIllFormed = "ill-formed central directory entry";
    if (extent.size > static_cast<std::uint64_t>(directory_end)) {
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
        file.ReadAt(directory_end - static_cast<Tcl_WideInt>(size), bytes.get(), size);
    const std::string_view directory(bytes.get(), got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!IndexDirectory(archive, directory, extent.entry_count)) {
        Tcl_AppendResult(interp, kIllFormed, nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Mounts archive_path at mount_point (both given). See MountArchive.
int Mount(Tcl_Interp* interp, const char* archive_path, const char* mount_point) {
    ArchiveFile file(interp, archive_path);
    if (!file) return TCL_ERROR;

    const Tcl_WideInt file_size = file.Size();
    const std::size_t tail_size =
        file_size > 0 ? static_cast<std::size_t>(std::min<Tcl_WideInt>(file_size, kTailSize)) : 0;
    char tail[kTailSize];
    const Tcl_WideInt tail_start = file_size - static_cast<Tcl_WideInt>(tail_size);
    const bool tail_read = tail_size > 0 && file.ReadAt(tail_start, tail, tail_size) ==
                                                static_cast<Tcl_WideInt>(tail_size);
    const std::optional<DirectoryExtent> extent =
        tail_read ? LocateDirectory(std::string_view(tail, tail_size)) : std::nullopt;
    if (!extent) {
        Tcl_AppendResult(interp, "not a ZIP archive", nullptr);
        return TCL_ERROR;
    }

    const std::string absolute_path = AbsolutePath(archive_path);
    int is_new = 0;
    Tcl_HashEntry* slot = Tcl_CreateHashEntry(&tables.archives, absolute_path.c_str(), &is_new);
    if (!is_new) {
        const auto* mounted = static_cast<MountedArchive*>(Tcl_GetHashValue(slot));
        Tcl_AppendResult(interp, "already mounted at ", mounted->mountPoint, nullptr);
        return TCL_ERROR;
    }
    MountedArchive* archive = NewMountedArchive(absolute_path, mount_point);
    Tcl_SetHashValue(slot, archive);
    const int result = ReadDirectory(interp, file, *archive, *extent,
                                     tail_start + static_cast<Tcl_WideInt>(extent->end_in_tail));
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
    tables.notified_filesystem = filesystem;
}

int MountArchive(Tcl_Interp* interp, const char* archive_path, const char* mount_point) {
    if (!tables.exist) return TCL_ERROR;
    if (archive_path == nullptr) {
        ListMounts(interp);
        return TCL_OK;
    }
    if (mount_point == nullptr) {
        const std::string absolute_path = AbsolutePath(archive_path);
        Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.archives, absolute_path.c_str());
        if (slot != nullptr) {
            const auto* archive = static_cast<MountedArchive*>(Tcl_GetHashValue(slot));
            Tcl_AppendResult(interp, archive->mountPoint, nullptr);
        }
        return TCL_OK;
    }
    return Mount(interp, archive_path, mount_point);
}

void UnmountArchive(const char* archive_path) {
    if (!tables.exist) return;
    const std::string absolute_path = AbsolutePath(archive_path);
    Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.archives, absolute_path.c_str());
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
    const std::string absolute_path = AbsolutePath(path);
    Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.entries, absolute_path.c_str());
    return slot != nullptr ? static_cast<IndexEntry*>(Tcl_GetHashValue(slot)) : nullptr;
}

std::time_t EntryModTime(const IndexEntry& entry) {
    return zipformat::DosToUnixTime(entry.dos_date_time);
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
