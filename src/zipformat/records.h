// The ZIP records: local file header, central directory header, end of central
// directory record, Zip64 end record and locator, data descriptor. One struct,
// one decoder and one encoder per record; this file is the one place that knows
// their layouts. Decoders read the bytes in place (names, extra fields and
// comments are views into them) and refuse a record that lacks its signature or
// does not fit in the bytes given. Encoders produce the exact bytes of a record.
// All integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zipformat/fault.h"

namespace quillbox::zipformat {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;      // PK 03 04
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;    // PK 01 02
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;        // PK 05 06
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064b50;   // PK 06 06
inline constexpr std::uint32_t kZip64EndLocatorSignature = 0x07064b50;  // PK 06 07
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;   // PK 07 08

// General purpose flag bits.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
// Deflate's compression level, in the general-purpose flags of a deflated entry.
inline constexpr std::uint16_t kFlagMaximumCompression = 0x0002;
inline constexpr std::uint16_t kFlagFastCompression = 0x0004;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// A 16- or 32-bit field holding this value defers to the Zip64 records.
inline constexpr std::uint16_t kEscape16 = 0xFFFF;
inline constexpr std::uint32_t kEscape32 = 0xFFFFFFFF;

// The longest name, extra field or comment a 16-bit length can describe.
inline constexpr std::size_t kMaxVariableLength = 0xFFFF;

// ---- local file header: 30 bytes, then name and extra field ----
namespace local_header {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kVersionNeeded = 4;
inline constexpr std::size_t kFlags = 6;
inline constexpr std::size_t kMethod = 8;
inline constexpr std::size_t kTime = 10;
inline constexpr std::size_t kDate = 12;
inline constexpr std::size_t kCrc32 = 14;
inline constexpr std::size_t kCompressedSize = 18;
inline constexpr std::size_t kUncompressedSize = 22;
inline constexpr std::size_t kNameLength = 26;
inline constexpr std::size_t kExtraLength = 28;
inline constexpr std::size_t kFixedSize = 30;
}  // namespace local_header

struct LocalHeader {
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::string_view name;
    std::string_view extra;

    std::size_t RecordSize() const { return local_header::kFixedSize + name.size() + extra.size(); }
};

// Decodes the whole local header (fixed part, name and extra field) at the start of bytes.
Decoded<LocalHeader> DecodeLocalHeader(std::string_view bytes);

// Returns the size of the local header whose fixed part starts bytes: 30 plus the
// name and extra-field lengths it declares. Only the 30 bytes need be present.
Decoded<std::size_t> LocalHeaderRecordSize(std::string_view bytes);

// Writes the record's RecordSize() bytes to out; kFieldTooLong when the name or extra
// field exceeds 65535 bytes (then nothing is written). The appending form adds them to out.
Fault EncodeLocalHeader(unsigned char* out, const LocalHeader& header);
Fault AppendLocalHeader(std::string& out, const LocalHeader& header);

// ---- central directory header: 46 bytes, then name, extra field and comment ----
namespace central_header {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kVersionMadeBy = 4;
inline constexpr std::size_t kVersionNeeded = 6;
inline constexpr std::size_t kFlags = 8;
inline constexpr std::size_t kMethod = 10;
inline constexpr std::size_t kTime = 12;
inline constexpr std::size_t kDate = 14;
inline constexpr std::size_t kCrc32 = 16;
inline constexpr std::size_t kCompressedSize = 20;
inline constexpr std::size_t kUncompressedSize = 24;
inline constexpr std::size_t kNameLength = 28;
inline constexpr std::size_t kExtraLength = 30;
inline constexpr std::size_t kCommentLength = 32;
inline constexpr std::size_t kDiskNumber = 34;
inline constexpr std::size_t kInternalAttributes = 36;
inline constexpr std::size_t kExternalAttributes = 38;
inline constexpr std::size_t kLocalHeaderOffset = 42;
inline constexpr std::size_t kFixedSize = 46;
}  // namespace central_header

struct CentralHeader {
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint16_t disk_number = 0;
    std::uint16_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;
    std::uint32_t local_header_offset = 0;
    std::string_view name;
    std::string_view extra;
    std::string_view comment;

    std::size_t RecordSize() const {
        return central_header::kFixedSize + name.size() + extra.size() + comment.size();
    }
};

// Decodes the whole central directory header at the start of bytes.
Decoded<CentralHeader> DecodeCentralHeader(std::string_view bytes);

// Writes or appends the record's bytes, as for the local header.
Fault EncodeCentralHeader(unsigned char* out, const CentralHeader& header);
Fault AppendCentralHeader(std::string& out, const CentralHeader& header);

// ---- end of central directory record: 22 bytes, then the archive comment ----
namespace end_record {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kDiskNumber = 4;
inline constexpr std::size_t kDirectoryDisk = 6;
inline constexpr std::size_t kEntriesOnDisk = 8;
inline constexpr std::size_t kTotalEntries = 10;
inline constexpr std::size_t kDirectorySize = 12;
inline constexpr std::size_t kDirectoryOffset = 16;
inline constexpr std::size_t kCommentLength = 20;
inline constexpr std::size_t kFixedSize = 22;
}  // namespace end_record

struct EndRecord {
    std::uint16_t disk_number = 0;
    std::uint16_t directory_disk = 0;
    std::uint16_t entries_on_disk = 0;
    std::uint16_t total_entries = 0;
    std::uint32_t directory_size = 0;
    std::uint32_t directory_offset = 0;
    std::string_view comment;

    std::size_t RecordSize() const { return end_record::kFixedSize + comment.size(); }
};

// Decodes the end record at the start of bytes, comment included.
Decoded<EndRecord> DecodeEndRecord(std::string_view bytes);

// Writes or appends the record's bytes; kFieldTooLong when the comment exceeds 65535 bytes.
Fault EncodeEndRecord(unsigned char* out, const EndRecord& record);
Fault AppendEndRecord(std::string& out, const EndRecord& record);

// Returns the offset in bytes of the last end record that starts at or before
// `last_start` and fits whole in bytes (its comment length reaching exactly to
// the end), searching backwards; this is how the end of an archive with a
// comment is found. kMissingSignature when none.
Decoded<std::size_t> FindEndRecord(std::string_view bytes,
                                   std::size_t last_start = std::string_view::npos);

// The most bytes an end record and its comment can take: the region of a file's
// end that FindEndRecord needs to see.
inline constexpr std::size_t kEndRecordSearchSize = end_record::kFixedSize + kMaxVariableLength;

// ---- Zip64 end of central directory record: 56 bytes (no extensible data written) ----
namespace zip64_end_record {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kRecordSize = 4;  // size of the rest of the record
inline constexpr std::size_t kVersionMadeBy = 12;
inline constexpr std::size_t kVersionNeeded = 14;
inline constexpr std::size_t kDiskNumber = 16;
inline constexpr std::size_t kDirectoryDisk = 20;
inline constexpr std::size_t kEntriesOnDisk = 24;
inline constexpr std::size_t kTotalEntries = 32;
inline constexpr std::size_t kDirectorySize = 40;
inline constexpr std::size_t kDirectoryOffset = 48;
inline constexpr std::size_t kFixedSize = 56;
// What the size field holds for a record without extensible data.
inline constexpr std::uint64_t kRestSize = kFixedSize - 12;
}  // namespace zip64_end_record

struct Zip64EndRecord {
    std::uint64_t rest_size = zip64_end_record::kRestSize;
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
    std::uint32_t disk_number = 0;
    std::uint32_t directory_disk = 0;
    std::uint64_t entries_on_disk = 0;
    std::uint64_t total_entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
};

// Decodes the fixed 56 bytes of a Zip64 end record; any extensible data is left unread.
Decoded<Zip64EndRecord> DecodeZip64EndRecord(std::string_view bytes);

// Writes or appends the 56 bytes of the record (the size field as given in rest_size).
void EncodeZip64EndRecord(unsigned char* out, const Zip64EndRecord& record);
void AppendZip64EndRecord(std::string& out, const Zip64EndRecord& record);

// ---- Zip64 end of central directory locator: 20 bytes ----
namespace zip64_end_locator {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kRecordDisk = 4;
inline constexpr std::size_t kRecordOffset = 8;
inline constexpr std::size_t kTotalDisks = 16;
inline constexpr std::size_t kFixedSize = 20;
}  // namespace zip64_end_locator

struct Zip64EndLocator {
    std::uint32_t record_disk = 0;
    std::uint64_t record_offset = 0;
    std::uint32_t total_disks = 1;
};

Decoded<Zip64EndLocator> DecodeZip64EndLocator(std::string_view bytes);
void EncodeZip64EndLocator(unsigned char* out, const Zip64EndLocator& locator);
void AppendZip64EndLocator(std::string& out, const Zip64EndLocator& locator);

// ---- data descriptor: 16 bytes, or 24 with 64-bit sizes ----
namespace data_descriptor {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kCrc32 = 4;
inline constexpr std::size_t kCompressedSize = 8;
inline constexpr std::size_t kUncompressedSize32 = 12;  // after a 4-byte compressed size
inline constexpr std::size_t kUncompressedSize64 = 16;  // after an 8-byte compressed size
inline constexpr std::size_t kSize32 = 16;
inline constexpr std::size_t kSize64 = 24;
}  // namespace data_descriptor

struct DataDescriptor {
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    bool zip64 = false;  // 8-byte sizes

    std::size_t RecordSize() const {
        return zip64 ? data_descriptor::kSize64 : data_descriptor::kSize32;
    }
};

// Decodes a data descriptor with its signature, in the form zip64 names.
Decoded<DataDescriptor> DecodeDataDescriptor(std::string_view bytes, bool zip64);

// Decodes a data descriptor with or without its signature, which the format
// leaves optional: bytes that do not begin with it are read as the unsigned
// form, four bytes shorter. `length` gets the length of the form read.
Decoded<DataDescriptor> DecodeDataDescriptorEitherForm(std::string_view bytes, bool zip64,
                                                       std::size_t& length);

// Writes or appends the record; kFieldTooLong when a size needs 64 bits but zip64 is false.
Fault EncodeDataDescriptor(unsigned char* out, const DataDescriptor& descriptor);
Fault AppendDataDescriptor(std::string& out, const DataDescriptor& descriptor);

}  // namespace quillbox::zipformat
