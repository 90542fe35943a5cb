// The checks of the settings once the command line is read: the log, the
// values that must be valid, the actions and outputs that exclude each other,
// and the settings that others cancel.
#pragma once

#include "archiver/command/command_line.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// -sc: lists the copied vector and ends the run (ABORT).
[[noreturn]] void ShowCommandLine(RunLists& lists, MessageStreams& messages);

// Checks the settings after the options, in order; returns only when the
// run may go on to read the archive.
void CheckSettings(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                   MessageStreams& messages, const CommandLine& line);

}  // namespace quillbox::archiver
