// quillbox-zip run from outside: its exit status is the run's code, its
// messages appear on standard output as they happen (on standard error when
// the archive goes to standard output), and an interrupt ends the run cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../child_process.h"

namespace {

using quillbox::test_support::Child;

const std::string kProgram = std::string(QUILLBOX_BINARY_DIR) + "/quillbox-zip";
// A run that passes the command line and names only an archive that does not
// exist (and no file that exists) has nothing to do.
const std::string kCheckedText = "\nzip error: Nothing to do! (a.zip)\n";

// The runs work in a folder of their own, removed at exit: archives they write stay there.
const std::string kWorkFolder = [] {
    static char pattern[] = "/tmp/quillbox-zip-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) return std::string();
    // The folder is named by the static buffer: kWorkFolder is gone by the time this runs.
    std::atexit([] { std::filesystem::remove_all(pattern); });
    return std::string(pattern);
}();

Child::Result RunProgram(const std::vector<std::string>& words, const std::string& input = "") {
    Child child(kProgram, words);
    EXPECT_TRUE(child.Started());
    if (!input.empty()) child.Write(input);
    return child.Finish();
}

TEST(QuillboxZip, ExitsWithTheRunsCodeAndShowsItsMessages) {
    const struct {
        std::vector<std::string> words;
        int status;
        std::string out;  // expected start of standard output
        std::string err;  // expected part of standard error ("" for nothing at all)
    } cases[] = {
        {{"a.zip"}, 12, kCheckedText, ""},
        {{"-q-", "a.zip"},
         16,
         "\nzip error: Invalid command arguments (option 'q' (quiet) not negatable)\n",
         ""},
        {{"-sc", "a.zip", "-q"},
         9,
         "command line:\n'" + kProgram + "'  '-sc'  '-q'  'a.zip'  \n",
         ""},
        {{"-so"}, 0, "available options:\n", ""},
        {{"-v"}, 0, "Copyright (c) 2026", ""},
        {{"-p", "a.zip"},
         12,
         "        zip warning: -p (include path) is deprecated.  Use -j- instead\n" + kCheckedText,
         ""},
        // The archive owns standard output: the messages go to standard error.
        {{"-u", "-"}, 16, "", "can't use -d, -f, -u, -U, or -g on stdout\n"},
        // Without names standard input is the file: the archive holds it.
        {{"-sd"}, 0, "PK\3\4", "sd: Command line read\nsd: Zipping to stdout\n"},
        {{"-p", "-"}, 12, "", "        zip warning: -p (include path) is deprecated."},
    };
    for (const auto& c : cases) {
        const Child::Result result = RunProgram(c.words);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.words);
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out) << testing::PrintToString(c.words);
        if (c.out.empty()) {
            EXPECT_EQ(result.out, "") << testing::PrintToString(c.words);
        }
        if (c.err.empty()) {
            EXPECT_EQ(result.err, "") << testing::PrintToString(c.words);
        } else {
            EXPECT_NE(result.err.find(c.err), std::string::npos)
                << testing::PrintToString(c.words) << result.err;
        }
    }
}

// "-lf -" gives standard output to the log: every line appears there once,
// and the run's own messages move to standard error.
TEST(QuillboxZip, LogOnStandardOutputTakesItFromTheMessages) {
    const Child::Result plain = RunProgram({"-lf", "-", "a.zip"});
    EXPECT_EQ(plain.status, 12);
    EXPECT_EQ(plain.out, kCheckedText);
    EXPECT_EQ(plain.err, kCheckedText);

    // The log makes the run quiet: warnings reach only the log.
    const std::string warning = "        zip warning: invalid option(s) used with -d; ignored.\n";
    const Child::Result warned = RunProgram({"-lf", "-", "-d", "-m", "a.zip"});
    EXPECT_EQ(warned.status, 12);
    EXPECT_EQ(warned.out,
              warning + "        zip warning: a.zip not found or empty\n" + kCheckedText);
    EXPECT_EQ(warned.err, kCheckedText);
}

TEST(QuillboxZip, ReadsNamesFromStandardInputWithNamesStdin) {
    const Child::Result names = RunProgram({"-@", "-sd", "a.zip"}, "f1\r\nf2\n\nf3");
    // None of the names exists: nothing to do.
    EXPECT_EQ(names.status, 12);
    EXPECT_EQ(
        names.out.rfind("sd: Zipfile name 'a.zip'\nsd: Command line read\nsd: Reading archive\n"
                        "sd: Scanning files\n        zip warning: name not matched: f1\n"
                        "        zip warning: name not matched: f2\n"
                        "        zip warning: name not matched: f3\n",
                        0),
        0u)
        << names.out;
    EXPECT_TRUE(names.out.ends_with(kCheckedText)) << names.out;

    const Child::Result both = RunProgram({"-@", "a.zip"}, "f1\n-\n");
    EXPECT_EQ(both.status, 16);
    EXPECT_NE(both.out.find("can't read input (-) and filenames (-@) both from stdin"),
              std::string::npos)
        << both.out;

    // Once the names are read, standard input is free again: "-" on the command
    // line names it as a file to add.
    const Child::Result after = RunProgram({"-@", "a.zip", "-"}, "f1\n");
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out.rfind("        zip warning: name not matched: f1\n  adding: - (", 0), 0u)
        << after.out;
}

// A run that waits for more names ends at an interrupt, whether its input stays open or not.
TEST(QuillboxZip, AnInterruptEndsARunThatWaitsForNames) {
    const struct {
        int signal_number;
        const char* names;  // written before the interrupt
        bool keep_input_open;
    } cases[] = {
        {SIGINT, "f1\n", true},
        {SIGTERM, "f1\n", true},
        {SIGINT, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal_number << ", names '" << c.names
                                        << "', input kept open " << c.keep_input_open);
        Child child(kProgram, {"-sd", "-@", "a.zip"});
        ASSERT_TRUE(child.Started());
        child.Write(c.names);
        // The name line appears while the run still waits for names: messages are live.
        EXPECT_EQ(child.ReadOutputUntil("sd: Zipfile name 'a.zip'\n"),
                  "sd: Zipfile name 'a.zip'\n");
        kill(child.Pid(), c.signal_number);
        const Child::Result result = child.Finish(c.keep_input_open);
        EXPECT_EQ(result.status, 9);
        EXPECT_EQ(result.out, "sd: Zipfile name 'a.zip'\n\n\nzip error: Interrupted (aborting)\n");
    }
}

}  // namespace
