// quillbox::useProcessChannels: gives scripts the process's own standard descriptors back.
#pragma once

#include <tcl.h>

namespace quillbox::startup {

// quillbox::useProcessChannels: makes stdin, stdout and stderr the channels of descriptors 0,
// 1 and 2 wherever that descriptor is a terminal, a pipe, a socket or a regular file; the
// others (closed, /dev/null) stay Tk's console channels. Returns the names switched.
int UseProcessChannelsCommand(ClientData clientData, Tcl_Interp* interp, int objc,
                              Tcl_Obj* const objv[]);

}  // namespace quillbox::startup
