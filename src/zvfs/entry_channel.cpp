#include "zvfs/entry_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "zvfs/archive_file.h"
#include "zvfs/archive_index.h"
#include "zvfs/member_reader.h"

namespace quillbox::zvfs {
namespace {

// Instance data of one open entry channel.
struct EntryReader {
    MemberContent content;
    Tcl_WideInt position = 0;
    // Held open for the channel's life; null once Tcl's exit handlers have run,
    // since Tcl then finalises that channel itself.
    Tcl_Channel archiveChannel = nullptr;
};

constexpr std::size_t kDefaultBufferSize = 4096;
constexpr std::size_t kMaxBufferSize = 1 << 20;

// Counts opens, so that channel names never repeat within the process.
unsigned open_counter = 0;

// The entries whose open is under way. Opening a member opens its archive, which may itself be
// a member; an archive mounted so that one of its own members hides its path would lead back to
// an entry already being opened, and the opens would recurse until the stack overflows.
std::vector<const IndexEntry*> entries_being_opened;

// Marks an entry as being opened for the guard's lifetime, unless it already was.
class OpeningGuard {
   public:
    explicit OpeningGuard(const IndexEntry* entry) : entry_(entry) {
        reentered_ = std::find(entries_being_opened.begin(), entries_being_opened.end(), entry) !=
                     entries_being_opened.end();
        if (!reentered_) entries_being_opened.push_back(entry);
    }
    OpeningGuard(const OpeningGuard&) = delete;
    OpeningGuard& operator=(const OpeningGuard&) = delete;
    ~OpeningGuard() {
        if (!reentered_) std::erase(entries_being_opened, entry_);
    }

    // True when the entry was being opened already: its archive is reached through itself.
    bool reentered() const { return reentered_; }

   private:
    const IndexEntry* entry_;
    bool reentered_ = false;
};

// Instance data is Tcl's allocation, as Tcl owns the channel that holds it.
EntryReader* NewEntryReader() {
    return new (Tcl_Alloc(sizeof(EntryReader))) EntryReader;
}

void FreeEntryReader(EntryReader* reader) {
    reader->~EntryReader();
    Tcl_Free(reinterpret_cast<char*>(reader));
}

void ForgetArchiveChannel(ClientData instance) {
    static_cast<EntryReader*>(instance)->archiveChannel = nullptr;
}

int CloseEntry(ClientData instance, Tcl_Interp* interp) {
    auto* reader = static_cast<EntryReader*>(instance);
    if (reader->archiveChannel != nullptr) {
        Tcl_DeleteExitHandler(ForgetArchiveChannel, reader);
        Tcl_Close(interp, reader->archiveChannel);
    }
    FreeEntryReader(reader);
    return 0;
}

int InputEntry(ClientData instance, char* buffer, int wanted, int* error_code) {
    auto* reader = static_cast<EntryReader*>(instance);
    const Tcl_WideInt available = static_cast<Tcl_WideInt>(reader->content.size) - reader->position;
    const int count = static_cast<int>(std::min<Tcl_WideInt>(wanted, available));
    *error_code = 0;
    if (count <= 0) return 0;
    std::memcpy(buffer, reader->content.data.get() + reader->position, static_cast<size_t>(count));
    reader->position += count;
    return count;
}

int OutputEntry(ClientData, const char*, int, int* error_code) {
    *error_code = EINVAL;
    return -1;
}

Tcl_WideInt WideSeekEntry(ClientData instance, Tcl_WideInt offset, int mode, int* error_code) {
    auto* reader = static_cast<EntryReader*>(instance);
    const auto size = static_cast<Tcl_WideInt>(reader->content.size);
    Tcl_WideInt origin = 0;
    if (mode == SEEK_CUR) origin = reader->position;
    if (mode == SEEK_END) origin = size;
    // Offsets near the 64-bit limits would overflow the sum; such a target is out of range.
    Tcl_WideInt target = 0;
    if (__builtin_add_overflow(origin, offset, &target) || target < 0 || target > size) {
        *error_code = EINVAL;
        return -1;
    }
    reader->position = target;
    return target;
}

int SeekEntry(ClientData instance, long offset, int mode, int* error_code) {
    return static_cast<int>(WideSeekEntry(instance, offset, mode, error_code));
}

void WatchEntry(ClientData, int) {}

int GetEntryHandle(ClientData, int, ClientData*) {
    return TCL_ERROR;
}

Tcl_ChannelType entry_channel_type = {
    "vfs",                  // type name
    TCL_CHANNEL_VERSION_5,  // version
    CloseEntry,             // close
    InputEntry,             // input
    OutputEntry,            // output
    SeekEntry,              // seek
    nullptr,                // set option
    nullptr,                // get option
    WatchEntry,             // watch
    GetEntryHandle,         // get handle
    nullptr,                // close2
    nullptr,                // block mode
    nullptr,                // flush
    nullptr,                // handler
    WideSeekEntry,          // wide seek
    nullptr,                // thread action
    nullptr,                // truncate
};

void ReportFault(Tcl_Interp* interp, MemberFault fault, const char* path) {
    Tcl_SetErrno(MemberFaultErrno(fault));
    if (interp == nullptr) return;
    Tcl_AppendResult(interp, MemberFaultText(fault), nullptr);
    if (MemberFaultNamesPath(fault)) Tcl_AppendResult(interp, path, nullptr);
}

}  // namespace

Tcl_Channel OpenArchiveEntry(Tcl_Interp* interp, const char* path) {
    const IndexEntry* entry = FindIndexEntry(path);
    if (entry == nullptr) return nullptr;
    const OpeningGuard guard(entry);
    if (guard.reentered()) {
        Tcl_SetErrno(ELOOP);
        if (interp != nullptr) Tcl_AppendResult(interp, "archive contains itself: ", path, nullptr);
        return nullptr;
    }
    ArchiveFile file(interp, entry->archive->archivePath);
    if (!file) return nullptr;

    EntryReader* reader = NewEntryReader();
    const MemberFault fault = ReadMember(file, *entry, reader->content);
    if (fault != MemberFault::kNone) {
        FreeEntryReader(reader);
        ReportFault(interp, fault, path);
        return nullptr;
    }
    reader->archiveChannel = file.Release();
    Tcl_CreateExitHandler(ForgetArchiveChannel, reader);

    char name[64];
    const auto entry_id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry));
    std::snprintf(name, sizeof name, "vfs_%x_%x", entry_id >> 12, ++open_counter);
    Tcl_Channel channel = Tcl_CreateChannel(&entry_channel_type, name, reader, TCL_READABLE);
    // Reading a large member through Tcl's default 4 KiB buffers costs several times the
    // decoding itself; a buffer up to the member's size (at most Tcl's 1 MiB) avoids that.
    Tcl_SetChannelBufferSize(
        channel, static_cast<int>(std::clamp<std::size_t>(reader->content.size, kDefaultBufferSize,
                                                          kMaxBufferSize)));
    return channel;
}

}  // namespace quillbox::zvfs
