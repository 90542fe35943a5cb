/*
 * Registers quillbox::makeZIP and quillbox::Nagle in an interpreter, without client data or delete
 * callbacks.
 */
#include "startup/app_commands.h"

#include "archiver/make_zip_command.h"
#include "startup/nagle.h"

namespace quillbox::startup {

int AppCommandsInit(Tcl_Interp* interp) {
    Tcl_CreateObjCommand(interp, "quillbox::makeZIP", archiver::MakeZipCommand, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "quillbox::Nagle", NagleCommand, nullptr, nullptr);
    return TCL_OK;
}

}  // namespace quillbox::startup
