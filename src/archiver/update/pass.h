// The sections of the update pass, in the order a run needs them, and the
// record they hand each other. Only the update pass's own files include this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// The state of the pass between its sections.
struct Pass {
    std::uint64_t taken = 0;  // old entries taken for processing
    bool all_current = true;
    bool unreadable = false;
    bool names_given = false;
    bool grow = false;
    std::string name_prefix;  // -pp, given to new entries only
    // Entries whose stored name cannot be trusted as a path: never read from
    // disk, never deleted, always copied as they are.
    std::unordered_set<const ArchiveEntry*> untrusted;
};

// Scanning (pass_scan.cpp): what each old entry and each found file will
// cost, and which old entries are taken at all.
void ScanEntries(RunSettings& settings, RunLists& lists, RunCounters& counters,
                 MessageStreams& messages, Pass& pass);
void ScanFoundFiles(RunState& run);

// Listing and nothing to do (pass_listing.cpp).
void ListInsteadOfWriting(RunSettings& settings, RunLists& lists, MessageStreams& messages,
                          const Pass& pass);
// Returns the code the run ends with when there is nothing to write, or none
// when there is work. Fails the run where that is an error.
std::optional<ErrorCode> NothingToDo(RunState& run, const Pass& pass);

// The output and its installation (pass_output.cpp).
void PrepareOutput(RunState& run, Pass& pass);
void WriteCentralDirectory(RunState& run);
void CloseOutput(ArchiveFiles& archive, MessageStreams& messages, const Pass& pass);
void InstallArchive(RunState& run, const Pass& pass);

// The entries (pass_entries.cpp): the old ones copied, redone or dropped, then
// the new files added.
void ProcessOldEntries(RunState& run, Pass& pass);
void AddNewFiles(RunState& run, Pass& pass);

// Comments (pass_comments.cpp): asked for with -c and -z.
void AskForComments(RunSettings& settings, RunLists& lists, MessageStreams& messages);

}  // namespace quillbox::archiver
