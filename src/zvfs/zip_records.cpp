/*
 * Decodes the ZIP records that locate and describe members, reading little-endian fields at fixed
 * offsets. Each decoder first checks, through HasRecord, that the record's fixed part fits and
 * begins with its signature. Only the central header also checks that its name, extra field and
 * comment fit. LocateDirectory reads the classic end record at the tail's very end and switches to
 * the Zip64 numbers only when both Zip64 signatures sit directly before it.
 */
#include "zvfs/zip_records.h"

#include "common/le_fields.h"

namespace quillbox::zvfs {
namespace {

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The size is the record's fixed length, and the signature is matched against its first bytes.
bool HasRecord(std::string_view bytes, std::size_t size, std::uint32_t signature) {
    return bytes.size() >= size && le::HasSignature(Bytes(bytes), signature);
}

}  // namespace

std::optional<DirectoryExtent> LocateDirectory(std::string_view tail) {
    if (tail.size() < kEndRecordSize) return std::nullopt;
    // For example, a 100-byte tail puts the end record at offset 78.
    const std::size_t endAt = tail.size() - kEndRecordSize;
    if (!HasRecord(tail.substr(endAt), kEndRecordSize, kEndRecordSignature)) return std::nullopt;
    const unsigned char* end = Bytes(tail) + endAt;
    DirectoryExtent extent;
    extent.entryCount = le::Get16(end + 8);
    extent.size = le::Get32(end + 12);
    extent.endInTail = endAt;

    // Archives of more than 65535 members (or a directory past 4 GiB) keep the
    // true numbers in a Zip64 end record, found through the locator before the
    // end record.
    const std::size_t zip64Size = kZip64EndRecordSize + kZip64EndLocatorSize;
    // The Zip64 record and its locator take 76 bytes before the end record. With endAt 78, the
    // locator starts at 58 and the record at 2.
    if (endAt < zip64Size) return extent;
    const std::string_view locator = tail.substr(endAt - kZip64EndLocatorSize);
    const std::string_view record = tail.substr(endAt - zip64Size);
    if (!HasRecord(locator, kZip64EndLocatorSize, kZip64EndLocatorSignature) ||
        !HasRecord(record, kZip64EndRecordSize, kZip64EndRecordSignature)) {
        // If either signature is missing, the 16- and 32-bit numbers of the classic record stand.
        return extent;
    }
    extent.entryCount = le::Get64(Bytes(record) + 24);
    extent.size = le::Get64(Bytes(record) + 40);
    // The directory then ends where the Zip64 record begins, not at the classic end record.
    extent.endInTail = endAt - zip64Size;
    return extent;
}

std::optional<CentralHeader> DecodeCentralHeader(std::string_view bytes) {
    if (!HasRecord(bytes, kCentralHeaderSize, kCentralHeaderSignature)) return std::nullopt;
    const unsigned char* p = Bytes(bytes);
    CentralHeader header;
    header.dosTime = le::Get16(p + 12);
    header.dosDate = le::Get16(p + 14);
    header.compressedSize = le::Get32(p + 20);
    header.uncompressedSize = le::Get32(p + 24);
    const std::size_t nameLength = le::Get16(p + 28);
    const std::size_t extraLength = le::Get16(p + 30);
    const std::size_t commentLength = le::Get16(p + 32);
    header.localHeaderOffset = le::Get32(p + 42);
    // The record size lets a caller step to the next header.
    header.recordSize = kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (header.recordSize > bytes.size()) return std::nullopt;
    header.name = bytes.substr(kCentralHeaderSize, nameLength);
    return header;
}

std::optional<LocalHeader> DecodeLocalHeader(std::string_view bytes) {
    if (!HasRecord(bytes, kLocalHeaderSize, kLocalHeaderSignature)) return std::nullopt;
    const unsigned char* p = Bytes(bytes);
    LocalHeader header;
    header.flags = le::Get16(p + 6);
    header.method = le::Get16(p + 8);
    // Name and extra-field lengths are added without checking that they fit in bytes, so the
    // offset of the data is not bounded here.
    header.headerSize = kLocalHeaderSize + le::Get16(p + 26) + le::Get16(p + 28);
    return header;
}

}  // namespace quillbox::zvfs
