// The runs' signal handlers, the count of interrupts they leave for the runs,
// and the table of temporary archives a fatal signal removes.
#include "archiver/platform/signals.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGABRT, SIGBUS, SIGILL, SIGSEGV};
constexpr int kHandledSignalCount = static_cast<int>(std::size(kHandledSignals));
constexpr int kInterruptSignals = 2;  // the first two: they only count themselves

// Longest wait for input before the interrupt count is looked at again: it
// bounds the delay of an interrupt that slipped in just before the wait, or
// that another thread of the process received.
constexpr int kInputWaitMilliseconds = 500;

// The handlers touch only lock-free atomics, which are safe in a handler.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// A run's temporary archive as a fatal signal sees it. The handler reads
// `path` only after moving `state` from kPathSet to kRemoving, and the run
// writes it only after moving `state` from kPathSet back to kClaimed: one of
// them wins, so no handler reads a path half written.
enum SlotState : int { kFree, kClaimed, kPathSet, kRemoving };
struct CleanupSlot {
    std::atomic<int> state{kFree};
    pthread_t owner{};  // the thread whose run claimed the slot; under the mutex
    char path[PATH_MAX] = {};
};

// What the process has once, whatever number of runs go at once.
struct ProcessSignals {
    // Interrupts received while runs held the handlers, the number of the
    // last one, and how many of them some run acted on.
    std::atomic<std::uint64_t> interrupts_received{0};
    std::atomic<std::uint64_t> interrupts_acted_on{0};
    std::atomic<int> last_interrupt{0};
    CleanupSlot cleanup_slots[kMaxRunsCleanedOnSignal];

    // Taken by the scopes and the path setter, never by a handler.
    std::mutex mutex;
    int scope_count = 0;
    struct sigaction previous[kHandledSignalCount] = {};
};
// Constant-initialised: its quarter megabyte stays untouched, and out of a process's memory,
// until a run installs the handlers.
constinit ProcessSignals process_signals;

extern "C" void OnInterrupt(int signal_number) {
    process_signals.last_interrupt.store(signal_number);
    process_signals.interrupts_received.fetch_add(1);
}

// Removes every run's temporary archive and dies of `signal_number` with its
// default action. Only async-signal-safe calls.
extern "C" void OnFatalSignal(int signal_number) {
    for (CleanupSlot& slot : process_signals.cleanup_slots) {
        int published = kPathSet;
        if (slot.state.compare_exchange_strong(published, kRemoving)) unlink(slot.path);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
}

void InstallHandlers() {
    for (int i = 0; i < kHandledSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = i < kInterruptSignals ? OnInterrupt : OnFatalSignal;
        sigemptyset(&action.sa_mask);
        // Restarted system calls: an interrupt must not turn into a write error.
        action.sa_flags = i < kInterruptSignals ? SA_RESTART : 0;
        sigaction(kHandledSignals[i], &action, &process_signals.previous[i]);
    }
}

void RestoreHandlers() {
    for (int i = 0; i < kHandledSignalCount; ++i) {
        sigaction(kHandledSignals[i], &process_signals.previous[i], nullptr);
    }
}

// Claims a free slot for the calling thread's run; -1 when all are taken.
int ClaimCleanupSlot() {
    for (int i = 0; i < kMaxRunsCleanedOnSignal; ++i) {
        CleanupSlot& slot = process_signals.cleanup_slots[i];
        if (slot.state.load() != kFree) continue;
        slot.owner = pthread_self();
        slot.state.store(kClaimed);
        return i;
    }
    return -1;
}

// Frees the slot of a run that ends, unless a fatal signal is reading its path.
void ReleaseCleanupSlot(CleanupSlot& slot) {
    int state = slot.state.load();
    while (state != kRemoving && !slot.state.compare_exchange_weak(state, kFree)) {
    }
}

// Notes that a run acted on the interrupts up to `received`.
void NoteInterruptsActedOn(std::uint64_t received) {
    std::uint64_t acted = process_signals.interrupts_acted_on.load();
    while (acted < received &&
           !process_signals.interrupts_acted_on.compare_exchange_weak(acted, received)) {
    }
}

// Hands `signal_number` to the handler now in force. A signal raised on a
// thread that blocks it would wait there, and be lost with the thread: the
// process gets it instead, for a thread that takes it.
void RaiseAgain(int signal_number) {
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
        sigismember(&blocked, signal_number) == 1) {
        kill(getpid(), signal_number);
        return;
    }
    raise(signal_number);
}

}  // namespace

RunSignalScope::RunSignalScope(MessageStreams& messages) {
    const std::lock_guard<std::mutex> hold(process_signals.mutex);
    if (process_signals.scope_count++ == 0) InstallHandlers();
    cleanup_slot_ = ClaimCleanupSlot();
    messages.interrupts_seen = process_signals.interrupts_received.load();
}

RunSignalScope::~RunSignalScope() {
    const std::lock_guard<std::mutex> hold(process_signals.mutex);
    if (cleanup_slot_ >= 0) ReleaseCleanupSlot(process_signals.cleanup_slots[cleanup_slot_]);
    if (--process_signals.scope_count != 0) return;
    RestoreHandlers();
    const std::uint64_t received = process_signals.interrupts_received.load();
    if (received <= process_signals.interrupts_acted_on.load()) return;
    NoteInterruptsActedOn(received);
    // Still under the lock, so that no scope installs the handlers again before
    // the previous handler has had the interrupt.
    RaiseAgain(process_signals.last_interrupt.load());
}

void AbortIfSignalled(MessageStreams& messages) {
    const std::uint64_t received = process_signals.interrupts_received.load();
    const bool stop_asked = messages.stop_request != nullptr && messages.stop_request->load();
    if (received == messages.interrupts_seen && !stop_asked) return;
    // Acted on once: the cleanup of the failed run must not fail again.
    messages.interrupts_seen = received;
    messages.stop_request = nullptr;
    NoteInterruptsActedOn(received);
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
    const std::lock_guard<std::mutex> hold(process_signals.mutex);
    for (CleanupSlot& slot : process_signals.cleanup_slots) {
        if (slot.state.load() == kFree || !pthread_equal(slot.owner, pthread_self())) continue;
        int published = kPathSet;
        if (!slot.state.compare_exchange_strong(published, kClaimed) && published != kClaimed) {
            return;  // a fatal signal is removing the path: the process is ending
        }
        if (path == nullptr || std::strlen(path) >= sizeof slot.path) return;
        std::memcpy(slot.path, path, std::strlen(path) + 1);
        slot.state.store(kPathSet);
        return;
    }
}

}  // namespace quillbox::archiver
