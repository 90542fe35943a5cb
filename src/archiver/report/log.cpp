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
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::fprintf(log, HasWhiteSpace(argument) ? "\"%s\" " : "%s ", argument.c_str());
    }
    std::fputs("\n\n", log);
    std::fflush(log);
}

}  // namespace

void LogToStdout(MessageStreams& messages) {
    MessageStreams& streams = messages;
    streams.show_progress = false;
    streams.log_stream = stdout;
    if (streams.message_stream == stdout) streams.message_stream = stderr;
}

bool OpenLogFile(MessageStreams& messages, const std::string& path, bool append,
                 const std::vector<std::string>& arguments) {
    MessageStreams& streams = messages;
    streams.log_file = FileHandle(std::fopen(path.c_str(), append ? "a" : "w"));
    if (!streams.log_file) return false;
    streams.log_stream = streams.log_file.get();
    WriteLogHeader(streams.log_stream, arguments);
    return true;
}

void LogSystemWarning(MessageStreams& messages, int error_number) {
    MessageStreams& streams = messages;
    if (streams.log_stream == nullptr) return;
    if (streams.log_line_open) std::fputc('\n', streams.log_stream);
    std::fprintf(streams.log_stream, "zip warning: %s\n", std::strerror(error_number));
    streams.log_line_open = false;
    std::fflush(streams.log_stream);
}

void WriteLogTotals(RunCounters& run_counters, MessageStreams& messages) {
    MessageStreams& streams = messages;
    std::FILE* log = streams.log_stream;
    if (log == nullptr) return;
    const RunCounters& counters = run_counters;
    std::fprintf(log, "\nTotal %ld entries (", static_cast<long>(counters.files_total));
    if (counters.bytes_good == counters.bytes_total) {
        std::fprintf(log, "%s bytes)", format_short_number(counters.bytes_total).c_str());
    } else {
        std::fprintf(log, "planned %s bytes, actual %s bytes)",
                     format_short_number(counters.bytes_total).c_str(),
                     format_short_number(counters.bytes_good).c_str());
    }
    const std::time_t now = std::time(nullptr);
    std::fprintf(log, "\nDone %s", LocalTimeText(now).c_str());
    streams.log_line_open = false;
    std::fflush(log);
}

void CloseLog(MessageStreams& messages) {
    MessageStreams& streams = messages;
    if (streams.log_stream == stdout) std::fflush(stdout);
    streams.log_file.reset();
    streams.log_stream = nullptr;
}

}  // namespace quillbox::archiver
