// The checks of the settings after the options, in the order they are made.
#include "archiver/command/settings_checks.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "archiver/entry/names.h"
#include "archiver/report/log.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

constexpr const char* kPrefixPunctuation = "!@#$%^&()-_=+/[]{}|";

[[noreturn]] void FailArguments(const std::string& text) {
    FailRun(ErrorCode::PARMS, text);
}

// Opens the -lf log. The archive's own place on standard output is settled
// only later in the checks, so the log asks the command line whether the
// archive is named "-" or not named at all.
void OpenLog(const CommandLine& line) {
    MessageStreams& messages = run.messages;
    if (!messages.log_path) {
        messages.log_all = false;
        return;
    }
    if (*messages.log_path == "-") {
        const bool archive_to_stdout = run.archive.to_stdout ||
                                       line.state == NameState::NoArchive ||
                                       run.archive.archive_path == "-";
        if (archive_to_stdout) FailArguments("cannot send both zip and log output to stdout");
        if (messages.log_append) FailArguments("cannot use -la when logging to stdout");
        if (messages.verbosity) FailArguments("cannot use -v when logging to stdout");
        LogToStdout();
        return;
    }
    if (!LastComponentHasDot(*messages.log_path)) *messages.log_path += ".log";
    if (!OpenLogFile(*messages.log_path, messages.log_append, run.lists.arguments)) {
        FailArguments("could not open logfile '" + *messages.log_path + "'");
    }
}

void CheckNamePrefix() {
    if (!run.settings.name_prefix) return;
    const std::string& prefix = *run.settings.name_prefix;
    for (unsigned char c : prefix) {
        if (!std::isprint(c)) FailArguments("option -pp (--prefix_path), non-print char in prefix");
    }
    for (unsigned char c : prefix) {
        if (!std::isalnum(c) && c != '.' && std::strchr(kPrefixPunctuation, c) == nullptr) {
            FailArguments(
                "option -pp (--prefix_path), only alphanumeric and \"!@#$%^&()-_=+/[]{}|\" "
                "allowed");
        }
    }
    if (prefix.find("..") != std::string::npos) {
        FailArguments("option -pp (--prefix_path), \"..\" not allowed");
    }
}

bool EndsWithZipIgnoringCase(const std::string& name) {
    return name.size() >= 4 && strncasecmp(name.c_str() + name.size() - 4, ".zip", 4) == 0;
}

bool NoFileNames() {
    return run.lists.first_file_argument == 0 && run.lists.name_arguments.empty();
}

// The combinations of actions and outputs that cannot work together.
void CheckActions(const CommandLine& line) {
    RunSettings& settings = run.settings;
    const bool archive_named = line.state != NameState::NoArchive;
    const bool repairing = settings.repair_level != RepairLevel::None;
    if (settings.output_given && archive_named && NoFileNames()) {
        settings.copy_only_run = true;
        settings.run_action = RunAction::Copy;
    }
    if (settings.output_given && run.archive.in_archive_path == run.archive.out_archive_path) {
        FailArguments("--out path must be different than in path: " +
                      run.archive.out_archive_path.value_or(""));
    }
    if (repairing && settings.diff_run) {
        FailArguments("can't use --diff (-DF) with fix (-F or -FF)");
    }
    if (settings.run_action == RunAction::Copy && !settings.output_given &&
        settings.show_files_mode == ShowFilesMode::None) {
        FailArguments("-U (--copy) requires -O (--out)");
    }
    if (repairing && !settings.output_given) {
        Warn("fix options -F and -FF require --out:\n",
             "                     zip -F indamagedarchive --out outfixedarchive");
        FailArguments("fix options require --out");
    }
    if (repairing && !settings.copy_only_run) {
        FailArguments("no other actions allowed when fixing archive (-F or -FF)");
    }
    if (settings.diff_run && !settings.output_given) {
        FailArguments("-DF (--diff) requires -O (--out)");
    }
    if (settings.diff_run &&
        (settings.run_action == RunAction::Copy || settings.run_action == RunAction::Delete)) {
        FailArguments("can't use --diff (-DF) with -d or -U");
    }
    const bool selects =
        settings.recurse_mode == RecurseMode::Patterns || !run.lists.filters.empty();
    const bool updates =
        settings.run_action == RunAction::Update || settings.run_action == RunAction::Freshen;
    if (settings.run_action != RunAction::Copy && selects && NoFileNames() &&
        (!archive_named || !updates)) {
        FailArguments("nothing to select from");
    }
}

// Without an archive name the run is a filter: standard input is compressed
// to standard output.
void CompressStdinToStdout(const CommandLine& line) {
    if (line.state != NameState::NoArchive) return;
    SendArchiveToStdout();
    SetArchivePaths();
    run.settings.comment_stream = nullptr;
    FailOnMemoryExhaustion("adding file", [] { run.lists.name_arguments.push_back("-"); });
    if (run.settings.names_from_stdin) FailArguments("can't use - and -@ together");
}

// Whether a setting that only matters for adding or recompressing entries was given.
bool AddingSettingsGiven(const RunSettings& settings) {
    return settings.method_choice != MethodChoice::Automatic || settings.move_files ||
           settings.recurse_mode != RecurseMode::None || settings.entry_comments ||
           settings.archive_comment_edit;
}

void DropAddingSettings(RunSettings& settings) {
    settings.method_choice = MethodChoice::Automatic;
    settings.move_files = false;
    settings.recurse_mode = RecurseMode::None;
    settings.entry_comments = false;
    settings.archive_comment_edit = false;
}

// Settings that other settings cancel, with a warning.
void DropConflictingSettings() {
    RunSettings& settings = run.settings;
    if (settings.run_action == RunAction::Delete &&
        (AddingSettingsGiven(settings) || settings.password)) {
        Warn("invalid option(s) used with -d; ignored.", "");
        DropAddingSettings(settings);
        ForgetPassword();
    }
    if (settings.run_action == RunAction::Copy && AddingSettingsGiven(settings)) {
        Warn("can't set method, move, recurse, or comments with copy mode.", "");
        DropAddingSettings(settings);
    }
    if (settings.store_symlinks && settings.dos_names) {
        Warn("can't use -y with -k, -y ignored", "");
        settings.store_symlinks = false;
    }
    if (settings.repair_level != RepairLevel::None && settings.adjust_offsets) {
        Warn(settings.repair_level == RepairLevel::Fix ? "can't use -F with -A, -F ignored"
                                                       : "can't use -FF with -A, -FF ignored",
             "");
        settings.repair_level = RepairLevel::None;
    }
    if (settings.test_after && run.archive.to_stdout) {
        settings.test_after = false;
        Warn("can't use -T on stdout, -T ignored", "");
    }
}

// Whether the run writes its archive in splits: "-s 0" forbids splits, so
// only a real split size counts.
bool Splitting() {
    return run.settings.split_mode == SplitMode::Split ||
           run.settings.split_mode == SplitMode::SplitWithPause;
}

// Splits, grown archives, file sync and standard output exclude each other.
void CheckOutputModes() {
    const RunSettings& settings = run.settings;
    if (Splitting() && (settings.repair_level != RepairLevel::None || settings.adjust_offsets)) {
        FailArguments("can't create split archive while fixing or adjusting\n");
    }
    if (Splitting() && (settings.grow_in_place || run.archive.to_stdout)) {
        FailArguments("can't create split archive with -d or -g or on stdout\n");
    }
    if (settings.run_action != RunAction::Add || settings.grow_in_place) {
        if (settings.filesync_run) {
            FailArguments("can't use -d, -f, -u, -U, or -g with filesync -FS\n");
        }
        if (run.archive.to_stdout) FailArguments("can't use -d, -f, -u, -U, or -g on stdout\n");
    }
}

}  // namespace

void ShowCommandLine() {
    std::string listing = "command line:\n";
    for (const std::string& argument : run.lists.arguments) listing += "'" + argument + "'  ";
    WriteToMessages(listing + "\n");
    FailRun(ErrorCode::ABORT, "show command line");
}

void CheckSettings(const CommandLine& line) {
    OpenLog(line);
    if (run.settings.password && run.settings.password->empty()) {
        FailArguments("zero length password not allowed");
    }
    CheckNamePrefix();
    if (Splitting() && run.archive.out_archive_path &&
        !EndsWithZipIgnoringCase(*run.archive.out_archive_path)) {
        FailArguments("archive name must end in .zip for splits");
    }
    if (run.messages.verbosity && run.messages.dot_size == 0 && run.messages.dot_countdown == 0) {
        run.messages.dot_size = kDefaultDotSize;
    }
    if (!run.lists.filters.empty() && !run.lists.filter_list_closed) CloseFilterList();
    CheckActions(line);
    CompressStdinToStdout(line);
    if (run.archive.archive_path == "-") {
        ShowDebug("sd: Zipping to stdout\n");
        run.archive.to_stdout = true;
    }
    if (run.settings.compress_level == 9 || run.settings.store_only_suffixes == ":" ||
        run.settings.store_only_suffixes == ";") {
        run.settings.store_only_suffixes.reset();
    }
    DropConflictingSettings();
    CheckOutputModes();
    if (run.messages.show_progress && run.settings.repair_level == RepairLevel::Fix) {
        Note("Fix archive (-F) - assume mostly intact archive", "");
    } else if (run.messages.show_progress && run.settings.repair_level == RepairLevel::FixFix) {
        Note("Fix archive (-FF) - salvage what can", "");
    }
    ShowDebug("sd: Reading archive\n");
}

}  // namespace quillbox::archiver
