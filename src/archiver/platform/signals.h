// Signals during an archiver run. The run's handlers never unwind: an
// interrupt (SIGINT, SIGTERM) only sets a flag that the run checks between
// blocks of work; a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGABRT) removes
// the temporary archive and dies of the signal with its default action.
#pragma once

#include <csignal>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// Installs the run's handlers for its lifetime and puts back the previous
// ones afterwards. An interrupt that arrived after the run's last check is
// raised again under the previous handlers, so it is never lost.
class RunSignalScope {
   public:
    RunSignalScope();
    RunSignalScope(const RunSignalScope&) = delete;
    RunSignalScope& operator=(const RunSignalScope&) = delete;
    ~RunSignalScope();

   private:
    struct sigaction previous_[6];
};

// Ends the run with ABORT when an interrupt arrived: writes "\n" to the
// message stream and fails with "aborting". Call it between blocks of work.
void AbortIfSignalled(MessageStreams& messages);

// Returns once descriptor `fd` has input, its end or an error to report.
// An interrupt that arrived before or arrives during the wait ends the run
// (AbortIfSignalled); a blocking read would wait on through it, as the
// interrupt handler restarts interrupted system calls.
void WaitForInput(MessageStreams& messages, int fd);

// Names the temporary archive that a fatal signal removes; none (nullptr)
// once it was renamed or removed. Never name the archive grown in place:
// that file is the user's archive. Paths longer than the buffer are ignored.
void SetSignalCleanupPath(const char* path);

}  // namespace quillbox::archiver
