// The run's signal handlers and the flag they leave for the run.
#include "archiver/platform/signals.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGABRT, SIGBUS, SIGILL, SIGSEGV};
constexpr int kInterruptSignals = 2;  // the first two: they only set the flag

// Longest wait for input before the interrupt flag is looked at again: it
// bounds the delay of an interrupt that slipped in just before the wait, or
// that another thread of the process received.
constexpr int kInputWaitMilliseconds = 500;

// The interrupt that arrived and was not yet acted on (0 none).
volatile std::sig_atomic_t pending_interrupt = 0;

// The temporary archive to remove on a fatal signal; read only while
// `cleanup_path_set` is 1, so a handler never sees a half-written path.
char cleanup_path[PATH_MAX];
volatile std::sig_atomic_t cleanup_path_set = 0;

extern "C" void OnInterrupt(int signal_number) {
    pending_interrupt = signal_number;
}

// Removes the temporary archive and dies of `signal_number` with its default
// action. Only async-signal-safe calls.
extern "C" void OnFatalSignal(int signal_number) {
    if (cleanup_path_set) unlink(cleanup_path);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
}

}  // namespace

RunSignalScope::RunSignalScope() {
    pending_interrupt = 0;
    for (int i = 0; i < static_cast<int>(std::size(kHandledSignals)); ++i) {
        struct sigaction action {};
        action.sa_handler = i < kInterruptSignals ? OnInterrupt : OnFatalSignal;
        sigemptyset(&action.sa_mask);
        // Restarted system calls: an interrupt must not turn into a write error.
        action.sa_flags = i < kInterruptSignals ? SA_RESTART : 0;
        sigaction(kHandledSignals[i], &action, &previous_[i]);
    }
}

RunSignalScope::~RunSignalScope() {
    for (int i = 0; i < static_cast<int>(std::size(kHandledSignals)); ++i) {
        sigaction(kHandledSignals[i], &previous_[i], nullptr);
    }
    SetSignalCleanupPath(nullptr);
    const int unhandled = pending_interrupt;
    pending_interrupt = 0;
    if (unhandled != 0) raise(unhandled);
}

void AbortIfSignalled(MessageStreams& messages) {
    if (pending_interrupt == 0) return;
    pending_interrupt = 0;
    WriteToMessages(messages, "\n");
    FailRun(messages, ErrorCode::ABORT, "aborting");
}

void WaitForInput(MessageStreams& messages, int fd) {
    for (;;) {
        AbortIfSignalled(messages);
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, kInputWaitMilliseconds) != 0) break;
    }
    AbortIfSignalled(messages);
}

void SetSignalCleanupPath(const char* path) {
    cleanup_path_set = 0;
    if (path == nullptr || std::strlen(path) >= sizeof cleanup_path) return;
    std::memcpy(cleanup_path, path, std::strlen(path) + 1);
    cleanup_path_set = 1;
}

}  // namespace quillbox::archiver
