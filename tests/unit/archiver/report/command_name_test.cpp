// The program's name in hints that show a command line.
#include "archiver/report/command_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/run.h"

namespace quillbox::archiver {
namespace {

// Live mode expects the last path component of the first argument, and Capture mode the first
// argument as written, leading colons included; an empty first argument, one that is only a slash,
// or no argument at all falls back to quillbox-zip.
TEST(CommandName, IsTheCommandAsItWouldBeTypedAgain) {
    const struct {
        MessageMode mode;
        std::vector<std::string> arguments;
        const char* expected;
    } cases[] = {
        {MessageMode::Live, {"/usr/local/bin/quillbox-zip", "-F"}, "quillbox-zip"},
        {MessageMode::Live, {"./bin/myzip"}, "myzip"},
        {MessageMode::Live, {"quillbox-zip"}, "quillbox-zip"},
        // A script's call names the Tcl command as the script wrote it.
        {MessageMode::Capture, {"quillbox::makeZIP"}, "quillbox::makeZIP"},
        {MessageMode::Capture, {"::quillbox::makeZIP", "a.zip"}, "::quillbox::makeZIP"},
        {MessageMode::Live, {""}, "quillbox-zip"},
        {MessageMode::Live, {"/"}, "quillbox-zip"},
        {MessageMode::Capture, {}, "quillbox-zip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandNameForHints(c.mode, c.arguments), c.expected)
            << testing::PrintToString(c.arguments);
    }
}

TEST(CommandName, NamesTheScriptsCommandInTheFixHint) {
    const char* argv[] = {"quillbox::makeZIP", "-F", "quillbox-hint-test.zip", nullptr};
    std::string result;
    // -F without --out ends the run with 16, the invalid-arguments code, and the captured text
    // must hold the hint line for -F with the script's command where the program's name would
    // stand.
    EXPECT_EQ(RunArchiver(3, argv, MessageMode::Capture, 0, &result), 16);
    EXPECT_NE(result.find("\n                     quillbox::makeZIP -F indamagedarchive --out "
                          "outfixedarchive\n"),
              std::string::npos)
        << result;
}

}  // namespace
}  // namespace quillbox::archiver
