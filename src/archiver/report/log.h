// The run's log file (-lf, -la): opened with a header that tells when and
// with which command line, written by the message writers, closed at the end.
#pragma once

#include <string>
#include <vector>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// -lf -: the log goes to standard output, informational messages off. A live
// run's messages move to standard error, where they cannot repeat the log's lines.
void LogToStdout(MessageStreams& messages);

// Opens the log file at `path` for appending or writing and writes its header
// with the command line `arguments` (from element 1). Returns false when the
// file cannot be opened.
bool OpenLogFile(MessageStreams& messages, const std::string& path, bool append,
                 const std::vector<std::string>& arguments);

// Writes "zip warning: " and the system's text for `error_number` to the log,
// when one is open: standard error, where that text also goes, is not captured.
void LogSystemWarning(MessageStreams& messages, int error_number);

// Ends the log of a run that wrote an archive with its totals: the entries
// taken, the bytes planned and (when they differ) the bytes that went in, and
// when the run was done.
void WriteLogTotals(RunCounters& run_counters, MessageStreams& messages);

// Flushes a log on standard output, closes a log file.
void CloseLog(MessageStreams& messages);

}  // namespace quillbox::archiver
