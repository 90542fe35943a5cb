// The Unix extra fields: UT and ux built for a file, and the time fields of
// existing entries read back.
#include "archiver/platform/unix_extra.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

using test_support::RunFixture;
using test_support::ScratchDir;
using test_support::WriteFile;

using namespace std::string_literals;

// The low byte first, written out here rather than taken from the code under test.
std::string Le16(unsigned value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

std::string Le32(std::uint32_t value) {
    return Le16(value & 0xFFFF) + Le16(value >> 16);
}

// Returns an extra-field block: id, data size, data.
std::string Block(std::uint16_t id, const std::string& data) {
    return Le16(id) + Le16(static_cast<unsigned>(data.size())) + data;
}

TEST(UnixExtra, ReadsTheTimeFieldsOfAnEntry) {
    const struct {
        const char* name;
        std::string local;
        std::string central;
        int flags;
        std::int64_t modification;
        std::int64_t access;
    } cases[] = {
        {"local UT with both times", Block(0x5455, "\x03" + Le32(1000) + Le32(2000)), "", 3, 1000,
         2000},
        {"flags 7 without a change time", Block(0x5455, "\x07" + Le32(1000) + Le32(2000)), "", 3,
         1000, 2000},
        {"central UT has the modification time only", "", Block(0x5455, "\x03" + Le32(1500)), 3,
         1500, 0},
        {"UT without room for its time", Block(0x5455, std::string("\x01", 1)), "", 0, 0, 0},
        {"old UX", Block(0x5855, Le32(2000) + Le32(1000)), "", 3, 1000, 2000},
        {"Ux makes a later UX count for nothing",
         Block(0x7855, std::string(4, '\0')) + Block(0x5855, Le32(2000) + Le32(1000)), "", 0, 0, 0},
        {"unknown block skipped", Block(0x0001, "12345678") + Block(0x5455, "\x01" + Le32(42)), "",
         1, 42, 0},
        {"block longer than the field", Block(0x5455, "\x01" + Le32(42)).substr(0, 7), "", 0, 0, 0},
        {"local without times falls back to central", Block(0x0001, "x"),
         Block(0x5455, "\x01" + Le32(77)), 1, 77, 0},
        {"same UT in both", Block(0x5455, "\x01" + Le32(77)), Block(0x5455, "\x01" + Le32(77)), 1,
         77, 0},
        // Read as a central field these bytes would claim times they lack.
        {"same UT without times in both is not read again", Block(0x5455, "\x06"),
         Block(0x5455, "\x06"), 0, 0, 0},
    };
    for (const auto& c : cases) {
        ArchiveEntry entry;
        entry.local_extra = c.local;
        entry.central_extra = c.central;
        UnixTimes times;
        EXPECT_EQ(read_time_fields(entry, &times), c.flags) << c.name;
        EXPECT_EQ(times.modification, c.modification) << c.name;
        EXPECT_EQ(times.access, c.access) << c.name;
    }
}

class SetExtraFieldTest : public RunFixture {
   protected:
    ScratchDir scratch_{"quillbox-extra"};
};

TEST_F(SetExtraFieldTest, BuildsUtAndUxFieldsByteForByte) {
    const std::string path = (scratch_.path() / "file").string();
    WriteFile(path, "x");
    // A 1975 file: the header's DOS time is clamped, the UT field keeps the real time.
    const timespec times[2] = {{170000000, 0}, {160000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    struct stat info {};
    stat(path.c_str(), &info);
    ArchiveEntry entry;
    entry.name = path;
    ASSERT_EQ(set_extra_field(run.settings, entry), ErrorCode::OK);

    // "ux": version 1, then the owner's ids with their sizes.
    const std::string ux = "ux\x0B\x00\x01\x04"s + Le32(info.st_uid) + "\x04" + Le32(info.st_gid);
    // "UT": flags 3 (modification and access time), 160000000 = 0x09896800 and
    // 170000000 = 0x0A21FE80 low byte first; the central copy keeps the modification time only.
    EXPECT_EQ(entry.local_extra, "UT\x09\x00\x03\x00\x68\x89\x09\x80\xFE\x21\x0A"s + ux);
    EXPECT_EQ(entry.central_extra, "UT\x05\x00\x03\x00\x68\x89\x09"s + ux);
    EXPECT_EQ(entry.local_extra_length, 28);
    EXPECT_EQ(entry.central_extra_length, 24);

    UnixTimes read;
    EXPECT_EQ(read_time_fields(entry, &read), 3);
    EXPECT_EQ(read.modification, 160000000);
    EXPECT_EQ(read.access, 170000000);

    entry.name = (scratch_.path() / "missing").string();
    EXPECT_EQ(set_extra_field(run.settings, entry), ErrorCode::OPEN);
}

}  // namespace
}  // namespace quillbox::archiver
