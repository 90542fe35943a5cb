#include "zvfs/entry_channel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "zvfs/archive_index.h"
#include "zvfs/error_codes.h"
#include "zvfs/member_reader.h"

namespace quillbox::zvfs {
namespace {

// Instance data of one open entry channel: the member's whole decoded content.
struct EntryReader {
    MemberContent content;
    Tcl_WideInt position = 0;
};

constexpr std::size_t kDefaultBufferSize = 4096;
constexpr std::size_t kMaxBufferSize = 1 << 20;

// Counts opens on every thread, so that channel names never repeat within the process.
std::atomic<unsigned> open_counter = 0;

// Instance data is Tcl's allocation, as Tcl owns the channel that holds it.
EntryReader* NewEntryReader() {
    return new (Tcl_Alloc(sizeof(EntryReader))) EntryReader;
}

void FreeEntryReader(EntryReader* reader) {
    reader->~EntryReader();
    Tcl_Free(reinterpret_cast<char*>(reader));
}

int CloseEntry(ClientData instance, Tcl_Interp*) {
    FreeEntryReader(static_cast<EntryReader*>(instance));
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

void ReportFault(Tcl_Interp* interp, MemberFault fault, const IndexEntry& entry, const char* path) {
    Tcl_SetErrno(MemberFaultErrno(fault));
    if (interp == nullptr) return;
    Tcl_AppendResult(interp, MemberFaultMessage(fault, entry, path).c_str(), nullptr);
    if (fault == MemberFault::UnsupportedMethod) {
        SetZvfsErrorCode(interp, MemberFaultKind(fault), std::to_string(entry.method).c_str());
    } else if (fault == MemberFault::WrongPassword || fault == MemberFault::NoPassword ||
               fault == MemberFault::AuthFailed) {
        SetZvfsErrorCode(interp, MemberFaultKind(fault), path);
    } else {
        SetZvfsErrorCode(interp, MemberFaultKind(fault));
    }
}

}  // namespace

Tcl_Channel OpenArchiveEntry(Tcl_Interp* interp, const char* path) {
    // The handle keeps the archive open should another thread unmount it meanwhile.
    const std::optional<MemberHandle> member = TakeMember(path);
    if (!member) return nullptr;
    const IndexEntry& entry = member->entry();
    EntryReader* reader = NewEntryReader();
    const MemberFault fault = ReadMember(member->file(), entry, reader->content);
    if (fault != MemberFault::NoFault) {
        FreeEntryReader(reader);
        ReportFault(interp, fault, entry, path);
        return nullptr;
    }

    char name[64];
    // The member's archive and its position there tell members apart in the name.
    const auto entry_id = static_cast<std::uint32_t>(
        reinterpret_cast<std::uintptr_t>(entry.archive) + entry.localHeaderOffset);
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
