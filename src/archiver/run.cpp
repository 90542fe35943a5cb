// One run of the archiver engine: start, command line, the checks of the
// settings, and the common end with the captured result.
#include "archiver/run.h"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <new>

#include "archiver/command/options.h"
#include "archiver/platform/platform.h"
#include "archiver/platform/signals.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

RunState run;

namespace {

// The result of the most recent run.
std::string last_result;

// Where the current run's messages end up.
MessageMode message_mode = MessageMode::Capture;

constexpr std::size_t kMaxNameLine = 9000;
constexpr std::int64_t kDefaultDotSize = 10485760;
constexpr const char* kMaskedPassword = "********";
constexpr const char* kPrefixPunctuation = "!@#$%^&()-_=+/[]{}|";

// How far the non-option arguments have got.
enum class NameState { NoArchive, ArchiveNamed, FileNames, Patterns };

struct CommandLine {
    NameState state = NameState::NoArchive;
    bool double_dash_seen = false;
    bool non_option_seen = false;
};

[[noreturn]] void FailArguments(const std::string& text) {
    FailRun(ErrorCode::PARMS, text);
}

// Sets the character-type locale from the environment and notes whether it
// (or the en_US.UTF-8 fallback) uses UTF-8. The locale outlives the run.
void SetCharacterLocale() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ||
        std::setlocale(LC_CTYPE, "en_US.UTF-8") != nullptr) {
        run.utf8_locale = 1;
    }
}

// Puts every setting back to its start value; only the locale flag survives.
void ResetRunState() {
    const int utf8_locale = run.utf8_locale;
    run = RunState{};
    run.utf8_locale = utf8_locale;
    last_result.clear();
}

// Opens the capture file the run's messages go to. A live run holds its
// messages there only until it is known whether the archive takes standard
// output (SettleLiveMessages). Without a capture file the messages go to
// standard error, which never carries the archive.
void OpenMessageStream(MessageMode mode) {
    message_mode = mode;
    run.capture_stream = FileHandle(std::tmpfile());
    run.message_stream = run.capture_stream ? run.capture_stream.get() : stderr;
}

// Copies what `from` holds to `to`.
void CopyStream(std::FILE* from, std::FILE* to) {
    std::fflush(from);
    std::rewind(from);
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, from)) {
        std::fwrite(buffer, 1, got, to);
    }
    std::fflush(to);
}

// Live runs: sends the messages held so far to `live` and writes the rest of
// the run's messages there as they happen.
void SettleLiveMessages(std::FILE* live) {
    if (message_mode != MessageMode::Live || !run.capture_stream) return;
    CopyStream(run.capture_stream.get(), live);
    run.capture_stream.reset();
    run.message_stream = live;
}

// Overwrites the password's bytes before it is let go.
void ForgetPassword() {
    if (!run.password) return;
    std::fill(run.password->begin(), run.password->end(), '\0');
    run.password.reset();
}

// Keeps the password out of the -sc listing and the log header: the vector
// element that carries the value of -P or --password shows "********".
void MaskPasswordArgument(const OptionCursor& cursor, const std::string& value) {
    if (value.empty()) return;
    if (cursor.position == OptionCursor::skip_value) {
        run.arguments[cursor.index + 1] = kMaskedPassword;
        return;
    }
    std::string& argument = run.arguments[cursor.index];
    argument = argument.substr(0, argument.size() - value.size()) + kMaskedPassword;
}

// Standard input read straight from its descriptor for -@: the wait for the
// next name must give way to an interrupt, which stdio's read would sit through.
class StdinBytes {
   public:
    // Returns the next byte, or EOF at the end of input or on a read error.
    // An interrupt while waiting for input ends the run.
    int Next() {
        while (at_ == size_) {
            if (ended_) return EOF;
            WaitForInput(STDIN_FILENO);
            const ssize_t got = read(STDIN_FILENO, buffer_, sizeof buffer_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ended_ = true;
                return EOF;
            }
            size_ = static_cast<std::size_t>(got);
            at_ = 0;
        }
        return static_cast<unsigned char>(buffer_[at_++]);
    }

   private:
    char buffer_[4096];
    std::size_t size_ = 0;
    std::size_t at_ = 0;
    bool ended_ = false;
};

// Returns the next line of a name list: CR and LF separate lines, empty lines
// are skipped; none at the end of input or at a line over 9000 characters,
// which ends the list.
std::optional<std::string> ReadNameLine(StdinBytes& input) {
    int c = input.Next();
    while (c == '\r' || c == '\n') c = input.Next();
    if (c == EOF) return std::nullopt;
    std::string line;
    while (c != EOF && c != '\r' && c != '\n') {
        if (line.size() == kMaxNameLine) return std::nullopt;
        line += static_cast<char>(c);
        c = input.Next();
    }
    return line;
}

// Records that the filter list is final, at the points where the pattern
// table is due: the -i and -x patterns read so far are all the run has. The
// pattern table itself is built from the list by file selection.
void CloseFilterList() {
    if (!run.filters.empty()) run.filter_list_closed = 1;
}

// Appends a file name to the name-argument list; standard input cannot be
// both the list of names (-@) and a file's data.
void AddCommandName(const std::string& name) {
    if (name == "-" && run.names_from_stdin) {
        FailArguments("can't read input (-) and filenames (-@) both from stdin");
    }
    FailOnMemoryExhaustion("adding file", [&] { run.name_arguments.push_back(name); });
}

void AddRecursePattern(const std::string& pattern) {
    FailOnMemoryExhaustion("adding filter", [&] {
        run.filters.push_back({FilterPattern::Kind::Recurse, pattern});
    });
}

// The archive goes to standard output. Messages never share that stream with
// the archive: live messages go to standard error, captured ones stay captured.
void SendArchiveToStdout() {
    SettleLiveMessages(stderr);
    if (isatty(STDOUT_FILENO)) FailArguments("cannot write zip file to terminal");
    run.archive_path = "-";
}

void SetArchivePaths() {
    if (!run.in_archive_path) run.in_archive_path = run.archive_path;
    if (!run.out_archive_path) run.out_archive_path = run.archive_path;
}

// -@: the file names come from standard input, one per line.
void ReadNamesFromStdin() {
    StdinBytes input;
    while (std::optional<std::string> name = ReadNameLine(input)) {
        AbortIfSignalled();
        if (run.recurse_mode == 2) {
            AddRecursePattern(*name);
        } else {
            AddCommandName(*name);
        }
    }
}

void NameArchive(const std::string& name, CommandLine& line) {
    if (name == "-") {
        SendArchiveToStdout();
    } else {
        FailOnMemoryExhaustion("was processing arguments",
                               [&] { run.archive_path = ArchiveNameWithSuffix(name); });
        SettleLiveMessages(stdout);
        ShowDebug("sd: Zipfile name '%s'\n", run.archive_path->c_str());
    }
    SetArchivePaths();
    if (run.names_from_stdin) {
        ReadNamesFromStdin();
        run.names_from_stdin = 0;
    }
    line.state = run.recurse_mode == 2 ? NameState::Patterns : NameState::ArchiveNamed;
}

void RecordFirstFileArgument(int index) {
    if (run.first_file_argument == 0) run.first_file_argument = index;
}

// Handles one non-option argument at `index` of the vector.
void HandleNonOption(const std::string& argument, int index, CommandLine& line) {
    if (!line.non_option_seen) {
        line.non_option_seen = true;
        if (run.recurse_mode != 2 && !run.filter_list_closed) CloseFilterList();
    }
    if (argument == "--" && !line.double_dash_seen) {
        line.double_dash_seen = true;
        if (line.state == NameState::NoArchive) FailArguments("can't use -- before archive name");
        return;
    }
    switch (line.state) {
        case NameState::Patterns:
            AddRecursePattern(argument);
            RecordFirstFileArgument(index);
            break;
        case NameState::NoArchive:
            NameArchive(argument, line);
            break;
        case NameState::ArchiveNamed:
        case NameState::FileNames:
            AddCommandName(argument);
            RecordFirstFileArgument(index);
            line.state = NameState::FileNames;
            break;
    }
}

// Reads every option and name of the copied vector into the run; returns
// EndRun when a screen ended the run.
OptionOutcome ReadCommandLine(CommandLine& line) {
    OptionCursor cursor;
    std::optional<std::string> value;
    bool negated = false;
    while (std::uint64_t id = NextOption(run.arguments, cursor, value, negated)) {
        if (id == NonOptionId) {
            HandleNonOption(*value, cursor.index, line);
            continue;
        }
        if (id == 'P' && value) MaskPasswordArgument(cursor, *value);
        if (ApplyOption(id, value, negated) == OptionOutcome::EndRun) return OptionOutcome::EndRun;
    }
    return OptionOutcome::Continue;
}

// -sc: lists the copied vector and ends the run.
void ShowCommandLine() {
    std::FILE* stream = run.message_stream;
    std::fputs("command line:\n", stream);
    for (const std::string& argument : run.arguments)
        std::fprintf(stream, "'%s'  ", argument.c_str());
    std::fputs("\n", stream);
    FailRun(ErrorCode::ABORT, "show command line");
}

bool HasWhiteSpace(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// Writes the log file's header: when it was opened and the command line.
void WriteLogHeader(std::FILE* log) {
    const std::time_t now = std::time(nullptr);
    std::fputs("---------\n", log);
    std::fprintf(log, "Zip log opened %s", std::asctime(std::localtime(&now)));
    std::fputs("command line arguments:\n ", log);
    for (std::size_t i = 1; i < run.arguments.size(); ++i) {
        const std::string& argument = run.arguments[i];
        std::fprintf(log, HasWhiteSpace(argument) ? "\"%s\" " : "%s ", argument.c_str());
    }
    std::fputs("\n\n", log);
    std::fflush(log);
}

// Opens the -lf log. The archive's own place on standard output is settled
// only later in the checks, so the log asks the command line whether the
// archive is named "-" or not named at all.
void OpenLog(const CommandLine& line) {
    if (!run.log_path) {
        run.log_all = 0;
        return;
    }
    if (*run.log_path == "-") {
        const bool archive_to_stdout =
            run.to_stdout || line.state == NameState::NoArchive || run.archive_path == "-";
        if (archive_to_stdout) FailArguments("cannot send both zip and log output to stdout");
        if (run.log_append) FailArguments("cannot use -la when logging to stdout");
        if (run.verbosity) FailArguments("cannot use -v when logging to stdout");
        run.show_progress = 0;
        run.log_stream = stdout;
        // A live run's messages would repeat every error line of the log there.
        if (run.message_stream == stdout) run.message_stream = stderr;
        return;
    }
    const std::size_t slash = run.log_path->rfind('/');
    if (run.log_path->find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) {
        *run.log_path += ".log";
    }
    run.log_file = FileHandle(std::fopen(run.log_path->c_str(), run.log_append ? "a" : "w"));
    if (!run.log_file) FailArguments("could not open logfile '" + *run.log_path + "'");
    run.log_stream = run.log_file.get();
    WriteLogHeader(run.log_stream);
}

void CheckNamePrefix() {
    if (!run.name_prefix) return;
    const std::string& prefix = *run.name_prefix;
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
    return run.first_file_argument == 0 && run.name_arguments.empty();
}

// The combinations of actions and outputs that cannot work together.
void CheckActions(const CommandLine& line) {
    const bool archive_named = line.state != NameState::NoArchive;
    if (run.output_given && archive_named && NoFileNames()) {
        run.copy_only_run = 1;
        run.run_action = RunAction::Copy;
    }
    if (run.output_given && run.in_archive_path == run.out_archive_path) {
        FailArguments("--out path must be different than in path: " +
                      run.out_archive_path.value_or(""));
    }
    if (run.repair_level && run.diff_run) {
        FailArguments("can't use --diff (-DF) with fix (-F or -FF)");
    }
    if (run.run_action == RunAction::Copy && !run.output_given && run.show_files_mode == 0) {
        FailArguments("-U (--copy) requires -O (--out)");
    }
    if (run.repair_level && !run.output_given) {
        Warn("fix options -F and -FF require --out:\n",
             "                     zip -F indamagedarchive --out outfixedarchive");
        FailArguments("fix options require --out");
    }
    if (run.repair_level && !run.copy_only_run) {
        FailArguments("no other actions allowed when fixing archive (-F or -FF)");
    }
    if (run.diff_run && !run.output_given) FailArguments("-DF (--diff) requires -O (--out)");
    if (run.diff_run &&
        (run.run_action == RunAction::Copy || run.run_action == RunAction::Delete)) {
        FailArguments("can't use --diff (-DF) with -d or -U");
    }
    const bool selects = run.recurse_mode == 2 || !run.filters.empty();
    const bool updates =
        run.run_action == RunAction::Update || run.run_action == RunAction::Freshen;
    if (run.run_action != RunAction::Copy && selects && NoFileNames() &&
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
    run.comment_stream = nullptr;
    FailOnMemoryExhaustion("adding file", [] { run.name_arguments.push_back("-"); });
    if (run.names_from_stdin) FailArguments("can't use - and -@ together");
}

// Settings that other settings cancel, with a warning.
void DropConflictingSettings() {
    if (run.run_action == RunAction::Delete &&
        (run.method_choice != -1 || run.move_files || run.recurse_mode || run.password ||
         run.entry_comments || run.archive_comment_edit)) {
        Warn("invalid option(s) used with -d; ignored.", "");
        run.method_choice = -1;
        run.move_files = run.recurse_mode = run.entry_comments = run.archive_comment_edit = 0;
        ForgetPassword();
    }
    if (run.run_action == RunAction::Copy &&
        (run.method_choice != -1 || run.move_files || run.recurse_mode || run.entry_comments ||
         run.archive_comment_edit)) {
        Warn("can't set method, move, recurse, or comments with copy mode.", "");
        run.method_choice = -1;
        run.move_files = run.recurse_mode = run.entry_comments = run.archive_comment_edit = 0;
    }
    if (run.store_symlinks && run.dos_names) {
        Warn("can't use -y with -k, -y ignored", "");
        run.store_symlinks = 0;
    }
    if (run.repair_level && run.adjust_offsets) {
        Warn(run.repair_level == 1 ? "can't use -F with -A, -F ignored"
                                   : "can't use -FF with -A, -FF ignored",
             "");
        run.repair_level = 0;
    }
    if (run.test_after && run.to_stdout) {
        run.test_after = 0;
        Warn("can't use -T on stdout, -T ignored", "");
    }
}

// Splits, grown archives, file sync and standard output exclude each other.
// "-s 0" forbids splits, so only a real split size counts as splitting.
void CheckOutputModes() {
    const bool splitting = run.split_mode > 0;
    if (splitting && (run.repair_level || run.adjust_offsets)) {
        FailArguments("can't create split archive while fixing or adjusting\n");
    }
    if (splitting && (run.grow_in_place || run.to_stdout)) {
        FailArguments("can't create split archive with -d or -g or on stdout\n");
    }
    if (run.run_action != RunAction::Add || run.grow_in_place) {
        if (run.filesync_run) FailArguments("can't use -d, -f, -u, -U, or -g with filesync -FS\n");
        if (run.to_stdout) FailArguments("can't use -d, -f, -u, -U, or -g on stdout\n");
    }
}

// Checks the settings after the options, in order; returns only when the
// run may go on to read the archive.
void CheckSettings(const CommandLine& line) {
    OpenLog(line);
    if (run.password && run.password->empty()) {
        FailArguments("zero length password not allowed");
    }
    CheckNamePrefix();
    if (run.split_mode > 0 && run.out_archive_path &&
        !EndsWithZipIgnoringCase(*run.out_archive_path)) {
        FailArguments("archive name must end in .zip for splits");
    }
    if (run.verbosity && run.dot_size == 0 && run.dot_countdown == 0) {
        run.dot_size = kDefaultDotSize;
    }
    if (!run.filters.empty() && !run.filter_list_closed) CloseFilterList();
    CheckActions(line);
    CompressStdinToStdout(line);
    if (run.archive_path == "-") {
        ShowDebug("sd: Zipping to stdout\n");
        run.to_stdout = 1;
    }
    if (run.compress_level == 9 || run.store_only_suffixes == ":" ||
        run.store_only_suffixes == ";") {
        run.store_only_suffixes.reset();
    }
    DropConflictingSettings();
    CheckOutputModes();
    if (run.show_progress && run.repair_level == 1) {
        Note("Fix archive (-F) - assume mostly intact archive", "");
    } else if (run.show_progress && run.repair_level == 2) {
        Note("Fix archive (-FF) - salvage what can", "");
    }
    ShowDebug("sd: Reading archive\n");
}

// The run from the capture stream to the hand-over to the update pass.
int RunFromCommandLine(int argc, const char* const argv[], MessageMode mode) {
    OpenMessageStream(mode);
    tzset();
    run.arguments = CopyArguments(argc, argv);
    CommandLine line;
    if (ReadCommandLine(line) == OptionOutcome::EndRun) return EndRun(0, false);
    AbortIfSignalled();
    ShowDebug("sd: Command line read\n");
    if (run.show_command_line) ShowCommandLine();
    if (run.show_options) {
        PrintOptionTable(stdout);
        return EndRun(0, false);
    }
    CheckSettings(line);
    AbortIfSignalled();
    FailRun(ErrorCode::LOGIC, "update pass not built");
}

// -o: the archive file takes the time of its latest entry that is not a directory.
void StampArchiveWithLatestEntry() {
    if (!run.archive_path || *run.archive_path == "-") return;
    if (run.entry_list.empty()) {
        Warn("zip file is empty, can't make it as old as latest entry", "");
        return;
    }
    DosDateTime latest = 0;
    for (const ArchiveEntry& entry : run.entry_list) {
        const std::string& name = entry.internal_name;
        if (!name.empty() && name.back() == '/') continue;
        UnixTimes times;
        const DosDateTime when = (read_time_fields(entry, &times) & time_field_modification)
                                     ? unix_to_dos_time(times.modification)
                                     : entry.dos_time;
        latest = std::max(latest, when);
    }
    if (latest == 0) {
        Warn("zip file has only directories, can't make it as old as latest entry", "");
        return;
    }
    stamp_file_time(*run.archive_path, latest);
}

// Ends a run that ran out of memory in a step that did not expect it, as
// FailRun would; returns the code. Even the report may find no memory: the
// run's data is released all the same.
int FailOutOfMemory() {
    try {
        FailRun(ErrorCode::MEM, "was running the archiver");
    } catch (const RunFailure& failure) {
        return failure.code;
    } catch (const std::bad_alloc&) {
        ReleaseRunData();
    }
    return static_cast<int>(ErrorCode::MEM);
}

// Reports a failure of the run's last step on the message stream and the log
// without unwinding: the run is already over.
void ReportEndFailure(int code, const std::string& text) {
    const std::string line =
        "\nzip error: " + std::string(error_code_info(code).message) + " (" + text + ")\n";
    for (std::FILE* stream : {run.message_stream, run.log_stream}) {
        if (stream == nullptr) continue;
        std::fputs(line.c_str(), stream);
        std::fflush(stream);
    }
    run.message_line_open = run.log_line_open = 0;
}

}  // namespace

std::string ArchiveNameWithSuffix(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t last_part = slash == std::string::npos ? 0 : slash + 1;
    if (run.adjust_offsets || name.find('.', last_part) != std::string::npos) return name;
    return name + ".zip";
}

int RunArchiver(int argc, const char* const argv[], MessageMode mode) {
    SetCharacterLocale();
    ResetRunState();
    RunSignalScope signals;
    int code = 0;
    try {
        code = RunFromCommandLine(argc, argv, mode);
    } catch (const RunFailure& failure) {
        code = failure.code;
    } catch (const std::bad_alloc&) {
        code = FailOutOfMemory();
    }
    CaptureRunOutput();
    // An archive written to standard output is complete when the run returns,
    // not whenever the C library's buffer happens to be written.
    if (run.to_stdout) std::fflush(stdout);
    return code;
}

int EndRun(int code, bool archive_installed) {
    if (run.stamp_latest) StampArchiveWithLatestEntry();
    if (run.move_files && archive_installed) {
        if (const int failure = delete_moved_inputs()) {
            ReportEndFailure(failure, "was deleting moved files and directories");
            code = failure;
        }
    }
    CaptureRunOutput();
    ReleaseRunData();
    return code;
}

void CaptureRunOutput() {
    if (!run.capture_stream) return;
    if (message_mode == MessageMode::Live) {
        // The run ended before the archive took standard output: it is free.
        SettleLiveMessages(stdout);
        return;
    }
    std::FILE* capture = run.capture_stream.get();
    std::fflush(capture);
    std::rewind(capture);
    try {
        std::string text(max_result_bytes, '\0');
        text.resize(std::fread(text.data(), 1, max_result_bytes, capture));
        text.resize(std::min(text.size(), text.find('\0')));
        last_result = std::move(text);
    } catch (const std::bad_alloc&) {
        last_result.clear();  // no room for the text: the result stays empty
    }
    if (run.message_stream == capture) run.message_stream = stderr;
    run.capture_stream.reset();
}

const std::string& LastRunResult() {
    return last_result;
}

void ReleaseRunData() {
    run.entry_count -= std::min<std::uint64_t>(run.entry_count, run.entry_list.size());
    run.entry_list.clear();
    run.filters.clear();
    run.filter_list_closed = 0;
    run.name_arguments.clear();
    run.archive_comment.reset();
    run.out_archive_path.reset();
    run.in_archive_path.reset();
    run.name_prefix.reset();
    run.temp_dir.reset();
    ForgetPassword();
    run.archive_path.reset();
    run.input_stream.reset();
    if (run.log_stream == stdout) std::fflush(stdout);
    run.log_file.reset();
    run.log_stream = nullptr;
    run.arguments.clear();
}

void ShowDebug(const char* format, ...) {
    if (!run.show_debug || run.message_stream == nullptr) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(run.message_stream, format, arguments);
    va_end(arguments);
    std::fflush(run.message_stream);
}

}  // namespace quillbox::archiver
