// The deletion of the input files of -m once they are in the archive, and of
// their directories when that leaves them empty.
#pragma once

#include <string>

#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Remove a file or an empty directory; return the platform's result (0 success).
int remove_file(const std::string& path);
int remove_directory(const std::string& path);

// Deletes the files behind every entry with mark 1 or trash set, then the
// directories among them that are empty, deepest first. Returns OK, or MEM.
ErrorCode delete_moved_inputs(RunSettings& settings, RunLists& lists, MessageStreams& messages);

}  // namespace quillbox::archiver
