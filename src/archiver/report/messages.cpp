// Writers of the archiver's warnings, notes and fatal errors, and the cleanup
// a failed run owes before it unwinds to RunArchiver.
#include "archiver/report/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archiver/run.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

// Returns `text` up to its first NUL byte, as C's "%s" would print it: a raw
// name holding NUL must not bring NUL bytes into the messages.
std::string_view UpToNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Writes `text` to `stream`; a stream that is gone (none) receives nothing.
void Write(std::FILE* stream, std::string_view text) {
    if (stream != nullptr && !text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

// Ends the line left open on `stream`; clears `line_open`.
void EndOpenLine(std::FILE* stream, int& line_open) {
    if (stream == nullptr || !line_open) return;
    Write(stream, "\n");
    line_open = 0;
}

// Writes lead, a and b as one line of its own on `stream` and flushes it.
void WriteMessageLine(std::FILE* stream, int& line_open, std::string_view lead, std::string_view a,
                      std::string_view b) {
    if (stream == nullptr) return;
    EndOpenLine(stream, line_open);
    Write(stream, lead);
    Write(stream, a);
    Write(stream, b);
    Write(stream, "\n");
    line_open = 0;
    std::fflush(stream);
}

// Writes a fragment to `stream`: text opens the line, `end_line` ends it.
void WriteFragment(std::FILE* stream, int& line_open, std::string_view text, bool end_line) {
    if (stream == nullptr) return;
    if (!text.empty()) {
        Write(stream, text);
        line_open = 1;
    }
    if (end_line) EndOpenLine(stream, line_open);
    std::fflush(stream);
}

// Writes the error lines of `code` and `text` to the message stream and the log;
// `system_error` is the errno value at the time of the failure. A code without
// a message (1, 17, or one outside the table) has no error line to give.
void ReportError(int code, const std::string& text, int system_error) {
    const ErrorCodeInfo& info = error_code_info(code);
    if (info.message.empty()) return;
    const std::string io_text = info.system_error ? std::strerror(system_error) : "";
    const std::string error_line =
        "\nzip error: " + std::string(info.message) + " (" + std::string(UpToNul(text)) + ")\n";
    if (std::FILE* stream = run.message_stream) {
        if (info.system_error) {
            Write(stream, "zip I/O error: " + io_text);
            std::fflush(stream);
        }
        Write(stream, error_line);
        std::fflush(stream);
    }
    if (std::FILE* log = run.log_stream) {
        if (info.system_error) Write(log, "zip I/O error: " + io_text + "\n");
        Write(log, error_line);
        run.log_line_open = 0;
        std::fflush(log);
    }
}

// Closes the half-written output and removes the temporary archive. An
// archive grown in place is the user's archive itself: it is closed but
// never removed.
void DiscardTempArchive() {
    if (!run.temp_archive_path) return;
    const bool in_place = run.temp_archive_path == run.archive_path;
    if (run.output_stream != nullptr && run.output_stream != stdout) {
        std::fclose(run.output_stream);
    }
    run.output_stream = nullptr;
    if (!in_place) std::remove(run.temp_archive_path->c_str());
    run.temp_archive_path.reset();
}

}  // namespace

void FailRun(int code, const std::string& text) {
    const int system_error = errno;
    EndOpenLine(run.message_stream, run.message_line_open);
    EndOpenLine(run.log_stream, run.log_line_open);
    if (!text.empty()) ReportError(code, text, system_error);
    DiscardTempArchive();
    ReleaseRunData();
    throw RunFailure{code};
}

void error(const std::string& text) {
    FailRun(ErrorCode::LOGIC, text);
}

void Warn(std::string_view a, std::string_view b) {
    constexpr std::string_view lead = "        zip warning: ";
    a = UpToNul(a);
    b = UpToNul(b);
    if (run.show_progress) WriteMessageLine(run.message_stream, run.message_line_open, lead, a, b);
    WriteMessageLine(run.log_stream, run.log_line_open, lead, a, b);
}

void Note(std::string_view a, std::string_view b) {
    a = UpToNul(a);
    b = UpToNul(b);
    if (run.show_progress) WriteMessageLine(run.message_stream, run.message_line_open, "", a, b);
    WriteMessageLine(run.log_stream, run.log_line_open, "", a, b);
}

void NoteFragment(std::string_view text, bool end_line) {
    text = UpToNul(text);
    if (run.show_progress) WriteFragment(run.message_stream, run.message_line_open, text, end_line);
    WriteFragment(run.log_stream, run.log_line_open, text, end_line);
}

void Diagnostic(std::string_view text) {
    if (!run.verbosity) return;
    for (std::FILE* stream : {run.message_stream, run.log_stream}) {
        if (stream == nullptr) continue;
        Write(stream, "zip diagnostic: ");
        Write(stream, text);
        std::fflush(stream);
    }
}

}  // namespace quillbox::archiver
