// The command line of a run: every option applied in command-line order, then
// the non-option arguments: the archive's name, the file names and the -R
// patterns, and the names that -@ reads from standard input.
#pragma once

#include "archiver/command/options.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// How far the non-option arguments have got.
enum class NameState { NoArchive, ArchiveNamed, FileNames, Patterns };

struct CommandLine {
    NameState state = NameState::NoArchive;
    bool double_dash_seen = false;
    bool non_option_seen = false;
};

// Reads every option and name of the copied vector into the run; returns
// EndRun when a screen ended the run.
OptionOutcome ReadCommandLine(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                              MessageStreams& messages, CommandLine& line);

// The archive goes to standard output ("-"). Fails when that is a terminal.
void SendArchiveToStdout(ArchiveFiles& archive, MessageStreams& messages);

// The archive read and the archive written default to the archive named.
void SetArchivePaths(ArchiveFiles& archive);

// Records that the filter list is final, at the points where the pattern
// table is due: the -i and -x patterns read so far are all the run has. The
// pattern table itself is built from the list by file selection.
void CloseFilterList(RunLists& lists);

}  // namespace quillbox::archiver
