// Fuzz target: the extra-field iterator and the decoders of the blocks this
// system reads. The input's first byte chooses the Zip64 values expected (bits
// 0-3) and the central form of the timestamp (bit 4); the rest is the field.
// Promises: the walk never leaves the field and covers it whole unless it ends
// at a fault; each block found decodes, re-encodes and decodes again to the
// same values.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "zipformat/extra_fields.h"

namespace {

using quillbox::fuzz::Require;
namespace zf = quillbox::zipformat;

// Returns the data of the one block that `encoded` holds.
std::string_view OnlyBlock(const std::string& encoded, std::uint16_t id) {
    // The string_view returned points into `encoded`, so each caller keeps its local `encoded`
    // alive until the second decode has finished with it. The size check proves that the Append
    // call wrote one whole block and nothing more: its header plus its data fill the string
    // exactly.
    const std::optional<zf::ExtraBlock> block = zf::FindExtraBlock(encoded, id);
    Require(block.has_value(), "an encoded block is found again");
    Require(block->data.size() + zf::kExtraBlockHeaderSize == encoded.size(),
            "an encoded block is one whole block");
    return block->data;
}

// The second decode uses the same escapes as the first, because which Zip64 values a block holds
// depends on them. A block that does not decode carries no promise and is skipped.
void RoundTripZip64(std::string_view data, const zf::Zip64Escapes& escapes) {
    const zf::Decoded<zf::Zip64Values> values = zf::DecodeZip64Extra(data, escapes);
    if (!values) return;
    std::string encoded;
    zf::AppendZip64Extra(encoded, *values);
    // All four values must come back the same, including those the escapes leave unread in the
    // first decode.
    const zf::Decoded<zf::Zip64Values> again =
        zf::DecodeZip64Extra(OnlyBlock(encoded, zf::kZip64ExtraId), escapes);
    Require(again && again->uncompressed_size == values->uncompressed_size &&
                again->compressed_size == values->compressed_size &&
                again->local_header_offset == values->local_header_offset &&
                again->disk_number == values->disk_number,
            "Zip64 values survive encoding");
}

// Anything that decoded came out of a block that fit inside a field, so re-encoding it must not be
// refused.
void RoundTripUnicodePath(std::string_view data) {
    const zf::Decoded<zf::UnicodePath> path = zf::DecodeUnicodePathExtra(data);
    if (!path) return;
    std::string encoded;
    Require(zf::AppendUnicodePathExtra(encoded, *path) == zf::Fault::NoFault,
            "a Unicode Path block read from a field fits in one");
    const zf::Decoded<zf::UnicodePath> again =
        zf::DecodeUnicodePathExtra(OnlyBlock(encoded, zf::kUnicodePathExtraId));
    Require(again && again->version == path->version && again->name_crc32 == path->name_crc32 &&
                again->utf8_name == path->utf8_name,
            "a Unicode Path survives encoding");
}

// In the central form the decoder may yield only the modification time. Only flags, modification
// and access are compared after re-encoding.
void RoundTripTimestamp(std::string_view data, bool central) {
    const zf::Decoded<zf::ExtendedTimestamp> times =
        zf::DecodeExtendedTimestampExtra(data, central);
    if (!times) return;
    Require(!central || (!times->access && !times->change), "a central UT block has one time");
    std::string encoded;
    zf::AppendExtendedTimestampExtra(encoded, *times, central);
    const zf::Decoded<zf::ExtendedTimestamp> again = zf::DecodeExtendedTimestampExtra(
        OnlyBlock(encoded, zf::kExtendedTimestampExtraId), central);
    Require(again && again->flags == times->flags && again->modification == times->modification &&
                again->access == times->access,
            "UT times survive encoding");
}

// Encoding may refuse an owner. That is allowed only when a uid or gid needs more than 32 bits,
// for example a uid of 0x100000000; any other refusal breaks the promise.
void RoundTripUnixOwner(std::string_view data) {
    const zf::Decoded<zf::UnixOwner> owner = zf::DecodeUnixOwnerExtra(data);
    if (!owner) return;
    std::string encoded;
    if (zf::AppendUnixOwnerExtra(encoded, *owner) != zf::Fault::NoFault) {
        Require(owner->uid > 0xFFFFFFFF || owner->gid > 0xFFFFFFFF,
                "only ids past 32 bits are refused");
        return;
    }
    const zf::Decoded<zf::UnixOwner> again =
        zf::DecodeUnixOwnerExtra(OnlyBlock(encoded, zf::kUnixOwnerExtraId));
    Require(again && again->version == owner->version && again->uid == owner->uid &&
                again->gid == owner->gid,
            "Unix ids survive encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    // Bits 0 to 3 of the mode byte set the four Zip64 escape flags in order, and bit 4 picks the
    // central timestamp form. For example, 0x13 sets the first two escapes and the central form.
    const zf::Zip64Escapes escapes{(mode & 1) != 0, (mode & 2) != 0, (mode & 4) != 0,
                                   (mode & 8) != 0};
    const bool central = (mode & 16) != 0;
    // With an input of one byte the field is empty: the loop ends at once, and walked (0) equals
    // the field's size (0).
    const std::string_view field(reinterpret_cast<const char*>(data + 1), size - 1);

    zf::ExtraFieldReader reader(field);
    std::size_t walked = 0;
    while (const std::optional<zf::ExtraBlock> block = reader.Next()) {
        // Each block's data must start right after the previous block and its own header. With
        // header size H, a first block of n data bytes sits at field+H, and the next block's data
        // at field+2H+n. This proves that the reader neither skips nor overlaps bytes.
        Require(block->data.data() == field.data() + walked + zf::kExtraBlockHeaderSize,
                "blocks follow each other");
        walked += zf::kExtraBlockHeaderSize + block->data.size();
        Require(walked <= field.size(), "a block lies inside the field");
        // Blocks with other ids are walked and position-checked but not decoded.
        switch (block->id) {
            case zf::kZip64ExtraId:
                RoundTripZip64(block->data, escapes);
                break;
            case zf::kUnicodePathExtraId:
                RoundTripUnicodePath(block->data);
                break;
            case zf::kExtendedTimestampExtraId:
                RoundTripTimestamp(block->data, central);
                break;
            case zf::kUnixOwnerExtraId:
                RoundTripUnixOwner(block->data);
                break;
        }
    }
    // A reader that stopped at a fault may leave part of the field unwalked. Without a fault, the
    // blocks must add up to the whole field.
    Require(reader.fault() != zf::Fault::NoFault || walked == field.size(),
            "a walk without a fault covers the whole field");
    // FindExtraBlock is checked on the raw field on its own, apart from the reader. Whatever it
    // returns must carry the id it was asked for and lie wholly inside the field.
    for (std::uint16_t id : {zf::kZip64ExtraId, zf::kUnicodePathExtraId,
                             zf::kExtendedTimestampExtraId, zf::kUnixOwnerExtraId}) {
        if (const std::optional<zf::ExtraBlock> found = zf::FindExtraBlock(field, id)) {
            Require(found->id == id && found->data.data() >= field.data() &&
                        found->data.data() + found->data.size() <= field.data() + field.size(),
                    "a block found lies inside the field");
        }
    }
    return 0;
}
