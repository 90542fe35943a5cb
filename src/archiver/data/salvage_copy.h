// Copying an entry that the salvage scan (-FF) found by its local header
// signature: nothing but the local header describes it, so the header is
// checked for plausibility, its data copied (up to its data descriptor when
// the header leaves the sizes to one) and the entry made from what was read.
#pragma once

#include <cstddef>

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
// on from there. Returns OK, EOF (the user ended reading at a split prompt),
// FORM (an implausible header, a missing descriptor, a skipped split), MEM,
// TEMP or READ (the header or the data was cut short). A split that cannot be
// found during the copy fails the run.
ErrorCode zipcopy_found(RunState& run, ArchiveEntry& entry, std::size_t& header_length);

}  // namespace quillbox::archiver
