/*
 * Decodes and encodes the fixed-layout records of a zip archive: local and central headers, the
 * end record and its Zip64 record and locator, and data descriptors. Decoders check signature and
 * fixed size through CheckFixedPart, except for a descriptor read without its signature, read
 * fields at the offsets named in each record's namespace, and return names, extras and comments as
 * views into the input. Each Append grows the string by the record's size, runs the matching
 * Encode into the new space and shrinks the string back on a fault. FindEndRecord locates the end
 * record by scanning backwards.
 */
#include "zipformat/records.h"

#include <algorithm>
#include <cstring>

#include "common/le_fields.h"

namespace quillbox::zipformat {
namespace {

// Views the text's bytes as unsigned char, the type the le:: readers here are given.
const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Checks that bytes hold size bytes beginning with signature.
Fault CheckFixedPart(std::string_view bytes, std::size_t size, std::uint32_t signature) {
    // Four bytes are needed before the signature can be compared; wrong first four bytes give
    // MissingSignature even when the buffer is also shorter than size.
    if (bytes.size() < 4) return Fault::Truncated;
    if (!le::HasSignature(Bytes(bytes), signature)) return Fault::MissingSignature;
    return bytes.size() < size ? Fault::Truncated : Fault::NoFault;
}

bool FitsLength(std::string_view part) {
    return part.size() <= kMaxVariableLength;
}

// Copies part to out and returns the position after it.
unsigned char* PutBytes(unsigned char* out, std::string_view part) {
    // memcpy with a null pointer is undefined even for zero bytes, and an empty string_view may
    // hold one, hence the guard.
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    return out + part.size();
}

// Appends a record of size bytes made by encode (which writes to a buffer); on a
// fault nothing is appended.
template <typename Encode>
Fault AppendEncoded(std::string& out, std::size_t size, Encode encode) {
    // The old size is kept so a failed encode can be undone; resize fills the new bytes with zeros
    // before encode writes them.
    const std::size_t start = out.size();
    out.resize(start + size);
    // The pointer is taken after resize, since growing the string may move its buffer; encode must
    // stay within the size bytes reserved.
    const Fault fault = encode(reinterpret_cast<unsigned char*>(out.data() + start));
    if (fault != Fault::NoFault) out.resize(start);
    return fault;
}

}  // namespace

// ---- local file header ----

Decoded<std::size_t> LocalHeaderRecordSize(std::string_view bytes) {
    using namespace local_header;
    // Only the fixed part has to be present, so a reader can learn how many more bytes to fetch.
    // Example: a 12-byte name and no extra give kFixedSize + 12.
    const Fault fault = CheckFixedPart(bytes, kFixedSize, kLocalHeaderSignature);
    if (fault != Fault::NoFault) return Failed<std::size_t>(fault);
    const unsigned char* p = Bytes(bytes);
    return {kFixedSize + le::Get16(p + kNameLength) + le::Get16(p + kExtraLength)};
}

Decoded<LocalHeader> DecodeLocalHeader(std::string_view bytes) {
    using namespace local_header;
    const Decoded<std::size_t> size = LocalHeaderRecordSize(bytes);
    if (!size) return Failed<LocalHeader>(size.fault);
    // Here the whole record, name and extra included, must lie within bytes.
    if (*size > bytes.size()) return Failed<LocalHeader>(Fault::Truncated);
    const unsigned char* p = Bytes(bytes);
    LocalHeader header;
    header.version_needed = le::Get16(p + kVersionNeeded);
    header.flags = le::Get16(p + kFlags);
    header.method = le::Get16(p + kMethod);
    header.dos_time = le::Get16(p + kTime);
    header.dos_date = le::Get16(p + kDate);
    header.crc32 = le::Get32(p + kCrc32);
    header.compressed_size = le::Get32(p + kCompressedSize);
    header.uncompressed_size = le::Get32(p + kUncompressedSize);
    const std::size_t name_length = le::Get16(p + kNameLength);
    // Name and extra are views into bytes, valid only while the caller's buffer lives.
    header.name = bytes.substr(kFixedSize, name_length);
    header.extra = bytes.substr(kFixedSize + name_length, le::Get16(p + kExtraLength));
    return {header};
}

Fault EncodeLocalHeader(unsigned char* out, const LocalHeader& header) {
    using namespace local_header;
    // The lengths are checked before any field is written, so on FieldTooLong the buffer is left
    // unwritten.
    if (!FitsLength(header.name) || !FitsLength(header.extra)) return Fault::FieldTooLong;
    le::Put32(out + kSignature, kLocalHeaderSignature);
    le::Put16(out + kVersionNeeded, header.version_needed);
    le::Put16(out + kFlags, header.flags);
    le::Put16(out + kMethod, header.method);
    le::Put16(out + kTime, header.dos_time);
    le::Put16(out + kDate, header.dos_date);
    le::Put32(out + kCrc32, header.crc32);
    le::Put32(out + kCompressedSize, header.compressed_size);
    le::Put32(out + kUncompressedSize, header.uncompressed_size);
    le::Put16(out + kNameLength, static_cast<std::uint16_t>(header.name.size()));
    le::Put16(out + kExtraLength, static_cast<std::uint16_t>(header.extra.size()));
    // The extra follows the name directly; each PutBytes returns the position after what it wrote.
    PutBytes(PutBytes(out + kFixedSize, header.name), header.extra);
    return Fault::NoFault;
}

Fault AppendLocalHeader(std::string& out, const LocalHeader& header) {
    // header.RecordSize() sets the space reserved; on FieldTooLong AppendEncoded removes it again,
    // leaving out as it was.
    return AppendEncoded(out, header.RecordSize(),
                         [&](unsigned char* at) { return EncodeLocalHeader(at, header); });
}

// ---- central directory header ----

Decoded<CentralHeader> DecodeCentralHeader(std::string_view bytes) {
    using namespace central_header;
    const Fault fault = CheckFixedPart(bytes, kFixedSize, kCentralHeaderSignature);
    if (fault != Fault::NoFault) return Failed<CentralHeader>(fault);
    const unsigned char* p = Bytes(bytes);
    const std::size_t name_length = le::Get16(p + kNameLength);
    const std::size_t extra_length = le::Get16(p + kExtraLength);
    const std::size_t comment_length = le::Get16(p + kCommentLength);
    // Each length is at most 65535, so the sum cannot overflow; all three variable parts must be
    // inside bytes.
    if (kFixedSize + name_length + extra_length + comment_length > bytes.size()) {
        return Failed<CentralHeader>(Fault::Truncated);
    }
    CentralHeader header;
    header.version_made_by = le::Get16(p + kVersionMadeBy);
    header.version_needed = le::Get16(p + kVersionNeeded);
    header.flags = le::Get16(p + kFlags);
    header.method = le::Get16(p + kMethod);
    header.dos_time = le::Get16(p + kTime);
    header.dos_date = le::Get16(p + kDate);
    header.crc32 = le::Get32(p + kCrc32);
    header.compressed_size = le::Get32(p + kCompressedSize);
    header.uncompressed_size = le::Get32(p + kUncompressedSize);
    header.disk_number = le::Get16(p + kDiskNumber);
    header.internal_attributes = le::Get16(p + kInternalAttributes);
    header.external_attributes = le::Get32(p + kExternalAttributes);
    header.local_header_offset = le::Get32(p + kLocalHeaderOffset);
    header.name = bytes.substr(kFixedSize, name_length);
    header.extra = bytes.substr(kFixedSize + name_length, extra_length);
    // The comment follows the extra, which follows the name.
    header.comment = bytes.substr(kFixedSize + name_length + extra_length, comment_length);
    return {header};
}

Fault EncodeCentralHeader(unsigned char* out, const CentralHeader& header) {
    using namespace central_header;
    // Checked before any write, as in EncodeLocalHeader, so a fault leaves the buffer unwritten.
    if (!FitsLength(header.name) || !FitsLength(header.extra) || !FitsLength(header.comment)) {
        return Fault::FieldTooLong;
    }
    le::Put32(out + kSignature, kCentralHeaderSignature);
    le::Put16(out + kVersionMadeBy, header.version_made_by);
    le::Put16(out + kVersionNeeded, header.version_needed);
    le::Put16(out + kFlags, header.flags);
    le::Put16(out + kMethod, header.method);
    le::Put16(out + kTime, header.dos_time);
    le::Put16(out + kDate, header.dos_date);
    le::Put32(out + kCrc32, header.crc32);
    le::Put32(out + kCompressedSize, header.compressed_size);
    le::Put32(out + kUncompressedSize, header.uncompressed_size);
    le::Put16(out + kNameLength, static_cast<std::uint16_t>(header.name.size()));
    le::Put16(out + kExtraLength, static_cast<std::uint16_t>(header.extra.size()));
    le::Put16(out + kCommentLength, static_cast<std::uint16_t>(header.comment.size()));
    le::Put16(out + kDiskNumber, header.disk_number);
    le::Put16(out + kInternalAttributes, header.internal_attributes);
    le::Put32(out + kExternalAttributes, header.external_attributes);
    le::Put32(out + kLocalHeaderOffset, header.local_header_offset);
    PutBytes(PutBytes(PutBytes(out + kFixedSize, header.name), header.extra), header.comment);
    return Fault::NoFault;
}

Fault AppendCentralHeader(std::string& out, const CentralHeader& header) {
    return AppendEncoded(out, header.RecordSize(),
                         [&](unsigned char* at) { return EncodeCentralHeader(at, header); });
}

// ---- end of central directory record ----

Decoded<EndRecord> DecodeEndRecord(std::string_view bytes) {
    using namespace end_record;
    const Fault fault = CheckFixedPart(bytes, kFixedSize, kEndRecordSignature);
    if (fault != Fault::NoFault) return Failed<EndRecord>(fault);
    const unsigned char* p = Bytes(bytes);
    const std::size_t comment_length = le::Get16(p + kCommentLength);
    // The comment must fit entirely; it starts right after the fixed part.
    if (kFixedSize + comment_length > bytes.size()) return Failed<EndRecord>(Fault::Truncated);
    EndRecord record;
    record.disk_number = le::Get16(p + kDiskNumber);
    record.directory_disk = le::Get16(p + kDirectoryDisk);
    record.entries_on_disk = le::Get16(p + kEntriesOnDisk);
    record.total_entries = le::Get16(p + kTotalEntries);
    record.directory_size = le::Get32(p + kDirectorySize);
    record.directory_offset = le::Get32(p + kDirectoryOffset);
    record.comment = bytes.substr(kFixedSize, comment_length);
    return {record};
}

Fault EncodeEndRecord(unsigned char* out, const EndRecord& record) {
    using namespace end_record;
    // Checked before writing; on a fault AppendEndRecord takes the reserved space back.
    if (!FitsLength(record.comment)) return Fault::FieldTooLong;
    le::Put32(out + kSignature, kEndRecordSignature);
    le::Put16(out + kDiskNumber, record.disk_number);
    le::Put16(out + kDirectoryDisk, record.directory_disk);
    le::Put16(out + kEntriesOnDisk, record.entries_on_disk);
    le::Put16(out + kTotalEntries, record.total_entries);
    le::Put32(out + kDirectorySize, record.directory_size);
    le::Put32(out + kDirectoryOffset, record.directory_offset);
    le::Put16(out + kCommentLength, static_cast<std::uint16_t>(record.comment.size()));
    PutBytes(out + kFixedSize, record.comment);
    return Fault::NoFault;
}

Fault AppendEndRecord(std::string& out, const EndRecord& record) {
    return AppendEncoded(out, record.RecordSize(),
                         [&](unsigned char* at) { return EncodeEndRecord(at, record); });
}

Decoded<std::size_t> FindEndRecord(std::string_view bytes, std::size_t last_start) {
    using namespace end_record;
    // Bytes too few for even a fixed part report MissingSignature rather than Truncated.
    if (bytes.size() < kFixedSize) return Failed<std::size_t>(Fault::MissingSignature);
    const unsigned char* p = Bytes(bytes);
    // Starts at the last position where a whole fixed part fits, or at last_start if that is
    // earlier, and counts down to 0, so the candidate nearest the end is tried first. The min
    // comes before the + 1, so a last_start of SIZE_MAX cannot wrap. Example: 100 bytes and
    // last_start 40 try 40, 39, ..., 0.
    for (std::size_t at = std::min(bytes.size() - kFixedSize, last_start) + 1; at-- > 0;) {
        // The one-byte test discards most positions before HasSignature compares the whole
        // signature.
        if (p[at] != 0x50 || !le::HasSignature(p + at, kEndRecordSignature)) continue;
        // A signature inside a comment or inside member data is no end record: the
        // real one's comment reaches exactly to the end of the file.
        if (at + kFixedSize + le::Get16(p + at + kCommentLength) == bytes.size()) return {at};
    }
    // No candidate had a comment ending exactly at the end of bytes.
    return Failed<std::size_t>(Fault::MissingSignature);
}

// ---- Zip64 end of central directory record ----

Decoded<Zip64EndRecord> DecodeZip64EndRecord(std::string_view bytes) {
    using namespace zip64_end_record;
    // Only the fixed part must be present; rest_size is read as stored and not compared with the
    // bytes given.
    const Fault fault = CheckFixedPart(bytes, kFixedSize, kZip64EndRecordSignature);
    if (fault != Fault::NoFault) return Failed<Zip64EndRecord>(fault);
    const unsigned char* p = Bytes(bytes);
    Zip64EndRecord record;
    record.rest_size = le::Get64(p + kRecordSize);
    record.version_made_by = le::Get16(p + kVersionMadeBy);
    record.version_needed = le::Get16(p + kVersionNeeded);
    record.disk_number = le::Get32(p + kDiskNumber);
    record.directory_disk = le::Get32(p + kDirectoryDisk);
    record.entries_on_disk = le::Get64(p + kEntriesOnDisk);
    record.total_entries = le::Get64(p + kTotalEntries);
    record.directory_size = le::Get64(p + kDirectorySize);
    record.directory_offset = le::Get64(p + kDirectoryOffset);
    return {record};
}

// Every field is written with no length check, so this encoder reports no Fault.
void EncodeZip64EndRecord(unsigned char* out, const Zip64EndRecord& record) {
    using namespace zip64_end_record;
    le::Put32(out + kSignature, kZip64EndRecordSignature);
    le::Put64(out + kRecordSize, record.rest_size);
    le::Put16(out + kVersionMadeBy, record.version_made_by);
    le::Put16(out + kVersionNeeded, record.version_needed);
    le::Put32(out + kDiskNumber, record.disk_number);
    le::Put32(out + kDirectoryDisk, record.directory_disk);
    le::Put64(out + kEntriesOnDisk, record.entries_on_disk);
    le::Put64(out + kTotalEntries, record.total_entries);
    le::Put64(out + kDirectorySize, record.directory_size);
    le::Put64(out + kDirectoryOffset, record.directory_offset);
}

void AppendZip64EndRecord(std::string& out, const Zip64EndRecord& record) {
    // The encoder cannot fail, so the lambda returns NoFault and the reserved fixed part is always
    // kept.
    AppendEncoded(out, zip64_end_record::kFixedSize, [&](unsigned char* at) {
        EncodeZip64EndRecord(at, record);
        return Fault::NoFault;
    });
}

// ---- Zip64 end of central directory locator ----

Decoded<Zip64EndLocator> DecodeZip64EndLocator(std::string_view bytes) {
    using namespace zip64_end_locator;
    const Fault fault = CheckFixedPart(bytes, kFixedSize, kZip64EndLocatorSignature);
    if (fault != Fault::NoFault) return Failed<Zip64EndLocator>(fault);
    const unsigned char* p = Bytes(bytes);
    Zip64EndLocator locator;
    locator.record_disk = le::Get32(p + kRecordDisk);
    locator.record_offset = le::Get64(p + kRecordOffset);
    locator.total_disks = le::Get32(p + kTotalDisks);
    return {locator};
}

void EncodeZip64EndLocator(unsigned char* out, const Zip64EndLocator& locator) {
    using namespace zip64_end_locator;
    le::Put32(out + kSignature, kZip64EndLocatorSignature);
    le::Put32(out + kRecordDisk, locator.record_disk);
    le::Put64(out + kRecordOffset, locator.record_offset);
    le::Put32(out + kTotalDisks, locator.total_disks);
}

void AppendZip64EndLocator(std::string& out, const Zip64EndLocator& locator) {
    // As for the Zip64 end record: a fixed-size record whose encoder cannot fail.
    AppendEncoded(out, zip64_end_locator::kFixedSize, [&](unsigned char* at) {
        EncodeZip64EndLocator(at, locator);
        return Fault::NoFault;
    });
}

// ---- data descriptor ----

namespace {

// The values of a descriptor whose CRC field starts at `values`: the fields'
// offsets count the signature, which may not be there.
DataDescriptor DescriptorValues(const unsigned char* values, bool zip64) {
    using namespace data_descriptor;
    // The CRC field's offset equals the signature's length, since the CRC comes right after it;
    // subtracting it maps record offsets onto a pointer that starts at the CRC.
    constexpr std::size_t kSignatureBytes = kCrc32;
    DataDescriptor descriptor;
    descriptor.zip64 = zip64;
    descriptor.crc32 = le::Get32(values);
    // The Zip64 form stores both sizes in 8 bytes, so the uncompressed size has a different offset
    // in each form.
    if (zip64) {
        descriptor.compressed_size = le::Get64(values + kCompressedSize - kSignatureBytes);
        descriptor.uncompressed_size = le::Get64(values + kUncompressedSize64 - kSignatureBytes);
    } else {
        descriptor.compressed_size = le::Get32(values + kCompressedSize - kSignatureBytes);
        descriptor.uncompressed_size = le::Get32(values + kUncompressedSize32 - kSignatureBytes);
    }
    return descriptor;
}

}  // namespace

Decoded<DataDescriptor> DecodeDataDescriptor(std::string_view bytes, bool zip64) {
    using namespace data_descriptor;
    // The signature is required here; the fixed size needed depends on the form.
    const Fault fault = CheckFixedPart(bytes, zip64 ? kSize64 : kSize32, kDataDescriptorSignature);
    if (fault != Fault::NoFault) return Failed<DataDescriptor>(fault);
    return {DescriptorValues(Bytes(bytes) + kCrc32, zip64)};
}

Decoded<DataDescriptor> DecodeDataDescriptorEitherForm(std::string_view bytes, bool zip64,
                                                       std::size_t& length) {
    using namespace data_descriptor;
    // length is set before any return, so the caller gets the descriptor's length even on failure.
    length = zip64 ? kSize64 : kSize32;
    // The size check comes first so HasSignature never reads past bytes; a match means the signed
    // form, decoded in full.
    if (bytes.size() >= kCrc32 && le::HasSignature(Bytes(bytes), kDataDescriptorSignature)) {
        return DecodeDataDescriptor(bytes, zip64);
    }
    // Without a signature the record is shorter by the signature's length, kCrc32.
    length -= kCrc32;
    if (bytes.size() < length) return Failed<DataDescriptor>(Fault::Truncated);
    // Here the CRC is the first field, so its values start at offset 0.
    return {DescriptorValues(Bytes(bytes), zip64)};
}

Fault EncodeDataDescriptor(unsigned char* out, const DataDescriptor& descriptor) {
    using namespace data_descriptor;
    // The 32-bit form refuses sizes above kEscape32; the check precedes all writes, so on
    // FieldTooLong the buffer is unwritten.
    if (!descriptor.zip64 &&
        (descriptor.compressed_size > kEscape32 || descriptor.uncompressed_size > kEscape32)) {
        return Fault::FieldTooLong;
    }
    le::Put32(out + kSignature, kDataDescriptorSignature);
    le::Put32(out + kCrc32, descriptor.crc32);
    if (descriptor.zip64) {
        le::Put64(out + kCompressedSize, descriptor.compressed_size);
        le::Put64(out + kUncompressedSize64, descriptor.uncompressed_size);
    } else {
        le::Put32(out + kCompressedSize, static_cast<std::uint32_t>(descriptor.compressed_size));
        le::Put32(out + kUncompressedSize32,
                  static_cast<std::uint32_t>(descriptor.uncompressed_size));
    }
    return Fault::NoFault;
}

Fault AppendDataDescriptor(std::string& out, const DataDescriptor& descriptor) {
    // On FieldTooLong the reserved space is removed again, leaving out as it was.
    return AppendEncoded(out, descriptor.RecordSize(),
                         [&](unsigned char* at) { return EncodeDataDescriptor(at, descriptor); });
}

}  // namespace quillbox::zipformat
