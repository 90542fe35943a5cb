// The ZIP base records that the archive filesystem reads: end of central
// directory (with its Zip64 companions), central directory header and local file
// header. Each decoder takes the bytes that remain and refuses a record that
// does not fit in them or lacks its signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillbox::zvfs {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64EndLocatorSignature = 0x07064b50;

inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZip64EndLocatorSize = 20;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// Where the central directory lies, as the end records tell it.
struct DirectoryExtent {
    std::uint64_t entryCount = 0;
    std::uint64_t size = 0;
    // Offset, within the archive's tail as passed to LocateDirectory, at which the
    // central directory ends (where the end records begin).
    std::size_t endInTail = 0;
};

// Reads the end record from the last 22 bytes of tail (the last bytes of the
// archive file) and, when a Zip64 locator and record sit right before it, takes
// the count and size from the Zip64 record. Returns nothing when tail does not
// end with an end record (so an archive with a comment is not recognised).
std::optional<DirectoryExtent> LocateDirectory(std::string_view tail);

struct CentralHeader {
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t localHeaderOffset = 0;
    std::string_view name;
    // Bytes of the whole record: 46, the name, the extra field and the comment.
    std::size_t recordSize = 0;
};

// Decodes the central directory header at the start of bytes.
std::optional<CentralHeader> DecodeCentralHeader(std::string_view bytes);

struct LocalHeader {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    // Bytes of the header: 30, the name and the extra field; the data follows.
    std::size_t headerSize = 0;
};

// Decodes the fixed 30 bytes of a local file header.
std::optional<LocalHeader> DecodeLocalHeader(std::string_view bytes);

}  // namespace quillbox::zvfs
