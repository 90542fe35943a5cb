/*
 * Reads and writes the extra-field blocks of archive records. ExtraFieldReader walks the id/length
 * framing over a string_view, and FindExtraBlock uses it to pick one block by id. Each Decode
 * function parses the data of one block kind, and each Append function writes a whole block,
 * header included, through AppendBlockHeader. Decoded names are views into the data passed in, so
 * those bytes must outlive the results.
 */
#include "zipformat/extra_fields.h"

#include "common/le_fields.h"

namespace quillbox::zipformat {
namespace {

// Reading through unsigned char keeps bytes of 0x80 and above from sign-extending when they are
// shifted into wider integers.
const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The length is cast to 16 bits; each caller in this file keeps data_size at most 0xFFFF, the
// Unicode Path writer by its own check.
void AppendBlockHeader(std::string& out, std::uint16_t id, std::size_t data_size) {
    le::Append16(out, id);
    le::Append16(out, static_cast<std::uint16_t>(data_size));
}

// Reads a little-endian unsigned value of size bytes (at most 8).
std::uint64_t GetSized(const unsigned char* p, std::size_t size) {
    std::uint64_t value = 0;
    // Bytes are taken from the last, most significant one down, so E8 03 with size 2 gives 0x03E8
    // = 1000; a size of 0 gives 0.
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | p[i];
    return value;
}

}  // namespace

std::optional<ExtraBlock> ExtraFieldReader::Next() {
    // A fault sticks: every later call returns nothing, so after the loop fault() tells a clean
    // end from a broken one.
    if (rest_.empty() || fault_ != Fault::NoFault) return std::nullopt;
    if (rest_.size() < kExtraBlockHeaderSize) {
        fault_ = Fault::BlockOverrun;
        return std::nullopt;
    }
    const unsigned char* p = Bytes(rest_);
    const std::size_t size = le::Get16(p + 2);
    // The header-size check above keeps this subtraction from wrapping. Example: 6 bytes left
    // whose length field says 4 leave only 2 for data, so the walk ends with BlockOverrun.
    if (size > rest_.size() - kExtraBlockHeaderSize) {
        fault_ = Fault::BlockOverrun;
        return std::nullopt;
    }
    ExtraBlock block{le::Get16(p), rest_.substr(kExtraBlockHeaderSize, size)};
    rest_.remove_prefix(kExtraBlockHeaderSize + size);
    return block;
}

std::optional<ExtraBlock> FindExtraBlock(std::string_view field, std::uint16_t id) {
    ExtraFieldReader reader(field);
    // The loop also stops at a fault, so a matching block after a malformed one is not returned.
    while (const std::optional<ExtraBlock> block = reader.Next()) {
        if (block->id == id) return block;
    }
    return std::nullopt;
}

// ---- Zip64 extended information ----

Decoded<Zip64Values> DecodeZip64Extra(std::string_view data, const Zip64Escapes& escapes) {
    // Each flag counts as 0 or 1: both sizes escaped need 16 bytes, all four need 8 * 3 + 4 = 28.
    const std::size_t needed =
        8 * (escapes.uncompressed_size + escapes.compressed_size + escapes.local_header_offset) +
        4 * escapes.disk_number;
    if (data.size() < needed) return Failed<Zip64Values>(Fault::Truncated);
    const unsigned char* p = Bytes(data);
    Zip64Values values;
    // The comma operator makes both the read and the advance conditional; each value's offset
    // depends on which earlier values are present, so these lines must keep this order.
    if (escapes.uncompressed_size) values.uncompressed_size = le::Get64(p), p += 8;
    if (escapes.compressed_size) values.compressed_size = le::Get64(p), p += 8;
    if (escapes.local_header_offset) values.local_header_offset = le::Get64(p), p += 8;
    if (escapes.disk_number) values.disk_number = le::Get32(p);
    return {values};
}

void AppendZip64Extra(std::string& out, const Zip64Values& values) {
    // Counted as in the decoder, so this block decodes with escapes set exactly for the values
    // present.
    const std::size_t size =
        8 * (values.uncompressed_size.has_value() + values.compressed_size.has_value() +
             values.local_header_offset.has_value()) +
        4 * values.disk_number.has_value();
    AppendBlockHeader(out, kZip64ExtraId, size);
    if (values.uncompressed_size) le::Append64(out, *values.uncompressed_size);
    if (values.compressed_size) le::Append64(out, *values.compressed_size);
    if (values.local_header_offset) le::Append64(out, *values.local_header_offset);
    if (values.disk_number) le::Append32(out, *values.disk_number);
}

// ---- Unicode Path ----

Decoded<UnicodePath> DecodeUnicodePathExtra(std::string_view data) {
    if (data.size() < 5) return Failed<UnicodePath>(Fault::Truncated);
    const unsigned char* p = Bytes(data);
    // One version byte and a four-byte CRC come first; everything after them is the name.
    return {UnicodePath{p[0], le::Get32(p + 1), data.substr(5)}};
}

Fault AppendUnicodePathExtra(std::string& out, const UnicodePath& path) {
    // Keeps 5 + name length within the 16-bit block length, so 65530 bytes is the longest name
    // accepted.
    if (path.utf8_name.size() > 0xFFFF - 5) return Fault::FieldTooLong;
    AppendBlockHeader(out, kUnicodePathExtraId, 5 + path.utf8_name.size());
    out.push_back(static_cast<char>(path.version));
    le::Append32(out, path.name_crc32);
    out.append(path.utf8_name);
    return Fault::NoFault;
}

// ---- extended timestamp (UT) ----

Decoded<ExtendedTimestamp> DecodeExtendedTimestampExtra(std::string_view data, bool central) {
    if (data.empty()) return Failed<ExtendedTimestamp>(Fault::Truncated);
    const unsigned char* p = Bytes(data);
    ExtendedTimestamp timestamp;
    timestamp.flags = p[0];
    // at is the next unread byte, just past the flags; take advances it only when it reads a time.
    std::size_t at = 1;
    // Each time the flags announce follows the one before; once one is missing, the
    // data has ended and the later ones are missing too.
    auto take = [&](std::uint8_t flag, std::optional<std::uint32_t>& time) {
        // Example: flags 0x03 with 5 bytes of data yield the modification time, then find at + 4 =
        // 9 > 5 and leave access absent.
        if ((timestamp.flags & flag) == 0 || at + 4 > data.size()) return;
        time = le::Get32(p + at);
        at += 4;
    };
    take(kTimestampModification, timestamp.modification);
    if (central) return {timestamp};
    take(kTimestampAccess, timestamp.access);
    take(kTimestampChange, timestamp.change);
    return {timestamp};
}

void AppendExtendedTimestampExtra(std::string& out, const ExtendedTimestamp& timestamp,
                                  bool central) {
    // The central form never carries the access time, and the change time is written in neither
    // form; the flags byte is copied as given.
    const bool access = !central && timestamp.access.has_value();
    // Example: a local block with modification and access has data length 1 + 4 * 2 = 9.
    AppendBlockHeader(out, kExtendedTimestampExtraId,
                      1 + 4 * (timestamp.modification.has_value() + access));
    out.push_back(static_cast<char>(timestamp.flags));
    if (timestamp.modification) le::Append32(out, *timestamp.modification);
    if (access) le::Append32(out, *timestamp.access);
}

// ---- Unix owner (ux) ----

Decoded<UnixOwner> DecodeUnixOwnerExtra(std::string_view data) {
    const unsigned char* p = Bytes(data);
    UnixOwner owner;
    std::size_t at = 0;
    // A version byte and at least one size byte must be there before the loop.
    if (data.size() < 2) return Failed<UnixOwner>(Fault::Truncated);
    owner.version = p[at++];
    // The same steps read the user id and then the group id, each a size byte followed by that
    // many little-endian bytes.
    for (std::uint64_t* id : {&owner.uid, &owner.gid}) {
        if (at >= data.size()) return Failed<UnixOwner>(Fault::Truncated);
        const std::size_t size = p[at++];
        // More than 8 bytes would not fit the 64-bit id that GetSized builds.
        if (size > 8) return Failed<UnixOwner>(Fault::FieldTooLong);
        if (size > data.size() - at) return Failed<UnixOwner>(Fault::Truncated);
        *id = GetSized(p + at, size);
        at += size;
    }
    return {owner};
}

Fault AppendUnixOwnerExtra(std::string& out, const UnixOwner& owner) {
    if (owner.uid > 0xFFFFFFFF || owner.gid > 0xFFFFFFFF) return Fault::FieldTooLong;
    // Data length 11: the version byte plus, for each id, a size byte of 4 and four value bytes.
    AppendBlockHeader(out, kUnixOwnerExtraId, 11);
    out.push_back(static_cast<char>(owner.version));
    out.push_back(4);
    le::Append32(out, static_cast<std::uint32_t>(owner.uid));
    out.push_back(4);
    le::Append32(out, static_cast<std::uint32_t>(owner.gid));
    return Fault::NoFault;
}

// ---- AES encryption (AE) ----

namespace {
// Two version bytes, two vendor bytes, one strength byte and two method bytes.
constexpr std::size_t kAesExtraSize = 7;
}  // namespace

Decoded<AesInfo> DecodeAesExtra(std::string_view data) {
    // Any size other than 7, longer or shorter, is reported as Truncated.
    if (data.size() != kAesExtraSize) return Failed<AesInfo>(Fault::Truncated);
    if (data.substr(2, 2) != "AE") return Failed<AesInfo>(Fault::MissingSignature);
    const unsigned char* p = Bytes(data);
    AesInfo info;
    info.version = le::Get16(p);
    info.strength = p[4];
    info.method = le::Get16(p + 5);
    return {info};
}

void AppendAesExtra(std::string& out, const AesInfo& info) {
    // Written in the order DecodeAesExtra reads: version at offset 0, vendor at 2, strength at 4,
    // method at 5.
    AppendBlockHeader(out, kAesExtraId, kAesExtraSize);
    le::Append16(out, info.version);
    out += "AE";
    out.push_back(static_cast<char>(info.strength));
    le::Append16(out, info.method);
}

}  // namespace quillbox::zipformat
