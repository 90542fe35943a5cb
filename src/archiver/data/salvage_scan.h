// The salvage scan of -FF: instead of trusting a central directory, every
// split of the damaged archive is read from its start looking for record
// signatures. Each entry found by its local header is copied into the new
// archive at once; central headers found later add what only they hold
// (attributes, comments, central extra fields) to the entry of the same name
// and time, whose local header is then rewritten. The update pass writes the
// new central directory and end records from the entries collected.
#pragma once

#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Scans the archive named by in_archive_path into entry_list, copying each
// entry to the output, which must be open. Finds out first how many splits
// there are (from the end record, or by asking). When the user ends reading at
// a split prompt, what was copied is kept. Fails the run, naming archive_path,
// with FORM (the name given is a split of the set, not its last file), ABORT
// (the user quit at a split prompt), READ (the input could not be positioned)
// or WRITE (the output could not be repositioned around a rewritten local
// header).
void scan_for_repair(RunState& run);

}  // namespace quillbox::archiver
