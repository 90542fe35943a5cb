// Writers of the archiver's warnings, notes and fatal errors, and the capture
// stream that holds a run's messages.
#include "archiver/report/messages.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quillbox::archiver {
namespace {

// Writes `text` to `stream`; a stream that is gone (none) receives nothing.
void Write(std::FILE* stream, std::string_view text) {
    // Empty text is skipped, so no zero-length write reaches the stream; callers flush on their
    // own when the text must show at once.
    if (stream != nullptr && !text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

// Ends the line left open on `stream`; clears `line_open`.
void EndOpenLine(std::FILE* stream, bool& line_open) {
    // A closed line gets no stray newline. With no stream, the flag is left as it was.
    if (stream == nullptr || !line_open) return;
    Write(stream, "\n");
    line_open = false;
}

// Writes lead, a and b as one line of its own on `stream` and flushes it.
void WriteLine(std::FILE* stream, bool& line_open, std::string_view lead, std::string_view a,
               std::string_view b) {
    if (stream == nullptr) return;
    // A fragment left open, such as the start of an entry's line, is ended first, so the whole
    // line starts at the left margin.
    EndOpenLine(stream, line_open);
    Write(stream, lead);
    Write(stream, a);
    Write(stream, b);
    Write(stream, "\n");
    // The line ends with its own newline, so the stream is back at the start of a line.
    line_open = false;
    std::fflush(stream);
}

// Writes a fragment to `stream`: text opens the line, `end_line` ends it.
void WriteFragment(std::FILE* stream, bool& line_open, std::string_view text, bool end_line) {
    if (stream == nullptr) return;
    if (!text.empty()) {
        Write(stream, text);
        // Only non-empty text opens the line, so a call with empty text and `end_line` set only
        // ends a line already open.
        line_open = true;
    }
    if (end_line) EndOpenLine(stream, line_open);
    std::fflush(stream);
}

// Copies what `from` holds to `to`.
void CopyStream(std::FILE* from, std::FILE* to) {
    // The flush puts buffered writes into the file before the rewind. Copying then runs from the
    // start to end of file, so every captured byte is copied, not just those after the current
    // position.
    std::fflush(from);
    std::rewind(from);
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, from)) {
        std::fwrite(buffer, 1, got, to);
    }
    std::fflush(to);
}

}  // namespace

void ReportError(MessageStreams& messages, ErrorCode code, std::string_view text,
                 SystemError system) {
    // Open lines on both streams are ended before anything else, even for a code that turns out to
    // have no message.
    EndOpenLine(messages.message_stream, messages.message_line_open);
    EndOpenLine(messages.log_stream, messages.log_line_open);
    const ErrorCodeInfo& info = InfoOfErrorCode(static_cast<int>(code));
    // Codes 1 and 17, and codes outside the table, stop here after the line ends.
    if (info.message.empty()) return;
    const std::string io_text = info.system_error ? std::strerror(system.number) : "";
    const std::string error_line =
        "\nzip error: " + std::string(info.message) + " (" + std::string(UpToNul(text)) + ")\n";
    if (std::FILE* stream = messages.message_stream) {
        if (info.system_error) {
            Write(stream, "zip I/O error: " + io_text);
            std::fflush(stream);
        }
        Write(stream, error_line);
        std::fflush(stream);
    }
    if (std::FILE* log = messages.log_stream) {
        if (info.system_error) Write(log, "zip I/O error: " + io_text + "\n");
        Write(log, error_line);
        // The error line ends in a newline, so the log is at the start of a line.
        messages.log_line_open = false;
        std::fflush(log);
    }
}

void ReportUnreportedFailure(MessageStreams& messages, const RunFailure& failure) {
    // Empty means the failure was already reported where it arose.
    if (failure.unreported.empty()) return;
    try {
        // Building the error text needs memory too. Running out again only drops this report, so
        // the catcher's cleanup still goes on.
        ReportError(messages, failure.code, failure.unreported);
    } catch (const std::bad_alloc&) {
    }
}

void FailRun(MessageStreams& messages, ErrorCode code, const std::string& text,
             SystemError system) {
    if (text.empty()) {
        // Even with nothing to report, both streams are left at the start of a line.
        EndOpenLine(messages.message_stream, messages.message_line_open);
        EndOpenLine(messages.log_stream, messages.log_line_open);
    } else {
        ReportError(messages, code, text, system);
    }
    // `unreported` stays empty because the text was reported just above, or there was none.
    throw RunFailure{code, {}};
}

void FailRun(MessageStreams& messages, ErrorCode code, const std::string& text) {
    FailRun(messages, code, text, SystemError{});
}

void FailRun(MessageStreams& messages, const Outcome& failure, const std::string& text) {
    FailRun(messages, failure.code, text, failure.system);
}

void error(MessageStreams& messages, const std::string& text) {
    FailRun(messages, ErrorCode::LOGIC, text);
}

void Warn(MessageStreams& messages, std::string_view a, std::string_view b) {
    constexpr std::string_view kWarningLead = "        zip warning: ";
    a = UpToNul(a);
    b = UpToNul(b);
    if (messages.show_progress) {
        WriteLine(messages.message_stream, messages.message_line_open, kWarningLead, a, b);
    }
    // The log gets every warning even with -q; WriteLine does nothing when no log is open.
    WriteLine(messages.log_stream, messages.log_line_open, kWarningLead, a, b);
}

void Note(MessageStreams& messages, std::string_view a, std::string_view b) {
    a = UpToNul(a);
    b = UpToNul(b);
    if (messages.show_progress) {
        WriteLine(messages.message_stream, messages.message_line_open, "", a, b);
    }
    WriteLine(messages.log_stream, messages.log_line_open, "", a, b);
}

void NoteFragment(MessageStreams& messages, std::string_view text, bool end_line) {
    text = UpToNul(text);
    if (messages.show_progress) {
        WriteFragment(messages.message_stream, messages.message_line_open, text, end_line);
    }
    // Fragments reach the log whatever `show_progress` says, so the log keeps the same lines as
    // the screen.
    WriteFragment(messages.log_stream, messages.log_line_open, text, end_line);
}

void Diagnostic(MessageStreams& messages, std::string_view text) {
    if (!messages.verbosity) return;
    for (std::FILE* stream : {messages.message_stream, messages.log_stream}) {
        if (stream == nullptr) continue;
        Write(stream, "zip diagnostic: ");
        Write(stream, text);
        std::fflush(stream);
    }
}

void WriteToMessages(MessageStreams& messages, std::string_view text) {
    std::FILE* stream = messages.message_stream;
    if (stream == nullptr) return;
    Write(stream, text);
    std::fflush(stream);
}

void WriteMessageLine(MessageStreams& messages, std::string_view text) {
    if (messages.message_stream == nullptr) return;
    EndOpenLine(messages.message_stream, messages.message_line_open);
    Write(messages.message_stream, text);
    std::fflush(messages.message_stream);
}

void WriteMessageAndLogLine(MessageStreams& messages, std::string_view text) {
    // When there is no message stream, only WriteMessageLine returns early; the log line below is
    // still written.
    WriteMessageLine(messages, text);
    if (messages.log_stream == nullptr) return;
    EndOpenLine(messages.log_stream, messages.log_line_open);
    Write(messages.log_stream, text);
    std::fflush(messages.log_stream);
}

void ShowDebug(MessageStreams& messages, const char* format, ...) {
    // With -sd off, the arguments are never formatted.
    if (!messages.show_debug || messages.message_stream == nullptr) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(messages.message_stream, format, arguments);
    va_end(arguments);
    std::fflush(messages.message_stream);
}

void OpenMessageStream(MessageStreams& messages, MessageMode mode) {
    messages.message_mode = mode;
    // std::tmpfile can fail and give null; the messages then go straight to standard error.
    messages.capture_stream = FileHandle(std::tmpfile());
    messages.message_stream = messages.capture_stream ? messages.capture_stream.get() : stderr;
    if (messages.line_sink) {
        // The sink's writer is built on top of the capture stream, so lines reach both the sink
        // and the capture.
        messages.lines =
            std::make_unique<MessageLines>(messages.line_sink, messages.capture_stream.get());
        // When the writer has no stream, messages keep going to the capture, or to standard error.
        if (messages.lines->stream() != nullptr) messages.message_stream = messages.lines->stream();
    }
}

void SettleLiveMessages(MessageStreams& messages, std::FILE* live) {
    // Captured runs return here. Because the capture is reset below, a second call also does
    // nothing.
    if (messages.message_mode != MessageMode::Live || !messages.capture_stream) return;
    // Messages held so far are copied first, so they come before anything written from now on.
    CopyStream(messages.capture_stream.get(), live);
    messages.capture_stream.reset();
    messages.message_stream = live;
}

std::optional<std::string> TakeCapturedText(MessageStreams& messages, std::size_t max_bytes) {
    if (!messages.capture_stream) return std::nullopt;
    if (messages.message_mode == MessageMode::Live) {
        // The run ended before the archive took standard output: it is free.
        SettleLiveMessages(messages, stdout);
        return std::nullopt;
    }
    // Later messages reach only the sink: the capture closes here.
    if (messages.lines) messages.lines->StopCopying();
    std::FILE* capture = messages.capture_stream.get();
    std::fflush(capture);
    // The flush and rewind make the read start at the first captured byte, with every buffered
    // write in the file.
    std::rewind(capture);
    std::string text;
    try {
        // A buffer of `max_bytes` is filled, then cut to the number of bytes actually read.
        text.assign(max_bytes, '\0');
        text.resize(std::fread(text.data(), 1, max_bytes, capture));
        // find gives npos when there is no NUL, and min then keeps the whole read. With 10 bytes
        // read and a NUL at 4, 4 bytes remain.
        text.resize(std::min(text.size(), text.find('\0')));
    } catch (const std::bad_alloc&) {
        text.clear();  // no room for the text: the result stays empty
    }
    // Only a capture used directly as the message stream is replaced. A sink's writer stream stays
    // in place.
    if (messages.message_stream == capture) messages.message_stream = stderr;
    // Closing the capture makes any later call return none at the first check.
    messages.capture_stream.reset();
    return text;
}

}  // namespace quillbox::archiver
