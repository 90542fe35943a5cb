// Which screen the runtime's command line asks for: --version and --help as the first
// argument, unless a file of that name exists.
#include "startup/command_line_screens.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/folders.h"

namespace {

using quillbox::startup::RequestedScreen;
using quillbox::startup::Screen;

// Builds argv from pointers into `words`, a by-value copy that lives until the call returns;
// std::string::data() gives the writable char* that argv needs, and argc is the size of that
// vector.
Screen ScreenOf(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    return RequestedScreen(static_cast<int>(argv.size()), argv.data());
}

// Only an exact first argument picks a screen: later words don't matter after --help, and a screen
// word in second place, a single dash or an extra letter asks for nothing.
TEST(CommandLineScreens, FirstArgumentAsksForAScreen) {
    const struct {
        std::vector<std::string> words;
        Screen screen;
    } cases[] = {
        {{"quillbox"}, Screen::NoScreen},
        {{"quillbox", "--version"}, Screen::Version},
        {{"quillbox", "--help"}, Screen::Help},
        {{"quillbox", "--help", "more"}, Screen::Help},
        {{"quillbox", "script.tcl", "--version"}, Screen::NoScreen},
        {{"quillbox", "-version"}, Screen::NoScreen},
        {{"quillbox", "--versions"}, Screen::NoScreen},
    };
    for (const auto& c : cases) {
        // The last word of a case names it when the check fails.
        EXPECT_EQ(ScreenOf(c.words), c.screen) << c.words.back();
    }
}

// The file "--help" is written by its relative name into the current folder, which `folder` is
// expected to hold for the test; with such a file present, --help is taken as a script to run,
// while --version, with no file of that name, still asks for its screen.
TEST(CommandLineScreens, AFileOfThatNameIsAScript) {
    const quillbox::test_support::CurrentScratchDir folder("screens-test");
    std::ofstream("--help") << "puts hello\n";
    EXPECT_EQ(ScreenOf({"quillbox", "--help"}), Screen::NoScreen);
    EXPECT_EQ(ScreenOf({"quillbox", "--version"}), Screen::Version);
}

}  // namespace
