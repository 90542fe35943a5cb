#include "zvfs/zvfs_commands.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "zvfs/aes_member.h"
#include "zvfs/archive_index.h"
#include "zvfs/error_codes.h"
#include "zvfs/filesystem.h"

namespace quillbox::zvfs {
namespace {

// Sets Tcl's wrong-arguments message with the summary, under a ZVFS error code.
int ObjUsage(Tcl_Interp* interp, Tcl_Obj* const objv[], const char* summary) {
    Tcl_WrongNumArgs(interp, 1, objv, summary);
    SetZvfsErrorCode(interp, "USAGE");
    return TCL_ERROR;
}

// Sets the usage message of a string-argument command: the command name as the
// script invoked it, then tail, in double quotes.
int StringUsage(Tcl_Interp* interp, const char* command_name, const char* tail) {
    Tcl_AppendResult(interp, "wrong # args: should be \"", command_name, tail, "\"", nullptr);
    SetZvfsErrorCode(interp, "USAGE");
    return TCL_ERROR;
}

// zvfs::mount ?ZIP-FILE? ?MOUNT-POINT? ?-password PASSWORD?
int MountCmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    const bool with_password = argc == 5 && std::strcmp(argv[3], "-password") == 0;
    if (argc > 3 && !with_password) {
        return StringUsage(interp, argv[0], " ? ZIP-FILE ? MOUNT-POINT ? ?");
    }
    if (!with_password) {
        return MountArchive(interp, argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr);
    }
    if (MountArchive(interp, argv[1], argv[2]) != TCL_OK) return TCL_ERROR;
    // Another thread may have unmounted it already: then there is nothing to read with it.
    if (const auto archive = FindMountedArchive(argv[1])) SetMountPassword(*archive, argv[4]);
    return TCL_OK;
}

// The mounted archive of a ZIP file or a mount point, or null. Held by reference, so an
// unmount on another thread meanwhile leaves it readable.
std::shared_ptr<const MountedArchive> FindMountByFileOrPoint(const char* name) {
    if (auto archive = FindMountedArchive(name)) return archive;
    std::string archive_path;
    ForEachMountedArchive([&](const MountedArchive& archive) {
        if (archive_path.empty() && archive.mountPoint == name) archive_path = archive.archivePath;
    });
    if (archive_path.empty()) return nullptr;
    return FindMountedArchive(archive_path.c_str());
}

// zvfs::password ZIP-FILE|MOUNT-POINT PASSWORD: the password that the
// archive's encrypted members are read with from now on; "" takes it away.
int PasswordCmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    if (argc != 3) {
        return StringUsage(interp, argv[0], " ZIP-FILE|MOUNT-POINT PASSWORD");
    }
    const auto archive = FindMountByFileOrPoint(argv[1]);
    if (archive == nullptr) {
        Tcl_AppendResult(interp, "not mounted: ", argv[1], nullptr);
        SetZvfsErrorCode(interp, "NOTMOUNTED");
        return TCL_ERROR;
    }
    SetMountPassword(*archive, argv[2]);
    return TCL_OK;
}

// zvfs::unmount ZIP-FILE
int UnmountCmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    if (argc != 2) return StringUsage(interp, argv[0], " ZIP-FILE");
    UnmountArchive(argv[1]);
    return TCL_OK;
}

// zvfs::exists FILENAME: 1 when FILENAME names a member (directories included).
int ExistsCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return ObjUsage(interp, objv, "FILENAME");
    Tcl_SetIntObj(Tcl_GetObjResult(interp), FindIndexEntry(Tcl_GetString(objv[1])) ? 1 : 0);
    return TCL_OK;
}

// zvfs::info FILENAME: archive path, uncompressed size, compressed size and
// local-header offset of the member, or nothing when there is no such member.
int InfoCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return ObjUsage(interp, objv, "FILENAME");
    const IndexLock lock;
    const IndexEntry* entry = FindIndexEntry(Tcl_GetString(objv[1]));
    if (entry == nullptr) return TCL_OK;
    Tcl_Obj* result = Tcl_GetObjResult(interp);
    Tcl_ListObjAppendElement(interp, result,
                             Tcl_NewStringObj(entry->archive->archivePath.c_str(), -1));
    Tcl_ListObjAppendElement(interp, result,
                             Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(entry->uncompressedSize)));
    Tcl_ListObjAppendElement(interp, result,
                             Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(entry->compressedSize)));
    Tcl_ListObjAppendElement(interp, result,
                             Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(entry->localHeaderOffset)));
    return TCL_OK;
}

// True when word has at least two characters and begins option ("-g" for "-glob").
bool AbbreviatesOption(std::string_view word, std::string_view option) {
    return word.size() >= 2 && word.size() <= option.size() &&
           option.substr(0, word.size()) == word;
}

// zvfs::list ?(-glob|-regexp)? ?PATTERN?: the full paths of all visible members,
// or of those matching the pattern.
int ListCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc > 3) return ObjUsage(interp, objv, "?(-glob|-regexp)? ?PATTERN?");
    if (!ArchiveTablesExist()) return TCL_OK;
    const char* glob_pattern = nullptr;
    Tcl_RegExp regexp = nullptr;
    if (objc == 3) {
        const char* option = Tcl_GetString(objv[1]);
        const char* pattern = Tcl_GetString(objv[2]);
        if (AbbreviatesOption(option, "-glob")) {
            glob_pattern = pattern;
        } else if (AbbreviatesOption(option, "-regexp")) {
            regexp = Tcl_RegExpCompile(interp, pattern);
            if (regexp == nullptr) {
                SetZvfsErrorCode(interp, "REGEXP");
                return TCL_ERROR;
            }
        } else {
            Tcl_AppendResult(interp, "unknown option: ", option, nullptr);
            SetZvfsErrorCode(interp, "OPTION");
            return TCL_ERROR;
        }
    } else if (objc == 2) {
        glob_pattern = Tcl_GetString(objv[1]);
    }

    Tcl_Obj* result = Tcl_GetObjResult(interp);
    // Directories that only member paths imply are no members of any archive.
    ForEachVisibleEntry([&](const IndexEntry& entry) {
        if (entry.implied) return;
        const bool listed =
            (glob_pattern == nullptr && regexp == nullptr) ||
            (glob_pattern != nullptr && Tcl_StringMatch(entry.fullPath, glob_pattern)) ||
            (regexp != nullptr &&
             Tcl_RegExpExec(interp, regexp, entry.fullPath, entry.fullPath) != 0);
        if (listed) Tcl_ListObjAppendElement(interp, result, Tcl_NewStringObj(entry.fullPath, -1));
    });
    return TCL_OK;
}

}  // namespace

int ArchiveFsInit(Tcl_Interp* interp) {
    Tcl_PkgProvideEx(interp, "zvfs", "1.0", nullptr);
    Tcl_CreateCommand(interp, "zvfs::mount", MountCmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "zvfs::unmount", UnmountCmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "zvfs::password", PasswordCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "zvfs::exists", ExistsCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "zvfs::info", InfoCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "zvfs::list", ListCmd, nullptr, nullptr);
    if (CreateArchiveTables()) RegisterArchiveFilesystem();
    return TCL_OK;
}

}  // namespace quillbox::zvfs
