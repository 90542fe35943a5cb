// The archiver's result codes and the writers every message of a run goes
// through: warnings, informational lines and fragments, and the fatal error
// that ends a run. The writers keep the message stream and the log tidy: a
// line left open by a fragment is ended before the next message starts.
// Each text of Warn, Note, NoteFragment and FailRun ends at its first NUL byte.
// These writers, with progress and log, are the only ones that write to the
// message and log streams; they also open the capture stream and read it back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "archiver/report/error_code.h"
#include "archiver/report/report_state.h"

namespace quillbox::archiver {

struct ErrorCodeInfo {
    std::string_view name;     // empty for the unnamed codes 1 and 17
    std::string_view message;  // what FailRun prints for the code
    bool system_error;         // the system's error text is printed before the error line
};

inline constexpr std::array<ErrorCodeInfo, 21> kErrorCodes = {{
    {"OK", "Normal successful completion", false},
    {"", "", false},
    {"EOF", "Unexpected end of zip file", false},
    {"FORM", "Zip file structure invalid", false},
    {"MEM", "Out of memory", false},
    {"LOGIC", "Internal logic error", false},
    {"BIG", "Entry too big to split, read, or write", false},
    {"NOTE", "Invalid comment format", false},
    {"TEST", "Zip file invalid, could not spawn unzip, or wrong unzip", false},
    {"ABORT", "Interrupted", false},
    {"TEMP", "Temporary file failure", true},
    {"READ", "Input file read failure", true},
    {"NONE", "Nothing to do!", false},
    {"NAME", "Missing or empty zip file", false},
    {"WRITE", "Output file write failure", true},
    {"CREAT", "Could not create output file", true},
    {"PARMS", "Invalid command arguments", false},
    {"", "", false},
    {"OPEN", "File not found or no read permission", true},
    {"COMPERR", "Not supported", false},
    {"ZIP64", "Attempt to read unsupported Zip64 archive", false},
}};

inline constexpr ErrorCodeInfo kUnknownErrorCode{"", "", false};

// Returns the table row of `code`; a code outside the table gets an empty row.
constexpr const ErrorCodeInfo& InfoOfErrorCode(int code) {
    if (code < 0 || code >= static_cast<int>(kErrorCodes.size())) return kUnknownErrorCode;
    return kErrorCodes[static_cast<std::size_t>(code)];
}

// Returns `text` up to its first NUL byte, as C's "%s" would print it: a raw
// name holding NUL must not bring NUL bytes into the messages.
constexpr std::string_view UpToNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Thrown by FailRun; RunArchiver is the only place that catches it. A failure
// that could not be reported where it arose (memory ran out) carries its text
// in `unreported`, and the catcher reports it.
struct RunFailure {
    ErrorCode code;
    std::string unreported;
};

// Ends open lines and writes the error lines of `code` and `text` ("zip I/O
// error: " with the text of `system` for the flagged codes, then "zip
// error: "), to the message stream and the log. A code without a message (1,
// 17, or one outside the table) has no error line to give.
void ReportError(MessageStreams& messages, ErrorCode code, std::string_view text,
                 SystemError system = {});

// Reports what `failure` left unreported (memory ran out where it arose); even
// that report may find no memory, and is then left out.
void ReportUnreportedFailure(MessageStreams& messages, const RunFailure& failure);

// Reports the error (unless `text` is empty) and unwinds to RunArchiver with
// `code`, which does the cleanup a failed run owes. A code whose report shows
// the system's error (TEMP, READ, WRITE, CREAT, OPEN) comes with `system`,
// taken where the call failed; the form without it is for the other codes.
[[noreturn]] void FailRun(MessageStreams& messages, ErrorCode code, const std::string& text,
                          SystemError system);
[[noreturn]] void FailRun(MessageStreams& messages, ErrorCode code, const std::string& text);

// Fails the run with the code and system error a step returned.
[[noreturn]] void FailRun(MessageStreams& messages, const Outcome& failure,
                          const std::string& text);

// The engine's report of an internal inconsistency: FailRun with LOGIC.
// Deliberately a C++ function in this namespace, never an extern "C" symbol
// named `error`, which would interpose the C library's error(3).
[[noreturn]] void error(MessageStreams& messages, const std::string& text);

// "        zip warning: " a b on a line of its own; with -q only into the log.
void Warn(MessageStreams& messages, std::string_view a, std::string_view b);

// a b as an informational line of its own; with -q only into the log.
void Note(MessageStreams& messages, std::string_view a, std::string_view b);

// Informational text that may continue the current line; `end_line` ends an open line.
void NoteFragment(MessageStreams& messages, std::string_view text, bool end_line);

// With -v: "zip diagnostic: " followed by `text` (which carries its own line
// end) to the message stream and the log; the line state is left as it is.
void Diagnostic(MessageStreams& messages, std::string_view text);

// Writes `text` to the message stream as it is, even with -q; the line state
// is left as it is.
void WriteToMessages(MessageStreams& messages, std::string_view text);

// Writes `text` (which ends the line) on a line of its own to the message
// stream, even with -q.
void WriteMessageLine(MessageStreams& messages, std::string_view text);

// The same, and the same line into the log when one is open.
void WriteMessageAndLogLine(MessageStreams& messages, std::string_view text);

// With -sd: writes the printf-formatted text (an "sd: " line) to the message
// stream and flushes it.
void ShowDebug(MessageStreams& messages, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Opens the capture file the run's messages go to. A live run holds its
// messages there only until it is known whether the archive takes standard
// output (SettleLiveMessages). Without a capture file the messages go to
// standard error, which never carries the archive. With a `line_sink`, every
// line also goes to the sink as it is written, to the end of the run.
void OpenMessageStream(MessageStreams& messages, MessageMode mode);

// Live runs: sends the messages held so far to `live` and writes the rest of
// the run's messages there as they happen. Does nothing for captured runs.
void SettleLiveMessages(MessageStreams& messages, std::FILE* live);

// Reads back at most `max_bytes` of the captured messages, up to the first
// NUL byte, and closes the capture; later messages go to standard error.
// None when there is no capture to read: it was read already, or the run is
// live (whose held messages then go to standard output). Empty when there is
// no memory for the text.
std::optional<std::string> TakeCapturedText(MessageStreams& messages, std::size_t max_bytes);

// Runs `step` and turns memory exhaustion into the run's MEM failure naming
// `what`, reported where the failure is caught, when the step's memory is free.
template <class Step>
auto FailOnMemoryExhaustion(const char* what, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        throw RunFailure{ErrorCode::MEM, what};
    }
}

}  // namespace quillbox::archiver
