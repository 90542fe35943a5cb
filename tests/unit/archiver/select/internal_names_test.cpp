// Paths on disk turned into stored names (leading "/", "./", "../" and
// //host/share/ removed, -j, -k), and stored names that are no disk paths.
#include "archiver/select/internal_names.h"

#include <gtest/gtest.h>

#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

using test_support::RunFixture;

// One row: the disk path, the two settings, the expected stored name, and whether a leading "/" or
// "../" was dropped.
struct NameCase {
    const char* path;
    bool store_paths;
    bool dos_names;
    const char* expected;
    bool climbed = false;  // a leading "/" or "../" was dropped from what is stored
};

class InternalNameTest : public RunFixture {};

TEST_F(InternalNameTest, StripsPrefixesAndAppliesJunkPathsAndShortNames) {
    // The //host/share/ prefix drops both parts when more follows and keeps the last part
    // otherwise. With dos_names, names are upper-cased, cut to eight characters and a
    // three-character extension at the first dot, and characters such as "+", "[", "]" and ";" are
    // dropped.
    const NameCase cases[] = {
        {"./x/../y", true, false, "x/../y"},  // only leading parts are removed
        {"././a", true, false, "a"},
        {".//a", true, false, "a", true},
        {"/abs/f", true, false, "abs/f", true},
        {"///a", true, false, "a", true},
        {"../../src/a/f1.txt", true, false, "src/a/f1.txt", true},
        {"./.././/../a", true, false, "a", true},
        {"..", true, false, "", true},
        {"../", true, false, "", true},
        {"..a/b", true, false, "..a/b"},
        {".../b", true, false, ".../b"},
        {"../a/b", false, false, "b"},  // -j keeps no folder to climb out of
        {"//host/share/dir/f", true, false, "dir/f", true},
        {"//host/share", true, false, "share", true},
        {"//host", true, false, "host", true},
        {"dir/", true, false, "dir/"},
        {"a/b/c.txt", false, false, "c.txt"},
        {"a/b/", false, false, ""},
        {"Long Name.Text.gz", true, true, "LONGNAME.TEX"},
        {".profile", true, true, "PROFILE"},
        {"dir.d/verylongname.c", true, true, "DIR.D/VERYLONG.C"},
        {"a+b[1];x.tar.gz", true, true, "AB1X.TAR"},
    };
    // Each out-flag starts as the opposite of its expected value, so the checks prove that
    // to_internal_name writes both flags on every call.
    for (const NameCase& c : cases) {
        run.settings.store_paths = c.store_paths;
        run.settings.dos_names = c.dos_names;
        bool dos_flag = !c.dos_names;
        bool climbed = !c.climbed;
        EXPECT_EQ(to_internal_name(run.settings, c.path, &dos_flag, &climbed), c.expected)
            << c.path;
        EXPECT_EQ(dos_flag, c.dos_names) << c.path;
        EXPECT_EQ(climbed, c.climbed) << c.path;
    }
}

// A name is unsafe if it is absolute or has a component that is exactly ".."; components that only
// contain dots, such as "..a", "b.." or ".", pass, and so does the empty name.
TEST(NameUnsafeAsDiskPathTest, RefusesAbsoluteNamesAndParentComponents) {
    const std::pair<const char*, bool> cases[] = {
        {"/etc/passwd", true}, {"../x", true},   {"a/../b", true},  {"a/..", true},
        {"..", true},          {"..a", false},   {"a/b..", false},  {"a/./b", false},
        {"./a", false},        {"a/b/c", false}, {"a...b/", false}, {"", false},
    };
    for (const auto& [name, unsafe] : cases) {
        EXPECT_EQ(NameUnsafeAsDiskPath(name), unsafe) << name;
    }
}

}  // namespace
}  // namespace quillbox::archiver
