// Signals during archiver runs. The handlers never unwind: an interrupt
// (SIGINT, SIGTERM) only counts itself, and every run going at that moment
// ends at its next check between blocks of work; a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGABRT) removes the temporary archives of all runs and
// dies of the signal with its default action.
//
// Threads: runs on several threads may each hold a RunSignalScope at once.
// The handlers are installed by the first scope and the previous ones put
// back by the last; the interrupt count and the table of temporary archives
// are the process's, everything else belongs to the run that checks it.
#pragma once

#include <atomic>
#include <csignal>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// Most runs at once whose temporary archives a fatal signal removes; a run
// beyond them goes on, its temporary archive is then left to the user.
inline constexpr int kMaxRunsCleanedOnSignal = 64;

// Holds the run's handlers while it lives. The run's `messages` learn the
// interrupts received so far, so that only later ones end it. When the last
// scope of the process goes, an interrupt that no run acted on is raised
// again under the previous handlers, so it is never lost.
class RunSignalScope {
   public:
    explicit RunSignalScope(MessageStreams& messages);
    RunSignalScope(const RunSignalScope&) = delete;
    RunSignalScope& operator=(const RunSignalScope&) = delete;
    ~RunSignalScope();

   private:
    int cleanup_slot_;  // this thread's entry in the table of temporary archives; -1 none
};

// Ends the run with ABORT when an interrupt arrived since the run began or
// since it last acted on one, or when whoever started the run asked it to
// stop (MessageStreams::stop_request): writes "\n" to the message stream and
// fails with "aborting". Call it between blocks of work.
void AbortIfSignalled(MessageStreams& messages);

// Returns once descriptor `fd` has input, its end or an error to report.
// An interrupt or a stop request before or during the wait ends the run
// (AbortIfSignalled); a blocking read would wait on through it, as the
// interrupt handler restarts interrupted system calls.
void WaitForInput(MessageStreams& messages, int fd);

// Names the temporary archive of the calling thread's run that a fatal
// signal removes; none (nullptr) once it was renamed or removed. Never name
// the archive grown in place: that file is the user's archive. Paths longer
// than the table's room, and calls from a thread that holds no
// RunSignalScope, are ignored.
void SetSignalCleanupPath(const char* path);

}  // namespace quillbox::archiver
