// A program run as a child process of a test, with pipes on its three
// standard streams: its output is read as it comes, it can be signalled while
// it runs, and one that stalls fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace quillbox::test_support {

// A write to a child that has already exited fails instead of killing the tests.
inline const bool kBrokenPipesReported = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

// A running program with pipes on its three standard streams.
class Child {
   public:
    Child(const std::string& program, const std::vector<std::string>& words) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        for (int fd : {in[1], out[0], err[0], in[0], out[1], err[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~Child() {
        for (int fd : {stdin_, stdout_, stderr_}) {
            if (fd >= 0) close(fd);
        }
        if (pid_ > 0) {
            if (stalled_) kill(pid_, SIGKILL);
            Wait();
        }
    }
    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    void Write(const std::string& text) {
        if (write(stdin_, text.data(), text.size()) < 0) ADD_FAILURE() << "write to child";
    }
    void CloseInput() {
        close(stdin_);
        stdin_ = -1;
    }

    // Reads standard output until `text` appeared or the stream ended; a
    // child that stalls for a minute counts as ended.
    std::string ReadOutputUntil(const std::string& text) {
        while (out_.find(text) == std::string::npos && ReadSome(stdout_, out_)) {
        }
        return out_;
    }

    struct Result {
        int status;  // exit status, or 128 + signal
        std::string out, err;
    };
    // Closes the input unless `keep_input_open`, reads both outputs to their
    // end and waits for the exit. A child that stalls is killed and reported
    // as killed by SIGKILL, so a hanging run fails the test instead of hanging it.
    Result Finish(bool keep_input_open = false) {
        if (stdin_ >= 0 && !keep_input_open) CloseInput();
        while (ReadSome(stdout_, out_)) {
        }
        while (ReadSome(stderr_, err_)) {
        }
        if (stalled_) kill(pid_, SIGKILL);
        return {Wait(), out_, err_};
    }

   private:
    // Appends what `fd` has to `into`; returns false at its end, or when
    // nothing came for a minute (the child stalled).
    bool ReadSome(int fd, std::string& into) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) {
            stalled_ = true;
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    bool stalled_ = false;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string out_, err_;
};

}  // namespace quillbox::test_support
