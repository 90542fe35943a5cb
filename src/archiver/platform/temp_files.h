// The temporary files a run writes ("ziXXXXXX": the new archive, its splits,
// a copy made to cross file systems), and the removal of those a dead run left.
//
// From its creation until the run installs it, removes it or leaves it on
// purpose, a temporary file is unfinished: it carries a mark (the sticky bit,
// which Linux ignores on regular files) and the run holds an OFD lock on it.
// The kernel drops the lock when the run's process dies, however it dies, so
// a marked file whose lock can be taken belongs to a run that is gone, and
// the next run removes it. The mark is set only after the lock is held, so a
// file another run has just created and not yet locked is never taken for a
// dead run's; a file the run leaves on purpose (the new archive it could not
// install) loses its mark first and stays.
//
// Threads: a run's held files belong to its RunState. Runs on threads of one
// process exclude each other too (an OFD lock belongs to the open file, not
// to the process).
#pragma once

#include <string>
#include <vector>

#include "archiver/run_state.h"

namespace quillbox::archiver {

// Creates "ziXXXXXX" (made unique by mkostemp, mode 0600) in `directory`
// (empty, or ending in '/'), locks and marks it, and keeps the lock in
// `held`. `path` receives the name. Returns a descriptor open for writing
// (close-on-exec), or -1 with errno set. On a file system without locks the
// file is made without the mark, so that no run ever takes it for a dead one's.
int CreateTempFile(const std::string& directory, std::string& path,
                   std::vector<HeldTempFile>& held);

// `path` is finished (about to be installed, or left for the user): it loses
// the mark and the run lets go of its lock.
void FinishTempFile(std::vector<HeldTempFile>& held, const std::string& path);

// A finished split waits for the end of the run, still marked and locked, as
// long as the run holds fewer than a few dozen of them; beyond that, so that
// a run with many splits does not run out of descriptors, it waits unmarked
// (and a run killed then leaves it, as runs without the mark did).
void KeepWaitingTempFile(std::vector<HeldTempFile>& held, const std::string& path);

// Removes from `directory` (empty for the current one, or ending in '/') the
// temporary files of runs that died: regular files of this user named exactly
// as CreateTempFile names them, marked, with one link, and not locked.
// Nothing is reported; a file that cannot be examined stays.
void RemoveDeadRunTempFiles(const std::string& directory);

}  // namespace quillbox::archiver
