// The two lookup tables over the entry list of an archive that was read:
// entries sorted by external name, and by UTF-8 external name.
#pragma once

#include <string_view>

#include "archiver/entry/entry.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Builds entries_by_name and entries_by_utf8_name from entry_list. Names
// compare byte by byte as unsigned values, a prefix first.
void BuildEntryTables(RunLists& lists);

// Returns the entry whose external name is `name`, else (unless -UN no or
// -FF) the one whose UTF-8 external name is; nullptr when none.
ArchiveEntry* find_archive_entry(RunSettings& settings, RunLists& lists, std::string_view name);

}  // namespace quillbox::archiver
