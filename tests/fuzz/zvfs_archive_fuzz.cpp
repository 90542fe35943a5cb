// Fuzz target: the archive filesystem's index builder and member reader. The
// input is mounted as an archive; every member it indexes is read, straight
// and through its channel. Promises: a failed mount or open sets an error code
// that starts with ZVFS; a member that reads does so with its recorded size
// and CRC-32, and both ways of reading give the same bytes.
#include <tcl.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tcl_error_code.h"
#include "zvfs/archive_index.h"
#include "zvfs/entry_channel.h"
#include "zvfs/member_reader.h"
#include "zvfs/zvfs_commands.h"

namespace {

using quillbox::fuzz::Require;
namespace zvfs = quillbox::zvfs;

Tcl_Interp* Interpreter() {
    static Tcl_Interp* const interp = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp* made = Tcl_CreateInterp();
        zvfs::ArchiveFsInit(made);
        return made;
    }();
    return interp;
}

// True when interp's error code is a list whose first element is ZVFS.
bool HasZvfsErrorCode(Tcl_Interp* interp) {
    return quillbox::fuzz::ErrorCodeKind(interp) == "ZVFS";
}

// Returns the whole content of an open channel, which it closes.
std::string ReadAndClose(Tcl_Channel channel) {
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    std::string content;
    char buffer[4096];
    for (int got; (got = Tcl_Read(channel, buffer, sizeof buffer)) > 0;)
        content.append(buffer, got);
    Tcl_Close(nullptr, channel);
    return content;
}

void ReadEveryMember(Tcl_Interp* interp, const zvfs::MountedArchive& archive) {
    for (const zvfs::IndexEntry* entry = archive.firstEntry; entry != nullptr;
         entry = entry->nextInArchive) {
        if (entry->isDirectory) continue;
        zvfs::MemberContent content;
        const bool read =
            zvfs::ReadMember(*archive.file, *entry, content) == zvfs::MemberFault::NoFault;
        if (read) {
            Require(content.size == entry->uncompressedSize, "a member reads with its size");
            const auto* bytes = reinterpret_cast<const Bytef*>(content.data.get());
            Require(crc32(0, bytes, static_cast<uInt>(content.size)) == entry->crc32,
                    "a member reads with its CRC-32");
        }
        // The channel opens the visible member of the path, which may be a later one.
        if (zvfs::FindIndexEntry(entry->fullPath) != entry) continue;
        Tcl_ResetResult(interp);
        Tcl_Channel channel = zvfs::OpenArchiveEntry(interp, entry->fullPath);
        Require((channel != nullptr) == read, "the channel opens exactly the members that read");
        if (channel == nullptr) {
            Require(HasZvfsErrorCode(interp), "a member that cannot open has a ZVFS error code");
            continue;
        }
        const std::string_view read_straight(content.data.get(), content.size);
        Require(ReadAndClose(channel) == read_straight, "the channel gives the member's bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quillbox::fuzz::ScratchFile file("zvfs-archive.zip");
    Tcl_Interp* interp = Interpreter();
    const std::string& path = file.Hold(data, size);
    Tcl_ResetResult(interp);
    if (zvfs::MountArchive(interp, path.c_str(), "/fuzz") != TCL_OK) {
        Require(HasZvfsErrorCode(interp), "a mount that fails has a ZVFS error code");
    }
    // A bad record leaves the members before it mounted.
    zvfs::ForEachMountedArchive([interp, &path](const zvfs::MountedArchive& archive) {
        if (archive.archivePath == path) ReadEveryMember(interp, archive);
    });
    zvfs::UnmountArchive(path.c_str());
    return 0;
}
