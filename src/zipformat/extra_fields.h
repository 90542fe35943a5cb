// Extra fields: the block framing (id u16, data length u16, data) and the blocks
// this system reads or writes — Zip64 extended information (0x0001), Unicode
// Path (0x7075 "up"), extended timestamp (0x5455 "UT"), Unix owner (0x7875
// "ux") and AES encryption (0x9901 "AE"). This file is the one place that knows their layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zipformat/fault.h"

namespace quillbox::zipformat {

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
inline constexpr std::uint16_t kExtendedTimestampExtraId = 0x5455;
inline constexpr std::uint16_t kUnixOwnerExtraId = 0x7875;
inline constexpr std::uint16_t kAesExtraId = 0x9901;
// The method of a member whose data is AES-encrypted; its 0x9901 block names the real one.
inline constexpr std::uint16_t kMethodAes = 99;
// The version needed to extract such a member.
inline constexpr std::uint16_t kAesVersionNeeded = 51;

inline constexpr std::size_t kExtraBlockHeaderSize = 4;

struct ExtraBlock {
    std::uint16_t id = 0;
    std::string_view data;
};

// Walks the blocks of an extra field in order. A block whose data would run past
// the end of the field, or bytes too few for a block header at the end, end the
// walk with fault() kBlockOverrun; nothing past the field is ever read.
class ExtraFieldReader {
   public:
    explicit ExtraFieldReader(std::string_view field) : rest_(field) {}

    // Returns the next block, or nothing at the end of the field or at a fault.
    std::optional<ExtraBlock> Next();

    Fault fault() const { return fault_; }

   private:
    std::string_view rest_;
    Fault fault_ = Fault::NoFault;
};

// Returns the first block with id among the whole blocks of field, or nothing.
std::optional<ExtraBlock> FindExtraBlock(std::string_view field, std::uint16_t id);

// ---- Zip64 extended information ----

// Which values a Zip64 block holds: those whose 32-bit (or, for the disk, 16-bit)
// header fields hold the escape value, in this order.
struct Zip64Escapes {
    bool uncompressed_size = false;
    bool compressed_size = false;
    bool local_header_offset = false;
    bool disk_number = false;
};

// The values of a Zip64 block; those it does not hold are absent.
struct Zip64Values {
    std::optional<std::uint64_t> uncompressed_size;
    std::optional<std::uint64_t> compressed_size;
    std::optional<std::uint64_t> local_header_offset;
    std::optional<std::uint32_t> disk_number;
};

// Reads the values escapes names from a Zip64 block's data; kTruncated when the
// data is too short for them. Extra bytes after them are ignored.
Decoded<Zip64Values> DecodeZip64Extra(std::string_view data, const Zip64Escapes& escapes);

// Appends a Zip64 block holding the values present, in the field order.
void AppendZip64Extra(std::string& out, const Zip64Values& values);

// ---- Unicode Path ----

inline constexpr std::uint8_t kUnicodePathVersion = 1;

struct UnicodePath {
    std::uint8_t version = kUnicodePathVersion;
    std::uint32_t name_crc32 = 0;  // CRC-32 of the name stored in the header
    std::string_view utf8_name;
};

// Decodes a Unicode Path block's data; kTruncated when shorter than 5 bytes.
Decoded<UnicodePath> DecodeUnicodePathExtra(std::string_view data);

// Appends a whole Unicode Path block; kFieldTooLong when the name is too long.
Fault AppendUnicodePathExtra(std::string& out, const UnicodePath& path);

// ---- extended timestamp (UT) ----

inline constexpr std::uint8_t kTimestampModification = 0x01;
inline constexpr std::uint8_t kTimestampAccess = 0x02;
inline constexpr std::uint8_t kTimestampChange = 0x04;

struct ExtendedTimestamp {
    std::uint8_t flags = 0;  // which times the flags byte announces
    std::optional<std::uint32_t> modification;
    std::optional<std::uint32_t> access;
    std::optional<std::uint32_t> change;
};

// Decodes a UT block's data. A local block carries each time its flags announce,
// as far as the data holds it; a central block carries the modification time only.
// kTruncated when the data is empty.
Decoded<ExtendedTimestamp> DecodeExtendedTimestampExtra(std::string_view data, bool central);

// Appends a UT block: the flags byte, then the modification time and, in the local
// form, the access time, each when present.
void AppendExtendedTimestampExtra(std::string& out, const ExtendedTimestamp& timestamp,
                                  bool central);

// ---- Unix owner (ux) ----

struct UnixOwner {
    std::uint8_t version = 1;
    std::uint64_t uid = 0;
    std::uint64_t gid = 0;
};

// Decodes a ux block's data: version, then the size (1 to 8) and value of the user
// id and of the group id. kTruncated or kFieldTooLong when they do not fit.
Decoded<UnixOwner> DecodeUnixOwnerExtra(std::string_view data);

// Appends a ux block with 4-byte ids; kFieldTooLong when an id needs more.
Fault AppendUnixOwnerExtra(std::string& out, const UnixOwner& owner);

// ---- AES encryption (AE) ----

// The 0x9901 block of a member encrypted with AES: the form (1 keeps the
// CRC, 2 stores none), the key strength code (1, 2, 3 for 128, 192, 256
// bits) and the method of the data before it was encrypted.
struct AesInfo {
    std::uint16_t version = 2;
    std::uint8_t strength = 3;
    std::uint16_t method = 0;
};

// Decodes a 0x9901 block; a block that is not 7 bytes, or whose vendor is
// not "AE", fails with kTruncated or kMissingSignature.
Decoded<AesInfo> DecodeAesExtra(std::string_view data);

// Appends a 0x9901 block holding info.
void AppendAesExtra(std::string& out, const AesInfo& info);

}  // namespace quillbox::zipformat
