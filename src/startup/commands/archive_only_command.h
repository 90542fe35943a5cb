// `quillbox::archiveOnly script`: evaluates script while the archive filesystem does not look
// at the disk (zvfs::ArchiveOnlyScope), and returns its result. For the start-up scripts,
// which run the package searches so.
#pragma once

#include <tcl.h>

namespace quillbox::startup {

int ArchiveOnlyCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace quillbox::startup
