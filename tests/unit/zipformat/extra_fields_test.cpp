// Extra fields: the checked walk over blocks and the Zip64, Unicode Path, UT and
// ux blocks, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zipformat/extra_fields.h"

namespace {

namespace zf = quillbox::zipformat;

// Writes the low `width` bytes of `v`, least significant first; Le(0x5455, 2) gives 0x55 then
// 0x54.
std::string Le(std::uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// An extra-field block as laid out in an archive: a 2-byte id, a 2-byte data length, then the
// data; Block(0xCAFE, "x") is 5 bytes.
std::string Block(std::uint16_t id, const std::string& data) {
    return Le(id, 2) + Le(data.size(), 2) + data;
}

TEST(ExtraFields, ReaderWalksWholeBlocksAndReportsOverruns) {
    // Three whole blocks that fill the field exactly, one of them with no data.
    const std::string field = Block(0x0001, "12345678") + Block(0x7075, "") + Block(0xCAFE, "x");
    zf::ExtraFieldReader reader(field);
    std::vector<std::pair<std::uint16_t, std::string>> seen;
    while (auto block = reader.Next()) seen.emplace_back(block->id, std::string(block->data));
    // A walk that ends at the field's exact end leaves no fault.
    EXPECT_EQ(reader.fault(), zf::Fault::NoFault);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint16_t, std::string>>{
                        {0x0001, "12345678"}, {0x7075, ""}, {0xCAFE, "x"}}));

    // A block announcing more data than the field holds, or a few bytes too short
    // for a block header, end the walk with a fault; the blocks before them count.
    struct Case {
        std::string field;
        // How many blocks Next returns before the fault stops the walk.
        std::size_t whole_blocks;
    };
    // In order: a block announcing 9 bytes where only "short" (5) follows; 3 leftover bytes, fewer
    // than a 4-byte block header; a length of 0xFFFF with no data; a single byte.
    const Case cases[] = {
        {Block(0x0001, "ab") + Le(0x5455, 2) + Le(9, 2) + "short", 1},
        {Block(0x0001, "ab") + "xyz", 1},
        {Le(0x0001, 2) + Le(0xFFFF, 2), 0},
        {"\x01", 0},
    };
    for (const Case& c : cases) {
        zf::ExtraFieldReader cut(c.field);
        std::size_t blocks = 0;
        while (cut.Next()) ++blocks;
        EXPECT_EQ(blocks, c.whole_blocks);
        // Each cut field ends with BlockOverrun, including one too short to hold even one header.
        EXPECT_EQ(cut.fault(), zf::Fault::BlockOverrun);
    }

    EXPECT_EQ(zf::FindExtraBlock(field, 0xCAFE)->data, "x");
    EXPECT_FALSE(zf::FindExtraBlock(field, 0x5455));
    // A block with the wanted id that announces 5 bytes but holds only 3 is not found.
    EXPECT_FALSE(zf::FindExtraBlock(Le(0x5455, 2) + Le(5, 2) + "abc", 0x5455));
}

TEST(ExtraFields, Zip64HoldsOnlyTheEscapedValuesInOrder) {
    const std::string data =
        Le(0x100000001ull, 8) + Le(0x200000002ull, 8) + Le(0x300000003ull, 8) + Le(7, 4);
    // With all four values escaped, the reader takes three 8-byte sizes and a 4-byte disk number,
    // 28 bytes in all, in this fixed order.
    const zf::Decoded<zf::Zip64Values> all = zf::DecodeZip64Extra(data, {true, true, true, true});
    ASSERT_TRUE(all);
    EXPECT_EQ(*all->uncompressed_size, 0x100000001ull);
    EXPECT_EQ(*all->compressed_size, 0x200000002ull);
    EXPECT_EQ(*all->local_header_offset, 0x300000003ull);
    EXPECT_EQ(*all->disk_number, 7u);

    // Only the offset escaped: it is the first value of the block.
    const zf::Decoded<zf::Zip64Values> offset =
        zf::DecodeZip64Extra(data, {false, false, true, false});
    ASSERT_TRUE(offset);
    EXPECT_FALSE(offset->uncompressed_size);
    EXPECT_EQ(*offset->local_header_offset, 0x100000001ull);

    // Three escaped 8-byte values need 24 bytes, and only 23 are given.
    EXPECT_EQ(zf::DecodeZip64Extra(data.substr(0, 23), {true, true, true, false}).fault,
              zf::Fault::Truncated);
    // With nothing escaped, nothing is read, so empty data decodes without a fault.
    EXPECT_TRUE(zf::DecodeZip64Extra("", {}));

    std::string out;
    // Only the values that are set are written, sizes and offset as 8 bytes each and the disk
    // number as 4.
    zf::AppendZip64Extra(out, {5000000000ull, std::nullopt, 6000000000ull, std::nullopt});
    EXPECT_EQ(out, Block(0x0001, Le(5000000000ull, 8) + Le(6000000000ull, 8)));
    out.clear();
    zf::AppendZip64Extra(out, {1, 2, std::nullopt, 9});
    EXPECT_EQ(out, Block(0x0001, Le(1, 8) + Le(2, 8) + Le(9, 4)));
}

TEST(ExtraFields, UnicodePath) {
    std::string out;
    ASSERT_EQ(zf::AppendUnicodePathExtra(out, {1, 0xA1B2C3D4, "gr\xC3\xBC\xC3\x9F"}),
              zf::Fault::NoFault);
    // Version byte, the 4-byte CRC given for the name, then the UTF-8 name.
    EXPECT_EQ(out, Block(0x7075, "\x01" + Le(0xA1B2C3D4, 4) + "gr\xC3\xBC\xC3\x9F"));
    // 4 header bytes + 1 version + 4 CRC + a 6-byte name.
    EXPECT_EQ(out.size(), 9u + 6);
    // Skipping the 4-byte block header leaves only the data, which is what the decoder reads.
    const std::string_view data = std::string_view(out).substr(4);
    const zf::Decoded<zf::UnicodePath> path = zf::DecodeUnicodePathExtra(data);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->version, 1);
    EXPECT_EQ(path->name_crc32, 0xA1B2C3D4u);
    EXPECT_EQ(path->utf8_name, "gr\xC3\xBC\xC3\x9F");
    // 4 bytes cannot hold a version byte and a 4-byte CRC.
    EXPECT_EQ(zf::DecodeUnicodePathExtra("\x01\x02\x03\x04").fault, zf::Fault::Truncated);
}

TEST(ExtraFields, ExtendedTimestampAndUnixOwner) {
    std::string local;
    // Flags 3 mark modification and access times; the local block writes both after the flags
    // byte, 4 + 1 + 8 = 13 bytes.
    zf::AppendExtendedTimestampExtra(local, {3, 0x5F0E1D2C, 0x5F0E1D30, std::nullopt}, false);
    EXPECT_EQ(local, Block(0x5455, "\x03" + Le(0x5F0E1D2C, 4) + Le(0x5F0E1D30, 4)));
    EXPECT_EQ(local.size(), 13u);
    std::string central;
    // The central block keeps flags 3 but writes only the modification time: 4 + 1 + 4 = 9 bytes.
    zf::AppendExtendedTimestampExtra(central, {3, 0x5F0E1D2C, 0x5F0E1D30, std::nullopt}, true);
    EXPECT_EQ(central, Block(0x5455, "\x03" + Le(0x5F0E1D2C, 4)));
    EXPECT_EQ(central.size(), 9u);

    // Flags 7 with room for two times: the change time is missing.
    const zf::Decoded<zf::ExtendedTimestamp> local_times =
        zf::DecodeExtendedTimestampExtra("\x07" + Le(100, 4) + Le(200, 4), false);
    ASSERT_TRUE(local_times);
    EXPECT_EQ(*local_times->modification, 100u);
    EXPECT_EQ(*local_times->access, 200u);
    EXPECT_FALSE(local_times->change);
    // A central block carries the modification time only.
    const zf::Decoded<zf::ExtendedTimestamp> central_times =
        zf::DecodeExtendedTimestampExtra("\x03" + Le(100, 4) + Le(200, 4), true);
    EXPECT_FALSE(central_times->access);
    // Access time alone follows the flags byte directly; a time cut short is absent.
    EXPECT_EQ(*zf::DecodeExtendedTimestampExtra("\x02" + Le(300, 4), false)->access, 300u);
    // 3 bytes are too few for a 4-byte time, so the time is absent, yet decoding still succeeds.
    EXPECT_FALSE(zf::DecodeExtendedTimestampExtra("\x01" + Le(1, 3), false)->modification);
    // Empty data has no flags byte, which is a fault.
    EXPECT_EQ(zf::DecodeExtendedTimestampExtra("", false).fault, zf::Fault::Truncated);

    std::string owner;
    ASSERT_EQ(zf::AppendUnixOwnerExtra(owner, {1, 1000, 100}), zf::Fault::NoFault);
    // Version 1, the uid's size (4), the uid, the gid's size (4), then the gid: 4 + 1 + 1 + 4 + 1
    // + 4 = 15 bytes.
    EXPECT_EQ(owner, Block(0x7875, "\x01\x04" + Le(1000, 4) + "\x04" + Le(100, 4)));
    EXPECT_EQ(owner.size(), 15u);
    const zf::Decoded<zf::UnixOwner> decoded =
        zf::DecodeUnixOwnerExtra(std::string_view(owner).substr(4));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->uid, 1000u);
    EXPECT_EQ(decoded->gid, 100u);
    // Ids of other sizes read too; sizes past the data or above 8 bytes are refused.
    EXPECT_EQ(zf::DecodeUnixOwnerExtra(std::string("\x01\x02\xE8\x03\x01\x07", 6))->uid, 1000u);
    // The uid claims 4 bytes, but only 2 follow.
    EXPECT_EQ(zf::DecodeUnixOwnerExtra(std::string("\x01\x04\xE8\x03", 4)).fault,
              zf::Fault::Truncated);
    // A size of 9 is refused even though 9 bytes are present.
    EXPECT_EQ(zf::DecodeUnixOwnerExtra(std::string("\x01\x09", 2) + std::string(9, '\0')).fault,
              zf::Fault::FieldTooLong);
    std::string refused;
    // A uid one past the 32-bit range is refused, and nothing is appended to `refused`.
    EXPECT_EQ(zf::AppendUnixOwnerExtra(refused, {1, 0x100000000ull, 0}), zf::Fault::FieldTooLong);
    EXPECT_TRUE(refused.empty());
}

}  // namespace
