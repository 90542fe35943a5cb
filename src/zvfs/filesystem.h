// The binding of the archive index and the entry channel into Tcl's virtual
// filesystem layer: Tcl asks it about every path before the native filesystem,
// and it claims exactly the paths that name an indexed member.
#pragma once

#include <tcl.h>

namespace quillbox::zvfs {

// Registers the archive filesystem with Tcl (ahead of the native one). Called
// once per process.
void RegisterArchiveFilesystem();

}  // namespace quillbox::zvfs
