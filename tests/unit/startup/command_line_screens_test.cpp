// Which screen the runtime's command line asks for: --version and --help as the first
// argument, unless a file of that name exists.
#include "startup/command_line_screens.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quillbox::startup::RequestedScreen;
using quillbox::startup::Screen;

Screen ScreenOf(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    return RequestedScreen(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineScreens, FirstArgumentAsksForAScreen) {
    const struct {
        std::vector<std::string> words;
        Screen screen;
    } cases[] = {
        {{"quillbox"}, Screen::kNone},
        {{"quillbox", "--version"}, Screen::kVersion},
        {{"quillbox", "--help"}, Screen::kHelp},
        {{"quillbox", "--help", "more"}, Screen::kHelp},
        {{"quillbox", "script.tcl", "--version"}, Screen::kNone},
        {{"quillbox", "-version"}, Screen::kNone},
        {{"quillbox", "--versions"}, Screen::kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenOf(c.words), c.screen) << c.words.back();
    }
}

TEST(CommandLineScreens, AFileOfThatNameIsAScript) {
    const fs::path folder =
        fs::temp_directory_path() / ("screens-test-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    std::ofstream("--help") << "puts hello\n";
    EXPECT_EQ(ScreenOf({"quillbox", "--help"}), Screen::kNone);
    EXPECT_EQ(ScreenOf({"quillbox", "--version"}), Screen::kVersion);
    fs::current_path(previous);
    fs::remove_all(folder);
}

}  // namespace
