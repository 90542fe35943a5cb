// quillbox-wrap's command line: options in any order and spelling, and a
// message for every way it can be wrong.
#include "cli/quillbox_wrap/wrap_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quillbox::cli::ParseWrapCommandLine;

// Each case is a full command line and what it must yield; options may come before or after the
// folder, and values may be joined, separate or after "=".
TEST(WrapCommandLine, ReadsEverySpellingOfItsOptions) {
    struct Case {
        std::vector<std::string> words;
        std::string output;
        std::string runtime;  // "" none
        std::vector<std::string> patterns;
    };
    // In "--exclude=a=b" only the first "=" splits, so the pattern is "a=b"; the word after a
    // value-taking option is its value even when it starts with "-", so "--exclude -c" excludes
    // "-c"; after "--", "-app" is the folder.
    const Case cases[] = {
        {{"app", "-o", "out"}, "out", "", {}},
        {{"-o", "out", "app"}, "out", "", {}},
        {{"app", "-oout"}, "out", "", {}},
        {{"app", "--output=out"}, "out", "", {}},
        {{"app", "--output", "out", "--runtime", "rt"}, "out", "rt", {}},
        {{"--runtime=rt", "app", "-o", "out"}, "out", "rt", {}},
        {{"app", "-o", "out", "-x", "*.bak", "-x*.o", "--exclude=a=b", "--exclude", "-c"},
         "out",
         "",
         {"*.bak", "*.o", "a=b", "-c"}},
        {{"-o", "out", "--", "-app"}, "out", "", {}},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseWrapCommandLine(c.words);
        // Prints the first word and the parser's message when a case is rejected, since the cases
        // carry no names of their own.
        ASSERT_TRUE(parsed.request) << c.words[0] << ": " << parsed.error;
        EXPECT_EQ(parsed.request->output, c.output);
        // A line without --runtime gives an empty optional, compared here as "".
        EXPECT_EQ(parsed.request->runtime.value_or(""), c.runtime);
        EXPECT_EQ(parsed.request->exclude_patterns, c.patterns);
        EXPECT_FALSE(parsed.request->show_help);
    }
    EXPECT_EQ(ParseWrapCommandLine({"-o", "out", "--", "-app"}).request->app_folder, "-app");
}

TEST(WrapCommandLine, CollectsPackagesAndTheirFoldersInOrder) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> packages;
        std::vector<std::string> package_paths;
    };
    // Packages and package paths fill separate lists, each in command-line order; in the last case
    // the final "--package-path" is the value of the "--package" before it, so it counts as a
    // package name.
    const Case cases[] = {
        {{"app", "-o", "out"}, {}, {}},
        {{"app", "-o", "out", "--package", "tdom", "--package=sqlite3"}, {"tdom", "sqlite3"}, {}},
        {{"--package-path", "/opt/tcl", "--package", "tdbc::sqlite3", "app", "-o", "out",
          "--package-path=more", "--package", "--package-path"},
         {"tdbc::sqlite3", "--package-path"},
         {"/opt/tcl", "more"}},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseWrapCommandLine(c.words);
        ASSERT_TRUE(parsed.request) << parsed.error;
        // Every case names "app" somewhere among its options, and the parser finds it wherever it
        // stands.
        EXPECT_EQ(parsed.request->app_folder, "app");
        EXPECT_EQ(parsed.request->packages, c.packages);
        EXPECT_EQ(parsed.request->package_paths, c.package_paths);
    }
}

TEST(WrapCommandLine, SaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    // The folder is checked before the output, so {"-o", "out"} gets the folder message; an empty
    // -o value counts as no output; "--package=" has its own message, unlike a bare "--package";
    // "--packages" is not taken as "--package".
    const Case cases[] = {
        {{}, "which application folder? name APPDIR"},
        {{"-o", "out"}, "which application folder? name APPDIR"},
        {{"app"}, "where to? name the output with -o"},
        {{"app", "-o"}, "option -o needs a value"},
        {{"app", "-o", "out", "--runtime"}, "option --runtime needs a value"},
        {{"app", "-o", "a", "-o", "b"}, "only one output, please: -o is given twice"},
        {{"app", "other", "-o", "out"}, "one application folder at a time: app and other given"},
        {{"app", "-o", "out", "-r"}, "unknown option -r"},
        {{"app", "-o", ""}, "where to? name the output with -o"},
        {{"app", "-o", "out", "--package"}, "option --package needs a value"},
        {{"app", "-o", "out", "--package="}, "--package needs a package name"},
        {{"app", "-o", "out", "--package-path"}, "option --package-path needs a value"},
        {{"app", "-o", "out", "--packages", "x"}, "unknown option --packages"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseWrapCommandLine(c.words);
        // A rejected line yields no request and exactly the message shown.
        EXPECT_FALSE(parsed.request);
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(WrapCommandLine, HelpNeedsNothingElse) {
    // Help wins over every other check: without a folder or output, and even with "-o" left
    // without a value, the result is a request with show_help set.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-h"}, {"app", "--help"}, {"--help", "-o"}}) {
        const auto parsed = ParseWrapCommandLine(words);
        ASSERT_TRUE(parsed.request) << words[0];
        EXPECT_TRUE(parsed.request->show_help);
    }
}

}  // namespace
