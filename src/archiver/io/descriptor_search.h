// The data-descriptor search of -FF: an entry whose local header leaves its
// sizes to a descriptor after the data is copied up to the descriptor that
// closes it, recognised by a compressed size equal to the bytes before it.
#pragma once

#include <cstdint>

#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// What the descriptor search ended with. The descriptor was found
// (descriptor_found) exactly when the result is OK.
struct DescriptorSearch {
    ErrorCode result = ErrorCode::OK;
    std::uint32_t descriptor_crc = 0;
    std::uint64_t descriptor_compressed_size = 0;
    std::uint64_t descriptor_uncompressed_size = 0;
};

// Copies the bytes from the input's position up to this entry's data
// descriptor to the output as data, without crossing into another split.
// `zip64_descriptor` says whether the descriptor's sizes take 8 bytes each.
// On a find, returns OK with the descriptor's values and leaves the input just
// after it; the descriptor itself is not copied. Returns READ when the input
// ends (or fails) first, TEMP on a short write, MEM when no buffer can be had.
DescriptorSearch CopyToDataDescriptor(RunState& run, bool zip64_descriptor);

}  // namespace quillbox::archiver
