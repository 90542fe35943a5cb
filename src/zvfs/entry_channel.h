// The read-only channel that delivers an archive member's bytes. The whole
// member is decoded into memory when it is opened; reads and seeks are then
// served from that copy.
#pragma once

#include <tcl.h>

namespace quillbox::zvfs {

// Opens the member that path names as a readable channel named "vfs_%x_%x",
// not registered in any interpreter. Returns null when the path names no member
// (no message) or when the member cannot be read (message in interp, when there
// is one). A member whose archive can only be reached through that member itself
// fails with "archive contains itself: " and the path, errno ELOOP.
Tcl_Channel OpenArchiveEntry(Tcl_Interp* interp, const char* path);

}  // namespace quillbox::zvfs
