// Selection over the run as a whole: the command names turned into found
// files and selected entries, entries selected by pattern (-U, names that
// exist only in the archive), the duplicate check, and the -t/-tt window.
#pragma once

#include <string>
#include <string_view>

#include "archiver/entry/entry.h"
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// The selection steps of the update pass, after the archive is read and
// before its entries are scanned, in this order: with -O and no names every
// entry the patterns keep is selected; each command name is expanded
// (scan_path) or, for -U, selects entries (select_archive_names), with the
// warnings "name not matched: " / "not in archive: " (a failure with -MM);
// with -R the current directory is expanded; -u and -f without names select
// every entry the patterns keep; then the duplicate check. The command names
// are used up. Fails the run as those steps do.
void RunSelection(RunState& run);

// Selects the entries whose stored name matches `pattern` (an internal
// name), each as the patterns judge it. Returns whether any entry matched.
bool MarkMatchingEntries(RunSettings& settings, RunLists& lists, MessageStreams& messages,
                         std::string_view pattern);

// -U: selects the entries whose stored name, or whose Unicode name, matches
// `name`. Returns whether any entry matched ("-" matches none, with a warning).
bool select_archive_names(RunSettings& settings, RunLists& lists, MessageStreams& messages,
                          const std::string& name);

// Sets every entry's mark to the patterns' verdict on its name (selected
// when there are no patterns).
void MarkEntriesByFilters(RunSettings& settings, RunLists& lists);

// Drops found files named twice by the same path; two found files that would
// be stored under one name are refused with a warning naming both. Returns OK
// or PARMS.
ErrorCode reject_repeated_names(RunSettings& settings, RunLists& lists, RunCounters& counters,
                                MessageStreams& messages);

// Whether MS-DOS time `time` lies in the -t/-tt window: not before -t and,
// when -tt is given, before it.
bool InsideDateWindow(RunSettings& run_settings, zipformat::DosDateTime time);

// The time the window judges an entry by: its extended modification time
// when it carries one, else its MS-DOS time.
zipformat::DosDateTime EntryTime(const ArchiveEntry& entry);

// Whether the update pass keeps found file `found` to be added: it can be
// examined, its time lies in the window, and it is not the archive being
// written. Sets its size (0 when it is not a regular file).
bool KeepFoundFile(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages,
                   FoundFile& found);

}  // namespace quillbox::archiver
