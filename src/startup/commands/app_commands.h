// The runtime's own script commands beside the packages.
#pragma once

#include <tcl.h>

namespace quillbox::startup {

// Creates quillbox::makeZIP, quillbox::makeZIPInBackground, quillbox::makeZIPCancel and
// quillbox::Nagle in the interpreter; returns TCL_OK.
int AppCommandsInit(Tcl_Interp* interp);

}  // namespace quillbox::startup
