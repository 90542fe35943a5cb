// The "spritz" package: a byte-oriented stream cipher for scripts.
#pragma once

#include <tcl.h>

namespace quillbox::startup {

// Creates the namespace spritz with spritz::spritz_init and spritz::spritz_crypt and provides
// package spritz 1.0. Returns TCL_ERROR (with Tcl's message) when the namespace exists already.
int SpritzCommandsInit(Tcl_Interp* interp);

}  // namespace quillbox::startup
