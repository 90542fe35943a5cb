// The entry record keeps each header length and the MS-DOS flag in step with
// the data they describe.
#include "archiver/entry/entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quillbox::archiver {
namespace {

// Pointers to members let one loop check each setter against its own bytes and its own 16-bit
// length field.
TEST(ArchiveEntryTest, FieldSettersKeepTheirLengthsAndRefuseMoreThan65535Bytes) {
    const struct {
        const char* name;
        bool (ArchiveEntry::*set)(std::string);
        std::string ArchiveEntry::*bytes;
        std::uint16_t ArchiveEntry::*length;
    } fields[] = {
        {"internal name", &ArchiveEntry::SetInternalName, &ArchiveEntry::internal_name,
         &ArchiveEntry::name_length},
        {"local extra", &ArchiveEntry::SetLocalExtra, &ArchiveEntry::local_extra,
         &ArchiveEntry::local_extra_length},
        {"central extra", &ArchiveEntry::SetCentralExtra, &ArchiveEntry::central_extra,
         &ArchiveEntry::central_extra_length},
        {"comment", &ArchiveEntry::SetComment, &ArchiveEntry::comment,
         &ArchiveEntry::comment_length},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        ArchiveEntry entry;
        // The embedded NUL counts: the setter keeps all 4 bytes and sets length 4, so the value is
        // not treated as a C string.
        EXPECT_TRUE((entry.*field.set)(std::string("ab\0c", 4)));
        EXPECT_EQ(entry.*field.bytes, std::string("ab\0c", 4));
        EXPECT_EQ(entry.*field.length, 4);

        // 65535 is the largest value a 16-bit length can hold, so it must still be accepted.
        const std::string largest(65535, 'x');
        EXPECT_TRUE((entry.*field.set)(largest));
        EXPECT_EQ(entry.*field.bytes, largest);
        EXPECT_EQ(entry.*field.length, 65535);

        EXPECT_TRUE((entry.*field.set)("short"));
        // 65536 bytes cannot be recorded in the length. The setter returns false and changes
        // neither the bytes nor the length.
        EXPECT_FALSE((entry.*field.set)(std::string(65536, 'y')));
        EXPECT_EQ(entry.*field.bytes, "short") << "a refused value leaves the field as it was";
        EXPECT_EQ(entry.*field.length, 5);

        // An empty value is accepted and sets the length to 0.
        EXPECT_TRUE((entry.*field.set)(""));
        EXPECT_EQ(entry.*field.length, 0);
    }
}

// Setting the central extra field must not touch the local one: the two keep their own bytes and
// lengths.
TEST(ArchiveEntryTest, ExtraFieldsAreSetApart) {
    ArchiveEntry entry;
    ASSERT_TRUE(entry.SetLocalExtra(std::string(28, 'L')));
    ASSERT_TRUE(entry.SetCentralExtra(std::string(24, 'C')));
    EXPECT_EQ(entry.local_extra_length, 28);
    EXPECT_EQ(entry.central_extra_length, 24);
    EXPECT_EQ(entry.local_extra, std::string(28, 'L'));
}

// In these cases dos_flag is 1 exactly when the high byte of version_made_by is 0. For example,
// 0x031E has host byte 3 and gives 0, while 0x0000 gives 1. The low byte, the version, plays no
// part.
TEST(ArchiveEntryTest, DosFlagFollowsTheHostByteOfVersionMadeBy) {
    const struct {
        std::uint16_t version_made_by;
        int dos_flag;
    } cases[] = {
        {0x0014, 1},               // MS-DOS, version 2.0
        {0x031E, 0},               // Unix, version 3.0
        {0x0000, 1}, {0x0B3F, 0},  // NTFS
        {0xFF00, 0},
    };
    // One entry is reused for every case, so each SetVersionMadeBy call must also clear a dos_flag
    // set by an earlier case.
    ArchiveEntry entry;
    for (const auto& c : cases) {
        entry.SetVersionMadeBy(c.version_made_by);
        EXPECT_EQ(entry.version_made_by, c.version_made_by);
        EXPECT_EQ(entry.dos_flag, c.dos_flag) << std::hex << c.version_made_by;
    }
}

}  // namespace
}  // namespace quillbox::archiver
