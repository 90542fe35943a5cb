// The -T test of a finished archive through an external program: the
// default `unzip -t`, or the command given with -TT.
#pragma once

#include <string>

#include "archiver/run_state.h"

namespace quillbox::archiver {

// Tests `archive_file` with the run's test command; returns only when the
// test passed, otherwise the run fails with TEST. Consumes `test_command`.
void TestArchive(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages,
                 const std::string& archive_file);

// Returns whether `program` may test this run's archive: its version is 6.0 or
// later, or the archive needs no Zip64 support; otherwise warns. Warns when
// "`program` -v" does not tell the version.
bool ProbeTestProgram(ArchiveFiles& archive, MessageStreams& messages, const std::string& program);

}  // namespace quillbox::archiver
