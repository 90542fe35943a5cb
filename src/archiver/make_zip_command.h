// The Tcl command quillbox::makeZIP: one call is one run of the archiver
// engine over the command's words.
#pragma once

#include <tcl.h>

namespace quillbox::archiver {

// Most words (the command word included) that a run sees; later ones are dropped.
inline constexpr int kMaxCommandWords = 20001;

// quillbox::makeZIP Name_of_ZIP_file [options]: runs the engine, sets
// ::quillbox::lastZipCode to the run's code and returns TCL_OK with the
// run's captured messages; TCL_ERROR only when no argument is given.
int MakeZipCommand(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace quillbox::archiver
