// The error codes of the archive filesystem's failures: a list that starts with
// ZVFS and names the kind of failure, so that scripts can tell failures apart
// without reading their messages.
#pragma once

#include <tcl.h>

namespace quillbox::zvfs {

// Sets interp's error code to {ZVFS kind} or {ZVFS kind detail}; does nothing
// without an interpreter.
inline void SetZvfsErrorCode(Tcl_Interp* interp, const char* kind, const char* detail = nullptr) {
    if (interp != nullptr) Tcl_SetErrorCode(interp, "ZVFS", kind, detail, nullptr);
}

}  // namespace quillbox::zvfs
