// The found list: files and directories found on disk that are to be added,
// in the order the scan met them, and the progress notices of the scan.
#pragma once

#include <list>
#include <string>

#include "archiver/run_state.h"

namespace quillbox::archiver {

using FoundIterator = std::list<FoundFile>::iterator;

// Offers the path `path` (a directory's ends in '/') to the run: when it
// names an existing entry, that entry is selected (if the patterns keep it)
// and takes the path; otherwise a FoundFile is appended, unless the patterns
// leave it out, its stored name is empty, or it is the archive itself.
// Fails the run with LOGIC for an empty stored name without -j or -r.
// `look` is the scan's look at the path (none for standard input): the file
// or entry keeps it, so that nothing looks at the file again.
void record_found_file(RunState& run, const std::string& path, const FileLook* look);

// Appends `found` to the found list and counts it.
void AppendFoundFile(RunLists& lists, RunCounters& counters, FoundFile found);

// Removes the found file at `at`; returns the one after it.
FoundIterator RemoveFoundFile(RunLists& lists, RunCounters& counters, FoundIterator at);

// The scan's notice: after 5 seconds of scanning "Scanning files " is shown,
// then a dot every 2 seconds. Looks at the clock every 100th call only.
void ShowScanProgress(RunLists& lists, MessageStreams& message_streams);

// Starts one of the update pass's scans (of the entries, of the found files):
// its count starts again and its first dot is preceded by a space.
void StartPassScan(RunLists& lists);

// One item of the update pass's scans. Once the notice is up, every 100th item
// looks at the clock and writes a dot when 2 seconds have passed since the
// last one. `may_announce`: the scan may put the notice up itself when it has
// not been shown and 5 seconds have passed since the scan of names began.
void ShowPassScanProgress(RunLists& lists, MessageStreams& messages, bool may_announce);

}  // namespace quillbox::archiver
