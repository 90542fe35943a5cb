// Tk's widget class scripts and Ttk's, read when their class is first used instead of at every
// start.
#pragma once

#include <tcl.h>

namespace quillbox::startup {

// Call before Tk_Init. Creates `::quillbox::deferClassScripts`, which the packed tk.tcl calls
// in this interpreter instead of reading the class scripts, once, with a list of records
// {reader classes commands marker}: the script that reads the class script (run at the global
// level, such as `::tk::SourceLibFile button`), the binding classes it binds, the commands that
// create widgets of those classes (or otherwise need it) and a procedure it defines. The command
// then deletes itself. A script is read the first time one of its commands runs, or `bind`
// names one of its classes, unless its marker procedure shows that it has been read already
// (Tk's procedure index reads these files too).
void OfferClassScriptsOnDemand(Tcl_Interp* interp);

}  // namespace quillbox::startup
