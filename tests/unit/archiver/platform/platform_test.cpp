// The archiver's time conversions, the time fields of existing entries and
// the deletion of moved files and their directories.
#include "archiver/platform/platform.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "archiver/run_state.h"
#include "common/le_fields.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::RunFixture;
using test_support::ScratchDir;

// Returns an extra-field block: id, data size, data.
std::string Block(std::uint16_t id, const std::string& data) {
    // The block is a 2-byte little-endian id, a 2-byte data size, then the data. For example,
    // Block(0x5455, "\x01" + Le32(42)) is 9 bytes: 55 54 05 00 01 followed by 42 in four bytes.
    std::string block;
    le::Append16(block, id);
    le::Append16(block, static_cast<std::uint16_t>(data.size()));
    return block + data;
}

// Returns the four little-endian bytes of value.
std::string Le32(std::uint32_t value) {
    std::string bytes;
    le::Append32(bytes, value);
    return bytes;
}

// The odd second 7 becomes 8 in DOS time, so converting back lands one second after the original.
TEST(PlatformTimes, ConvertsBetweenUnixAndDosTime) {
    std::tm local{};
    local.tm_year = 2011 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;  // an odd second
    local.tm_isdst = -1;
    const std::time_t odd = std::mktime(&local);
    EXPECT_EQ(unix_to_dos_time(odd), MakeDosDateTime(2011, 3, 4, 5, 6, 8));
    EXPECT_EQ(dos_to_unix_time(MakeDosDateTime(2011, 3, 4, 5, 6, 8)), odd + 1);

    // 1975 lies before the range DOS time can hold, so it is clamped to 0x00210000. That is the
    // same value MakeDosDateTime gives for 1979-12-31 and for 1980-01-01. 2107-12-31 23:59:58 is
    // the highest value.
    local.tm_year = 1975 - 1900;
    EXPECT_EQ(unix_to_dos_time(std::mktime(&local)), 0x00210000u);
    EXPECT_EQ(MakeDosDateTime(1979, 12, 31, 23, 59, 58), 0x00210000u);
    EXPECT_EQ(MakeDosDateTime(1980, 1, 1, 0, 0, 0), 0x00210000u);
    EXPECT_EQ(MakeDosDateTime(2107, 12, 31, 23, 59, 58), 0xFF9FBF7Du);
}

// read_time_fields returns flag bits for the times it found (1 for modification, 2 for access, as
// the cases show) and fills times from the local extra field first, then from the central one.
TEST(PlatformTimes, ReadsTheTimeFieldsOfAnEntry) {
    // Each case gives the two extra fields, the expected flags and the expected times. A time that
    // is absent stays 0.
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
    // Each case starts from a fresh entry and fresh times, so no value carries over between cases.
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

// This fixture is the same as in moved_files_test, but the delete_moved_inputs here takes no
// arguments and returns 0 on success.
class MovedInputsTest : public RunFixture {
   protected:
    // Creates `name` under the scratch directory and an entry for it.
    void Add(const std::string& name, EntryMark mark = EntryMark::Selected, bool create = true) {
        const fs::path path = scratch_ / name;
        const bool directory = name.back() == '/';
        if (create && directory) fs::create_directories(path);
        if (create && !directory) {
            fs::create_directories(path.parent_path());
            std::ofstream(path) << name;
        }
        ArchiveEntry entry;
        entry.name = (scratch_ / name).string();
        entry.internal_name = name;
        entry.mark = mark;
        run.lists.entry_list.push_back(entry);
    }
    ScratchDir scratch_dir_{"quillbox-moved"};
    const fs::path& scratch_ = scratch_dir_.path();
};

// c and kept are NotSelected and stay, and a stays because c is still inside it. f1, f2 and then
// the emptied b are removed.
TEST_F(MovedInputsTest, RemovesFilesThenTheirDirectoriesDeepestFirst) {
    Add("a/");
    Add("a/b/");
    Add("a/b/f1");
    Add("a/f2");
    Add("a/c/", EntryMark::NotSelected);
    Add("a/c/kept", EntryMark::NotSelected);
    EXPECT_EQ(delete_moved_inputs(), 0);
    EXPECT_FALSE(fs::exists(scratch_ / "a" / "b"));
    EXPECT_FALSE(fs::exists(scratch_ / "a" / "f2"));
    EXPECT_TRUE(fs::exists(scratch_ / "a" / "c" / "kept"));
    EXPECT_TRUE(fs::exists(scratch_ / "a")) << "a still holds c";
}

// With no directory entries, b is removed once its files are gone, but a is not.
TEST_F(MovedInputsTest, WithoutDirectoryEntriesRemovesTheFilesDirectory) {
    run.settings.dir_entries = 0;
    Add("a/b/f1");
    Add("a/b/f2");
    EXPECT_EQ(delete_moved_inputs(), 0);
    EXPECT_FALSE(fs::exists(scratch_ / "a" / "b"));
    EXPECT_TRUE(fs::exists(scratch_ / "a")) << "no moved file lived directly in a";
}

// Deleting a file that was never created causes a diagnostic and a warning, yet the return value
// is still 0.
TEST_F(MovedInputsTest, WarnsAboutFilesThatCannotBeDeleted) {
    run.messages.verbosity = 1;
    Add("gone", EntryMark::Selected, false);
    EXPECT_EQ(delete_moved_inputs(), 0);
    const std::string path = (scratch_ / "gone").string();
    EXPECT_EQ(Messages(), "zip diagnostic: deleting file " + path +
                              "\n        zip warning: error deleting " + path + "\n");
}

}  // namespace
}  // namespace quillbox::archiver
