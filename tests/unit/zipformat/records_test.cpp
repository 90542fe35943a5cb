// The ZIP record codec: each record encoded byte for byte as the format lays it
// out, decoded back, and refused when its bytes are cut short or lack the signature.
#include "zipformat/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace {

namespace zf = quillbox::zipformat;

// Builds expected bytes field by field: each value little-endian in the given width.
class Bytes {
   public:
    // Each writer keeps only the low `width` bytes of the value, lowest first, and drops higher
    // bits silently; U16(0x0809) appends 0x09 then 0x08.
    Bytes& U8(std::uint64_t v) { return Put(v, 1); }
    Bytes& U16(std::uint64_t v) { return Put(v, 2); }
    Bytes& U32(std::uint64_t v) { return Put(v, 4); }
    Bytes& U64(std::uint64_t v) { return Put(v, 8); }
    // Appends the raw bytes with no length prefix, so each caller writes the matching length field
    // itself with U16.
    Bytes& Text(const std::string& text) {
        bytes_ += text;
        return *this;
    }
    const std::string& str() const { return bytes_; }

   private:
    // Byte i is (v >> 8*i) & 0xFF; for example, U32(0xCBF43926) appends 26 39 F4 CB.
    Bytes& Put(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string bytes_;
};

// Every field gets a distinct value, so bytes written into the wrong field or in the wrong order
// fail the byte-for-byte comparison below.
zf::LocalHeader SampleLocalHeader() {
    zf::LocalHeader header;
    header.version_needed = 20;
    header.flags = 0x0809;
    header.method = 8;
    header.dos_time = 0x6A21;
    header.dos_date = 0x5021;
    header.crc32 = 0xCBF43926;
    header.compressed_size = 0x01020304;
    header.uncompressed_size = 0xA0B0C0D0;
    header.name = "dir/name.txt";
    // The explicit length of 5 keeps the embedded zero byte; a view built from the bare literal
    // would stop after three bytes.
    header.extra = std::string_view("\x55\x54\x01\x00\x03", 5);
    return header;
}

TEST(ZipRecords, LocalHeaderBytesFollowTheLayout) {
    const zf::LocalHeader header = SampleLocalHeader();
    // The name and extra lengths (12 and 5) follow the fixed fields, and the two variable parts
    // follow them back to back.
    const std::string expected = Bytes()
                                     .Text("PK\x03\x04")
                                     .U16(20)
                                     .U16(0x0809)
                                     .U16(8)
                                     .U16(0x6A21)
                                     .U16(0x5021)
                                     .U32(0xCBF43926)
                                     .U32(0x01020304)
                                     .U32(0xA0B0C0D0)
                                     .U16(12)
                                     .U16(5)
                                     .Text("dir/name.txt")
                                     .Text(std::string("\x55\x54\x01\x00\x03", 5))
                                     .str();
    // Starting from "prefix" checks that AppendLocalHeader adds to what the string already holds
    // instead of replacing it.
    std::string out = "prefix";
    ASSERT_EQ(zf::AppendLocalHeader(out, header), zf::Fault::NoFault);
    EXPECT_EQ(out, "prefix" + expected);
    // EncodeLocalHeader writes into a caller buffer sized by RecordSize: 30 fixed bytes + 12 + 5 =
    // 47.
    std::string buffer(header.RecordSize(), '\0');
    ASSERT_EQ(zf::EncodeLocalHeader(reinterpret_cast<unsigned char*>(buffer.data()), header),
              zf::Fault::NoFault);
    EXPECT_EQ(buffer, expected);

    // Decoded values view the bytes they were decoded from, which must outlive them.
    const std::string with_data = expected + "data";
    // The trailing "data" must be left alone, because the decoder reads only as far as the
    // record's own lengths reach.
    const zf::Decoded<zf::LocalHeader> decoded = zf::DecodeLocalHeader(with_data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->version_needed, 20);
    EXPECT_EQ(decoded->flags, 0x0809);
    EXPECT_EQ(decoded->method, 8);
    EXPECT_EQ(decoded->dos_time, 0x6A21);
    EXPECT_EQ(decoded->dos_date, 0x5021);
    EXPECT_EQ(decoded->crc32, 0xCBF43926u);
    EXPECT_EQ(decoded->compressed_size, 0x01020304u);
    EXPECT_EQ(decoded->uncompressed_size, 0xA0B0C0D0u);
    EXPECT_EQ(decoded->name, "dir/name.txt");
    // This compares against the header's five-byte view, so the zero byte inside extra must
    // survive decoding.
    EXPECT_EQ(decoded->extra, header.extra);
    // A size of 47 here shows that the trailing "data" is not counted as part of the record.
    EXPECT_EQ(decoded->RecordSize(), expected.size());

    // The size is known from the fixed part alone.
    const zf::Decoded<std::size_t> size = zf::LocalHeaderRecordSize(expected.substr(0, 30));
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, 30u + 12 + 5);
}

// The central header adds made-by version, disk number, attributes, offset and a comment to the
// local header's fields.
TEST(ZipRecords, CentralHeaderBytesFollowTheLayout) {
    zf::CentralHeader header;
    header.version_made_by = 0x031E;
    header.version_needed = 45;
    header.flags = 0x0008;
    header.method = 0;
    header.dos_time = 0x1234;
    header.dos_date = 0x5678;
    header.crc32 = 0x11223344;
    header.compressed_size = 0xFFFFFFFF;
    header.uncompressed_size = 7;
    header.disk_number = 3;
    header.internal_attributes = 1;
    header.external_attributes = 0x81A40000;
    header.local_header_offset = 0xDEADBEEF;
    header.name = "a";
    header.extra = "xyzw";
    header.comment = "note";
    // The three lengths (name 1, extra 4, comment 4) come before the disk number, attributes and
    // offset, so "axyzwnote" is name, extra and comment joined in that order.
    const std::string expected = Bytes()
                                     .Text("PK\x01\x02")
                                     .U16(0x031E)
                                     .U16(45)
                                     .U16(0x0008)
                                     .U16(0)
                                     .U16(0x1234)
                                     .U16(0x5678)
                                     .U32(0x11223344)
                                     .U32(0xFFFFFFFF)
                                     .U32(7)
                                     .U16(1)
                                     .U16(4)
                                     .U16(4)
                                     .U16(3)
                                     .U16(1)
                                     .U32(0x81A40000)
                                     .U32(0xDEADBEEF)
                                     .Text("axyzwnote")
                                     .str();
    std::string out;
    ASSERT_EQ(zf::AppendCentralHeader(out, header), zf::Fault::NoFault);
    EXPECT_EQ(out, expected);

    const zf::Decoded<zf::CentralHeader> decoded = zf::DecodeCentralHeader(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->version_made_by, 0x031E);
    EXPECT_EQ(decoded->disk_number, 3);
    EXPECT_EQ(decoded->internal_attributes, 1);
    EXPECT_EQ(decoded->external_attributes, 0x81A40000u);
    EXPECT_EQ(decoded->local_header_offset, 0xDEADBEEFu);
    EXPECT_EQ(decoded->compressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(decoded->name, "a");
    EXPECT_EQ(decoded->extra, "xyzw");
    EXPECT_EQ(decoded->comment, "note");
    // Re-encoding the decoded header must reproduce the exact input bytes, which makes this a full
    // round trip.
    std::string again;
    ASSERT_EQ(zf::AppendCentralHeader(again, *decoded), zf::Fault::NoFault);
    EXPECT_EQ(again, expected);
}

TEST(ZipRecords, EndRecordsAndDescriptorBytesFollowTheLayout) {
    // The values are given in layout order, ending with the comment, whose two-byte length 2 the
    // encoder writes just before it.
    zf::EndRecord end{1, 2, 0xFFFF, 0xFFFF, 0x10203040, 0xFFFFFFFF, "c!"};
    std::string out;
    ASSERT_EQ(zf::AppendEndRecord(out, end), zf::Fault::NoFault);
    EXPECT_EQ(out, Bytes()
                       .Text("PK\x05\x06")
                       .U16(1)
                       .U16(2)
                       .U16(0xFFFF)
                       .U16(0xFFFF)
                       .U32(0x10203040)
                       .U32(0xFFFFFFFF)
                       .U16(2)
                       .Text("c!")
                       .str());
    const zf::Decoded<zf::EndRecord> decoded_end = zf::DecodeEndRecord(out);
    ASSERT_TRUE(decoded_end);
    EXPECT_EQ(decoded_end->directory_size, 0x10203040u);
    EXPECT_EQ(decoded_end->comment, "c!");

    zf::Zip64EndRecord record;
    record.version_made_by = 0x031F;
    record.version_needed = 45;
    record.disk_number = 2;
    record.directory_disk = 1;
    record.entries_on_disk = 70000;
    record.total_entries = 0x100000000ull;
    record.directory_size = 0x123456789ull;
    record.directory_offset = 0xFEDCBA987ull;
    out.clear();
    zf::AppendZip64EndRecord(out, record);
    // The 44 is the size of the fields after the size field itself: 2+2+4+4+8+8+8+8.
    EXPECT_EQ(out, Bytes()
                       .Text("PK\x06\x06")
                       .U64(44)
                       .U16(0x031F)
                       .U16(45)
                       .U32(2)
                       .U32(1)
                       .U64(70000)
                       .U64(0x100000000ull)
                       .U64(0x123456789ull)
                       .U64(0xFEDCBA987ull)
                       .str());
    const zf::Decoded<zf::Zip64EndRecord> decoded_record = zf::DecodeZip64EndRecord(out);
    ASSERT_TRUE(decoded_record);
    EXPECT_EQ(decoded_record->rest_size, 44u);
    EXPECT_EQ(decoded_record->total_entries, 0x100000000ull);
    EXPECT_EQ(decoded_record->directory_offset, 0xFEDCBA987ull);

    out.clear();
    // The three values are laid out as a 4-byte disk number, an 8-byte record offset and a 4-byte
    // disk count.
    zf::AppendZip64EndLocator(out, {2, 0x1122334455667788ull, 3});
    EXPECT_EQ(out, Bytes().Text("PK\x06\x07").U32(2).U64(0x1122334455667788ull).U32(3).str());
    const zf::Decoded<zf::Zip64EndLocator> locator = zf::DecodeZip64EndLocator(out);
    ASSERT_TRUE(locator);
    EXPECT_EQ(locator->record_offset, 0x1122334455667788ull);
    EXPECT_EQ(locator->total_disks, 3u);

    // The descriptor is 4 signature + 4 CRC + two sizes of 4 or 8 bytes each, giving 16 or 24
    // bytes in total.
    for (const bool zip64 : {false, true}) {
        const zf::DataDescriptor descriptor{0xCAFEBABE, 1000, 5000, zip64};
        out.clear();
        ASSERT_EQ(zf::AppendDataDescriptor(out, descriptor), zf::Fault::NoFault);
        Bytes expected;
        expected.Text("PK\x07\x08").U32(0xCAFEBABE);
        zip64 ? expected.U64(1000).U64(5000) : expected.U32(1000).U32(5000);
        EXPECT_EQ(out, expected.str()) << zip64;
        const zf::Decoded<zf::DataDescriptor> decoded = zf::DecodeDataDescriptor(out, zip64);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->uncompressed_size, 5000u);
        EXPECT_EQ(decoded->RecordSize(), zip64 ? 24u : 16u);
        // The same record found with or without its optional signature.
        const std::string unsigned_form = expected.str().substr(4);
        for (const std::string& form : {expected.str(), unsigned_form}) {
            std::size_t length = 0;
            const zf::Decoded<zf::DataDescriptor> either =
                zf::DecodeDataDescriptorEitherForm(form + "trailing", zip64, length);
            ASSERT_TRUE(either);
            EXPECT_EQ(either->crc32, 0xCAFEBABEu);
            EXPECT_EQ(either->compressed_size, 1000u);
            EXPECT_EQ(either->uncompressed_size, 5000u);
            EXPECT_EQ(length, form.size());
        }
        std::size_t length = 0;
        // Cutting one more byte leaves 11 or 19 bytes, too few even for the unsigned form, so the
        // result is Truncated.
        EXPECT_EQ(zf::DecodeDataDescriptorEitherForm(unsigned_form.substr(1), zip64, length).fault,
                  zf::Fault::Truncated);
    }
    out.clear();
    // The size 0x100000000 needs 33 bits, which does not fit the 32-bit form, so nothing is
    // appended.
    EXPECT_EQ(zf::AppendDataDescriptor(out, {0, 0x100000000ull, 1, false}),
              zf::Fault::FieldTooLong);
    EXPECT_TRUE(out.empty());
}

TEST(ZipRecords, DecodersRefuseShortOrUnsignedBytes) {
    std::string local;
    ASSERT_EQ(zf::AppendLocalHeader(local, SampleLocalHeader()), zf::Fault::NoFault);
    std::string central;
    // Apart from name and comment, the header keeps its default values; only lengths and
    // signatures matter to these checks.
    zf::CentralHeader header;
    header.name = "name";
    header.comment = "comment";
    ASSERT_EQ(zf::AppendCentralHeader(central, header), zf::Fault::NoFault);
    std::string end;
    ASSERT_EQ(zf::AppendEndRecord(end, {0, 0, 0, 0, 0, 0, "comment"}), zf::Fault::NoFault);

    // Every cut of each record is refused as truncated, never read past.
    for (std::size_t length = 4; length < local.size(); ++length) {
        EXPECT_EQ(zf::DecodeLocalHeader(local.substr(0, length)).fault, zf::Fault::Truncated);
    }
    for (std::size_t length = 4; length < central.size(); ++length) {
        EXPECT_EQ(zf::DecodeCentralHeader(central.substr(0, length)).fault, zf::Fault::Truncated);
    }
    for (std::size_t length = 4; length < end.size(); ++length) {
        EXPECT_EQ(zf::DecodeEndRecord(end.substr(0, length)).fault, zf::Fault::Truncated);
    }
    // The bare signature is too short to hold the 8-byte size field.
    EXPECT_EQ(zf::DecodeZip64EndRecord(std::string("PK\x06\x06", 4)).fault, zf::Fault::Truncated);
    // Two bytes do not even hold the 4-byte signature.
    EXPECT_EQ(zf::LocalHeaderRecordSize("PK").fault, zf::Fault::Truncated);

    // Another record's signature is not this record.
    EXPECT_EQ(zf::DecodeLocalHeader(central).fault, zf::Fault::MissingSignature);
    EXPECT_EQ(zf::DecodeCentralHeader(local).fault, zf::Fault::MissingSignature);
    EXPECT_EQ(zf::DecodeEndRecord(central).fault, zf::Fault::MissingSignature);
    // Twenty bytes is exactly the locator size (4+4+8+4), so length passes and only the zero
    // signature fails.
    EXPECT_EQ(zf::DecodeZip64EndLocator(std::string(20, '\0')).fault, zf::Fault::MissingSignature);
    // The local record begins PK\x03\x04, not the descriptor signature PK\x07\x08.
    EXPECT_EQ(zf::DecodeDataDescriptor(local, false).fault, zf::Fault::MissingSignature);

    // Variable parts longer than their 16-bit lengths are refused and nothing is written.
    const std::string too_long(0x10000, 'n');
    zf::LocalHeader long_name;
    long_name.name = too_long;
    std::string out;
    EXPECT_EQ(zf::AppendLocalHeader(out, long_name), zf::Fault::FieldTooLong);
    zf::CentralHeader long_comment;
    long_comment.comment = too_long;
    EXPECT_EQ(zf::AppendCentralHeader(out, long_comment), zf::Fault::FieldTooLong);
    EXPECT_EQ(zf::AppendEndRecord(out, {0, 0, 0, 0, 0, 0, too_long}), zf::Fault::FieldTooLong);
    // An empty `out` after three refusals shows each Append checks lengths before writing any of
    // the fixed part.
    EXPECT_TRUE(out.empty());
}

TEST(ZipRecords, FindEndRecordSearchesBackwardsPastTheComment) {
    // The stray signature in the member data is followed by text, not a record; record_at is where
    // the real record will begin.
    std::string tail = "member data PK\x05\x06 that is no record";
    const std::size_t record_at = tail.size();
    // The comment itself holds a signature and a plausible record, as a hostile one might.
    std::string fake;
    // The fake record declares an empty comment, but inside the real comment " more" follows it,
    // so its declared comment length does not reach the end of the data.
    ASSERT_EQ(zf::AppendEndRecord(fake, {0, 0, 9, 9, 0, 0, ""}), zf::Fault::NoFault);
    ASSERT_EQ(zf::AppendEndRecord(tail, {0, 0, 1, 1, 2, 3, "comment " + fake + " more"}),
              zf::Fault::NoFault);
    // The search must pass over the fake one nearer the end and settle on record_at, the only
    // signature whose declared comment ends exactly at the end of the data.
    const zf::Decoded<std::size_t> found = zf::FindEndRecord(tail);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, record_at);

    std::string plain;
    // A default EndRecord is the 22-byte minimum with an empty comment, found at offset 0.
    ASSERT_EQ(zf::AppendEndRecord(plain, {}), zf::Fault::NoFault);
    EXPECT_EQ(*zf::FindEndRecord(plain), 0u);
    // Dropping the first byte breaks the signature, so no record is found.
    EXPECT_FALSE(zf::FindEndRecord(plain.substr(1)));
    // One byte past a declared zero-length comment means no candidate ends exactly at the end of
    // the data.
    EXPECT_FALSE(zf::FindEndRecord(plain + "x"));  // a comment longer than declared
    // Empty input is refused rather than searched.
    EXPECT_FALSE(zf::FindEndRecord(""));
}

}  // namespace
