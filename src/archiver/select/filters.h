// The -i, -x and -R patterns: the pattern table made from the run's filter
// list (with the patterns of @ pattern files in place), and the verdict of
// the table on a name.
#pragma once

#include <string_view>

#include "archiver/run_state.h"

namespace quillbox::archiver {

// Turns the run's filter list into the pattern table, once per run: each
// pattern in stored-name form (directories kept even with -j), each "@file"
// replaced by the lines of that file. Returns the number of patterns. Fails
// the run with PARMS for "@" alone and with OPEN for a file it cannot open.
int build_pattern_table(RunSettings& settings, RunLists& run_lists, MessageStreams& messages);

// Returns whether the run has patterns to filter names by.
bool HavePatterns(RunLists& lists);

// Returns whether `name` is kept by the patterns: it matches some -R
// pattern (compared from the component that leaves as many '/' as the
// pattern has) when there are any, some -i pattern when there are any, and
// no -x pattern. Always true without patterns.
bool passes_filters(RunSettings& settings, RunLists& run_lists, std::string_view name);

}  // namespace quillbox::archiver
