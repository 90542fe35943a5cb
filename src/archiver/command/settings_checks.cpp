// The checks of the settings after the options, in the order they are made.
#include "archiver/command/settings_checks.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "archiver/command/encryption_password.h"
#include "archiver/entry/names.h"
#include "archiver/report/command_name.h"
#include "archiver/report/log.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

constexpr const char* kPrefixPunctuation = "!@#$%^&()-_=+/[]{}|";

// Opens the -lf log. The archive's own place on standard output is settled
// only later in the checks, so the log asks the command line whether the
// archive is named "-" or not named at all.
void OpenLog(ArchiveFiles& archive, RunLists& lists, MessageStreams& messages,
             const CommandLine& line) {
    // Without -lf there is no log file, so log_all is cleared along with it.
    if (!messages.log_path) {
        messages.log_all = false;
        return;
    }
    // A log path of "-" sends the log to standard output, so an archive there too, appending with
    // -la and -v each fail the arguments.
    if (*messages.log_path == "-") {
        const bool archive_to_stdout =
            archive.to_stdout || line.state == NameState::NoArchive || archive.archive_path == "-";
        if (archive_to_stdout)
            FailArguments(messages, "cannot send both zip and log output to stdout");
        if (messages.log_append) FailArguments(messages, "cannot use -la when logging to stdout");
        if (messages.verbosity) FailArguments(messages, "cannot use -v when logging to stdout");
        LogToStdout(messages);
        return;
    }
    // A path whose last component has no dot gets ".log" appended in place: "run" becomes
    // "run.log", while "out.txt" stays as it is. The message on failure then names the suffixed
    // path.
    if (!LastComponentHasDot(*messages.log_path)) *messages.log_path += ".log";
    if (!OpenLogFile(messages, *messages.log_path, messages.log_append, lists.arguments)) {
        FailArguments(messages, "could not open logfile '" + *messages.log_path + "'");
    }
}

// The prefix is checked in three passes: every byte printable, every byte in the allowed set, and
// no "..". For example, "a/b_1" passes all three, "a b" fails the second because a space is
// printable but not allowed, and "x/../y" passes both loops and fails only the third.
void CheckNamePrefix(RunSettings& settings, MessageStreams& messages) {
    if (!settings.name_prefix) return;
    const std::string& prefix = *settings.name_prefix;
    for (unsigned char c : prefix) {
        if (!std::isprint(c))
            FailArguments(messages, "option -pp (--prefix_path), non-print char in prefix");
    }
    for (unsigned char c : prefix) {
        if (!std::isalnum(c) && c != '.' && std::strchr(kPrefixPunctuation, c) == nullptr) {
            FailArguments(
                messages,
                "option -pp (--prefix_path), only alphanumeric and \"!@#$%^&()-_=+/[]{}|\" "
                "allowed");
        }
    }
    // Any "..", not only a whole path component, is refused, so "a..b" fails as well.
    if (prefix.find("..") != std::string::npos) {
        FailArguments(messages, "option -pp (--prefix_path), \"..\" not allowed");
    }
}

// Matches the suffix without regard to case: "A.ZIP" passes. A name shorter than four characters,
// such as "zip", fails the size test before any comparison.
bool EndsWithZipIgnoringCase(const std::string& name) {
    return name.size() >= 4 && strncasecmp(name.c_str() + name.size() - 4, ".zip", 4) == 0;
}

// There are no file names when no file argument position was recorded and no names were collected.
bool NoFileNames(RunLists& lists) {
    return lists.first_file_argument == 0 && lists.name_arguments.empty();
}

// The combinations of actions and outputs that cannot work together.
void CheckActions(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                  MessageStreams& messages, const CommandLine& line) {
    const bool archive_named = line.state != NameState::NoArchive;
    const bool repairing = settings.repair_level != RepairLevel::None;
    // With -O, a named archive and no file names, the run becomes a pure copy. copy_only_run and
    // the Copy action set here are read by the later checks: repairing requires copy_only_run, and
    // "nothing to select from" exempts Copy.
    if (settings.output_given && archive_named && NoFileNames(lists)) {
        settings.copy_only_run = true;
        settings.run_action = RunAction::Copy;
    }
    // The message shows the out path, or nothing when it is unset.
    if (settings.output_given && archive.in_archive_path == archive.out_archive_path) {
        FailArguments(messages, "--out path must be different than in path: " +
                                    archive.out_archive_path.value_or(""));
    }
    if (repairing && settings.diff_run) {
        FailArguments(messages, "can't use --diff (-DF) with fix (-F or -FF)");
    }
    // -U without -O passes only when show_files_mode is set.
    if (settings.run_action == RunAction::Copy && !settings.output_given &&
        settings.show_files_mode == ShowFilesMode::None) {
        FailArguments(messages, "-U (--copy) requires -O (--out)");
    }
    if (repairing && !settings.output_given) {
        Warn(messages, "fix options -F and -FF require --out:\n",
             "                     " + CommandNameForHints(messages.message_mode, lists.arguments) +
                 " -F indamagedarchive --out outfixedarchive");
        FailArguments(messages, "fix options require --out");
    }
    if (repairing && !settings.copy_only_run) {
        FailArguments(messages, "no other actions allowed when fixing archive (-F or -FF)");
    }
    if (settings.diff_run && !settings.output_given) {
        FailArguments(messages, "-DF (--diff) requires -O (--out)");
    }
    if (settings.diff_run &&
        (settings.run_action == RunAction::Copy || settings.run_action == RunAction::Delete)) {
        FailArguments(messages, "can't use --diff (-DF) with -d or -U");
    }
    // Selection means recursion by patterns or a non-empty filter list. It fails when there are no
    // file names and either no archive is named or the action is neither update nor freshen. For
    // example, -R with no names and the Add action fails, while -u with a named archive passes.
    const bool selects = settings.recurse_mode == RecurseMode::Patterns || !lists.filters.empty();
    const bool updates =
        settings.run_action == RunAction::Update || settings.run_action == RunAction::Freshen;
    if (settings.run_action != RunAction::Copy && selects && NoFileNames(lists) &&
        (!archive_named || !updates)) {
        FailArguments(messages, "nothing to select from");
    }
}

// Without an archive name the run is a filter: standard input is compressed
// to standard output.
void CompressStdinToStdout(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                           MessageStreams& messages, const CommandLine& line) {
    // Runs only when no archive was named.
    if (line.state != NameState::NoArchive) return;
    SendArchiveToStdout(archive, messages);
    SetArchivePaths(archive);
    settings.comment_stream = nullptr;
    // "-" becomes the only file name, and an entry named "-" reads standard input. Names read from
    // standard input with -@ therefore conflict with it.
    FailOnMemoryExhaustion("adding file", [&] { lists.name_arguments.push_back("-"); });
    if (settings.names_from_stdin) FailArguments(messages, "can't use - and -@ together");
}

// Whether a setting that only matters for adding or recompressing entries was given.
bool AddingSettingsGiven(const RunSettings& settings) {
    // Any one of these five departing from its default counts. DropConflictingSettings uses this
    // for -d and for -U.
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
void DropConflictingSettings(RunSettings& settings, ArchiveFiles& archive,
                             MessageStreams& messages) {
    if (settings.run_action == RunAction::Delete &&
        (AddingSettingsGiven(settings) || settings.password)) {
        Warn(messages, "invalid option(s) used with -d; ignored.", "");
        DropAddingSettings(settings);
        ForgetPassword(settings);
    }
    if (settings.run_action == RunAction::Copy && AddingSettingsGiven(settings)) {
        Warn(messages, "can't set method, move, recurse, or comments with copy mode.", "");
        DropAddingSettings(settings);
    }
    if (settings.store_symlinks && settings.dos_names) {
        Warn(messages, "can't use -y with -k, -y ignored", "");
        settings.store_symlinks = false;
    }
    // The warning names -F or -FF according to the repair level being dropped.
    if (settings.repair_level != RepairLevel::None && settings.adjust_offsets) {
        Warn(messages,
             settings.repair_level == RepairLevel::Fix ? "can't use -F with -A, -F ignored"
                                                       : "can't use -FF with -A, -FF ignored",
             "");
        settings.repair_level = RepairLevel::None;
    }
    if (settings.test_after && archive.to_stdout) {
        settings.test_after = false;
        Warn(messages, "can't use -T on stdout, -T ignored", "");
    }
}

// Whether the run writes its archive in splits: "-s 0" forbids splits, so
// only a real split size counts.
bool Splitting(RunSettings& settings) {
    return settings.split_mode == SplitMode::Split ||
           settings.split_mode == SplitMode::SplitWithPause;
}

// Splits, grown archives, file sync and standard output exclude each other.
void CheckOutputModes(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages) {
    if (Splitting(settings) &&
        (settings.repair_level != RepairLevel::None || settings.adjust_offsets)) {
        FailArguments(messages, "can't create split archive while fixing or adjusting\n");
    }
    if (Splitting(settings) && (settings.grow_in_place || archive.to_stdout)) {
        FailArguments(messages, "can't create split archive with -d or -g or on stdout\n");
    }
    // Any action other than Add, or growing in place with -g, excludes both filesync and standard
    // output.
    if (settings.run_action != RunAction::Add || settings.grow_in_place) {
        if (settings.filesync_run) {
            FailArguments(messages, "can't use -d, -f, -u, -U, or -g with filesync -FS\n");
        }
        if (archive.to_stdout)
            FailArguments(messages, "can't use -d, -f, -u, -U, or -g on stdout\n");
    }
}

}  // namespace

void ShowCommandLine(RunLists& lists, MessageStreams& messages) {
    std::string listing = "command line:\n";
    // Each argument is quoted and followed by two spaces. The arguments a and b give "command
    // line:\n'a'  'b'  \n" before the run ends with ABORT.
    for (const std::string& argument : lists.arguments) listing += "'" + argument + "'  ";
    WriteToMessages(messages, listing + "\n");
    FailRun(messages, ErrorCode::ABORT, "show command line");
}

void CheckSettings(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                   MessageStreams& messages, const CommandLine& line) {
    OpenLog(archive, lists, messages, line);
    // A password that was given but is empty fails; a password that was not given at all passes.
    if (settings.password && settings.password->empty()) {
        FailArguments(messages, "zero length password not allowed");
    }
    CheckNamePrefix(settings, messages);
    // Only an out path that is set is held to the .zip suffix.
    if (Splitting(settings) && archive.out_archive_path &&
        !EndsWithZipIgnoringCase(*archive.out_archive_path)) {
        FailArguments(messages, "archive name must end in .zip for splits");
    }
    // With verbosity and neither a dot size nor a countdown set, progress dots get
    // kDefaultDotSize.
    if (messages.verbosity && messages.dot_size == 0 && messages.dot_countdown == 0) {
        messages.dot_size = kDefaultDotSize;
    }
    if (!lists.filters.empty() && !lists.filter_list_closed) CloseFilterList(lists);
    CheckActions(settings, archive, lists, messages, line);
    CompressStdinToStdout(settings, archive, lists, messages, line);
    // This must come before DropConflictingSettings and CheckOutputModes, which read
    // archive.to_stdout.
    if (archive.archive_path == "-") {
        ShowDebug(messages, "sd: Zipping to stdout\n");
        archive.to_stdout = true;
    }
    // At level 9, or when the list is a lone ":" or ";", the store-only suffix list is dropped and
    // no suffix forces storing.
    if (settings.compress_level == 9 || settings.store_only_suffixes == ":" ||
        settings.store_only_suffixes == ";") {
        settings.store_only_suffixes.reset();
    }
    DropConflictingSettings(settings, archive, messages);
    CheckOutputModes(settings, archive, messages);
    // This comes after DropConflictingSettings, which may already have forgotten the password for
    // -d.
    SettleEncryptionPassword(settings, messages);
    if (messages.show_progress && settings.repair_level == RepairLevel::Fix) {
        Note(messages, "Fix archive (-F) - assume mostly intact archive", "");
    } else if (messages.show_progress && settings.repair_level == RepairLevel::FixFix) {
        Note(messages, "Fix archive (-FF) - salvage what can", "");
    }
    ShowDebug(messages, "sd: Reading archive\n");
}

}  // namespace quillbox::archiver
