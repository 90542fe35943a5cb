// The Tcl command quillbox::makeZIPInBackground: an archiver run on a thread
// of its own, its messages and its end passed to a script callback from the
// event loop of the interpreter that started it.
//
// Threads: only the interpreter's own thread touches the interpreter and its
// Tcl objects; a run's thread hands its lines and its end over through a
// locked queue and an event queued to that thread (Tcl_ThreadQueueEvent).
// Runs still going when their interpreter is deleted, or when the process
// exits, are stopped and waited for: each removes its temporary archive and
// leaves its archive as it was, and no callback is called for them.
#pragma once

#include <tcl.h>

namespace quillbox::archiver {

// Creates quillbox::makeZIPInBackground in `interp`:
//
//   quillbox::makeZIPInBackground CALLBACK Name_of_ZIP_file [options]
//
// takes makeZIP's arguments after the command prefix CALLBACK, starts the
// run and returns its id ("zip1", "zip2", ...) at once. Each line of the
// run's messages is passed on as `CALLBACK line RUNID TEXT`, and at the end
// `CALLBACK done RUNID CODE RESULT` is called with the code and the text
// makeZIP would have returned; all from the event loop, at global level, in
// the order the run wrote them. An error in the callback is reported as a
// background error. TCL_ERROR only for missing arguments or a CALLBACK that
// is not a list.
//
// Creates quillbox::makeZIPCancel beside it:
//
//   quillbox::makeZIPCancel RUNID
//
// asks the run to stop at its next check between blocks of work, as an
// interrupt would: it removes its temporary archive, leaves its archive as it
// was and calls back `done` with code 9 (ABORT). A run whose end is already on
// its way ends as it was going to. TCL_ERROR, with the error code
// {QUILLBOX NORUN RUNID}, for an id that names no run whose end is still to
// be called back.
void CreateMakeZipInBackgroundCommand(Tcl_Interp* interp);

}  // namespace quillbox::archiver
