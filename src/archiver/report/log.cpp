// The log file and its header.
#include "archiver/report/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "archiver/report/progress.h"
#include "archiver/report/report_state.h"

namespace quillbox::archiver {
namespace {

// asctime's text of local time `now`, its line end included; the reentrant
// forms, as other runs may be writing their logs at the same moment.
std::string LocalTimeText(std::time_t now) {
    std::tm local{};
    char text[64] = "";
    // On failure a bare line end is returned, so the "opened" and "Done" lines are still ended.
    // The 64-byte buffer is more than the 26 bytes asctime_r needs.
    if (localtime_r(&now, &local) == nullptr || asctime_r(&local, text) == nullptr) return "\n";
    return text;
}

bool HasWhiteSpace(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// Writes the log file's header: when it was opened and the command line.
void WriteLogHeader(std::FILE* log, const std::vector<std::string>& arguments) {
    const std::time_t now = std::time(nullptr);
    std::fputs("---------\n", log);
    std::fprintf(log, "Zip log opened %s", LocalTimeText(now).c_str());
    std::fputs("command line arguments:\n ", log);
    // Starts at 1: element 0, the command word, is left out of the log.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Arguments holding white space are quoted, so each shows as one argument on the logged
        // line.
        std::fprintf(log, HasWhiteSpace(argument) ? "\"%s\" " : "%s ", argument.c_str());
    }
    std::fputs("\n\n", log);
    // Flushed at once so the header is in the file before the run's work starts.
    std::fflush(log);
}

}  // namespace

void LogToStdout(MessageStreams& messages) {
    // Progress output is turned off so that it cannot mix into the log on standard output.
    messages.show_progress = false;
    messages.log_stream = stdout;
    // Messages still bound for standard output move to standard error; those already elsewhere
    // stay.
    if (messages.message_stream == stdout) messages.message_stream = stderr;
}

bool OpenLogFile(MessageStreams& messages, const std::string& path, bool append,
                 const std::vector<std::string>& arguments) {
    // log_file holds the opened file and log_stream points at it; CloseLog resets both.
    messages.log_file = FileHandle(std::fopen(path.c_str(), append ? "a" : "w"));
    if (!messages.log_file) return false;
    messages.log_stream = messages.log_file.get();
    WriteLogHeader(messages.log_stream, arguments);
    return true;
}

void LogSystemWarning(MessageStreams& messages, int error_number) {
    if (messages.log_stream == nullptr) return;
    // A partial line left open in the log is ended first, so the warning starts a line of its own.
    if (messages.log_line_open) std::fputc('\n', messages.log_stream);
    std::fprintf(messages.log_stream, "zip warning: %s\n", std::strerror(error_number));
    messages.log_line_open = false;
    std::fflush(messages.log_stream);
}

void WriteLogTotals(RunCounters& counters, MessageStreams& messages) {
    std::FILE* log = messages.log_stream;
    if (log == nullptr) return;
    std::fprintf(log, "\nTotal %ld entries (", static_cast<long>(counters.files_total));
    // Example: 10 entries with 5000 bytes planned and 4800 written log "Total 10 entries (planned
    // … bytes, actual … bytes)" with the short number forms. Equal counts give a single figure.
    if (counters.bytes_good == counters.bytes_total) {
        std::fprintf(log, "%s bytes)", format_short_number(counters.bytes_total).c_str());
    } else {
        std::fprintf(log, "planned %s bytes, actual %s bytes)",
                     format_short_number(counters.bytes_total).c_str(),
                     format_short_number(counters.bytes_good).c_str());
    }
    const std::time_t now = std::time(nullptr);
    std::fprintf(log, "\nDone %s", LocalTimeText(now).c_str());
    messages.log_line_open = false;
    std::fflush(log);
}

void CloseLog(MessageStreams& messages) {
    // A log on standard output is only flushed, never closed; resetting log_file closes a log
    // file.
    if (messages.log_stream == stdout) std::fflush(stdout);
    messages.log_file.reset();
    messages.log_stream = nullptr;
}

}  // namespace quillbox::archiver
