// The data-descriptor search of -FF: an entry whose local header leaves its
// sizes to a descriptor after the data is copied up to the descriptor that
// closes it, recognised by a compressed size equal to the bytes before it.
#pragma once

#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Copies the bytes from the input's position up to this entry's data
// descriptor to the output as data, without crossing into another split.
// `zip64_descriptor` says whether the descriptor's sizes take 8 bytes each.
// On a find, records the descriptor in descriptor_found and the three
// descriptor_ fields, leaves the input just after it and returns OK; the
// descriptor itself is not copied. Returns READ when the input ends (or fails)
// first, TEMP on a short write, MEM when no buffer can be had.
ErrorCode copy_to_data_descriptor(RunState& run, bool zip64_descriptor);

}  // namespace quillbox::archiver
