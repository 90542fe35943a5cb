// The -T archive test through the shell and the test-program probe.
#include "archiver/update/archive_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/report/messages.h"
#include "archiver/run.h"
#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::FailureCode;
using test_support::ReadFile;
using test_support::RunFixture;
using test_support::ScopedEnvironment;
using test_support::ScratchDir;
using test_support::WriteFile;
using test_support::WriteScript;

// Base fixture for both groups of tests, giving each test a scratch folder of its own.
class ArchiveCheckTest : public RunFixture {
   protected:
    ScratchDir scratch_dir_{"quillbox-archive-test"};
    // A reference into scratch_dir_. It is valid only because scratch_dir_ is declared above it
    // and so is constructed first; swapping the two declarations would bind it to an unconstructed
    // member.
    const fs::path& scratch_ = scratch_dir_.path();
};

// ---- TestArchive ----

class ArchiveTestTest : public ArchiveCheckTest {
   protected:
    // Installs a recorder script that writes each argument it receives on a line of its own into
    // scratch_/args. It also names the run's archive "A.zip", so every result line says "test of
    // A.zip" whatever file path TestArchive is given.
    void SetUp() override {
        recorder_ = scratch_ / "record";
        WriteScript(recorder_, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                   (scratch_ / "args").string() + "'\n");
        run.archive.archive_path = "A.zip";
    }
    // Returns the arguments the recorder received, one per line.
    std::string RecordedArguments() { return ReadFile(scratch_ / "args"); }

    fs::path recorder_;
};

// The first "{}" takes the tested file's path and any later "{}" stays literal. With no "{}" at
// all, the path is appended as the last argument. For example, " a {} b {}" gives a, /tmp/zi0001,
// b, {}.
TEST_F(ArchiveTestTest, TestCommandTakesTheArchiveAtItsSlotOrAtItsEnd) {
    const struct {
        const char* command;
        const char* arguments;
    } cases[] = {
        {" check {} now", "check\n/tmp/zi0001\nnow\n"},
        {" check", "check\n/tmp/zi0001\n"},
        {" {}", "/tmp/zi0001\n"},
        {" a {} b {}", "a\n/tmp/zi0001\nb\n{}\n"},
        // Without a password its place stays as written.
        {" {p} {}", "{p}\n/tmp/zi0001\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        run.settings.test_command = recorder_.string() + c.command;
        TestArchive(run.settings, run.archive, run.messages, "/tmp/zi0001");
        EXPECT_EQ(RecordedArguments(), c.arguments);
        // TestArchive clears test_command after use, so each case sets it again before its call.
        EXPECT_EQ(run.settings.test_command, std::nullopt);
    }
    std::string passed;
    // Every case passes, so the expected text is one OK line per case, here five.
    for (std::size_t i = 0; i < std::size(cases); ++i) passed += "test of A.zip OK\n";
    EXPECT_EQ(Messages(), passed);
}

// Quotes, $( ), backticks, semicolons and slot-like text in the archive name or password must
// reach the program as single, unchanged arguments. No shell command may run: a command that did
// run would create the planted file.
TEST_F(ArchiveTestTest, NamesAndPasswordCannotChangeTheShellCommand) {
    const std::string planted = (scratch_ / "planted").string();
    const struct {
        std::string archive;
        std::string password;
    } cases[] = {
        {"a b'c$(touch " + planted + ")`touch " + planted + "`;touch " + planted + ".zip",
         "p'w $(touch " + planted + ") \"; touch " + planted},
        {"it's.zip", "'"},
        {"x{p}.zip", "{}"},  // neither brings in a slot of its own
        {"'''", "\\'\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        run.settings.password = c.password;
        run.settings.test_command = recorder_.string() + " -P {p} {}";
        TestArchive(run.settings, run.archive, run.messages, c.archive);
        // The recorder prints one argument per line, so the expected output is -P, then the
        // password, then the archive name.
        EXPECT_EQ(RecordedArguments(), "-P\n" + c.password + "\n" + c.archive + "\n");
        EXPECT_FALSE(fs::exists(planted));
    }
}

// The failure path: exit code 8, then EndFailedRun maps it to ErrorCode::TEST and deletes the
// temporary archive.
TEST_F(ArchiveTestTest, FailedTestFailsTheRunAndRemovesTheTemporaryArchive) {
    const fs::path temp = scratch_ / "ziFAILED";
    WriteFile(temp, "PK");
    run.archive.temp_archive_path = temp.string();
    run.settings.test_command = "false";
    // RunArchiver does the cleanup where it catches the failure.
    const int code =
        FailureCode([&] { TestArchive(run.settings, run.archive, run.messages, temp.string()); });
    // FailureCode returns the code TestArchive failed with; 8 is the test-failure code used
    // throughout this file.
    EXPECT_EQ(code, 8);
    EXPECT_EQ(EndFailedRun(run, static_cast<ErrorCode>(code)), ErrorCode::TEST);
    EXPECT_EQ(Messages(),
              "test of A.zip FAILED\n\nzip error: Zip file invalid, could not spawn unzip, or "
              "wrong unzip (original files unmodified)\n");
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(ArchiveTestTest, QuietPassedTestIsReportedOnlyToTheLog) {
    // With show_progress at zero the OK line is kept off the messages but still written to the
    // log.
    run.messages.show_progress = 0;
    run.messages.log_stream = log_;
    run.settings.test_command = "true";
    TestArchive(run.settings, run.archive, run.messages, "t.zip");
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Log(), "test of A.zip OK\n");
}

// NoteFragment leaves a line open in both messages and log. Each result line must first end that
// open line with a newline, and then both line_open flags must be back at zero.
TEST_F(ArchiveTestTest, ResultLinesEndAnOpenLineFirst) {
    run.messages.log_stream = log_;
    NoteFragment(run.messages, "adding: a", false);
    run.settings.test_command = "true";
    TestArchive(run.settings, run.archive, run.messages, "t.zip");
    EXPECT_EQ(Messages(), "adding: a\ntest of A.zip OK\n");
    EXPECT_EQ(Log(), "adding: a\ntest of A.zip OK\n");
    EXPECT_EQ(run.messages.message_line_open, 0);
    EXPECT_EQ(run.messages.log_line_open, 0);

    NoteFragment(run.messages, "adding: b", false);
    run.settings.test_command = "false";
    EXPECT_EQ(FailureCode([&] { TestArchive(run.settings, run.archive, run.messages, "t.zip"); }),
              8);
    const std::string error =
        "\nzip error: Zip file invalid, could not spawn unzip, or wrong unzip (original files "
        "unmodified)\n";
    EXPECT_EQ(Messages(), "adding: a\ntest of A.zip OK\nadding: b\ntest of A.zip FAILED\n" + error);
    // The log gets the error text but never the "test of A.zip FAILED" line, unlike the messages.
    EXPECT_EQ(Log(), "adding: a\ntest of A.zip OK\nadding: b\n" + error);
    EXPECT_EQ(run.messages.message_line_open, 0);
    EXPECT_EQ(run.messages.log_line_open, 0);
}

// An unzip placed first on the search path: "-v" prints `version_line`, any
// other call records its arguments, one per line, in the file "args".
class FakeUnzipTest : public ArchiveTestTest {
   protected:
    // Puts a fake unzip first on PATH. ScopedEnvironment, held in path_, restores PATH when it is
    // replaced or destroyed. Each later call replaces the previous one.
    void Install(const std::string& version_line) {
        const fs::path bin = scratch_ / "bin";
        fs::create_directories(bin);
        WriteScript(bin / "unzip", "if [ \"$1\" = -v ]; then printf '%s\\n' '" + version_line +
                                       "'; exit 0; fi\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                                       "done > '" +
                                       (scratch_ / "args").string() + "'\n");
        path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    std::optional<ScopedEnvironment> path_;
};

// An unzip reporting version 5.52 is refused for a Zip64 archive: the run fails with 8 before the
// test runs, so no args file is written. Version 6.00 accepts it.
TEST_F(FakeUnzipTest, DefaultTestRunsTheUnzipOnThePathWhenItCanTestTheArchive) {
    const std::string wrong_unzip =
        "\nzip error: Zip file invalid, could not spawn unzip, or wrong unzip (";
    const struct {
        const char* name;
        const char* version_line;
        const char* archive_path;  // nullptr: the run has no archive name
        int zip64;
        int verbosity;
        // Compared with FailureCode's result, so -1 is what FailureCode gives when nothing failed.
        int code;               // -1: the test passed
        // Verbosity 0 adds -qq after -t; verbosity 1 leaves it out.
        const char* arguments;  // what the test run received, "" when it did not run
        std::string shown;      // part of the messages
    } cases[] = {
        {"5.52, plain archive", "UnZip 5.52 of 28 February 2005", "A.zip", 0, 0, -1,
         "-t\n-qq\nt.zip\n", "test of A.zip OK\n"},
        {"5.52, Zip64 archive", "UnZip 5.52 of 28 February 2005", "A.zip", 1, 0, 8, "",
         wrong_unzip + "A.zip)\n"},
        // Without an archive name the failure names the file tested.
        {"5.52, Zip64 archive without a name", "UnZip 5.52 of 28 February 2005", nullptr, 1, 0, 8,
         "", wrong_unzip + "t.zip)\n"},
        {"6.00, Zip64 archive", "UnZip 6.00 of 20 April 2009", "A.zip", 1, 0, -1,
         "-t\n-qq\nt.zip\n", "test of A.zip OK\n"},
        {"verbose test", "UnZip 6.00 of 20 April 2009", "A.zip", 1, 1, -1, "-t\nt.zip\n",
         "test of A.zip OK\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's args file and message text, so each case is judged only by
        // its own output.
        fs::remove(scratch_ / "args");
        std::rewind(messages_);
        ASSERT_EQ(ftruncate(fileno(messages_), 0), 0);
        Install(c.version_line);
        // Reset first so that the nullptr case really runs with no archive name; the failure text
        // then names "t.zip".
        run.archive.archive_path.reset();
        if (c.archive_path != nullptr) run.archive.archive_path = c.archive_path;
        run.archive.zip64_archive = c.zip64;
        run.messages.verbosity = c.verbosity;
        EXPECT_EQ(
            FailureCode([&] { TestArchive(run.settings, run.archive, run.messages, "t.zip"); }),
            c.code);
        EXPECT_EQ(RecordedArguments(), c.arguments);
        EXPECT_NE(Messages().find(c.shown), std::string::npos) << Messages();
    }
}

// Runs the real unzip with the default test command. The good archive's name has a space and an
// apostrophe, which the command must carry as one argument. The bad file starts with a local
// header signature but has nothing valid after it, so the test fails with 8.
TEST_F(ArchiveTestTest, DefaultTestRunsUnzip) {
    const fs::path good = scratch_ / "good archive's.zip";
    const std::string make_zip =
        "python3 -c \"import sys, zipfile; "
        "zipfile.ZipFile(sys.argv[1], 'w').writestr('a.txt', 'hello')\" '" +
        (scratch_ / "good.zip").string() + "'";
    ASSERT_EQ(std::system(make_zip.c_str()), 0);
    fs::rename(scratch_ / "good.zip", good);
    TestArchive(run.settings, run.archive, run.messages, good.string());
    EXPECT_EQ(Messages(), "test of A.zip OK\n");

    const fs::path bad = scratch_ / "bad.zip";
    WriteFile(bad, "PK\x03\x04 this is not an archive");
    EXPECT_EQ(
        FailureCode([&] { TestArchive(run.settings, run.archive, run.messages, bad.string()); }),
        8);
}

// ---- ProbeTestProgram ----

TEST_F(ArchiveCheckTest, ProbeAcceptsTheInstalledUnzip) {
    // The installed unzip is expected to handle Zip64, so the probe accepts it with no warning
    // even for a Zip64 archive.
    run.archive.zip64_archive = 1;
    EXPECT_TRUE(ProbeTestProgram(run.archive, run.messages, "unzip"));
    EXPECT_EQ(Messages(), "");
}

// Output the probe cannot read is accepted for a plain archive with an "unexpected output"
// warning. For a Zip64 archive it is refused, and the warning treats the version as 0.00. Empty
// output is accepted for a plain archive, with "could not get version information".
TEST_F(ArchiveCheckTest, ProbeReadsTheVersionLine) {
    const struct {
        const char* name;
        const char* output;
        int zip64;
        int result;
        const char* warning;  // part of the expected warnings, "" for none
    } cases[] = {
        {"6.10 any archive", "UnZip 6.10b of 1 May 2030\nmore\n", 1, 1, ""},
        {"5.52 plain archive", "UnZip 5.52 of 28 February 2005\n", 0, 1, ""},
        {"5.52 Zip64 archive", "UnZip 5.52 of 28 February 2005\n", 1, 0, "version 5.52\n"},
        {"garbage, plain archive", "hello world\n", 0, 1, "unexpected output"},
        {"garbage, Zip64 archive", "hello world\n", 1, 0, "version 0.00\n"},
        {"other product", "UnZipper 6.0\n", 0, 1, "unexpected output"},
        {"no version number", "UnZip version 6\n", 0, 1, "unexpected output"},
        {"no output", "", 0, 1, "could not get version information"},
    };
    int script = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::rewind(messages_);
        ASSERT_EQ(ftruncate(fileno(messages_), 0), 0);
        // A new script name for each case, so no case runs another case's fake.
        const fs::path program = scratch_ / ("fake" + std::to_string(++script));
        WriteScript(program, std::string("printf '") + c.output + "'\n");
        run.archive.zip64_archive = c.zip64;
        EXPECT_EQ(ProbeTestProgram(run.archive, run.messages, program.string()), c.result == 1);
        const std::string messages = Messages();
        if (*c.warning == '\0') {
            EXPECT_EQ(messages, "");
        } else {
            EXPECT_NE(messages.find(c.warning), std::string::npos) << messages;
            // rfind at position 0 checks that the warnings begin with the indented "zip warning: "
            // prefix.
            EXPECT_EQ(messages.rfind("        zip warning: ", 0), 0u) << messages;
        }
    }
}

}  // namespace
}  // namespace quillbox::archiver
