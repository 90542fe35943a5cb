// The read-only channel that delivers an archive member's bytes. The whole
// member is decoded into memory when it is opened; reads and seeks are then
// served from that copy.
#pragma once

#include <tcl.h>

namespace quillbox::zvfs {

// Opens the member that path names as a readable channel named "vfs_%x_%x",
// not registered in any interpreter. Returns null when the path names no member
// (no message) or when the member cannot be read or fails its CRC-32 check
// (message in interp, when there is one, and the error code {ZVFS kind ...}).
Tcl_Channel OpenArchiveEntry(Tcl_Interp* interp, const char* path);

}  // namespace quillbox::zvfs
