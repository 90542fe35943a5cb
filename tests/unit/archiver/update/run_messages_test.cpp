// What quillbox-zip shows while it runs, line by line, with its exit status:
// one run after another on the same folder of files with fixed contents, so
// that sizes, percentages and the progress columns are known in advance.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../io/archive_tools.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::Quoted;
using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::WriteFile;

const std::string kZipProgram = std::string(QUILLBOX_BINARY_DIR) + "/quillbox-zip";

struct Shown {
    int status;
    std::string out, err;
};

// Runs quillbox-zip in `folder` (through `runner`, a command prefix) with its
// two output streams kept apart.
Shown RunZip(const fs::path& folder, const std::vector<std::string>& words,
             const std::string& runner = "") {
    std::string command = "cd " + Quoted(folder.string()) + " && " + runner + Quoted(kZipProgram);
    for (const std::string& word : words) command += " " + Quoted(word);
    command += " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(folder / "out.txt"),
            ReadFile(folder / "err.txt")};
}

std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

TEST(RunMessages, EachRunShowsItsLinesAndEndsWithItsCode) {
    ScratchDir scratch("run-messages");
    const fs::path& dir = scratch.path();
    std::string numbers, spread;
    for (int i = 0; i < 2000; ++i) numbers += std::to_string(i) + "\n";
    for (int i = 0; i < 60000; ++i) spread += std::to_string(i * 7919 % 100003) + "\n";
    std::string bytes;
    for (int i = 0; i < 1024; ++i) bytes += static_cast<char>(i % 256);
    WriteFile(dir / "a.txt", Repeated("hello world ", 500));  // 6000 bytes
    WriteFile(dir / "b.txt", numbers);                        // 8890 bytes
    WriteFile(dir / "c.bin", bytes);                          // 1024 bytes
    WriteFile(dir / "big.txt", spread);                       // 353338 bytes
    for (const char* name : {"a.txt", "b.txt", "c.bin", "big.txt"}) {
        const struct utimbuf old_times { 1600000000, 1600000000 };
        ASSERT_EQ(utime((dir / name).c_str(), &old_times), 0);
    }

    const std::string kAddedAll =
        "  adding: a.txt (deflated 99%)\n"
        "  adding: b.txt (deflated 58%)\n"
        "  adding: c.bin (deflated 73%)\n";
    const struct {
        const char* change;  // shell command run in the folder first, or nullptr
        std::vector<std::string> words;
        int status;
        std::string out, err;
    } steps[] = {
        {nullptr, {"t.zip", "a.txt", "b.txt", "c.bin"}, 0, kAddedAll, ""},
        // Nothing newer: silent, and nothing to do.
        {nullptr, {"-u", "t.zip", "a.txt", "b.txt"}, 12, "", ""},
        {"printf 'hello world %.0s' $(seq 600) > a.txt",
         {"-u", "t.zip", "a.txt", "b.txt"},
         0,
         "updating: a.txt (deflated 99%)\n",
         ""},
        {"touch c.bin", {"-f", "t.zip"}, 0, "freshening: c.bin (deflated 73%)\n", ""},
        {nullptr, {"-FS", "t.zip", "a.txt", "b.txt", "c.bin"}, 0, "Archive is current\n", ""},
        {nullptr,
         {"-sf", "t.zip"},
         0,
         "Archive contains:\n  a.txt\n  b.txt\n  c.bin\nTotal 3 entries (17114 bytes)\n",
         ""},
        {nullptr,
         {"-sf", "-d", "t.zip", "b.txt"},
         0,
         "Would Delete:\n  b.txt\nTotal 1 entries (8890 bytes)\n",
         ""},
        {nullptr, {"-T", "t.zip"}, 0, "test of t.zip OK\n", ""},
        {nullptr,
         {"-v", "t.zip", "c.bin"},
         0,
         "updating: c.bin        (in=1024) (out=280) (deflated 73%)\n"
         "total bytes=17114, compressed=4076 -> 76% savings\n",
         ""},
        {nullptr, {"-q", "t.zip", "c.bin"}, 0, "", ""},
        // A missing name is a warning; the rest of the run goes on.
        {nullptr,
         {"t.zip", "missing.txt", "c.bin"},
         0,
         "        zip warning: name not matched: missing.txt\n"
         "updating: c.bin (deflated 73%)\n",
         ""},
        {nullptr,
         {"t.zip", "missing.txt"},
         12,
         "        zip warning: name not matched: missing.txt\n"
         "\nzip error: Nothing to do! (t.zip)\n",
         ""},
        {nullptr,
         {"-MM", "t.zip", "missing.txt"},
         18,
         "        zip warning: name not matched: missing.txt\n"
         "zip I/O error: No such file or directory\n"
         "zip error: File not found or no read permission (missing.txt)\n",
         ""},
        {nullptr,
         {"-d", "t.zip", "nothing"},
         12,
         "        zip warning: name not matched: nothing\n"
         "\nzip error: Nothing to do! (t.zip)\n",
         ""},
        {nullptr, {"none.zip"}, 12, "\nzip error: Nothing to do! (none.zip)\n", ""},
        {nullptr,
         {"-sf", "none.zip"},
         18,
         "zip I/O error: No such file or directory\n"
         "zip error: File not found or no read permission (none.zip)\n",
         ""},
        // Without -u every named file is replaced; the columns count the two of them.
        {nullptr,
         {"-dc", "-db", "t.zip", "a.txt", "c.bin"},
         0,
         "  0/  2 [   0/8.0K] updating: a.txt (deflated 99%)\n"
         "  1/  1 [7.0K/1.0K] updating: c.bin (deflated 73%)\n",
         ""},
        {nullptr, {"-d", "t.zip", "b.txt"}, 0, "deleting: b.txt\n", ""},
        // Progress columns: volumes, counts (done/to go), bytes (done/to go) and sizes.
        // Each file counts once, by its size, toward the bytes done.
        {nullptr,
         {"-dv", "-dc", "-db", "-du", "n.zip", "a.txt", "b.txt", "c.bin"},
         0,
         "1>1:   0/  3 [   0/ 16K]   adding: a.txt (7.0K) (deflated 99%)\n"
         "1>1:   1/  2 [7.0K/9.6K]   adding: b.txt (8.6K) (deflated 58%)\n"
         "1>1:   2/  1 [ 15K/1.0K]   adding: c.bin (1.0K) (deflated 73%)\n",
         ""},
        {nullptr,
         {"-dc", "-db", "-du", "n.zip", "a.txt", "b.txt", "c.bin"},
         0,
         "  0/  3 [   0/ 16K] updating: a.txt (7.0K) (deflated 99%)\n"
         "  1/  2 [7.0K/9.6K] updating: b.txt (8.6K) (deflated 58%)\n"
         "  2/  1 [ 15K/1.0K] updating: c.bin (1.0K) (deflated 73%)\n",
         ""},
        // Deleting counts the entries' compressed sizes.
        {nullptr,
         {"-dc", "-db", "-d", "n.zip", "a.txt", "b.txt"},
         0,
         "  0/  2 [   0/3.7K] deleting: a.txt\n"
         "  1/  1 [  45/3.6K] deleting: b.txt\n",
         ""},
        // Dots: one per 32 KB of a file's input, or with -dg per write of the
        // archive (a file read whole is written at once).
        {nullptr,
         {"-dd", "-ds", "32k", "big.zip", "big.txt"},
         0,
         "  adding: big.txt .......... (deflated 56%)\n",
         ""},
        {nullptr,
         {"-dg", "-ds", "32k", "big2.zip", "big.txt"},
         0,
         "  adding: big.txt . (deflated 56%)\n",
         ""},
        // The archive takes standard output: the messages move to standard error.
        {nullptr, {"-", "c.bin"}, 0, "PK\3\4", "  adding: c.bin (deflated 73%)\n"},
    };
    for (const auto& step : steps) {
        const std::string words = testing::PrintToString(step.words);
        if (step.change != nullptr) {
            ASSERT_EQ(std::system(("cd " + Quoted(dir.string()) + " && " + step.change).c_str()),
                      0);
        }
        const Shown shown = RunZip(dir, step.words);
        EXPECT_EQ(shown.status, step.status) << words << "\n" << shown.out << shown.err;
        if (step.words.front() == "-") {
            EXPECT_EQ(shown.out.substr(0, step.out.size()), step.out) << words;
        } else {
            EXPECT_EQ(shown.out, step.out) << words;
        }
        EXPECT_EQ(shown.err, step.err) << words;
    }
}

// A run that wrote an archive ends its log with the totals: the entries, the
// bytes planned and, when less or more went in, the bytes that did; then the time.
TEST(RunMessages, TheLogEndsWithTheRunsTotals) {
    ScratchDir scratch("run-log");
    const fs::path& dir = scratch.path();
    std::string bytes;
    for (int i = 0; i < 1024; ++i) bytes += static_cast<char>(i % 256);
    WriteFile(dir / "c.bin", bytes);
    const struct {
        std::vector<std::string> words;
        std::string totals;  // "" for none
        bool done = true;    // the run's totals end with "Done" and the time; a listing's do not
    } cases[] = {
        {{"-0", "t.zip", "c.bin"}, "\nTotal 1 entries (1.0K bytes)\nDone "},
        {{"t.zip", "c.bin"}, "\nTotal 1 entries (planned 1.0K bytes, actual 280 bytes)\nDone "},
        {{"-sf", "t.zip"}, "\nTotal 1 entries (1024 bytes)\n", false},
        {{"-d", "t.zip", "c.bin"}, "\nTotal 1 entries (280 bytes)\nDone "},
        {{"none.zip"}, ""},
    };
    for (const auto& c : cases) {
        const std::string words = testing::PrintToString(c.words);
        std::vector<std::string> logged{"-lf", "run.log"};
        logged.insert(logged.end(), c.words.begin(), c.words.end());
        RunZip(dir, logged);
        const std::string log = ReadFile(dir / "run.log");
        const std::size_t at = log.find("\nTotal ");
        if (c.totals.empty()) {
            EXPECT_EQ(at, std::string::npos) << words << log;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << words << log;
        // "Done" and the time of day as asctime writes it, as the log's last line.
        const std::string tail = log.substr(at);
        EXPECT_EQ(tail.substr(0, c.totals.size()), c.totals) << words;
        EXPECT_EQ(tail.size(), c.totals.size() + (c.done ? 25 : 0)) << words << tail;
        EXPECT_EQ(tail.back(), '\n') << words;
    }
}

// A file that cannot be read is skipped: the system's reason goes to standard
// error and to the log, the run goes on and ends with 18 after a summary.
TEST(RunMessages, AnUnreadableFileIsNamedAndCounted) {
    if (const auto missing = test_support::MissingForRunsAsNobody()) GTEST_SKIP() << *missing;
    ScratchDir scratch("run-unreadable");
    const fs::path& dir = scratch.path();
    WriteFile(dir / "locked", "old\n");
    WriteFile(dir / "open", "open\n");
    // For any user but root a mode of 000 means unreadable: the run is made as nobody.
    chmod(dir.c_str(), 0777);
    chmod((dir / "locked").c_str(), 0);
    const Shown shown = RunZip(dir, {"-lf", "l.log", "n.zip", "locked", "open"},
                               "setpriv --reuid=nobody --regid=nogroup --clear-groups ");
    EXPECT_EQ(shown.status, 18);
    EXPECT_EQ(shown.out,
              "  adding: locked\n"
              "        zip warning: could not open for reading: locked\n"
              "  adding: open (stored 0%)\n"
              "\nzip warning: Not all files were readable\n"
              "  files/entries read:  1 (5 bytes)  skipped:  1 (4 bytes)\n");
    EXPECT_EQ(shown.err, "zip warning: Permission denied\n");
    const std::string log = ReadFile(dir / "l.log");
    const std::string logged =
        "\n\n  adding: locked\n"
        "zip warning: Permission denied\n"
        "        zip warning: could not open for reading: locked\n"
        "  adding: open\n"
        "zip warning: Not all files were readable\n"
        "  files/entries read:  1 (5 bytes)  skipped:  1 (4 bytes)\n"
        "Total 2 entries (planned 9 bytes, actual 5 bytes)\nDone ";
    const std::size_t at = log.find(logged);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.size(), at + logged.size() + 25) << log;
}

}  // namespace
}  // namespace quillbox::archiver
