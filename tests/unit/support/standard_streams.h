// The process's standard streams pointed elsewhere while an object lives:
// standard input reading a text, a file or a pipe that a child process fills;
// standard output caught in a scratch file or sent into a pipe. The stream's
// earlier file returns when the object dies, also when a test stops at a
// failed assertion.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/file_handle.h"

namespace quillbox::test_support {

// Returns everything written to `stream` so far; leaves the position at the
// end, so later writes append.
inline std::string ReadStream(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, got);
    std::fseek(stream, 0, SEEK_END);
    return text;
}

// Returns an owned anonymous file, removed when closed; throws when none can be made.
inline FileHandle OpenScratchStream() {
    FileHandle stream(std::tmpfile());
    if (!stream) throw std::system_error(errno, std::generic_category(), "tmpfile");
    return stream;
}

// Points descriptor `stream` (STDIN_FILENO, STDOUT_FILENO) at the file of
// descriptor `source` while it lives; `source` stays its owner's.
class StreamRedirect {
   public:
    StreamRedirect(int stream, int source) : stream_(stream), saved_(dup(stream)) {
        dup2(source, stream_);
    }
    ~StreamRedirect() {
        dup2(saved_, stream_);
        close(saved_);
    }
    StreamRedirect(const StreamRedirect&) = delete;
    StreamRedirect& operator=(const StreamRedirect&) = delete;

   private:
    int stream_;
    int saved_;
};

// Standard input reads `text` (answers to prompts, names) while it lives.
class StdinFromText {
   public:
    explicit StdinFromText(const std::string& text) : file_(Filled(text)) {}

   private:
    static FileHandle Filled(const std::string& text) {
        FileHandle file = OpenScratchStream();
        std::fwrite(text.data(), 1, text.size(), file.get());
        std::fflush(file.get());
        std::rewind(file.get());
        return file;
    }
    FileHandle file_;
    StreamRedirect redirect_{STDIN_FILENO, fileno(file_.get())};
};

// Standard input reads the file at `path` while it lives.
class StdinFromFile {
   public:
    explicit StdinFromFile(const std::filesystem::path& path)
        : fd_(open(path.c_str(), O_RDONLY)), redirect_(STDIN_FILENO, fd_) {
        close(fd_);
    }

   private:
    int fd_;
    StreamRedirect redirect_;
};

// Standard input reads a pipe that a child process fills with `data` and
// closes, so that the reader sees a pipe's end, not a file's.
class StdinFromPipe {
   public:
    explicit StdinFromPipe(const std::string& data) {
        int ends[2];
        if (pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        writer_ = fork();
        if (writer_ == 0) {
            close(ends[0]);
            std::size_t done = 0;
            while (done < data.size()) {
                const ssize_t now = write(ends[1], data.data() + done, data.size() - done);
                if (now <= 0) _exit(1);
                done += static_cast<std::size_t>(now);
            }
            _exit(0);
        }
        close(ends[1]);
        redirect_.emplace(STDIN_FILENO, ends[0]);
        close(ends[0]);
    }
    ~StdinFromPipe() {
        redirect_.reset();
        int status = 0;
        waitpid(writer_, &status, 0);
    }
    StdinFromPipe(const StdinFromPipe&) = delete;
    StdinFromPipe& operator=(const StdinFromPipe&) = delete;

   private:
    pid_t writer_ = -1;
    std::optional<StreamRedirect> redirect_;
};

// Sends the process's standard output into a scratch file while it lives.
class StdoutCapture {
   public:
    StdoutCapture() {
        std::fflush(stdout);
        redirect_.emplace(STDOUT_FILENO, fileno(file_.get()));
    }
    ~StdoutCapture() { std::fflush(stdout); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture; returns what was written.
    std::string Finish() {
        std::fflush(stdout);
        redirect_.reset();
        return ReadStream(file_.get());
    }

   private:
    FileHandle file_ = OpenScratchStream();
    std::optional<StreamRedirect> redirect_;
};

}  // namespace quillbox::test_support
