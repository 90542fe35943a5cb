// The folder a run on a thread of its own resolves relative names against.
//
// The current folder belongs to the process: a `cd` on any thread moves it
// for every thread. A run started for another thread therefore captures the
// folder of the thread that starts it, at the call, and its own thread then
// takes a current folder of its own set to the captured one (Linux:
// unshare(CLONE_FS), then fchdir). From then on a change of folder on the
// starting thread no longer moves the run, and nothing the run does moves
// another thread. The threads the run starts share its folder. The file mode
// creation mask goes with the folder: the run keeps the one in force when its
// thread began.
//
// Threads: made on the starting thread, entered once on the run's thread.
#pragma once

#include "common/file_descriptor.h"

namespace quillbox::archiver {

class StartFolder {
   public:
    // Holds the calling thread's current folder open (O_PATH): renamed or
    // moved meanwhile, it is still the folder the run was started in.
    StartFolder();

    // Gives the calling thread a current folder of its own: this one. Returns
    // false when the system refuses a thread a folder of its own (a sandbox
    // that forbids unshare) or the folder could not be held; the thread then
    // shares the process's folder, as every thread does.
    bool EnterOnThisThread() const;

   private:
    FileDescriptor folder_;
};

}  // namespace quillbox::archiver
