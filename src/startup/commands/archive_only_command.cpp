/*
 * Evaluates a single script argument while the archive filesystem stays off the disk.
 */
#include "startup/commands/archive_only_command.h"

#include "zvfs/filesystem.h"

namespace quillbox::startup {

int ArchiveOnlyCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "script");
        return TCL_ERROR;
    }
    // The scope lives until return, so it covers the whole evaluation, error exits included.
    const zvfs::ArchiveOnlyScope archive_only;
    return Tcl_EvalObjEx(interp, objv[1], 0);
}

}  // namespace quillbox::startup
