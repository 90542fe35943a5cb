// Path rules of the archive filesystem and the MS-DOS time conversion.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "zvfs/archive_index.h"
#include "zvfs/archive_path.h"
#include "zvfs/dos_time.h"

namespace {

using quillbox::zvfs::CanonicalJoin;
using quillbox::zvfs::DosTimeToTime;
using quillbox::zvfs::MemberFullPath;

struct JoinCase {
    const char* base;
    const char* tail;
    const char* expected;
};

TEST(ArchivePath, CanonicalJoin) {
    const JoinCase cases[] = {
        {"", "tcl8.6/init.tcl", "/tcl8.6/init.tcl"},  // empty mount point
        {"", "./a//b/.", "/a/b"},                     // "." and "//" vanish
        {"/", "x", "/x"},
        {"//a", "b", "/a/b"},
        {"/a/./b", ".", "/a/b"},
        {"/a/b", "../c", "/a/c"},  // ".." resolved fully
        {"", "/a/b/../c", "/a/c"},
        {"/a/b", "..", "/a"},
        {"/a", "../..", "/"},  // never above the root
        {"", "../../x", "/x"},
        {"/a", "/x/y", "/x/y"},   // an absolute tail replaces the base
        {"/a", "d/", "/a/d"},     // no trailing "/"
        {"/a", "...", "/a/..."},  // only "." and ".." are special
        {"/a", ".hidden", "/a/.hidden"},
        {"m", "x", "m/x"},  // a relative mount point keeps paths relative
        {"m", "d/../x", "m/x"},
        {"a//b/", "c", "a/b/c"},
        {"", "", "/"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(CanonicalJoin(c.base, c.tail), c.expected) << c.base << " + " << c.tail;
    }
}

TEST(ArchivePath, MemberNamesStayUnderTheMountPoint) {
    const JoinCase cases[] = {
        {"", "a/b", "/a/b"},
        {"", "a/../b", "/b"},
        {"/m", "d/f", "/m/d/f"},
        {"/m/", "d", "/m/d"},
        {"/m", "../../etc/passwd", "/m/etc/passwd"},
        {"/m", "/etc/passwd", "/m/etc/passwd"},
        {"/m/../n", "x", "/n/x"},
        {"m", "x", "m/x"},
        {"m", "../x", "m/x"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(MemberFullPath(c.base, c.tail), c.expected) << c.base << " + " << c.tail;
    }
}

class DosTime : public ::testing::Test {
   protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone_ = zone ? zone : "";
        hadZone_ = zone != nullptr;
    }
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", savedZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    static std::uint16_t Date(int year, int month, int day) {
        return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    }
    static std::uint16_t Time(int hour, int minute, int secondsField) {
        return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | secondsField);
    }

   private:
    std::string savedZone_;
    bool hadZone_ = false;
};

TEST_F(DosTime, ConvertsFieldsAsLocalTime) {
    UseZone("UTC");
    // Year field 40, month 1, day 1; hour 13, minute 33, seconds field 15.
    EXPECT_EQ(DosTimeToTime(Date(2020, 1, 1), Time(13, 33, 15)), 1577885610);  // 13:33:30
    // A seconds field of 30 is 60 seconds and carries into the next minute.
    EXPECT_EQ(DosTimeToTime(Date(2020, 1, 1), Time(13, 33, 30)), 1577885640);  // 13:34:00
    EXPECT_EQ(DosTimeToTime(Date(1980, 1, 1), Time(0, 0, 0)), 315532800);
}

TEST_F(DosTime, DaylightSavingFollowsTheStoredDate) {
    UseZone("Europe/Berlin");
    // 12:00 local is 11:00 UTC in winter and 10:00 UTC in summer, whenever converted.
    EXPECT_EQ(DosTimeToTime(Date(2020, 1, 1), Time(12, 0, 0)), 1577876400);
    EXPECT_EQ(DosTimeToTime(Date(2020, 7, 1), Time(12, 0, 0)), 1593597600);
}

// This test program never initialises the archive filesystem.
TEST(ArchiveIndexBeforeInit, EveryFormFailsWithoutAMessage) {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    EXPECT_EQ(quillbox::zvfs::MountArchive(interp, nullptr, nullptr), TCL_ERROR);
    EXPECT_EQ(quillbox::zvfs::MountArchive(interp, "/some.zip", nullptr), TCL_ERROR);
    EXPECT_EQ(quillbox::zvfs::MountArchive(interp, "/some.zip", "/m"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    EXPECT_EQ(quillbox::zvfs::FindIndexEntry("/m/x"), nullptr);
    quillbox::zvfs::UnmountArchive("/some.zip");
    Tcl_DeleteInterp(interp);
}

}  // namespace
