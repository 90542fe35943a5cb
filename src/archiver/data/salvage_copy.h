// Copying an entry that the salvage scan (-FF) found by its local header
// signature: nothing but the local header describes it, so the header is
// checked for plausibility, its data copied (up to its data descriptor when
// the header leaves the sizes to one) and the entry made from what was read.
#pragma once

#include <cstddef>

#include "archiver/data/salvage_central.h"
#include "archiver/entry/entry.h"
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Copies the entry whose local header starts just before the input's position
// (its signature was just read) to the output and fills `entry` from it: the
// header's fields, names and extra field, its position in the output, and for
// an entry with a data descriptor the descriptor's CRC and sizes. Sets
// `header_length` to the bytes of the local header written. A dropped entry
// leaves the output where its header began; when its descriptor was not
// found, the input goes back to just after its signature, for the scan to go
// on from there. The data is checked before it is kept (CheckMemberData)
// against the local header or descriptor and the `central` descriptions of
// its name; it is copied with the CRC and sizes it matches, and data that
// matches none is left out, or kept under --keep-damaged, with a warning that
// names the member either way. Returns OK, EOF (the user ended reading at a
// split prompt), FORM (an implausible header, a missing descriptor, a skipped
// split, damaged data), MEM, TEMP or READ (the header or the data was cut
// short). A split that cannot be found during the copy fails the run.
ErrorCode CopyFoundEntry(RunState& run, const CentralDescriptions& central, ArchiveEntry& entry,
                         std::size_t& header_length);

}  // namespace quillbox::archiver
