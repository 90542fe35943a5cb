// The password prompt: two answers read from the terminal with echo off.
#include "archiver/prompt/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "archiver/platform/signals.h"
#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

// The controlling terminal, open for the prompt, with echo off while it lives.
class QuietTerminal {
   public:
    QuietTerminal() {
        fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0 || tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echo_off_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;
    ~QuietTerminal() {
        if (echo_off_) tcsetattr(fd_, TCSAFLUSH, &saved_);
        if (fd_ >= 0) close(fd_);
    }

    bool Ready() const { return echo_off_; }

    void Say(std::string_view text) {
        while (!text.empty()) {
            const ssize_t written = write(fd_, text.data(), text.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // Shows `prompt` and returns the line typed, without its line end. The
    // end of input ends the line; an interrupt ends the run.
    std::string Ask(MessageStreams& messages, std::string_view prompt) {
        Say(prompt);
        std::string line;
        for (;;) {
            WaitForInput(messages, fd_);
            char c;
            const ssize_t got = read(fd_, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || c == '\n') break;
            line += c;
        }
        Say("\n");  // the line end the typist did not see
        return line;
    }

   private:
    int fd_ = -1;
    termios saved_{};
    bool echo_off_ = false;
};

void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
}

}  // namespace

std::optional<std::string> AskPasswordTwice(MessageStreams& messages) {
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    QuietTerminal terminal;
    if (!terminal.Ready()) return std::nullopt;
    std::string password = terminal.Ask(messages, "Enter password: ");
    std::string again = terminal.Ask(messages, "Verify password: ");
    const bool same = password == again;
    Wipe(again);
    if (!same) {
        Wipe(password);
        FailRun(messages, ErrorCode::PARMS, "passwords did not match");
    }
    return password;
}

}  // namespace quillbox::archiver
