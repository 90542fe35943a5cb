// One run of the archiver engine: the start, the hand-over from the command
// line and its checks to the update pass, the cleanup a failed run owes, and
// the common end with the captured result.
#include "archiver/run.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "archiver/command/command_line.h"
#include "archiver/command/options.h"
#include "archiver/command/settings_checks.h"
#include "archiver/data/compress.h"
#include "archiver/entry/names.h"
#include "archiver/platform/file_info.h"
#include "archiver/platform/moved_files.h"
#include "archiver/platform/signals.h"
#include "archiver/platform/unix_extra.h"
#include "archiver/report/log.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "archiver/select/filters.h"
#include "archiver/update/temp_archive.h"
#include "archiver/update/update_pass.h"

namespace quillbox::archiver {

namespace {

// Whether the character-type locale uses UTF-8. The locale is the process's:
// it is set from the environment (or the en_US.UTF-8 fallback) by the first
// run only, as setlocale must not run while other threads use the locale.
bool CharacterLocaleIsUtf8() {
    static const bool kUtf8 = [] {
        std::setlocale(LC_CTYPE, "");
        return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ||
               std::setlocale(LC_CTYPE, "en_US.UTF-8") != nullptr;
    }();
    return kUtf8;
}

// The run from the capture stream to the hand-over to the update pass.
// A vector cut at `max_words` says which arguments it left out.
void WarnSkippedArguments(MessageStreams& messages, int argc, const char* const argv[],
                          int max_words) {
    if (max_words <= 0 || argc <= max_words) return;
    Warn(messages, "too many arguments, skipped: ",
         std::to_string(argc - max_words) + " from '" + argv[max_words] + "' to '" +
             argv[argc - 1] + "'");
}

ErrorCode RunFromCommandLine(RunState& run, int argc, const char* const argv[], MessageMode mode,
                             int max_words) {
    OpenMessageStream(run.messages, mode);
    tzset();
    run.lists.arguments = CopyArguments(argc, argv, max_words);
    WarnSkippedArguments(run.messages, argc, argv, max_words);
    CommandLine line;
    if (ReadCommandLine(run.settings, run.archive, run.lists, run.messages, line) ==
        OptionOutcome::EndRun)
        return EndRun(run, ErrorCode::OK, false);
    AbortIfSignalled(run.messages);
    ShowDebug(run.messages, "sd: Command line read\n");
    if (run.settings.show_command_line) ShowCommandLine(run.lists, run.messages);
    if (run.settings.show_options) {
        PrintOptionTable(stdout);
        return EndRun(run, ErrorCode::OK, false);
    }
    CheckSettings(run.settings, run.archive, run.lists, run.messages, line);
    if (run.lists.filter_list_closed) build_pattern_table(run.settings, run.lists, run.messages);
    AbortIfSignalled(run.messages);
    const PassOutcome outcome = RunUpdatePass(run);
    return EndRun(run, outcome.code, outcome.archive_installed);
}

// -o: the archive file takes the time of its latest entry that is not a directory.
void StampArchiveWithLatestEntry(ArchiveFiles& archive, RunLists& lists, MessageStreams& messages) {
    if (!archive.archive_path || *archive.archive_path == "-") return;
    if (lists.entry_list.empty()) {
        Warn(messages, "zip file is empty, can't make it as old as latest entry", "");
        return;
    }
    zipformat::DosDateTime latest;
    for (const ArchiveEntry& entry : lists.entry_list) {
        if (IsDirectoryName(entry.internal_name)) continue;
        UnixTimes times;
        const zipformat::DosDateTime when =
            (read_time_fields(entry, &times) & kTimeFieldModification)
                ? zipformat::unix_to_dos_time(times.modification)
                : entry.dos_time;
        latest = std::max(latest, when);
    }
    if (latest.IsZero()) {
        Warn(messages, "zip file has only directories, can't make it as old as latest entry", "");
        return;
    }
    stamp_file_time(*archive.archive_path, latest);
}

}  // namespace

ErrorCode EndFailedRun(RunState& run, ErrorCode code) {
    DiscardTempArchive(run.archive, run.split, run.counters, run.messages);
    CloseRunFiles(run);
    return code;
}

int RunArchiverOn(RunState& run, int argc, const char* const argv[], MessageMode mode,
                  int max_words) {
    if (CharacterLocaleIsUtf8()) run.settings.utf8_locale = true;
    RunSignalScope signals(run.messages);
    ErrorCode code = ErrorCode::OK;
    try {
        code = RunFromCommandLine(run, argc, argv, mode, max_words);
    } catch (const RunFailure& failure) {
        ReportUnreportedFailure(run.messages, failure);
        code = EndFailedRun(run, failure.code);
    } catch (const std::bad_alloc&) {
        ReportUnreportedFailure(run.messages, {ErrorCode::MEM, "was running the archiver"});
        code = EndFailedRun(run, ErrorCode::MEM);
    }
    CaptureRunOutput(run.messages, run.result);
    // An archive written to standard output is complete when the run returns,
    // not whenever the C library's buffer happens to be written.
    if (run.archive.to_stdout) std::fflush(stdout);
    return static_cast<int>(code);
}

int RunArchiver(int argc, const char* const argv[], MessageMode mode, int max_words,
                std::string* captured) {
    RunState run;
    const int code = RunArchiverOn(run, argc, argv, mode, max_words);
    if (captured != nullptr) *captured = std::move(run.result.last_result);
    return code;
}

ErrorCode EndRun(RunState& run, ErrorCode code, bool archive_installed) {
    if (run.settings.stamp_latest)
        StampArchiveWithLatestEntry(run.archive, run.lists, run.messages);
    if (run.settings.move_files && archive_installed) {
        // The run is over: a failure here is reported, never unwound.
        if (const ErrorCode failure = delete_moved_inputs(run.settings, run.lists, run.messages);
            failure != ErrorCode::OK) {
            ReportError(run.messages, failure, "was deleting moved files and directories");
            code = failure;
        }
    }
    CaptureRunOutput(run.messages, run.result);
    CloseRunFiles(run);
    return code;
}

void CaptureRunOutput(MessageStreams& messages, RunResult& result) {
    if (std::optional<std::string> text = TakeCapturedText(messages, kMaxResultBytes)) {
        result.last_result = std::move(*text);
    }
}

void CloseRunFiles(RunState& run) {
    ForgetPassword(run.settings);
    run.archive.input_stream.reset();
    CloseLog(run.messages);
}

}  // namespace quillbox::archiver
