// Changes to an entry's extra fields that the record writer and entry
// compression make: placing a block in a field (replacing an older block of
// the same id) and merging an entry's old fields into its new ones. Every walk
// goes through the record codec's checked block reader; a field never grows
// past the 65535 bytes its 16-bit length can describe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// How PlaceExtraBlock treats an older block of the same id.
enum class SameSizeBlock {
    OverwriteInPlace,  // a block of exactly the new size is overwritten where it stands
    MoveToEnd,         // the older block is always removed and the new one appended
};

// Puts `block` (a whole block, header included) into `field`: the first older
// block with the same id is overwritten in place or removed as `same_size`
// says, and otherwise the new block goes at the end. Bytes after a block that
// runs past the end of the field are dropped (with a warning naming `who`).
// Returns false, changing nothing, when the result would exceed 65535 bytes.
[[nodiscard]] bool PlaceExtraBlock(MessageStreams& messages, std::string& field,
                                   std::string_view block, SameSizeBlock same_size,
                                   std::string_view who);

// Returns the first block with `id` in `field` as whole bytes (header
// included), or an empty view.
std::string_view FindWholeExtraBlock(std::string_view field, std::uint16_t id);

// Merges an entry's old extra field into its new one: every old block whose id
// the new field does not have, in their order, then the whole new field. Old
// blocks that would take the result past 65535 bytes are left out; the new
// field is always kept whole. Memory exhaustion fails the run with MEM.
std::string copy_new_extra_fields(std::string_view old_field, std::string_view new_field);

}  // namespace quillbox::archiver
