// The command line of a run: options first, then the archive's name, the
// file names and patterns.
#include "archiver/command/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "archiver/entry/name_lines.h"
#include "archiver/platform/signals.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

constexpr const char* kMaskedPassword = "********";

[[noreturn]] void FailArguments(const std::string& text) {
    FailRun(ErrorCode::PARMS, text);
}

// Keeps the password out of the -sc listing and the log header: the vector
// element that carries the value of -P or --password shows "********".
void MaskPasswordArgument(const OptionCursor& cursor, const std::string& value) {
    if (value.empty()) return;
    if (cursor.position == OptionCursor::kSkipValue) {
        run.lists.arguments[cursor.index + 1] = kMaskedPassword;
        return;
    }
    std::string& argument = run.lists.arguments[cursor.index];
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

// Appends a file name to the name-argument list; standard input cannot be
// both the list of names (-@) and a file's data.
void AddCommandName(const std::string& name) {
    if (name == "-" && run.settings.names_from_stdin) {
        FailArguments("can't read input (-) and filenames (-@) both from stdin");
    }
    FailOnMemoryExhaustion("adding file", [&] { run.lists.name_arguments.push_back(name); });
}

void AddRecursePattern(const std::string& pattern) {
    FailOnMemoryExhaustion("adding filter", [&] {
        run.lists.filters.push_back({FilterPattern::Kind::Recurse, pattern});
    });
}

// -@: the file names come from standard input, one per line.
void ReadNamesFromStdin() {
    StdinBytes input;
    const auto next_byte = [&input] { return input.Next(); };
    while (std::optional<std::string> name = read_name_line(next_byte)) {
        AbortIfSignalled();
        if (run.settings.recurse_mode == RecurseMode::Patterns) {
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
                               [&] { run.archive.archive_path = ArchiveNameWithSuffix(name); });
        SettleLiveMessages(stdout);
        ShowDebug("sd: Zipfile name '%s'\n", run.archive.archive_path->c_str());
    }
    SetArchivePaths();
    if (run.settings.names_from_stdin) {
        ReadNamesFromStdin();
        run.settings.names_from_stdin = false;
    }
    line.state = run.settings.recurse_mode == RecurseMode::Patterns ? NameState::Patterns
                                                                    : NameState::ArchiveNamed;
}

void RecordFirstFileArgument(int index) {
    if (run.lists.first_file_argument == 0) run.lists.first_file_argument = index;
}

// Handles one non-option argument at `index` of the vector.
void HandleNonOption(const std::string& argument, int index, CommandLine& line) {
    if (!line.non_option_seen) {
        line.non_option_seen = true;
        if (run.settings.recurse_mode != RecurseMode::Patterns && !run.lists.filter_list_closed)
            CloseFilterList();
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

}  // namespace

// Records that the filter list is final, at the points where the pattern
// table is due: the -i and -x patterns read so far are all the run has. The
// pattern table itself is built from the list by file selection.
void CloseFilterList() {
    if (!run.lists.filters.empty()) run.lists.filter_list_closed = true;
}

// Messages never share standard output with the archive: live messages go to
// standard error, captured ones stay captured.
void SendArchiveToStdout() {
    SettleLiveMessages(stderr);
    if (isatty(STDOUT_FILENO)) FailArguments("cannot write zip file to terminal");
    run.archive.archive_path = "-";
}

void SetArchivePaths() {
    if (!run.archive.in_archive_path) run.archive.in_archive_path = run.archive.archive_path;
    if (!run.archive.out_archive_path) run.archive.out_archive_path = run.archive.archive_path;
}

OptionOutcome ReadCommandLine(CommandLine& line) {
    OptionCursor cursor;
    std::optional<std::string> value;
    bool negated = false;
    while (std::uint64_t id = NextOption(run.lists.arguments, cursor, value, negated)) {
        if (id == NonOptionId) {
            HandleNonOption(*value, cursor.index, line);
            continue;
        }
        if (id == 'P' && value) MaskPasswordArgument(cursor, *value);
        if (ApplyOption(id, value, negated) == OptionOutcome::EndRun) return OptionOutcome::EndRun;
    }
    return OptionOutcome::Continue;
}

}  // namespace quillbox::archiver
