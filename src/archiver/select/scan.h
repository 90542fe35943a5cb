// Name expansion: what a command-line name stands for on disk (a file, a
// directory with -r or -R walked, standard input) or, when nothing on disk
// has that name, in the existing archive.
#pragma once

#include <string>

#include "archiver/run_state.h"

namespace quillbox::archiver {

// Offers `path` and, with -r or -R, everything below it to the found list
// (record_found_file). A path that does not exist selects the existing
// entries whose stored names it matches as a pattern. Named pipes (without
// -FI), devices and sockets are skipped with a warning; a directory reached
// again inside its own walk (a symbolic link to an ancestor) is skipped with
// a warning. Returns whether the path matched anything, on disk or in the
// archive (a skipped special file counts as matched).
bool scan_path(RunState& run, const std::string& path);

}  // namespace quillbox::archiver
