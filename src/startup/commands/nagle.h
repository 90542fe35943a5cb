// quillbox::Nagle: reads or switches Nagle's algorithm on a TCP socket channel.
#pragma once

#include <tcl.h>

namespace quillbox::startup {

// quillbox::Nagle channelID ?ON|OFF?: returns "ON" while Nagle's algorithm is in force
// (TCP_NODELAY 0) and "OFF" while it is switched off; with a boolean it switches the algorithm
// and returns the state asked for. Failing socket calls are reported as the result text with
// TCL_OK; wrong arguments, unknown channels, non-booleans and channels without an operating-
// system handle are Tcl errors.
int NagleCommand(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace quillbox::startup
