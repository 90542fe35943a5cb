// The update pass, in the order a run needs it: read and select, scan the
// entries and the found files, list or stop early, prepare the output, copy
// or redo the old entries, add the new files, ask for comments, write the
// central directory and end records, close, test and install. Each section
// lives in the pass_*.cpp file named for it.
#include "archiver/update/update_pass.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "archiver/data/salvage_scan.h"
#include "archiver/io/reader.h"
#include "archiver/io/split.h"
#include "archiver/platform/archive_lock.h"
#include "archiver/report/log.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "archiver/select/archive_selection.h"
#include "archiver/update/pass.h"
#include "archiver/update/temp_archive.h"

namespace quillbox::archiver {

namespace {

// -R patterns count as file names, as for the checks of the command line.
bool NamesGiven(const RunLists& lists) {
    return lists.first_file_argument != 0 || !lists.name_arguments.empty();
}

// Whether the run may write an archive. A listing never does, nor does a test
// (-T) that names nothing to add, change or take out: it finds nothing to do
// and only tests the archive.
bool MayWriteArchive(const RunSettings& settings, const RunLists& lists) {
    if (settings.show_files_mode != ShowFilesMode::None) return false;
    const bool only_tests = settings.test_after && settings.run_action == RunAction::Add &&
                            !NamesGiven(lists) && settings.recurse_mode != RecurseMode::Patterns &&
                            !settings.output_given && !settings.diff_run &&
                            !settings.filesync_run && !settings.empty_archive_ok &&
                            !settings.stamp_latest && settings.repair_level == RepairLevel::None &&
                            !settings.adjust_offsets && !settings.strip_prefix &&
                            !settings.entry_comments && !settings.archive_comment_edit;
    return !only_tests;
}

// Reading the archive and selecting.
void ReadAndSelect(RunState& run, Pass& pass) {
    RunSettings& settings = run.settings;
    ArchiveFiles& archive = run.archive;
    pass.names_given = NamesGiven(run.lists);
    if (settings.repair_level == RepairLevel::FixFix) {
        scan_for_repair(run);
    } else {
        read_archive(run);
    }
    if (settings.split_mode == SplitMode::Forbidden) {
        settings.split_mode = SplitMode::None;
    } else if (settings.repair_level == RepairLevel::None &&
               settings.split_mode == SplitMode::None && run.split.input_disk_count > 1) {
        settings.split_mode = SplitMode::Split;
        const std::string first =
            input_split_path(run.split, run.messages,
                             archive.in_archive_path.value_or(*run.archive.archive_path), 0);
        struct stat info;
        if (stat(first.c_str(), &info) != 0) {
            Warn(run.messages, "Could not get info for input split: ", first);
            FailRun(run.messages, ErrorCode::OPEN, "");
        }
        settings.split_size = static_cast<std::uint64_t>(info.st_size);
    }
    if (settings.split_verbose && settings.split_size != 0) {
        Note(run.messages, "splitsize = ", std::to_string(settings.split_size));
    }
    if (!archive.archive_exists && settings.show_files_mode != ShowFilesMode::None &&
        (!pass.names_given || settings.run_action == RunAction::Copy)) {
        // No call failed here: the report shows the system's error as the reading left it.
        FailRun(run.messages, ErrorCode::OPEN, *run.archive.archive_path, LastSystemError());
    }
    if (run.lists.entry_list.empty() &&
        (settings.run_action != RunAction::Add || settings.grow_in_place)) {
        Warn(run.messages, *run.archive.archive_path, " not found or empty");
    }
    RunSelection(run);
    run.lists.entries_by_name.clear();
    run.lists.entries_by_utf8_name.clear();
    if (!archive.temp_dir_given) {
        const std::size_t slash = run.archive.archive_path->rfind('/');
        if (slash != std::string::npos)
            archive.temp_dir = run.archive.archive_path->substr(0, slash);
    }
}

// A repair that could not bring back every member it found ends with FORM
// once its archive is written, so that a script can tell it from a whole one.
ErrorCode RepairOutcome(const RunCounters& counters, MessageStreams& messages) {
    if (counters.damaged_members == 0) return ErrorCode::OK;
    Warn(messages,
         "repair incomplete: " + std::to_string(counters.damaged_members) +
             " member(s) with damaged data left out or kept damaged (see above)",
         "");
    return ErrorCode::FORM;
}

// Discards the temporary archive when the pass ends by the run's failure
// rather than by returning; declared after the archive's lock, it runs first,
// so an archive grown in place is put back while the lock keeps other runs
// out. Its destructor must not throw while the failure unwinds: memory that
// runs out here leaves the discarding to the end of the failed run, which
// does it once more (EndFailedRun).
class TempArchiveDiscardedOnFailure {
   public:
    explicit TempArchiveDiscardedOnFailure(RunState& run) : run_(run) {}
    ~TempArchiveDiscardedOnFailure() {
        if (dismissed_) return;
        try {
            DiscardTempArchive(run_.archive, run_.split, run_.counters, run_.messages);
        } catch (const std::bad_alloc&) {
        }
    }
    TempArchiveDiscardedOnFailure(const TempArchiveDiscardedOnFailure&) = delete;
    TempArchiveDiscardedOnFailure& operator=(const TempArchiveDiscardedOnFailure&) = delete;

    // The pass returned: the archive is what the run made of it.
    void Dismiss() { dismissed_ = true; }

   private:
    RunState& run_;
    bool dismissed_ = false;
};

// The pass from reading the archive to installing the new one.
PassOutcome RunLockedPass(RunState& run) {
    Pass pass;
    // The salvage scan copies each entry the moment it finds it: its output is
    // open before the archive is read, and nothing is left to copy afterwards.
    const bool salvage = run.settings.repair_level == RepairLevel::FixFix;
    if (salvage) {
        run.archive.archive_exists = access(run.archive.in_archive_path->c_str(), F_OK) == 0;
        PrepareOutput(run, pass);
    }
    ReadAndSelect(run, pass);
    ScanEntries(run.settings, run.lists, run.counters, run.messages, pass);
    ScanFoundFiles(run);
    if (run.settings.show_files_mode != ShowFilesMode::None) {
        ListInsteadOfWriting(run.settings, run.lists, run.messages, pass);
        return {ErrorCode::OK, false};
    }
    if (const std::optional<ErrorCode> code = NothingToDo(run, pass)) return {*code, false};
    if (!salvage) {
        PrepareOutput(run, pass);
        ProcessOldEntries(run, pass);
    }
    AddNewFiles(run, pass);
    AskForComments(run.settings, run.lists, run.messages);
    WriteCentralDirectory(run);
    CloseOutput(run.archive, run.messages, pass);
    run.compressor.reset();
    InstallArchive(run, pass);
    WriteLogTotals(run.counters, run.messages);
    if (pass.unreadable) return {ErrorCode::OPEN, true};
    return {RepairOutcome(run.counters, run.messages), true};
}

}  // namespace

PassOutcome RunUpdatePass(RunState& run) {
    const ArchiveLock lock =
        LockArchiveForRun(run.archive, MayWriteArchive(run.settings, run.lists), run.messages);
    TempArchiveDiscardedOnFailure discarded(run);
    const PassOutcome outcome = RunLockedPass(run);
    discarded.Dismiss();
    return outcome;
}

}  // namespace quillbox::archiver
