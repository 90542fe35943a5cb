// The "zvfs" package: the script commands that mount, unmount, test, inspect and
// list archive members, and the initialisation of the archive filesystem.
#pragma once

#include <tcl.h>

namespace quillbox::zvfs {

// Provides package zvfs 1.0 and creates the zvfs:: commands in interp; on the
// first call of the process also registers the archive filesystem with Tcl and
// creates the archive tables. Returns TCL_OK. Any interpreter on any thread may call it:
// it is also the init procedure of the static package zvfs, for `load {} zvfs`.
int ArchiveFsInit(Tcl_Interp* interp);

}  // namespace quillbox::zvfs
