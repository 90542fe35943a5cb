// Signals during archiver runs, for runs on any number of threads at once.
// This is the one place that says how; the rest of the archiver only calls
// AbortIfSignalled between blocks of work.
//
// - Handlers: installed for the whole process by the first RunSignalScope and
//   the previous ones put back by the last; in between, runs that start or
//   end change nothing. A mutex orders the scopes, never a handler.
// - Interrupts (SIGINT, SIGTERM), whichever thread receives them: the handler
//   only counts them. Every run going at that moment ends at its next check
//   between blocks of work (ABORT); a run counts only the interrupts after its
//   own start. Handlers never unwind.
// - An interrupt no run acted on (it came after every run's last check) is
//   raised again when the last scope ends, under the previous handlers, on
//   the ending thread and with the mutex still held: no run starting on
//   another thread meanwhile can install the handlers again and take it for
//   its own. A thread that blocks the signal sends it to the process instead,
//   where a run that starts at that moment may take it.
// - Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGABRT): the handler removes the
//   temporary archives of all runs, named in a fixed table of slots (one per
//   run, no allocation, lock-free atomics only), and dies of the signal with
//   its default action. A run changes or drops its slot's path only after
//   taking it back from the handlers, so no handler reads a path half written.
// - Per run: its count of interrupts seen and its stop request
//   (MessageStreams); nothing else of a run is touched by a handler.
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
