// Tcl's `load` of a shared library that is an archive member, without a
// temporary file: the member's bytes go into an anonymous memory file
// (memfd_create), which the dynamic loader opens as /proc/self/fd/N. Where
// that cannot be done (no memfd_create, no /proc), the hook answers EXDEV and
// Tcl falls back to its own copy of the member in the temporary folder.
#pragma once

#include <tcl.h>

namespace quillbox::zvfs {

// The archive filesystem's load hook, in the form its record's slot takes
// (Tcl calls it with the load flags as a fifth argument).
Tcl_FSLoadFileProc* LoadMemberFromMemoryHook();

}  // namespace quillbox::zvfs
