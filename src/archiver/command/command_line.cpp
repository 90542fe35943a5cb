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

// Keeps the password out of the -sc listing and the log header: the vector
// element that carries the value of -P or --password shows "********".
void MaskPasswordArgument(RunLists& lists, const OptionCursor& cursor, const std::string& value) {
    if (value.empty()) return;
    if (cursor.position == OptionCursor::kSkipValue) {
        lists.arguments[cursor.index + 1] = kMaskedPassword;
        return;
    }
    std::string& argument = lists.arguments[cursor.index];
    argument = argument.substr(0, argument.size() - value.size()) + kMaskedPassword;
}

// Standard input read straight from its descriptor for -@: the wait for the
// next name must give way to an interrupt, which stdio's read would sit through.
class StdinBytes {
   public:
    // Returns the next byte, or EOF at the end of input or on a read error.
    // An interrupt while waiting for input ends the run.
    int Next(MessageStreams& messages) {
        while (at_ == size_) {
            if (ended_) return EOF;
            WaitForInput(messages, STDIN_FILENO);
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
void AddCommandName(RunSettings& settings, RunLists& lists, MessageStreams& messages,
                    const std::string& name) {
    if (name == "-" && settings.names_from_stdin) {
        FailArguments(messages, "can't read input (-) and filenames (-@) both from stdin");
    }
    FailOnMemoryExhaustion("adding file", [&] { lists.name_arguments.push_back(name); });
}

void AddRecursePattern(RunLists& lists, const std::string& pattern) {
    FailOnMemoryExhaustion("adding filter", [&] {
        lists.filters.push_back({FilterPattern::Kind::Recurse, pattern});
    });
}

// -@: the file names come from standard input, one per line.
void ReadNamesFromStdin(RunSettings& settings, RunLists& lists, MessageStreams& messages) {
    StdinBytes input;
    const auto next_byte = [&input, &messages] { return input.Next(messages); };
    while (std::optional<std::string> name = read_name_line(messages, next_byte)) {
        AbortIfSignalled(messages);
        if (settings.recurse_mode == RecurseMode::Patterns) {
            AddRecursePattern(lists, *name);
        } else {
            AddCommandName(settings, lists, messages, *name);
        }
    }
}

void NameArchive(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                 MessageStreams& messages, const std::string& name, CommandLine& line) {
    if (name == "-") {
        SendArchiveToStdout(archive, messages);
    } else {
        FailOnMemoryExhaustion("was processing arguments", [&] {
            archive.archive_path = ArchiveNameWithSuffix(settings, name);
        });
        SettleLiveMessages(messages, stdout);
        ShowDebug(messages, "sd: Zipfile name '%s'\n", archive.archive_path->c_str());
    }
    SetArchivePaths(archive);
    if (settings.names_from_stdin) {
        ReadNamesFromStdin(settings, lists, messages);
        settings.names_from_stdin = false;
    }
    line.state = settings.recurse_mode == RecurseMode::Patterns ? NameState::Patterns
                                                                : NameState::ArchiveNamed;
}

void RecordFirstFileArgument(RunLists& lists, int index) {
    if (lists.first_file_argument == 0) lists.first_file_argument = index;
}

// Handles one non-option argument at `index` of the vector.
void HandleNonOption(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                     MessageStreams& messages, const std::string& argument, int index,
                     CommandLine& line) {
    if (!line.non_option_seen) {
        line.non_option_seen = true;
        if (settings.recurse_mode != RecurseMode::Patterns && !lists.filter_list_closed)
            CloseFilterList(lists);
    }
    if (argument == "--" && !line.double_dash_seen) {
        line.double_dash_seen = true;
        if (line.state == NameState::NoArchive)
            FailArguments(messages, "can't use -- before archive name");
        return;
    }
    switch (line.state) {
        case NameState::Patterns:
            AddRecursePattern(lists, argument);
            RecordFirstFileArgument(lists, index);
            break;
        case NameState::NoArchive:
            NameArchive(settings, archive, lists, messages, argument, line);
            break;
        case NameState::ArchiveNamed:
        case NameState::FileNames:
            AddCommandName(settings, lists, messages, argument);
            RecordFirstFileArgument(lists, index);
            line.state = NameState::FileNames;
            break;
    }
}

}  // namespace

// Records that the filter list is final, at the points where the pattern
// table is due: the -i and -x patterns read so far are all the run has. The
// pattern table itself is built from the list by file selection.
void CloseFilterList(RunLists& lists) {
    if (!lists.filters.empty()) lists.filter_list_closed = true;
}

// Messages never share standard output with the archive: live messages go to
// standard error, captured ones stay captured.
void SendArchiveToStdout(ArchiveFiles& archive, MessageStreams& messages) {
    SettleLiveMessages(messages, stderr);
    if (isatty(STDOUT_FILENO)) FailArguments(messages, "cannot write zip file to terminal");
    archive.archive_path = "-";
}

void SetArchivePaths(ArchiveFiles& archive) {
    if (!archive.in_archive_path) archive.in_archive_path = archive.archive_path;
    if (!archive.out_archive_path) archive.out_archive_path = archive.archive_path;
}

OptionOutcome ReadCommandLine(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                              MessageStreams& messages, CommandLine& line) {
    OptionCursor cursor;
    std::optional<std::string> value;
    bool negated = false;
    while (std::uint64_t id = NextOption(messages, lists.arguments, cursor, value, negated)) {
        if (id == NonOptionId) {
            HandleNonOption(settings, archive, lists, messages, *value, cursor.index, line);
            continue;
        }
        if (id == 'P' && value) MaskPasswordArgument(lists, cursor, *value);
        if (ApplyOption(settings, archive, lists, messages, id, value, negated) ==
            OptionOutcome::EndRun)
            return OptionOutcome::EndRun;
    }
    return OptionOutcome::Continue;
}

}  // namespace quillbox::archiver
