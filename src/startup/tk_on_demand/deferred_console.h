// Tk's console, created the first time a script uses it instead of at every start.
#pragma once

#include <tcl.h>

namespace quillbox::startup {

// Call once Tk's console channels are the standard channels. Creates the `console` command,
// which creates Tk's console (its interpreter, Tk's own `console` command) on first use and
// then does what Tk's command does. Until then the text written to the console's output
// channels is kept, and reaches the console, in order, when it is created.
void InstallDeferredConsole(Tcl_Interp* interp);

}  // namespace quillbox::startup
