// The update pass: the second half of a run, after the command line was read
// and checked. It reads the old archive, selects files and entries, decides
// what becomes of each, writes the new archive to a temporary file (in place
// with -g, or to standard output), writes the central directory and end
// records, tests and installs the result.
#pragma once

#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// How the pass ended, for the run's common end.
struct PassOutcome {
    ErrorCode code = ErrorCode::OK;  // OK, NONE (nothing to do), or OPEN (some files unreadable)
    bool archive_installed = false;  // a new archive was written and put in place (-m may delete)
};

// Runs the pass. Fatal conditions fail the run (FailRun); every other ending
// is returned.
PassOutcome RunUpdatePass(RunState& run);

}  // namespace quillbox::archiver
