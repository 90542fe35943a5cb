// Tcl's `load` of a shared library that is an archive member, without a temporary file: the
// member's bytes go into an anonymous memory file (memfd_create) of its own, which the
// dynamic loader opens as /proc/PID/fd/N and which stays open while the library is loaded.
// Libraries that it needs and that lie beside it in the archive folder are loaded first, the
// same way, so that the loader finds them by their names. Where no memory file can be opened
// by name (no memfd_create, no /proc), the hook answers EXDEV and Tcl falls back to its own
// copy of the member in the temporary folder.
#pragma once

#include <tcl.h>

namespace quillbox::zvfs {

// The archive filesystem's load hook, in the form its record's slot takes
// (Tcl calls it with the load flags as a fifth argument).
Tcl_FSLoadFileProc* LoadMemberFromMemoryHook();

}  // namespace quillbox::zvfs
