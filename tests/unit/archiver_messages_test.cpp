// The archiver's message writers, fatal errors and their cleanup, the -T
// archive test through the shell, the test-program probe and the screens.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiver/archive_test.h"
#include "archiver/messages.h"
#include "archiver/options.h"
#include "archiver/run_state.h"
#include "archiver/screens.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::RunFixture;
using test_support::ScopedEnvironment;
using test_support::ScratchDir;
using test_support::StdoutCapture;

// Reads the whole file as bytes; a missing file gives an empty string, which is how the argument
// checks below read "the program did not run".
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the caller's next step.
    std::ofstream(path, std::ios::binary) << text;
}

// Writes an executable shell script.
void WriteScript(const fs::path& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    // owner_all replaces the file's permissions, so the owner can execute the script directly and
    // the shell can start it by path.
    fs::permissions(path, fs::perms::owner_all);
}

// Splits on '\n'. A trailing newline adds no empty last element, an empty text gives no lines, and
// a last line without a newline is still kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Returns the code that `step` failed the run with, or -1 when it returned.
template <class Step>
int FailureCode(Step step) {
    try {
        step();
    } catch (const RunFailure& failure) {
        return failure.code;
    }
    return -1;
}

// scratch_ is declared after scratch_dir_, so it is bound once the directory object exists;
// swapping the two members would bind a reference to an unbuilt object.
class MessagesTest : public RunFixture {
   protected:
    ScratchDir scratch_dir_{"quillbox-messages"};
    const fs::path& scratch_ = scratch_dir_.path();
};

// ---- Warn, Note, NoteFragment ----

TEST_F(MessagesTest, WarningsAndNotesStartOnALineOfTheirOwn) {
    // Each case opens the line "adding: a" with progress shown, then switches show_progress and
    // calls the writer. A warning or note first ends the open line, and with show_progress 0 the
    // message stream gets nothing new while the log still gets everything.
    const struct {
        const char* name;
        int show_progress;
        void (*write)();
        const char* messages;
        const char* log;
    } cases[] = {
        {"warning after fragment", 1, [] { Warn("name not matched: ", "x.c"); },
         "adding: a\n        zip warning: name not matched: x.c\n",
         "adding: a\n        zip warning: name not matched: x.c\n"},
        {"warning with -q goes only to the log", 0, [] { Warn("name not matched: ", "x.c"); },
         "adding: a", "adding: a\n        zip warning: name not matched: x.c\n"},
        {"note", 1, [] { Note("Archive is current", ""); }, "adding: a\nArchive is current\n",
         "adding: a\nArchive is current\n"},
        {"fragment continues the line", 1, [] { NoteFragment(" (deflated 50%)", true); },
         "adding: a (deflated 50%)\n", "adding: a (deflated 50%)\n"},
        {"fragment keeps the line open", 1, [] { NoteFragment(" (stored 0%)", false); },
         "adding: a (stored 0%)", "adding: a (stored 0%)"},
        {"empty fragment ends the line", 1, [] { NoteFragment("", true); }, "adding: a\n",
         "adding: a\n"},
        {"note with -q goes only to the log", 0, [] { Note("Archive is current", ""); },
         "adding: a", "adding: a\nArchive is current\n"},
        {"fragment with -q goes only to the log", 0, [] { NoteFragment(" (stored 0%)", true); },
         "adding: a", "adding: a (stored 0%)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both streams are rewound before truncation, so the next case writes from offset 0 into
        // an empty file.
        for (std::FILE* stream : {messages_, log_}) {
            std::rewind(stream);
            ASSERT_EQ(ftruncate(fileno(stream), 0), 0);
        }
        // Progress is forced on here so that the opening fragment reaches the message stream in
        // every case, including the -q ones.
        run.show_progress = 1;
        run.log_stream = log_;
        NoteFragment("adding: a", false);
        run.show_progress = c.show_progress;
        c.write();
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(Log(), c.log);
        // The log line must stay open exactly when the expected log has no final newline. For
        // example, "adding: a (stored 0%)" leaves log_line_open at 1.
        const bool open_after = std::string(c.log).back() != '\n';
        EXPECT_EQ(run.log_line_open, open_after ? 1 : 0);
    }
}

// The writers stop each text at its first NUL. Warn gives "badx". Note gives "raw", and its second
// part "\0b" counts as empty. "frag" is left open, so FailRun ends it with '\n' and adds a blank
// line before its error line. ErrorCode::NAME is thrown as 13.
TEST_F(MessagesTest, TextsEndAtTheirFirstNulByte) {
    using namespace std::string_literals;
    run.log_stream = log_;
    Warn("bad\0name"s, "x\0y"s);
    Note("raw\0tail"s, "\0b"s);
    NoteFragment("frag\0ment"s, false);
    EXPECT_EQ(FailureCode([] { FailRun(ErrorCode::NAME, "a.zip\0junk"s); }), 13);
    const std::string expected =
        "        zip warning: badx\nraw\nfrag\n"
        "\nzip error: Missing or empty zip file (a.zip)\n";
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(Log(), expected);
}

TEST_F(MessagesTest, EmptyFragmentWithoutOpenLineWritesNothing) {
    // With no line open, an empty fragment that asks to end the line has nothing to end, so it
    // writes nothing and leaves the flag at 0.
    NoteFragment("", true);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(run.message_line_open, 0);
}

TEST_F(MessagesTest, WritersSkipAStreamThatIsGone) {
    // Passing this test only requires that every writer returns with no message stream, even
    // though the line flag claims an open line. FailRun must still throw its code, 16 for PARMS.
    run.message_stream = nullptr;
    run.message_line_open = 1;
    Warn("a", "b");
    Note("a", "b");
    NoteFragment("a", true);
    Diagnostic("x\n");
    EXPECT_EQ(FailureCode([] { FailRun(ErrorCode::PARMS, "bad"); }), 16);
}

TEST_F(MessagesTest, DiagnosticsOnlyWithVerbosityAndOutsideTheLineState) {
    run.log_stream = log_;
    // With verbosity 0 the diagnostic is dropped entirely.
    Diagnostic("including a.c\n");
    EXPECT_EQ(Messages(), "");
    run.verbosity = 1;
    // The line flag is set to open here. The diagnostic still gets no leading newline and leaves
    // the flag at 1, so diagnostics sit outside the open-line bookkeeping.
    run.message_line_open = 1;
    Diagnostic("including a.c\n");
    EXPECT_EQ(Messages(), "zip diagnostic: including a.c\n");
    EXPECT_EQ(Log(), "zip diagnostic: including a.c\n");
    EXPECT_EQ(run.message_line_open, 1);
}

// ---- FailRun ----

TEST_F(MessagesTest, FailRunEndsTheLineReportsAndThrowsItsCode) {
    run.show_progress = 0;  // errors show even with -q
    // The fragment is written by hand and marked open. FailRun must end it with '\n', add a blank
    // line, then report code 16.
    std::fputs("adding: a", messages_);
    run.message_line_open = 1;
    EXPECT_EQ(FailureCode([] { FailRun(ErrorCode::PARMS, "nothing to select from"); }), 16);
    EXPECT_EQ(Messages(),
              "adding: a\n\nzip error: Invalid command arguments (nothing to select from)\n");
}

TEST_F(MessagesTest, FailRunPrintsTheSystemErrorForFlaggedCodes) {
    run.log_stream = log_;
    EXPECT_EQ(FailureCode([] {
                  // errno is set inside the lambda, right before FailRun, so nothing in between
                  // can overwrite it. WRITE is a code that also prints the system error text.
                  errno = ENOSPC;
                  FailRun(ErrorCode::WRITE, "ziAB12CD");
              }),
              14);
    // On the message stream the I/O line ends only when the error line starts with '\n'. The log
    // gets the I/O line with its own newline, then the blank-line separator.
    EXPECT_EQ(Messages(),
              "zip I/O error: No space left on device\n"
              "zip error: Output file write failure (ziAB12CD)\n");
    EXPECT_EQ(Log(),
              "zip I/O error: No space left on device\n\n"
              "zip error: Output file write failure (ziAB12CD)\n");
}

TEST_F(MessagesTest, FailRunReportsEachCodeWithItsMessage) {
    // The table covers every code from 0 to 20. The codes with system_error set (10, 11, 14, 15,
    // 18) put the strerror line first. Codes 1 and 17 print nothing at all, yet still throw their
    // code.
    const struct {
        int code;
        const char* message;  // nullptr: the code has no message and no error line
        bool system_error;
    } cases[] = {
        {0, "Normal successful completion", false},
        {1, nullptr, false},
        {2, "Unexpected end of zip file", false},
        {3, "Zip file structure invalid", false},
        {4, "Out of memory", false},
        {5, "Internal logic error", false},
        {6, "Entry too big to split, read, or write", false},
        {7, "Invalid comment format", false},
        {8, "Zip file invalid, could not spawn unzip, or wrong unzip", false},
        {9, "Interrupted", false},
        {10, "Temporary file failure", true},
        {11, "Input file read failure", true},
        {12, "Nothing to do!", false},
        {13, "Missing or empty zip file", false},
        {14, "Output file write failure", true},
        {15, "Could not create output file", true},
        {16, "Invalid command arguments", false},
        {17, nullptr, false},
        {18, "File not found or no read permission", true},
        {19, "Not supported", false},
        {20, "Attempt to read unsupported Zip64 archive", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::rewind(messages_);
        ASSERT_EQ(ftruncate(fileno(messages_), 0), 0);
        EXPECT_EQ(FailureCode([&c] {
                      errno = ENOSPC;
                      FailRun(c.code, "x");
                  }),
                  c.code);
        // The expected text is built the same way FailRun is expected to write it. For code 14:
        // "zip I/O error: No space left on device" + "\nzip error: Output file write failure
        // (x)\n".
        std::string expected;
        if (c.system_error) expected = "zip I/O error: No space left on device";
        if (c.message) expected += std::string("\nzip error: ") + c.message + " (x)\n";
        EXPECT_EQ(Messages(), expected);
    }
}

TEST_F(MessagesTest, FailRunEndsAnOpenLogLine) {
    run.log_stream = log_;
    std::fputs("adding: a", log_);
    run.log_line_open = 1;
    // The open log line "adding: a" gets its '\n' before the blank line and the error line.
    EXPECT_EQ(FailureCode([] { FailRun(ErrorCode::PARMS, "x"); }), 16);
    EXPECT_EQ(Log(), "adding: a\n\nzip error: Invalid command arguments (x)\n");

    std::fputs("adding: b", log_);
    // log_stream is set again before the second call, so this half does not depend on what the
    // first FailRun left in it.
    run.log_stream = log_;
    run.log_line_open = 1;
    // NONE with empty text reports no error line and throws 12. It must still end the open log
    // line and clear log_line_open.
    EXPECT_EQ(FailureCode([] { FailRun(ErrorCode::NONE, ""); }), 12);
    EXPECT_EQ(Log(), "adding: a\n\nzip error: Invalid command arguments (x)\nadding: b\n");
    EXPECT_EQ(run.log_line_open, 0);
}

TEST_F(MessagesTest, FailRunWithoutTextReportsNothing) {
    // NONE with empty text is a silent failure: code 12 and no output.
    EXPECT_EQ(FailureCode([] { FailRun(ErrorCode::NONE, ""); }), 12);
    EXPECT_EQ(Messages(), "");
}

TEST_F(MessagesTest, InternalErrorIsLogicFailure) {
    // error() reports its text as an internal logic error, which is code 5.
    EXPECT_EQ(FailureCode([] { error("bad flag to add_filter"); }), 5);
    EXPECT_EQ(Messages(), "\nzip error: Internal logic error (bad flag to add_filter)\n");
}

TEST_F(MessagesTest, FailRunRemovesTheTemporaryArchive) {
    // archive_path and temp_archive_path differ here, so the temporary file is a separate file
    // that FailRun may delete.
    const fs::path temp = scratch_ / "ziAB12CD";
    run.archive_path = (scratch_ / "a.zip").string();
    run.temp_archive_path = temp.string();
    run.output_stream = std::fopen(temp.c_str(), "wb");
    ASSERT_NE(run.output_stream, nullptr);
    std::fputs("PK partial", run.output_stream);
    // ABORT (code 9) must close output_stream, delete the partial temporary file and clear
    // temp_archive_path.
    EXPECT_EQ(FailureCode([] { FailRun(ErrorCode::ABORT, "aborting"); }), 9);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(run.output_stream, nullptr);
    EXPECT_EQ(run.temp_archive_path, std::nullopt);
}

TEST_F(MessagesTest, FailRunNeverRemovesAnArchiveWrittenInPlace) {
    const fs::path archive = scratch_ / "a.zip";
    WriteFile(archive, "PK old archive");
    // With grow_in_place the temporary path is the archive itself. "r+b" opens the existing file
    // for update without truncating it, and FailRun must close the stream but keep the file.
    run.grow_in_place = 1;
    run.archive_path = archive.string();
    run.temp_archive_path = archive.string();
    run.output_stream = std::fopen(archive.c_str(), "r+b");
    ASSERT_NE(run.output_stream, nullptr);
    EXPECT_EQ(FailureCode([] { FailRun(ErrorCode::WRITE, "a.zip"); }), 14);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_EQ(run.output_stream, nullptr);
}

// ---- TestArchive ----

class ArchiveTestTest : public MessagesTest {
   protected:
    // The recorder script writes each argument it receives on its own line into "args",
    // overwriting the file on every run. archive_path "A.zip" is the name shown in the "test of"
    // lines, while the path handed to TestArchive is the file that is actually tested.
    void SetUp() override {
        recorder_ = scratch_ / "record";
        WriteScript(recorder_, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                   (scratch_ / "args").string() + "'\n");
        run.archive_path = "A.zip";
    }
    // Returns the arguments the recorder received, one per line.
    std::string RecordedArguments() { return ReadFile(scratch_ / "args"); }

    fs::path recorder_;
};

// The first "{}" is replaced by the tested path. Without any "{}" the path is appended as the last
// argument, and a later "{}" is passed on literally. Each command starts with a space because it
// is appended to the recorder's path.
TEST_F(ArchiveTestTest, TestCommandTakesTheArchiveAtItsSlotOrAtItsEnd) {
    const struct {
        const char* command;
        const char* arguments;
    } cases[] = {
        {" check {} now", "check\n/tmp/zi0001\nnow\n"},
        {" check", "check\n/tmp/zi0001\n"},
        {" {}", "/tmp/zi0001\n"},
        {" a {} b {}", "a\n/tmp/zi0001\nb\n{}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        run.test_command = recorder_.string() + c.command;
        TestArchive("/tmp/zi0001");
        EXPECT_EQ(RecordedArguments(), c.arguments);
        // test_command is cleared after every run, which is why each case sets it again.
        EXPECT_EQ(run.test_command, std::nullopt);
    }
    EXPECT_EQ(Messages(),
              "test of A.zip OK\ntest of A.zip OK\ntest of A.zip OK\ntest of A.zip OK\n");
}

// The names and passwords are full of quotes, $(), backticks and semicolons. Each must arrive as
// one unchanged argument, and the planted file must never appear. That shows the substituted text
// is not parsed by the shell, and "{p}" takes the password.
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
        run.password = c.password;
        run.test_command = recorder_.string() + " -P {p} {}";
        TestArchive(c.archive);
        EXPECT_EQ(RecordedArguments(), "-P\n" + c.password + "\n" + c.archive + "\n");
        EXPECT_FALSE(fs::exists(planted));
    }
}

TEST_F(ArchiveTestTest, PasswordPlaceStaysWithoutPassword) {
    // With no password set, "{p}" is not replaced and reaches the program as the literal text.
    run.test_command = recorder_.string() + " {p} {}";
    TestArchive("t.zip");
    EXPECT_EQ(RecordedArguments(), "{p}\nt.zip\n");
}

TEST_F(ArchiveTestTest, FailedTestFailsTheRunAndRemovesTheTemporaryArchive) {
    const fs::path temp = scratch_ / "ziFAILED";
    WriteFile(temp, "PK");
    run.temp_archive_path = temp.string();
    // "false" exits nonzero, so the run fails with code 8. The message names "original files
    // unmodified", and the temporary archive named by temp_archive_path is removed.
    run.test_command = "false";
    EXPECT_EQ(FailureCode([&] { TestArchive(temp.string()); }), 8);
    EXPECT_EQ(Messages(),
              "test of A.zip FAILED\n\nzip error: Zip file invalid, could not spawn unzip, or "
              "wrong unzip (original files unmodified)\n");
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(ArchiveTestTest, QuietPassedTestIsReportedOnlyToTheLog) {
    // With -q a passed test writes its OK line only to the log.
    run.show_progress = 0;
    run.log_stream = log_;
    run.test_command = "true";
    TestArchive("t.zip");
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Log(), "test of A.zip OK\n");
}

TEST_F(ArchiveTestTest, ResultLinesEndAnOpenLineFirst) {
    run.log_stream = log_;
    // The result line must first end the open fragment on both streams.
    NoteFragment("adding: a", false);
    run.test_command = "true";
    TestArchive("t.zip");
    EXPECT_EQ(Messages(), "adding: a\ntest of A.zip OK\n");
    EXPECT_EQ(Log(), "adding: a\ntest of A.zip OK\n");
    EXPECT_EQ(run.message_line_open, 0);
    EXPECT_EQ(run.log_line_open, 0);

    NoteFragment("adding: b", false);
    run.test_command = "false";
    EXPECT_EQ(FailureCode([] { TestArchive("t.zip"); }), 8);
    const std::string error =
        "\nzip error: Zip file invalid, could not spawn unzip, or wrong unzip (original files "
        "unmodified)\n";
    EXPECT_EQ(Messages(), "adding: a\ntest of A.zip OK\nadding: b\ntest of A.zip FAILED\n" + error);
    // On a failed test the FAILED line reaches only the message stream. The log instead ends
    // "adding: b" with '\n' and then gets the error. Both line flags end at 0.
    EXPECT_EQ(Log(), "adding: a\ntest of A.zip OK\nadding: b\n" + error);
    EXPECT_EQ(run.message_line_open, 0);
    EXPECT_EQ(run.log_line_open, 0);
}

// An unzip placed first on the search path: "-v" prints `version_line`, any
// other call records its arguments, one per line, in the file "args".
class FakeUnzipTest : public ArchiveTestTest {
   protected:
    // The fake unzip goes in its own bin directory, which is put before the inherited PATH so it
    // is found ahead of any installed unzip. With "-v" it prints only the version line and records
    // nothing.
    void Install(const std::string& version_line) {
        const fs::path bin = scratch_ / "bin";
        fs::create_directories(bin);
        WriteScript(bin / "unzip", "if [ \"$1\" = -v ]; then printf '%s\\n' '" + version_line +
                                       "'; exit 0; fi\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                                       "done > '" +
                                       (scratch_ / "args").string() + "'\n");
        path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    // The PATH override is held in an optional so that Install can set it at any point of a test,
    // and set it again for later cases.
    std::optional<ScopedEnvironment> path_;
};

TEST_F(FakeUnzipTest, DefaultTestRunsTheUnzipOnThePathWhenItCanTestTheArchive) {
    // Without a test_command, TestArchive asks unzip for its version first. Version 5.52 is
    // refused for a Zip64 archive: code 8, and no test run, so the args file stays empty. Version
    // 6.00 accepts it. Verbosity 1 drops "-qq" from the test arguments.
    const struct {
        const char* name;
        const char* version_line;
        int zip64;
        int verbosity;
        int code;               // -1: the test passed
        const char* arguments;  // what the test run received, "" when it did not run
    } cases[] = {
        {"5.52, plain archive", "UnZip 5.52 of 28 February 2005", 0, 0, -1, "-t\n-qq\nt.zip\n"},
        {"5.52, Zip64 archive", "UnZip 5.52 of 28 February 2005", 1, 0, 8, ""},
        {"6.00, Zip64 archive", "UnZip 6.00 of 20 April 2009", 1, 0, -1, "-t\n-qq\nt.zip\n"},
        {"verbose test", "UnZip 6.00 of 20 April 2009", 1, 1, -1, "-t\nt.zip\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The args file is removed before each case, so a case in which unzip is not run reads
        // back "".
        fs::remove(scratch_ / "args");
        Install(c.version_line);
        run.archive_path = "A.zip";
        run.zip64_archive = c.zip64;
        run.verbosity = c.verbosity;
        EXPECT_EQ(FailureCode([] { TestArchive("t.zip"); }), c.code);
        EXPECT_EQ(RecordedArguments(), c.arguments);
    }
    // The refusal must warn with the version it found, and the error must name archive_path,
    // "A.zip".
    EXPECT_NE(Messages().find("found unzip version 5.52\n"), std::string::npos) << Messages();
    EXPECT_NE(Messages().find("wrong unzip (A.zip)\n"), std::string::npos) << Messages();
}

TEST_F(FakeUnzipTest, WrongUnzipWithoutArchiveNameNamesTheFileTested) {
    Install("UnZip 5.52 of 28 February 2005");
    // With no archive name, the error names the path that was being tested instead.
    run.archive_path.reset();
    run.zip64_archive = 1;
    EXPECT_EQ(FailureCode([] { TestArchive("/tmp/zi0001"); }), 8);
    EXPECT_NE(Messages().find("\nzip error: Zip file invalid, could not spawn unzip, or wrong "
                              "unzip (/tmp/zi0001)\n"),
              std::string::npos)
        << Messages();
}

TEST_F(ArchiveTestTest, DefaultTestRunsUnzip) {
    // A real unzip and python3 are needed here. The valid archive is renamed to a name with a
    // space and an apostrophe, so the path must reach unzip intact.
    const fs::path good = scratch_ / "good archive's.zip";
    const std::string make_zip =
        "python3 -c \"import sys, zipfile; "
        "zipfile.ZipFile(sys.argv[1], 'w').writestr('a.txt', 'hello')\" '" +
        (scratch_ / "good.zip").string() + "'";
    ASSERT_EQ(std::system(make_zip.c_str()), 0);
    fs::rename(scratch_ / "good.zip", good);
    TestArchive(good.string());
    EXPECT_EQ(Messages(), "test of A.zip OK\n");

    const fs::path bad = scratch_ / "bad.zip";
    // This file begins with the zip local-header signature but is not an archive, so the real
    // unzip test must fail with code 8.
    WriteFile(bad, "PK\x03\x04 this is not an archive");
    EXPECT_EQ(FailureCode([&] { TestArchive(bad.string()); }), 8);
}

// ---- ProbeTestProgram ----

TEST_F(MessagesTest, ProbeAcceptsTheInstalledUnzip) {
    // This needs the installed unzip to be new enough for a Zip64 archive: the probe must return 1
    // without any warning.
    run.zip64_archive = 1;
    EXPECT_EQ(ProbeTestProgram("unzip"), 1);
    EXPECT_EQ(Messages(), "");
}

TEST_F(MessagesTest, ProbeReadsTheVersionLine) {
    // The probe returns 1 when the program is usable and 0 when it is not. It refuses only for a
    // Zip64 archive whose version is too old or unreadable, which counts as 0.00. Odd output with
    // a plain archive draws a warning but is still accepted.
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
        // Each case gets a fresh script name, so every probe runs its own script.
        const fs::path program = scratch_ / ("fake" + std::to_string(++script));
        // The case output goes into printf's format inside single quotes. The texts contain no '%'
        // or quote, and sh keeps their real newlines.
        WriteScript(program, std::string("printf '") + c.output + "'\n");
        run.zip64_archive = c.zip64;
        EXPECT_EQ(ProbeTestProgram(program.string()), c.result);
        const std::string messages = Messages();
        if (*c.warning == '\0') {
            EXPECT_EQ(messages, "");
        } else {
            EXPECT_NE(messages.find(c.warning), std::string::npos) << messages;
            // rfind with position 0 checks only the start, so the messages must begin with the
            // warning prefix.
            EXPECT_EQ(messages.rfind("        zip warning: ", 0), 0u) << messages;
        }
    }
}

// ---- Screens ----

TEST(ScreensTest, HelpIsANoticeAndTwentyOneLines) {
    // The help screen has 22 lines: a notice mentioning -L, a line starting with the program name
    // and version, 19 option lines, and a last line of two spaces. Each option is searched with a
    // trailing space, so that "-f " is not matched by "-F".
    StdoutCapture capture;
    ShowHelp();
    const std::vector<std::string> lines = Lines(capture.Finish());
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_NE(lines[0].find("-L"), std::string::npos);
    EXPECT_EQ(lines[1].rfind(std::string("quillbox-zip ") + QUILLBOX_VERSION + " (", 0), 0u);
    EXPECT_EQ(lines[21], "  ");
    std::string help;
    for (const std::string& line : lines) help += line + "\n";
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
    // Together with the two bounds, EXPECT_NEAR holds the extended help to 345 to 355 lines.
    EXPECT_GT(lines.size(), 320u);
    EXPECT_LT(lines.size(), 380u);
    EXPECT_NEAR(static_cast<double>(lines.size()), 350, 5);

    std::set<std::string> words;
    std::string word;
    // Words are runs of letters, digits, '-', '?' and '@'. The appended space flushes the last
    // word. Every option row must appear either by "-short" or by "--long". An empty name yields
    // "", which is never collected, so such a row must match by its other form.
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '?' || c == '@') {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    for (int row = 0; row < option_row_count; ++row) {
        const OptionRow& option = option_table[row];
        const std::string short_form =
            *option.short_name ? std::string("-") + option.short_name : "";
        const std::string long_form = *option.long_name ? std::string("--") + option.long_name : "";
        EXPECT_TRUE(words.count(short_form) || words.count(long_form))
            << short_form << " " << long_form;
    }
}

TEST(ScreensTest, ScreenLinesFitSeventyNineColumns) {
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
            // Each line of the three screens must fit in 79 columns.
            EXPECT_LE(line.size(), 79u) << line;
        }
    }
}

TEST(ScreensTest, ZlibLineNamesBothVersionsOnlyWhenTheyDiffer) {
    // The first argument is the version compiled against and the second the one in use. Equal
    // versions give the short form, and different ones name both.
    EXPECT_EQ(ZlibVersionLine("1.2.13", "1.2.13"),
              "        USE_ZLIB             (zlib version 1.2.13)\n");
    EXPECT_EQ(ZlibVersionLine("1.2.13", "1.3.1"),
              "        USE_ZLIB             (compiled with version 1.2.13, using 1.3.1)\n");
}

TEST(ScreensTest, VersionScreenShowsUnsetEnvironmentVariablesAsNone) {
    // Both variables are unset only for this test, and the last two lines of the version screen
    // must show "[none]".
    const ScopedEnvironment zip("ZIP", std::nullopt);
    const ScopedEnvironment zipopt("ZIPOPT", std::nullopt);
    StdoutCapture capture;
    ShowVersion();
    const std::vector<std::string> lines = Lines(capture.Finish());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "             ZIP:  [none]");
    EXPECT_EQ(lines[lines.size() - 1], "          ZIPOPT:  [none]");
}

TEST(ScreensTest, LicenceIsTheRepositoryLicence) {
    StdoutCapture capture;
    ShowLicence();
    // The licence screen must match the repository's LICENSE file byte for byte.
    EXPECT_EQ(capture.Finish(), ReadFile(fs::path(QUILLBOX_SOURCE_DIR) / "LICENSE"));
}

TEST(ScreensTest, VersionScreenFixedLines) {
    setenv("ZIP", "-9 -r", 1);
    // An empty ZIPOPT is expected to print as "[none]", the same as an unset one.
    setenv("ZIPOPT", "", 1);
    StdoutCapture capture;
    ShowVersion();
    const std::vector<std::string> lines = Lines(capture.Finish());
    // The variables are unset before the first ASSERT, so an early return from a failed assertion
    // cannot leave them set.
    unsetenv("ZIP");
    unsetenv("ZIPOPT");

    ASSERT_EQ(lines.size(), 32u);
    EXPECT_NE(lines[0].find("-L"), std::string::npos);
    EXPECT_NE(lines[1].find(QUILLBOX_VERSION), std::string::npos);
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
    // ZIP is shown exactly as set, spaces included.
    EXPECT_EQ(lines[30], "             ZIP:  -9 -r");
    EXPECT_EQ(lines[31], "          ZIPOPT:  [none]");
}

}  // namespace
}  // namespace quillbox::archiver
