// A guard process stands between the run and the shell: the kernel tells it
// of the run's death (PR_SET_PDEATHSIG), and as a child subreaper it inherits
// whatever the command leaves orphaned, so it can find and kill all of it.
// Between fork and exec only async-signal-safe calls are made: the run may
// have threads (a Tcl script's runs), whose locks a child cannot trust.
#include "archiver/platform/tied_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quillbox::archiver {
namespace {

constexpr int kGuardFailed = 127;
constexpr int kMaxDepth = 32;

// Appends `text` at `at`; returns the end.
char* Append(char* at, const char* text) {
    while (*text != '\0') *at++ = *text++;
    return at;
}

// Appends `number` in decimal at `at`; returns the end.
char* AppendNumber(char* at, pid_t number) {
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0) *at++ = digits[--count];
    return at;
}

// Calls `each(pid)` for every child of `pid` (of its main thread).
template <typename Each>
void ForEachChild(pid_t pid, Each each) {
    char path[64];
    char* at = AppendNumber(Append(path, "/proc/"), pid);
    at = AppendNumber(Append(at, "/task/"), pid);
    *Append(at, "/children") = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[4096];
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof text) - 1) {
        const ssize_t n = read(fd, text + got, sizeof text - 1 - static_cast<std::size_t>(got));
        if (n <= 0) break;
        got += n;
    }
    close(fd);
    pid_t child = 0;
    bool in_number = false;
    for (ssize_t i = 0; i < got; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            child = child * 10 + (text[i] - '0');
            in_number = true;
        } else if (in_number) {
            each(child);
            child = 0;
            in_number = false;
        }
    }
    if (in_number) each(child);
}

// Stops `pid` so it starts nothing new, kills what it started, then kills it.
void KillTree(pid_t pid, int depth) {
    kill(pid, SIGSTOP);
    if (depth < kMaxDepth) ForEachChild(pid, [depth](pid_t child) { KillTree(child, depth + 1); });
    kill(pid, SIGKILL);
}

// Kills every process below the guard and reaps them, orphans included.
[[noreturn]] void KillAllAndExit() {
    for (;;) {
        ForEachChild(getpid(), [](pid_t child) { KillTree(child, 0); });
        if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) _exit(kGuardFailed);
    }
}

// The guard: runs the command and ends with its status, or on the run's death
// takes everything the command started with it.
[[noreturn]] void Guard(pid_t run, const char* command, const sigset_t& caller_mask) {
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waited, nullptr);
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != run) _exit(kGuardFailed);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t shell = fork();
    if (shell < 0) _exit(kGuardFailed);
    if (shell == 0) {
        sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(kGuardFailed);
    }
    for (;;) {
        int signal_number = 0;
        if (sigwait(&waited, &signal_number) != 0) continue;
        if (signal_number == SIGTERM) KillAllAndExit();
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
            if (ended != shell) continue;
            if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
            _exit(kGuardFailed + 1);
        }
    }
}

}  // namespace

int RunTiedCommand(const std::string& command) {
    sigset_t caller_mask;
    sigprocmask(SIG_SETMASK, nullptr, &caller_mask);
    const pid_t run = getpid();
    const pid_t guard = fork();
    if (guard < 0) return -1;
    if (guard == 0) Guard(run, command.c_str(), caller_mask);
    int status = 0;
    while (waitpid(guard, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace quillbox::archiver
