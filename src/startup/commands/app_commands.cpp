/*
 * Registers quillbox::makeZIP and quillbox::Nagle in an interpreter and leaves the rest to
 * CreateMakeZipInBackgroundCommand; it always returns TCL_OK.
 */
#include "startup/commands/app_commands.h"

#include "archiver/make_zip_command.h"
#include "archiver/make_zip_in_background.h"
#include "startup/commands/nagle.h"

namespace quillbox::startup {

int AppCommandsInit(Tcl_Interp* interp) {
    Tcl_CreateObjCommand(interp, "quillbox::makeZIP", archiver::MakeZipCommand, nullptr, nullptr);
    archiver::CreateMakeZipInBackgroundCommand(interp);
    Tcl_CreateObjCommand(interp, "quillbox::Nagle", NagleCommand, nullptr, nullptr);
    return TCL_OK;
}

}  // namespace quillbox::startup
