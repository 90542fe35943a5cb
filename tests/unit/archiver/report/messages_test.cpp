// The archiver's message writers and fatal errors.
#include "archiver/report/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

using test_support::FailureCode;
using test_support::RunFixture;

// Tests write through run.messages and read back, with Messages() and Log(), what reached the
// fixture's message stream and log stream.
class MessagesTest : public RunFixture {};

// ---- Warn, Note, NoteFragment ----

TEST_F(MessagesTest, WarningsAndNotesStartOnALineOfTheirOwn) {
    // Each row sets show_progress for the write under test, performs that write, and gives the
    // whole text expected afterwards on the message stream and on the log.
    const struct {
        const char* name;
        int show_progress;
        void (*write)(RunState&);
        const char* messages;
        const char* log;
    } cases[] = {
        {"warning after fragment", 1,
         [](RunState& run) { Warn(run.messages, "name not matched: ", "x.c"); },
         "adding: a\n        zip warning: name not matched: x.c\n",
         "adding: a\n        zip warning: name not matched: x.c\n"},
        {"warning with -q goes only to the log", 0,
         [](RunState& run) { Warn(run.messages, "name not matched: ", "x.c"); }, "adding: a",
         "adding: a\n        zip warning: name not matched: x.c\n"},
        {"note", 1, [](RunState& run) { Note(run.messages, "Archive is current", ""); },
         "adding: a\nArchive is current\n", "adding: a\nArchive is current\n"},
        {"fragment continues the line", 1,
         [](RunState& run) { NoteFragment(run.messages, " (deflated 50%)", true); },
         "adding: a (deflated 50%)\n", "adding: a (deflated 50%)\n"},
        {"fragment keeps the line open", 1,
         [](RunState& run) { NoteFragment(run.messages, " (stored 0%)", false); },
         "adding: a (stored 0%)", "adding: a (stored 0%)"},
        {"empty fragment ends the line", 1,
         [](RunState& run) { NoteFragment(run.messages, "", true); }, "adding: a\n", "adding: a\n"},
        {"note with -q goes only to the log", 0,
         [](RunState& run) { Note(run.messages, "Archive is current", ""); }, "adding: a",
         "adding: a\nArchive is current\n"},
        {"fragment with -q goes only to the log", 0,
         [](RunState& run) { NoteFragment(run.messages, " (stored 0%)", true); }, "adding: a",
         "adding: a (stored 0%)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both streams are rewound and truncated to zero, so each row compares only its own
        // output.
        for (std::FILE* stream : {messages_, log_}) {
            std::rewind(stream);
            ASSERT_EQ(ftruncate(fileno(stream), 0), 0);
        }
        // Every row starts from the same open line, an unterminated fragment written with progress
        // shown; only then does show_progress take the row's value.
        run.messages.show_progress = 1;
        run.messages.log_stream = log_;
        NoteFragment(run.messages, "adding: a", false);
        run.messages.show_progress = c.show_progress;
        c.write(run);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(Log(), c.log);
        // The log's last character gives the expected log_line_open: a row whose log text ends
        // without a newline must leave the log line open.
        const bool open_after = std::string(c.log).back() != '\n';
        EXPECT_EQ(run.messages.log_line_open, open_after ? 1 : 0);
    }
}

TEST_F(MessagesTest, TextsEndAtTheirFirstNulByte) {
    using namespace std::string_literals;
    run.messages.log_stream = log_;
    // The s literals keep their NUL bytes, so each writer gets the bytes past them and must stop
    // at the first NUL: the warning prints bad and x, the note raw alone, the fragment frag.
    Warn(run.messages, "bad\0name"s, "x\0y"s);
    Note(run.messages, "raw\0tail"s, "\0b"s);
    NoteFragment(run.messages, "frag\0ment"s, false);
    // FailRun first ends the line the fragment left open, then writes its report, which starts
    // with a blank line.
    EXPECT_EQ(FailureCode([&] { FailRun(run.messages, ErrorCode::NAME, "a.zip\0junk"s); }), 13);
    const std::string expected =
        "        zip warning: badx\nraw\nfrag\n"
        "\nzip error: Missing or empty zip file (a.zip)\n";
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(Log(), expected);
}

// With no open line an empty fragment has nothing to end, so not even a newline is written and
// message_line_open stays 0.
TEST_F(MessagesTest, EmptyFragmentWithoutOpenLineWritesNothing) {
    NoteFragment(run.messages, "", true);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(run.messages.message_line_open, 0);
}

TEST_F(MessagesTest, WritersSkipAStreamThatIsGone) {
    // message_line_open is set so the writers also reach their line-ending path with no stream to
    // write to; FailRun must still throw 16.
    run.messages.message_stream = nullptr;
    run.messages.message_line_open = 1;
    Warn(run.messages, "a", "b");
    Note(run.messages, "a", "b");
    NoteFragment(run.messages, "a", true);
    Diagnostic(run.messages, "x\n");
    EXPECT_EQ(FailureCode([&] { FailRun(run.messages, ErrorCode::PARMS, "bad"); }), 16);
}

TEST_F(MessagesTest, DiagnosticsOnlyWithVerbosityAndOutsideTheLineState) {
    run.messages.log_stream = log_;
    Diagnostic(run.messages, "including a.c\n");
    EXPECT_EQ(Messages(), "");
    run.messages.verbosity = 1;
    run.messages.message_line_open = 1;
    // At verbosity 0 the first call was dropped; at 1 the text reaches both streams with its
    // prefix, but the open line is not ended first and message_line_open is left as it was,
    // although the text ends in a newline.
    Diagnostic(run.messages, "including a.c\n");
    EXPECT_EQ(Messages(), "zip diagnostic: including a.c\n");
    EXPECT_EQ(Log(), "zip diagnostic: including a.c\n");
    EXPECT_EQ(run.messages.message_line_open, 1);
}

// ---- FailRun ----

TEST_F(MessagesTest, FailRunEndsTheLineReportsAndThrowsItsCode) {
    run.messages.show_progress = 0;  // errors show even with -q
    std::fputs("adding: a", messages_);
    run.messages.message_line_open = 1;
    EXPECT_EQ(
        FailureCode([&] { FailRun(run.messages, ErrorCode::PARMS, "nothing to select from"); }),
        16);
    // The first newline ends the open line; the second is the blank line every error report starts
    // with.
    EXPECT_EQ(Messages(),
              "adding: a\n\nzip error: Invalid command arguments (nothing to select from)\n");
}

TEST_F(MessagesTest, FailRunPrintsTheSystemErrorForFlaggedCodes) {
    run.messages.log_stream = log_;
    EXPECT_EQ(FailureCode([&] {
                  errno = EACCES;  // what a later call left: the report shows the value given
                  // The I/O error line comes from the SystemError argument, not errno; on the
                  // message stream the report's leading newline ends it, while the log puts a
                  // blank line between them.
                  FailRun(run.messages, ErrorCode::WRITE, "ziAB12CD", SystemError{ENOSPC});
              }),
              14);
    EXPECT_EQ(Messages(),
              "zip I/O error: No space left on device\n"
              "zip error: Output file write failure (ziAB12CD)\n");
    EXPECT_EQ(Log(),
              "zip I/O error: No space left on device\n\n"
              "zip error: Output file write failure (ziAB12CD)\n");
}

TEST_F(MessagesTest, FailRunReportsEachCodeWithItsMessage) {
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
        // Every row passes ENOSPC and its number cast to ErrorCode, and FailRun must throw that
        // same number back.
        EXPECT_EQ(FailureCode([&] {
                      FailRun(run.messages, static_cast<ErrorCode>(c.code), "x",
                              SystemError{ENOSPC});
                  }),
                  c.code);
        std::string expected;
        // The I/O line appears only for flagged codes although every row passes an error; for 14
        // the text is that line, a newline, then zip error: Output file write failure (x); codes 1
        // and 17 write nothing.
        if (c.system_error) expected = "zip I/O error: No space left on device";
        if (c.message) expected += std::string("\nzip error: ") + c.message + " (x)\n";
        EXPECT_EQ(Messages(), expected);
    }
}

TEST_F(MessagesTest, FailRunEndsAnOpenLogLine) {
    run.messages.log_stream = log_;
    std::fputs("adding: a", log_);
    run.messages.log_line_open = 1;
    // The open log line gets its newline before the report's own blank line.
    EXPECT_EQ(FailureCode([&] { FailRun(run.messages, ErrorCode::PARMS, "x"); }), 16);
    EXPECT_EQ(Log(), "adding: a\n\nzip error: Invalid command arguments (x)\n");

    std::fputs("adding: b", log_);
    run.messages.log_stream = log_;
    run.messages.log_line_open = 1;
    // With ErrorCode::NONE and empty text no report is written, yet the open log line still gets
    // its newline and log_line_open drops to 0; the code thrown is 12.
    EXPECT_EQ(FailureCode([&] { FailRun(run.messages, ErrorCode::NONE, ""); }), 12);
    EXPECT_EQ(Log(), "adding: a\n\nzip error: Invalid command arguments (x)\nadding: b\n");
    EXPECT_EQ(run.messages.log_line_open, 0);
}

TEST_F(MessagesTest, FailRunWithoutTextReportsNothing) {
    // NONE with empty text throws 12 and writes nothing when no line is open.
    EXPECT_EQ(FailureCode([&] { FailRun(run.messages, ErrorCode::NONE, ""); }), 12);
    EXPECT_EQ(Messages(), "");
}

TEST_F(MessagesTest, InternalErrorIsLogicFailure) {
    // error() reports its text as an internal logic error and ends the run with code 5.
    EXPECT_EQ(FailureCode([&] { error(run.messages, "bad flag to add_filter"); }), 5);
    EXPECT_EQ(Messages(), "\nzip error: Internal logic error (bad flag to add_filter)\n");
}

}  // namespace
}  // namespace quillbox::archiver
