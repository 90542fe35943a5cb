// The informational screens: help, extended help, licence and version.
#include "archiver/command/screens.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "archiver/command/options.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::Lines;
using test_support::ReadFile;
using test_support::ScopedEnvironment;
using test_support::StdoutCapture;

// ---- Screens ----

TEST(ScreensTest, HelpIsANoticeAndTwentyOneLines) {
    // The capture collects what ShowHelp writes to stdout, and Finish hands it back as one string
    // for Lines to split.
    StdoutCapture capture;
    ShowHelp();
    const std::vector<std::string> lines = Lines(capture.Finish());
    // Twenty-two lines means the notice line plus the twenty-one lines of help, and the last of
    // them must be exactly two spaces.
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_NE(lines[0].find("-L"), std::string::npos);
    EXPECT_EQ(lines[1].rfind(std::string("quillbox-zip ") + QUILLBOX_VERSION + " (", 0), 0u);
    EXPECT_EQ(lines[21], "  ");
    std::string help;
    for (const std::string& line : lines) help += line + "\n";
    // Each option carries a trailing space, so "-l " cannot be satisfied by "-ll " and "-F "
    // cannot be satisfied by "-FF ".
    for (const char* option :
         {"-f ",  "-u ", "-d ", "-m ", "-r ", "-j ", "-0 ", "-l ", "-ll ", "-1 ",
          "-9 ",  "-q ", "-v ", "-c ", "-z ", "-@ ", "-o ", "-x ", "-i ",  "-F ",
          "-FF ", "-D ", "-A ", "-J ", "-T ", "-X ", "-y ", "-e ", "-n ",  "-h2 "}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST(ScreensTest, ExtendedHelpExplainsEveryOption) {
    StdoutCapture capture;
    ShowExtendedHelp();
    const std::string text = capture.Finish();
    const std::vector<std::string> lines = Lines(text);
    EXPECT_GT(lines.size(), 320u);
    EXPECT_LT(lines.size(), 380u);
    // A tolerance of 5 around 372 means the count must fall from 367 to 377, which is tighter than
    // the bounds on the two lines above.
    EXPECT_NEAR(static_cast<double>(lines.size()), 372, 5);

    std::set<std::string> words;
    std::string word;
    // The extra space flushes the last word. Letting '-', '?' and '@' into words keeps tokens such
    // as "-@" and "--long" whole.
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '?' || c == '@') {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    for (int row = 0; row < kOptionRowCount; ++row) {
        const OptionRow& option = kOptionTable[row];
        // A row without a short name yields an empty string. The set never holds an empty word, so
        // a row lacking both names always fails.
        const std::string short_form =
            *option.short_name ? std::string("-") + option.short_name : "";
        const std::string long_form = *option.long_name ? std::string("--") + option.long_name : "";
        // Either spelling of an option is enough for its row to pass.
        EXPECT_TRUE(words.count(short_form) || words.count(long_form))
            << short_form << " " << long_form;
    }
}

TEST(ScreensTest, ScreenLinesFitSeventyNineColumns) {
    // Each name is paired with its screen function so that SCOPED_TRACE can say which screen a
    // too-long line came from.
    const struct {
        const char* name;
        void (*show)();
    } screens[] = {
        {"help", ShowHelp}, {"extended help", ShowExtendedHelp}, {"version", ShowVersion}};
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        StdoutCapture capture;
        screen.show();
        for (const std::string& line : Lines(capture.Finish())) {
            EXPECT_LE(line.size(), 79u) << line;
        }
    }
}

TEST(ScreensTest, ZlibLineNamesBothVersionsOnlyWhenTheyDiffer) {
    // When the compiled and running versions match, one version is printed. When they differ, the
    // first argument is printed as the compiled version and the second as the one in use.
    EXPECT_EQ(ZlibVersionLine("1.2.13", "1.2.13"),
              "        USE_ZLIB             (zlib version 1.2.13)\n");
    EXPECT_EQ(ZlibVersionLine("1.2.13", "1.3.1"),
              "        USE_ZLIB             (compiled with version 1.2.13, using 1.3.1)\n");
}

TEST(ScreensTest, VersionScreenShowsUnsetEnvironmentVariablesAsNone) {
    // Passing nullopt asks for the variable to be absent while this guard is alive.
    const ScopedEnvironment zip("ZIP", std::nullopt);
    const ScopedEnvironment zipopt("ZIPOPT", std::nullopt);
    StdoutCapture capture;
    ShowVersion();
    const std::vector<std::string> lines = Lines(capture.Finish());
    ASSERT_GE(lines.size(), 2u);
    // The two environment entries are the last two lines of the version screen, and an absent
    // variable prints as "[none]".
    EXPECT_EQ(lines[lines.size() - 2], "             ZIP:  [none]");
    EXPECT_EQ(lines[lines.size() - 1], "          ZIPOPT:  [none]");
}

TEST(ScreensTest, LicenceIsTheRepositoryLicence) {
    StdoutCapture capture;
    ShowLicence();
    // The licence screen must reproduce the LICENSE file byte for byte.
    EXPECT_EQ(capture.Finish(), ReadFile(fs::path(QUILLBOX_SOURCE_DIR) / "LICENSE"));
}

TEST(ScreensTest, VersionScreenFixedLines) {
    setenv("ZIP", "-9 -r", 1);
    // An empty ZIPOPT is expected below to print as "[none]", the same as an unset one.
    setenv("ZIPOPT", "", 1);
    StdoutCapture capture;
    ShowVersion();
    const std::vector<std::string> lines = Lines(capture.Finish());
    // The variables are unset before any assertion runs, because a failing ASSERT_EQ returns early
    // and would otherwise leave them set.
    unsetenv("ZIP");
    unsetenv("ZIPOPT");

    ASSERT_EQ(lines.size(), 32u);
    EXPECT_NE(lines[0].find("-L"), std::string::npos);
    EXPECT_NE(lines[1].find(QUILLBOX_VERSION), std::string::npos);
    // The regex requires the compiler name, escaped parentheses, a three-letter month, a day
    // padded with a space or digit, and a four-digit year.
    EXPECT_TRUE(std::regex_match(
        lines[8], std::regex(std::string("Compiled with ") + QUILLBOX_COMPILER +
                             " for Unix \\(Linux\\) on [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4}\\.")))
        << lines[8];
    EXPECT_EQ(lines[9], "");
    const std::vector<std::string> fixed = {
        "Zip special compilation options:",
        "        USE_EF_UT_TIME       (store Universal Time)",
        "        SYMLINK_SUPPORT      (symbolic links supported)",
        "        LARGE_FILE_SUPPORT   (can read and write large files on file system)",
        "        ZIP64_SUPPORT        (use Zip64 to store large files in archives)",
        "        UNICODE_SUPPORT      (store and read UTF-8 Unicode paths)",
        "        STORE_UNIX_UIDs_GIDs (store UID/GID sizes/values using new extra field)",
        "        UIDGID_NOT_16BIT     (old Unix 16-bit UID/GID extra field not used)",
        std::string("        USE_ZLIB             (zlib version ") + ZLIB_VERSION + ")",
    };
    for (std::size_t i = 0; i < fixed.size(); ++i) EXPECT_EQ(lines[10 + i], fixed[i]);
    EXPECT_NE(lines[19].find("2.91"), std::string::npos);
    EXPECT_EQ(lines[20], "");
    EXPECT_EQ(lines[28], "");
    EXPECT_EQ(lines[29], "Zip environment options:");
    EXPECT_EQ(lines[30], "             ZIP:  -9 -r");
    EXPECT_EQ(lines[31], "          ZIPOPT:  [none]");
}

}  // namespace
}  // namespace quillbox::archiver
