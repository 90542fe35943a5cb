// File information of the archiver: filetime on files, directories, links and
// standard input, stamping a time, file modes. The time conversions are the
// record codec's (tests/unit/zipformat/dos_time_test.cpp).
#include "archiver/platform/file_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "archiver/run_state.h"
#include "run_fixture.h"
#include "zipformat/dos_time.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::RunFixture;
using test_support::ScratchDir;
using test_support::StdinFromFile;
using test_support::WriteFile;

// Builds a time_t from local calendar fields. tm_isdst = -1 lets mktime decide on daylight saving,
// so the result matches the local time that the stamped DOS time stands for.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

zipformat::DosDateTime Dos(int year, int month, int day, int hour, int minute, int second) {
    return zipformat::dos_datetime(year, month, day, hour, minute, second);
}

// dir_ refers to scratch_'s path, so scratch_ must stay declared first: members are initialised in
// declaration order.
class FileTimeTest : public RunFixture {
   protected:
    ScratchDir scratch_{"quillbox-filetime"};
    const fs::path& dir_ = scratch_.path();
};

TEST_F(FileTimeTest, GivesTimesAttributesAndSizesOfFilesDirectoriesAndLinks) {
    const fs::path file = dir_ / "file";
    WriteFile(file, "12345");
    // Mode 0444 leaves the owner without write permission, which the attributes below report as
    // kAttributeReadOnly.
    chmod(file.c_str(), 0444);
    const std::time_t when = LocalTime(2011, 3, 4, 5, 6, 7);
    // The stamp asks for 07 seconds. DOS times count in two-second steps, so filetime reads back
    // 06, and the Unix modification time is when - 1.
    stamp_file_time(file, Dos(2011, 3, 4, 5, 6, 7));
    const fs::path sub = dir_ / "sub";
    fs::create_directory(sub);
    chmod(sub.c_str(), 0755);
    const fs::path link = dir_ / "link";
    fs::create_symlink("file", link);

    std::uint32_t attributes = 0;
    std::int64_t size = 0;
    UnixTimes times;
    EXPECT_EQ(filetime(run.settings, run.messages, file, &attributes, &size, &times),
              Dos(2011, 3, 4, 5, 6, 6));
    // The upper 16 bits carry the Unix st_mode and the lower bits the DOS attribute flags: 0100444
    // is a regular file with mode 0444.
    EXPECT_EQ(attributes, (0100444u << 16) | kAttributeReadOnly);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(times.modification, when - 1) << "stamped with the DOS time's even second";
    EXPECT_EQ(times.change, times.modification);

    // A name ending in "/" still resolves to the directory. Directories report size -1 and a
    // nonzero time.
    EXPECT_FALSE(
        filetime(run.settings, run.messages, sub.string() + "/", &attributes, &size, nullptr)
            .IsZero());
    EXPECT_EQ(attributes, (040755u << 16) | kAttributeDirectory);
    EXPECT_EQ(size, -1);

    // By default the link is followed, so its attributes are those of "file". With store_symlinks
    // set, the link itself is examined and, like a directory, has size -1.
    EXPECT_FALSE(filetime(run.settings, run.messages, link, &attributes, &size, nullptr).IsZero());
    EXPECT_EQ(attributes >> 16, 0100444u) << "the link is followed";
    run.settings.store_symlinks = true;  // -y
    EXPECT_FALSE(filetime(run.settings, run.messages, link, &attributes, &size, nullptr).IsZero());
    EXPECT_TRUE(S_ISLNK(attributes >> 16)) << "-y examines the link itself";
    EXPECT_EQ(size, -1);

    // A path that does not exist yields the zero DOS time.
    EXPECT_TRUE(filetime(run.settings, run.messages, dir_ / "missing", &attributes, &size, &times)
                    .IsZero());
    // file_mode gives the whole st_mode, type bits included, so the mask keeps only the permission
    // bits. A missing path gives 0.
    EXPECT_EQ(file_mode(file) & 07777, 0444);
    // set_file_mode returns 0 on success and writes the whole mode value it is given.
    EXPECT_EQ(set_file_mode(file, 0100640), 0);
    EXPECT_EQ(file_mode(file), 0100640);
    EXPECT_EQ(file_mode(dir_ / "missing"), 0);
}

// The name "-" makes filetime examine standard input. StdinFromFile redirects input only inside
// the lambda, so the comparison below runs with the normal input restored.
TEST_F(FileTimeTest, ExaminesStandardInputForTheNameDash) {
    const fs::path file = dir_ / "input";
    WriteFile(file, "abc");
    std::int64_t size = 0;
    const zipformat::DosDateTime when = [&] {
        const StdinFromFile input(file);
        return filetime(run.settings, run.messages, "-", nullptr, &size, nullptr);
    }();
    EXPECT_EQ(size, 3);
    // The time read through standard input equals the time of the file that stood behind it.
    EXPECT_EQ(when, filetime(run.settings, run.messages, file, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace quillbox::archiver
