#include "zvfs/archive_index.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/le_fields.h"
#include "common/tcl_raii.h"
#include "zipformat/directory_locator.h"
#include "zipformat/extra_fields.h"
#include "zipformat/records.h"
#include "zvfs/error_codes.h"
#include "zvfs/index_pool.h"
#include "zvfs/member_names.h"

namespace quillbox::zvfs {
namespace {

namespace zf = zipformat;

// Member names this long or longer are not indexed.
constexpr std::size_t kMaxNameLength = 1024;

const char* const kIllFormed = "ill-formed central directory entry";

// The process-wide tables: archive path -> MountedArchive (held through a heap-allocated
// shared pointer), full path -> PathNode. Guarded by the mutex, except the atomics.
struct ArchiveTables {
    std::recursive_mutex mutex;
    std::atomic<bool> exist = false;
    Tcl_HashTable archives;
    Tcl_HashTable entries;
    std::atomic<const Tcl_Filesystem*> notified_filesystem = nullptr;
    std::atomic<unsigned> mounts_epoch = 1;  // changes with every mount and unmount
};
// Never destroyed: exit handlers and other threads may still look up members after static
// objects are gone.
ArchiveTables& tables = *new ArchiveTables;

// What each thread keeps of its own: the list of volumes it last built, and for which epoch.
struct ThreadIndexData {
    Tcl_Obj* volumes;
    unsigned volumes_epoch;
    bool release_registered;
};
Tcl_ThreadDataKey thread_data_key;

void ReleaseThreadVolumes(ClientData data) {
    auto* thread_data = static_cast<ThreadIndexData*>(data);
    if (thread_data->volumes != nullptr) Tcl_DecrRefCount(thread_data->volumes);
    thread_data->volumes = nullptr;
}

ThreadIndexData& ThisThreadData() {
    auto* data =
        static_cast<ThreadIndexData*>(Tcl_GetThreadData(&thread_data_key, sizeof(ThreadIndexData)));
    if (!data->release_registered) {
        Tcl_CreateThreadExitHandler(ReleaseThreadVolumes, data);
        data->release_registered = true;
    }
    return *data;
}

using ArchiveHolder = std::shared_ptr<MountedArchive>;

MountedArchive* ArchiveOfSlot(Tcl_HashEntry* slot) {
    return static_cast<ArchiveHolder*>(Tcl_GetHashValue(slot))->get();
}

// Tells Tcl that cached path-to-filesystem answers may be stale, and every thread that its
// list of volumes is. Called under the mutex.
void MountsChanged() {
    tables.mounts_epoch.fetch_add(1);
    if (const Tcl_Filesystem* filesystem = tables.notified_filesystem.load()) {
        Tcl_FSMountsChanged(filesystem);
    }
}

// ---- the path tree ----

// Returns the parent path of a full path ("/" for a top-level one), or nothing for
// "/" and for a relative path without "/".
std::optional<std::string_view> ParentPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/") return std::nullopt;
    return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// ---- the entry table ----
// Its slots are allocated together with their path nodes and paths in the index pool,
// which spares a mount three heap allocations per member.

struct NodeRecord {
    PathNode node;
    Tcl_HashEntry slot;  // its key, the node's path, runs on past the end of the record
};
constexpr std::size_t kPathOffset = offsetof(NodeRecord, slot) + offsetof(Tcl_HashEntry, key);

std::size_t NodeRecordSize(std::size_t path_length) {
    return std::max(sizeof(NodeRecord), kPathOffset + path_length + 1);
}

NodeRecord* RecordOfSlot(Tcl_HashEntry* slot) {
    return reinterpret_cast<NodeRecord*>(reinterpret_cast<char*>(slot) -
                                         offsetof(NodeRecord, slot));
}

Tcl_HashEntry* AllocNodeRecord(Tcl_HashTable* /*table*/, void* key) {
    const char* path = static_cast<const char*>(key);
    const std::size_t length = std::strlen(path);
    void* memory = TheIndexPool().Allocate(NodeRecordSize(length));
    auto* record = new (memory) NodeRecord{};
    char* stored_path = static_cast<char*>(memory) + kPathOffset;
    std::memcpy(stored_path, path, length + 1);
    record->node.path = stored_path;
    record->slot.clientData = &record->node;
    return &record->slot;
}

void FreeNodeRecord(Tcl_HashEntry* slot) {
    NodeRecord* record = RecordOfSlot(slot);
    const std::size_t size = NodeRecordSize(std::strlen(record->node.path));
    record->~NodeRecord();
    TheIndexPool().Release(record, size);
}

// Tcl's own hash of string keys.
unsigned HashPath(Tcl_HashTable* /*table*/, void* key) {
    unsigned hash = 0;
    for (const char* c = static_cast<const char*>(key); *c != '\0'; ++c) {
        hash += (hash << 3) + static_cast<unsigned char>(*c);
    }
    return hash;
}

int IsPathOfSlot(void* key, Tcl_HashEntry* slot) {
    return std::strcmp(static_cast<const char*>(key), RecordOfSlot(slot)->node.path) == 0;
}

const Tcl_HashKeyType kPathKeyType = {
    TCL_HASH_KEY_TYPE_VERSION, 0, HashPath, IsPathOfSlot, AllocNodeRecord, FreeNodeRecord};

PathNode* LookupNode(const char* path) {
    Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.entries, path);
    return slot != nullptr ? static_cast<PathNode*>(Tcl_GetHashValue(slot)) : nullptr;
}

// Returns the node of path, creating it and the nodes above it when they are missing.
// parent, when given, is the node of path's parent.
PathNode* EnsureNode(const std::string& path, PathNode* parent = nullptr) {
    int is_new = 0;
    Tcl_HashEntry* slot = Tcl_CreateHashEntry(&tables.entries, path.c_str(), &is_new);
    auto* node = static_cast<PathNode*>(Tcl_GetHashValue(slot));
    if (!is_new) return node;
    if (parent == nullptr) {
        if (const std::optional<std::string_view> parent_path = ParentPath(path)) {
            parent = EnsureNode(std::string(*parent_path));
        }
    }
    if (parent != nullptr) {
        node->parent = parent;
        node->next_sibling = node->parent->first_child;
        if (node->next_sibling != nullptr) node->next_sibling->prev_sibling = node;
        node->parent->first_child = node;
    }
    return node;
}

// Deletes node, and then its parent and so on, while they hold neither an entry nor children.
void PruneNode(PathNode* node) {
    while (node != nullptr && node->visible == nullptr && node->first_child == nullptr) {
        PathNode* parent = node->parent;
        if (node->prev_sibling != nullptr) {
            node->prev_sibling->next_sibling = node->next_sibling;
        } else if (parent != nullptr) {
            parent->first_child = node->next_sibling;
        }
        if (node->next_sibling != nullptr) node->next_sibling->prev_sibling = node->prev_sibling;
        Tcl_DeleteHashEntry(&reinterpret_cast<NodeRecord*>(node)->slot);
        node = parent;
    }
}

// ---- building an archive's entries ----

// Returns this archive's newest entry at node, or null.
IndexEntry* EntryOfArchive(const PathNode& node, const MountedArchive& archive) {
    for (IndexEntry* entry = node.visible; entry != nullptr; entry = entry->nextSameName) {
        if (entry->archive == &archive) return entry;
    }
    return nullptr;
}

// Adds an entry at node and makes it the visible one there.
IndexEntry& AddEntry(MountedArchive& archive, PathNode* node) {
    IndexEntry& entry = *new (TheIndexPool().Allocate(sizeof(IndexEntry))) IndexEntry{};
    entry.nextInArchive = archive.firstEntry;
    archive.firstEntry = &entry;
    entry.fullPath = node->path;
    entry.archive = &archive;
    entry.node = node;
    entry.depth =
        static_cast<int>(std::count(node->path, node->path + std::strlen(node->path), '/'));
    entry.nextSameName = node->visible;
    if (node->visible != nullptr) node->visible->prevSameName = &entry;
    node->visible = &entry;
    return entry;
}

IndexEntry& AddImpliedDirectory(MountedArchive& archive, PathNode* node,
                                zf::DosDateTime dos_date_time) {
    IndexEntry& entry = AddEntry(archive, node);
    entry.isDirectory = true;
    entry.implied = true;
    entry.dos_date_time = dos_date_time;
    return entry;
}

// One central directory record with its Zip64 values applied.
struct MemberRecord {
    zf::CentralHeader header;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t local_header_offset = 0;
};

// Takes sizes and offset from the header, or from its Zip64 block where the header
// holds the escape value. A missing or short block leaves the escape value in place.
MemberRecord ResolveZip64(const zf::CentralHeader& header) {
    MemberRecord record{header, header.uncompressed_size, header.compressed_size,
                        header.local_header_offset};
    const zf::Zip64Escapes escapes{
        header.uncompressed_size == zf::kEscape32, header.compressed_size == zf::kEscape32,
        header.local_header_offset == zf::kEscape32, header.disk_number == zf::kEscape16};
    if (!escapes.uncompressed_size && !escapes.compressed_size && !escapes.local_header_offset) {
        return record;
    }
    const std::optional<zf::ExtraBlock> block = zf::FindExtraBlock(header.extra, zf::kZip64ExtraId);
    if (!block) return record;
    const zf::Decoded<zf::Zip64Values> values = zf::DecodeZip64Extra(block->data, escapes);
    if (!values) return record;
    record.uncompressed_size = values->uncompressed_size.value_or(record.uncompressed_size);
    record.compressed_size = values->compressed_size.value_or(record.compressed_size);
    record.local_header_offset = values->local_header_offset.value_or(record.local_header_offset);
    return record;
}

// Builds the entries of one archive. The mount point itself, and every folder
// between it and a member, is a directory whether or not the archive has an entry
// for it.
class ArchiveIndexer {
   public:
    explicit ArchiveIndexer(MountedArchive& archive)
        : archive_(archive), root_(MemberFullPath(archive.mountPoint, "")) {
        root_node_ = EnsureNode(root_);
    }

    // Makes the mount point a directory unless a file or directory already exists
    // there (then the mount joins it, as on a native directory). exists_elsewhere tells
    // whether the mount point existed, in any filesystem, before the mount took the lock.
    void AddMountPoint(bool exists_elsewhere) {
        if (!CanBeMadeDirectory(root_)) return;
        if (root_node_->visible != nullptr || exists_elsewhere) return;
        AddImpliedDirectory(archive_, root_node_, zf::unix_to_dos_time(std::time(nullptr)));
    }

    // True when root, a mount point's full path, becomes a directory unless it exists.
    static bool CanBeMadeDirectory(const std::string& root) {
        return !root.empty() && root.front() == '/' && root != "/";
    }

    void Add(const MemberRecord& record) {
        const std::optional<std::string_view> name =
            MemberNameOf(record.header.name, record.header.flags, record.header.extra, scratch_);
        if (!name) return;
        const bool is_directory = !name->empty() && name->back() == '/';
        const std::string& full_path =
            FullPathOf(is_directory ? name->substr(0, name->size() - 1) : *name);
        // Names such as "/", "." or "a/.." lead back to the mount point itself, which is no
        // member; "..." and the like are ordinary names.
        if (full_path == root_) return;
        const zf::DosDateTime stamp{record.header.dos_date, record.header.dos_time};
        PathNode* parent = ParentNode(full_path, stamp);
        PathNode* node = EnsureNode(full_path, parent);

        IndexEntry* entry = EntryOfArchive(*node, archive_);
        // A directory entry that follows members inside it takes over the directory they implied.
        if (entry == nullptr || !entry->implied || !is_directory || node->visible != entry) {
            entry = &AddEntry(archive_, node);
        }
        entry->implied = false;
        entry->isDirectory = is_directory;
        // Offsets that leave out data in front of the archive are read from its real start,
        // as other readers do (the runtime refuses such an archive of its own).
        entry->localHeaderOffset = record.local_header_offset + archive_.uncounted_prefix;
        entry->uncompressedSize = record.uncompressed_size;
        entry->compressedSize = record.compressed_size;
        entry->crc32 = record.header.crc32;
        entry->flags = record.header.flags;
        entry->method = record.header.method;
        entry->dos_date_time = stamp;
    }

   private:
    // Returns the member's full path under the mount point, in a buffer reused from member
    // to member. A plain relative name (no empty, "." or ".." component) is only appended.
    const std::string& FullPathOf(std::string_view name) {
        if (!IsPlainName(name)) {
            full_path_ = MemberFullPath(archive_.mountPoint, name);
            return full_path_;
        }
        full_path_.assign(root_);
        if (full_path_ != "/") full_path_.push_back('/');
        full_path_.append(name);
        return full_path_;
    }

    static bool IsPlainName(std::string_view name) {
        if (name.empty() || name.front() == '/' || name.back() == '/') return false;
        std::size_t start = 0;
        while (start <= name.size()) {
            std::size_t end = name.find('/', start);
            if (end == std::string_view::npos) end = name.size();
            const std::string_view component = name.substr(start, end - start);
            if (component.empty() || component == "." || component == "..") return false;
            start = end + 1;
        }
        return true;
    }

    // Returns the node of the folder that holds full_path, giving it and the folders
    // above it up to the mount point an implied directory entry of this archive when
    // they have none. Null for a path without a parent.
    PathNode* ParentNode(std::string_view full_path, zf::DosDateTime stamp) {
        const std::optional<std::string_view> parent_path = ParentPath(full_path);
        if (!parent_path) return nullptr;
        // Members come mostly grouped by folder: the last folder is usually the one wanted.
        if (last_parent_ != nullptr && *parent_path == last_parent_->path) return last_parent_;
        PathNode* parent = EnsureNode(std::string(*parent_path));
        for (PathNode* folder = parent;
             folder != nullptr && folder != root_node_ && std::strlen(folder->path) > root_.size();
             folder = folder->parent) {
            if (EntryOfArchive(*folder, archive_) != nullptr) break;
            AddImpliedDirectory(archive_, folder, stamp);
        }
        last_parent_ = parent;
        return parent;
    }

    MountedArchive& archive_;
    const std::string root_;
    PathNode* root_node_ = nullptr;
    PathNode* last_parent_ = nullptr;
    std::string scratch_;
    std::string full_path_;
};

// Decodes the directory's last record when its comment length reaches past the directory's
// end (into the end record, or beyond the file): its name and extra field are whole, so the
// member is indexed with the comment cut where the directory ends, as Python, unzip and 7-Zip
// read it. The copy in scratch, with the length that fits, backs the returned header's views.
zf::Decoded<zf::CentralHeader> DecodeWithCommentCut(std::string_view last, std::string& scratch) {
    namespace ch = zf::central_header;
    if (last.size() < ch::kFixedSize) return zf::Failed<zf::CentralHeader>(zf::Fault::Truncated);
    const auto* bytes = reinterpret_cast<const unsigned char*>(last.data());
    const std::size_t name_and_extra =
        std::size_t{le::Get16(bytes + ch::kNameLength)} + le::Get16(bytes + ch::kExtraLength);
    if (ch::kFixedSize + name_and_extra > last.size()) {
        return zf::Failed<zf::CentralHeader>(zf::Fault::Truncated);
    }
    scratch.assign(last);
    le::Put16(reinterpret_cast<unsigned char*>(scratch.data()) + ch::kCommentLength,
              static_cast<std::uint16_t>(last.size() - ch::kFixedSize - name_and_extra));
    return zf::DecodeCentralHeader(scratch);
}

// The central directory is read in chunks of this size, which holds the largest record
// (46 bytes and three parts of at most 65535 bytes each).
constexpr std::size_t kDirectoryChunkSize = 256 << 10;

// Reads the central directory chunk by chunk and indexes its records until its size is used
// up. Returns TCL_ERROR with a message when a record is missing or ill-formed, or unreadable.
int ReadDirectory(Tcl_Interp* interp, MountedArchive& archive,
                  const zf::DirectoryLocation& location, bool mount_point_exists) {
    ArchiveIndexer indexer(archive);
    indexer.AddMountPoint(mount_point_exists);
    if (location.size > location.end) {
        Tcl_AppendResult(interp, kIllFormed, nullptr);
        SetZvfsErrorCode(interp, "DIRECTORY");
        return TCL_ERROR;
    }
    // One per thread: interpreters on several threads may mount archives at once.
    thread_local const std::unique_ptr<char[]> chunk(new char[kDirectoryChunkSize]);
    std::uint64_t offset = location.end - location.size;
    std::uint64_t remaining = location.size;
    std::size_t held = 0;  // bytes of an unfinished record carried over from the last chunk
    std::string last_record;
    while (remaining > 0 || held > 0) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(remaining, kDirectoryChunkSize - held));
        const std::int64_t got = archive.file->ReadAt(offset, chunk.get() + held, wanted);
        if (got < 0) {
            Tcl_AppendResult(interp, "error reading archive: ", Tcl_PosixError(interp), nullptr);
            SetZvfsErrorCode(interp, "IO");
            return TCL_ERROR;
        }
        offset += static_cast<std::uint64_t>(got);
        remaining = static_cast<std::size_t>(got) < wanted ? 0 : remaining - wanted;
        std::string_view records(chunk.get(), held + static_cast<std::size_t>(got));
        while (!records.empty()) {
            zf::Decoded<zf::CentralHeader> header = zf::DecodeCentralHeader(records);
            // A record cut by the chunk's end is finished with the next chunk.
            if (header.fault == zf::Fault::Truncated && remaining > 0) break;
            if (header.fault == zf::Fault::Truncated) {
                header = DecodeWithCommentCut(records, last_record);
            }
            if (!header) {
                Tcl_AppendResult(interp, kIllFormed, nullptr);
                SetZvfsErrorCode(interp, "DIRECTORY");
                return TCL_ERROR;
            }
            records.remove_prefix(header->RecordSize());
            if (header->name.size() < kMaxNameLength) indexer.Add(ResolveZip64(*header));
        }
        held = records.size();
        std::memmove(chunk.get(), records.data(), held);
        if (remaining == 0 && held == 0) break;
    }
    return TCL_OK;
}

// True when a mount at mount_point would find a file or directory at its full path already.
// Asked before the mount takes the index mutex: Tcl may ask every filesystem.
bool MountPointExists(const char* mount_point) {
    const std::string root = MemberFullPath(mount_point, "");
    if (!ArchiveIndexer::CanBeMadeDirectory(root)) return false;
    const ObjRef path(Tcl_NewStringObj(root.data(), static_cast<int>(root.size())));
    return Tcl_FSAccess(path.get(), F_OK) == 0;
}

// How far before the end of the file an end record followed by other bytes is looked for.
constexpr std::uint64_t kTrailingBytesSearched = 1 << 20;

// Mounts archive_path at mount_point (both given). See MountArchive.
int Mount(Tcl_Interp* interp, const char* archive_path, const char* mount_point) {
    auto file = std::make_unique<ArchiveFile>(interp, archive_path);
    if (!*file) {
        SetZvfsErrorCode(interp, "ARCHIVE", Tcl_ErrnoId());
        return TCL_ERROR;
    }
    // Padding or other bytes after the end record, or a comment length that disagrees
    // with the file, do not keep other readers from an archive: nor the mount.
    const std::optional<zf::DirectoryLocation> location = zf::LocateCentralDirectory(
        file->size(),
        [&file](std::uint64_t offset, char* buffer, std::size_t length) {
            return file->ReadAt(offset, buffer, length);
        },
        kTrailingBytesSearched);
    if (!location) {
        Tcl_AppendResult(interp, "not a ZIP archive", nullptr);
        SetZvfsErrorCode(interp, "NOTZIP");
        return TCL_ERROR;
    }

    const std::string absolute_path = MakeAbsolutePath(archive_path);
    const bool mount_point_exists = MountPointExists(mount_point);
    const IndexLock lock;
    int is_new = 0;
    Tcl_HashEntry* slot = Tcl_CreateHashEntry(&tables.archives, absolute_path.c_str(), &is_new);
    if (!is_new) {
        Tcl_AppendResult(interp, "already mounted at ", ArchiveOfSlot(slot)->mountPoint.c_str(),
                         nullptr);
        SetZvfsErrorCode(interp, "MOUNTED");
        return TCL_ERROR;
    }
    auto* holder = new ArchiveHolder(
        std::make_shared<MountedArchive>(absolute_path, mount_point, std::move(file)));
    MountedArchive& archive = **holder;
    archive.uncounted_prefix = location->UncountedPrefix();
    Tcl_SetHashValue(slot, holder);
    const int result = ReadDirectory(interp, archive, *location, mount_point_exists);
    MountsChanged();
    return result;
}

void ListMounts(Tcl_Interp* interp) {
    ForEachMountedArchive([interp](const MountedArchive& archive) {
        Tcl_AppendResult(interp, archive.mountPoint.c_str(), " ", archive.archivePath.c_str(), " ",
                         nullptr);
    });
}

// Takes entry out of its same-name chain, handing its place as the visible entry to
// the entry it hid; prunes its node when nothing is left there.
void UnlinkEntry(IndexEntry& entry) {
    if (entry.nextSameName != nullptr) entry.nextSameName->prevSameName = entry.prevSameName;
    if (entry.prevSameName != nullptr) {
        entry.prevSameName->nextSameName = entry.nextSameName;
        return;
    }
    entry.node->visible = entry.nextSameName;
    PruneNode(entry.node);
}

// True when path is absolute and already in canonical form, so that it is its own key.
bool IsCanonicalAbsolute(const char* path) {
    if (path[0] != '/') return false;
    if (path[1] == '\0') return true;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p != '/') continue;
        const char* next = p + 1;
        if (*next == '\0' || *next == '/') return false;
        if (next[0] == '.' && (next[1] == '\0' || next[1] == '/')) return false;
        if (next[0] == '.' && next[1] == '.' && (next[2] == '\0' || next[2] == '/')) return false;
    }
    return true;
}

PathNode* NodeOfPath(const char* path) {
    if (!tables.exist) return nullptr;
    if (IsCanonicalAbsolute(path)) {
        const IndexLock lock;
        return LookupNode(path);
    }
    const std::string absolute = MakeAbsolutePath(path);
    const IndexLock lock;
    return LookupNode(absolute.c_str());
}

}  // namespace

IndexLock::IndexLock() : lock_(tables.mutex) {}

MemberHandle::MemberHandle(const IndexEntry& entry, std::shared_ptr<MountedArchive> archive)
    : entry_(entry), archive_(std::move(archive)) {
    const std::size_t length = std::strlen(entry.fullPath);
    full_path_.reset(new char[length + 1]);
    std::memcpy(full_path_.get(), entry.fullPath, length + 1);
    entry_.fullPath = full_path_.get();
    entry_.archive = archive_.get();
    entry_.node = nullptr;
    entry_.nextSameName = entry_.prevSameName = entry_.nextInArchive = nullptr;
}

std::optional<MemberHandle> TakeMember(const char* path) {
    const IndexLock lock;
    const IndexEntry* entry = FindIndexEntry(path);
    if (entry == nullptr) return std::nullopt;
    Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.archives, entry->archive->archivePath.c_str());
    return MemberHandle(*entry, *static_cast<ArchiveHolder*>(Tcl_GetHashValue(slot)));
}

bool CreateArchiveTables() {
    const IndexLock lock;
    if (tables.exist) return false;
    Tcl_InitCustomHashTable(&tables.entries, TCL_CUSTOM_TYPE_KEYS, &kPathKeyType);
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
        if (const auto archive = FindMountedArchive(archive_path)) {
            Tcl_AppendResult(interp, archive->mountPoint.c_str(), nullptr);
        }
        return TCL_OK;
    }
    return Mount(interp, archive_path, mount_point);
}

void UnmountArchive(const char* archive_path) {
    if (!tables.exist) return;
    const std::string absolute_path = MakeAbsolutePath(archive_path);
    const IndexLock lock;
    Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.archives, absolute_path.c_str());
    if (slot == nullptr) return;
    // Reads under way keep the archive itself; its entries go now.
    const std::unique_ptr<ArchiveHolder> holder(
        static_cast<ArchiveHolder*>(Tcl_GetHashValue(slot)));
    MountedArchive* archive = holder->get();
    Tcl_DeleteHashEntry(slot);
    // Newest first, so that each entry leaves the chain from its head where it can.
    for (IndexEntry* entry = archive->firstEntry; entry != nullptr;) {
        IndexEntry* older = entry->nextInArchive;
        UnlinkEntry(*entry);
        TheIndexPool().Release(entry, sizeof(IndexEntry));
        entry = older;
    }
    // The folder nodes the mount point lies in hold no entry of their own.
    if (PathNode* root = LookupNode(MemberFullPath(archive->mountPoint, "").c_str())) {
        PruneNode(root);
    }
    archive->firstEntry = nullptr;
    MountsChanged();
}

std::shared_ptr<const MountedArchive> FindMountedArchive(const char* archive_path) {
    if (!tables.exist) return nullptr;
    const std::string absolute_path = MakeAbsolutePath(archive_path);
    const IndexLock lock;
    Tcl_HashEntry* slot = Tcl_FindHashEntry(&tables.archives, absolute_path.c_str());
    return slot != nullptr ? *static_cast<ArchiveHolder*>(Tcl_GetHashValue(slot)) : nullptr;
}

IndexEntry* FindIndexEntry(const char* path) {
    // Held across the node's read too: an unmount on another thread may free the node the
    // moment the lookup lets go. Callers that only test for null need no lock of their own.
    const IndexLock lock;
    const PathNode* node = NodeOfPath(path);
    return node != nullptr ? node->visible : nullptr;
}

const PathNode* FindPathNode(const char* path) {
    return NodeOfPath(path);
}

std::time_t EntryModTime(const IndexEntry& entry) {
    return zf::dos_to_unix_time(entry.dos_date_time);
}

void ForEachVisibleEntry(const std::function<void(const IndexEntry&)>& visit) {
    if (!tables.exist) return;
    const IndexLock lock;
    Tcl_HashSearch search;
    for (Tcl_HashEntry* slot = Tcl_FirstHashEntry(&tables.entries, &search); slot != nullptr;
         slot = Tcl_NextHashEntry(&search)) {
        const auto* node = static_cast<const PathNode*>(Tcl_GetHashValue(slot));
        if (node->visible != nullptr) visit(*node->visible);
    }
}

void ForEachMountedArchive(const std::function<void(const MountedArchive&)>& visit) {
    if (!tables.exist) return;
    const IndexLock lock;
    Tcl_HashSearch search;
    for (Tcl_HashEntry* slot = Tcl_FirstHashEntry(&tables.archives, &search); slot != nullptr;
         slot = Tcl_NextHashEntry(&search)) {
        visit(*ArchiveOfSlot(slot));
    }
}

Tcl_Obj* MountVolumes() {
    ThreadIndexData& data = ThisThreadData();
    const unsigned epoch = tables.mounts_epoch.load();
    if (data.volumes_epoch != epoch) {
        ReleaseThreadVolumes(&data);
        std::vector<std::string> mount_points;
        ForEachMountedArchive([&mount_points](const MountedArchive& archive) {
            mount_points.push_back(archive.mountPoint);
        });
        if (!mount_points.empty()) {
            data.volumes = Tcl_NewListObj(0, nullptr);
            Tcl_IncrRefCount(data.volumes);
            for (const std::string& mount_point : mount_points) {
                Tcl_ListObjAppendElement(nullptr, data.volumes,
                                         Tcl_ObjPrintf("zvfs:%s", mount_point.c_str()));
            }
        }
        data.volumes_epoch = epoch;
    }
    if (data.volumes != nullptr) Tcl_IncrRefCount(data.volumes);
    return data.volumes;
}

}  // namespace quillbox::zvfs
