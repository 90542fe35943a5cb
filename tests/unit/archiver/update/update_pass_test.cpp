// Whole archiver runs on folders made here: adding, updating, freshening,
// deleting, syncing, listing, testing, encrypting, splitting, writing to a
// pipe, moving, growing and adjusting offsets. The archives are checked by
// the independent readers (unzip, Python's zipfile, bsdtar, 7-Zip); archives
// those tools made are updated; and a failed run leaves the old archive byte
// for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../io/archive_tools.h"
#include "run_fixture.h"
#include "support/archiver_run.h"
#include "support/folders.h"
#include "support/table.h"
#include "support/text.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::Contains;
using test_support::CurrentScratchDir;
using test_support::ForEachRow;
using test_support::Python;
using test_support::Quoted;
using test_support::ReadersAccept;
using test_support::ReadFile;
using test_support::RunAlone;
using test_support::RunOutcome;
using test_support::Shell;
using test_support::ShellOutput;
using test_support::WriteFile;

const std::string kZipProgram = std::string(QUILLBOX_BINARY_DIR) + "/quillbox-zip";
const std::string kRuntime = std::string(QUILLBOX_BINARY_DIR) + "/quillbox";
// A moment well in the past, so that files touched now are newer.
constexpr time_t kOldTime = 1600000000;

// Every test works in a scratch folder that is the current directory.
class UpdatePassTest : public ::testing::Test {
   protected:
    static void Touch(const fs::path& path, time_t when) {
        const struct utimbuf times { when, when };
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }

    // site/: a text file, an executable script, a binary file, a folder.
    void MakeSite() {
        fs::create_directories("site/sub");
        WriteFile("site/a.txt", "hello\n");
        std::string numbers;
        for (int i = 0; i < 5000; ++i) numbers += std::to_string(i) + "\n";
        WriteFile("site/sub/numbers.txt", numbers);
        WriteFile("site/run.sh", "#!/bin/sh\necho run\n");
        chmod("site/run.sh", 0755);
        WriteFile("site/data.bin", std::string("\0\1\2\3binary", 10));
        for (const char* path : {"site/a.txt", "site/sub/numbers.txt", "site/run.sh",
                                 "site/data.bin", "site/sub", "site"}) {
            Touch(path, kOldTime);
        }
    }

    // "name size mode-octal same" per entry, sorted, as Python's zipfile reads it,
    // with the content compared to the file on disk when it is there.
    static std::string PythonCheck(const std::string& archive, const std::string& password = "") {
        const fs::path script = "check.py";
        WriteFile(script,
                  "import os, sys, zipfile, time\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "if len(sys.argv) > 2: z.setpassword(sys.argv[2].encode())\n"
                  "for i in z.infolist():\n"
                  "    data = z.read(i)\n"
                  "    same = '-'\n"
                  "    if not i.is_dir() and os.path.isfile(i.filename):\n"
                  "        same = 'same' if open(i.filename, 'rb').read() == data else 'differs'\n"
                  "        t = time.mktime(i.date_time + (0, 0, -1))\n"
                  "        if abs(t - os.stat(i.filename).st_mtime) > 2: same += ' time-differs'\n"
                  "    print(i.filename, len(data), oct(i.external_attr >> 16), same)\n");
        return ShellOutput("python3 check.py " + Quoted(archive) +
                           (password.empty() ? "" : " " + Quoted(password)) + " 2>&1 | sort");
    }

    CurrentScratchDir scratch_{"update-pass"};
};

TEST_F(UpdatePassTest, AddUpdateFreshenDeleteAndSync) {
    MakeSite();
    RunOutcome added = RunAlone({"-r", "site.zip", "site"});
    ASSERT_EQ(added.code, 0) << added.text;
    EXPECT_TRUE(Contains(added.text, "  adding: site/sub/numbers.txt (deflated")) << added.text;
    EXPECT_TRUE(ReadersAccept("site.zip"));
    EXPECT_EQ(PythonCheck("site.zip"),
              "site/ 0 0o40755 -\n"
              "site/a.txt 6 0o100644 same\n"
              "site/data.bin 10 0o100644 same\n"
              "site/run.sh 19 0o100755 same\n"
              "site/sub/ 0 0o40755 -\n"
              "site/sub/numbers.txt 23890 0o100644 same\n")
        << added.text;

    // -u with nothing newer: nothing to do, and the archive stays as it was.
    const std::string before = ReadFile("site.zip");
    EXPECT_EQ(RunAlone({"-u", "site.zip", "site/a.txt"}).code, 12);
    EXPECT_TRUE(ReadFile("site.zip") == before);

    WriteFile("site/a.txt", "changed\n");
    const RunOutcome updated = RunAlone({"-u", "site.zip", "site/a.txt"});
    EXPECT_EQ(updated.code, 0) << updated.text;
    EXPECT_TRUE(Contains(updated.text, "updating: site/a.txt")) << updated.text;

    WriteFile("site/data.bin", "new data");
    const RunOutcome freshened = RunAlone({"-f", "site.zip"});
    EXPECT_EQ(freshened.code, 0);
    EXPECT_EQ(freshened.text, "freshening: site/data.bin (stored 0%)\n");

    const RunOutcome deleted = RunAlone({"-d", "site.zip", "site/run.sh"});
    EXPECT_EQ(deleted.code, 0);
    EXPECT_EQ(deleted.text, "deleting: site/run.sh\n");

    // -FS: the entry of a removed file goes, new files come (run.sh again),
    // current ones are copied.
    fs::remove("site/sub/numbers.txt");
    WriteFile("site/new.txt", "new\n");
    const RunOutcome synced = RunAlone({"-FS", "-r", "site.zip", "site"});
    EXPECT_EQ(synced.code, 0) << synced.text;
    EXPECT_TRUE(Contains(synced.text, "deleting: site/sub/numbers.txt\n")) << synced.text;
    EXPECT_TRUE(Contains(synced.text, "  adding: site/new.txt")) << synced.text;
    EXPECT_TRUE(ReadersAccept("site.zip"));
    EXPECT_EQ(PythonCheck("site.zip"),
              "site/ 0 0o40755 -\n"
              "site/a.txt 8 0o100644 same\n"
              "site/data.bin 8 0o100644 same\n"
              "site/new.txt 4 0o100644 same\n"
              "site/run.sh 19 0o100755 same\n"
              "site/sub/ 0 0o40755 -\n");
    // Nothing changed since: the archive is current and is not rewritten.
    const std::string synced_bytes = ReadFile("site.zip");
    EXPECT_EQ(RunAlone({"-FS", "-r", "site.zip", "site"}).text, "Archive is current\n");
    EXPECT_TRUE(ReadFile("site.zip") == synced_bytes);
}

TEST_F(UpdatePassTest, ListingAndTestingRuns) {
    MakeSite();
    ASSERT_EQ(RunAlone({"-r", "site.zip", "site"}).code, 0);
    const std::string before = ReadFile("site.zip");
    const std::string listing = RunAlone({"-sf", "site.zip"}).text;
    EXPECT_EQ(listing.rfind("Archive contains:\n  site/\n", 0), 0u) << listing;
    for (const char* name :
         {"site/a.txt", "site/data.bin", "site/run.sh", "site/sub/numbers.txt"}) {
        EXPECT_TRUE(Contains(listing, std::string("\n  ") + name + "\n")) << listing;
    }
    EXPECT_TRUE(Contains(listing, "\nTotal 6 entries (23925 bytes)\n")) << listing;
    EXPECT_EQ(RunAlone({"-sf", "-d", "site.zip", "site/a.txt"}).text,
              "Would Delete:\n  site/a.txt\nTotal 1 entries (6 bytes)\n");
    EXPECT_TRUE(ReadFile("site.zip") == before);

    WriteFile("extra.txt", "extra\n");
    const RunOutcome tested = RunAlone({"-T", "site.zip", "extra.txt"});
    EXPECT_EQ(tested.code, 0) << tested.text;
    EXPECT_TRUE(Contains(tested.text, "test of site.zip OK")) << tested.text;

    // A failing test keeps the old archive; "{p}" receives the password quoted.
    const std::string tested_bytes = ReadFile("site.zip");
    WriteFile("more.txt", "more\n");
    const RunOutcome failed =
        RunAlone({"-P", "it's", "-T", "-TT", "echo {p} > seen; false", "site.zip", "more.txt"});
    EXPECT_EQ(failed.code, 8) << failed.text;
    EXPECT_TRUE(ReadFile("site.zip") == tested_bytes);
    EXPECT_EQ(ReadFile("seen"), "it's\n");
}

TEST_F(UpdatePassTest, EncryptedSplitAndPipedArchivesAreRead) {
    MakeSite();
    ASSERT_EQ(RunAlone({"-r", "-e", "-P", "pw1", "enc.zip", "site"}).code, 0);
    EXPECT_EQ(Shell("7zz t -ppw1 enc.zip"), 0);
    EXPECT_EQ(Shell("bsdtar --passphrase pw1 -xOf enc.zip site/sub/numbers.txt"), 0);
    EXPECT_TRUE(
        Contains(PythonCheck("enc.zip", "pw1"), "site/sub/numbers.txt 23890 0o100644 same"));

    std::string noise;
    std::uint32_t state = 12345;  // a fixed pseudo-random sequence: does not compress
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        noise += static_cast<char>(state >> 24);
    }
    WriteFile("site/noise.bin", noise);
    const RunOutcome split = RunAlone({"-r", "-s", "64k", "split.zip", "site"});
    ASSERT_EQ(split.code, 0) << split.text;
    EXPECT_TRUE(fs::exists("split.z01") && fs::exists("split.z02"));
    EXPECT_EQ(Shell("7zz t split.zip"), 0);
    EXPECT_EQ(ShellOutput("7zz x -so split.zip site/noise.bin"), noise);

    EXPECT_EQ(Shell("sh -c " + Quoted(Quoted(kZipProgram) + " -r - site | cat > piped.zip")), 0);
    EXPECT_TRUE(ReadersAccept("piped.zip"));
    EXPECT_TRUE(Contains(PythonCheck("piped.zip"), "site/noise.bin 200000 0o100644 same"));
}

TEST_F(UpdatePassTest, ArchivesOfOtherToolsAreUpdated) {
    MakeSite();
    ASSERT_EQ(Python(".",
                     "import zipfile\n"
                     "with zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                     "    z.writestr('keep.txt', 'kept by python\\n' * 50)\n"),
              0);
    ASSERT_EQ(Shell("bsdtar --format zip -cf bsd.zip site/a.txt site/sub"), 0);
    ASSERT_EQ(Shell("7zz a -tzip 7z.zip site/data.bin"), 0);
    WriteFile("added.txt", "added\n");
    for (const char* archive : {"py.zip", "bsd.zip", "7z.zip"}) {
        const std::string old_listing = ShellOutput(std::string("unzip -Z1 ") + archive);
        const RunOutcome outcome = RunAlone({archive, "added.txt"});
        EXPECT_EQ(outcome.code, 0) << archive << outcome.text;
        // bsdtar's entries leave their CRCs to data descriptors: that is no mismatch.
        EXPECT_FALSE(Contains(outcome.text, "does not match CD")) << archive << outcome.text;
        EXPECT_TRUE(ReadersAccept(archive)) << archive;
        EXPECT_EQ(ShellOutput(std::string("unzip -Z1 ") + archive), old_listing + "added.txt\n")
            << archive;
    }
    EXPECT_EQ(ShellOutput("unzip -p py.zip keep.txt"), [] {
        std::string text;
        for (int i = 0; i < 50; ++i) text += "kept by python\n";
        return text;
    }());
}

TEST_F(UpdatePassTest, MoveGrowAndCopyToAnotherArchive) {
    fs::create_directories("moved/inner");
    WriteFile("moved/one", "1\n");
    WriteFile("moved/inner/two", "2\n");
    const RunOutcome moved = RunAlone({"-m", "-r", "moved.zip", "moved"});
    EXPECT_EQ(moved.code, 0) << moved.text;
    EXPECT_FALSE(fs::exists("moved"));
    EXPECT_EQ(ShellOutput("unzip -p moved.zip moved/inner/two"), "2\n");

    // -g writes behind the old entries, whose bytes stay where they were.
    const std::string before = ReadFile("moved.zip");
    WriteFile("grown.txt", "grown\n");
    ASSERT_EQ(RunAlone({"-g", "moved.zip", "grown.txt"}).code, 0);
    const std::string grown = ReadFile("moved.zip");
    const std::size_t central = static_cast<std::size_t>(std::stoul(
        ShellOutput("python3 -c \"import zipfile;print(min(i.header_offset for i in "
                    "zipfile.ZipFile('moved.zip').infolist() if i.filename=='grown.txt'))"
                    "\"")));
    EXPECT_EQ(grown.substr(0, central), before.substr(0, central));
    EXPECT_TRUE(ReadersAccept("moved.zip"));

    // -O with no names copies the entries the patterns keep.
    const RunOutcome copied = RunAlone({"moved.zip", "-O", "copy.zip", "-x", "grown.txt"});
    EXPECT_EQ(copied.code, 0) << copied.text;
    EXPECT_EQ(ShellOutput("unzip -Z1 copy.zip"),
              "moved/\nmoved/one\nmoved/inner/\nmoved/inner/two\n");
    // The same file under another spelling is refused before anything is written.
    const std::string copy_bytes = ReadFile("copy.zip");
    const RunOutcome same = RunAlone({"copy.zip", "-O", "./copy.zip"});
    EXPECT_EQ(same.code, 16) << same.text;
    EXPECT_TRUE(ReadFile("copy.zip") == copy_bytes);
}

// A program followed by an archive without entries (Python's empty archive, offsets counting
// from the archive's start): adding to it, in place or not, keeps every byte of the program.
TEST_F(UpdatePassTest, AnEmptyArchiveBehindAProgramKeepsTheProgram) {
    std::string program =
        "\x7f"
        "ELF";
    for (int i = 0; i < 3000; ++i) program += static_cast<char>(i * 7 % 256);
    ASSERT_EQ(Python(".", "import zipfile\nzipfile.ZipFile('empty.zip', 'w').close()\n"), 0);
    WriteFile("added.txt", "added\n");
    for (const char* grow : {"", "-g"}) {
        WriteFile("app.run", program + ReadFile("empty.zip"));
        std::vector<std::string> words{"app.run", "added.txt"};
        if (*grow != '\0') words.insert(words.begin(), grow);
        const RunOutcome added = RunAlone(words);
        EXPECT_EQ(added.code, 0) << grow << added.text;
        EXPECT_EQ(ReadFile("app.run").substr(0, program.size()), program) << grow;
        EXPECT_EQ(ShellOutput("unzip -p app.run added.txt"), "added\n") << grow;
        EXPECT_TRUE(ReadersAccept("app.run")) << grow;
    }
}

// An application made by hand: the bare runtime with a plain archive behind it, whose offsets
// count from the archive's start. Once -A has adjusted them the program starts its main.tcl.
TEST_F(UpdatePassTest, AdjustedArchiveBehindTheRuntime) {
    const std::string bare = std::string(QUILLBOX_BINARY_DIR) + "/bare/quillbox-bare";
    // The runtime's own libraries and start-up scripts, and the application's main.tcl.
    ASSERT_EQ(Python(".",
                     "import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1]) as runtime, "
                     "zipfile.ZipFile('main.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                     "    for member in runtime.infolist():\n"
                     "        z.writestr(member, runtime.read(member))\n"
                     "    z.writestr('main.tcl', 'puts [string toupper wrapped]; exit 7\\n')\n",
                     Quoted(kRuntime)),
              0);
    ASSERT_EQ(Shell("cat " + Quoted(bare) + " main.zip > app && chmod +x app"), 0);
    EXPECT_TRUE(Contains(ShellOutput("./app 2>&1"), "adjust them with quillbox-zip -A"));
    const std::string program = ReadFile(bare);
    const RunOutcome adjusted = RunAlone({"-A", "app"});
    EXPECT_EQ(adjusted.code, 0) << adjusted.text;
    EXPECT_EQ(ReadFile("app").substr(0, program.size()), program);
    EXPECT_EQ(Shell("unzip -tq app"), 0);
    EXPECT_TRUE(Contains(RunAlone({"-A", "app"}).text, "Zip entry offsets do not need adjusting"));
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "the application starts Tk: it needs a display (tests/with-display)";
    }
    EXPECT_EQ(ShellOutput("./app 2>&1; echo status $?"), "WRAPPED\nstatus 7\n");
}

TEST_F(UpdatePassTest, FailuresKeepTheOldArchive) {
    MakeSite();
    ASSERT_EQ(RunAlone({"-r", "site.zip", "site"}).code, 0);
    const std::string before = ReadFile("site.zip");
    const struct {
        std::vector<std::string> words;
        int code;
        const char* text;  // part of the messages; nullptr: the run says nothing
    } cases[] = {
        {{"site.zip", "missing.txt"}, 12, "name not matched: missing.txt"},
        {{"-MM", "site.zip", "missing.txt"}, 18, "zip error: File not found"},
        // Nothing is as new as the date: a freshen with nothing to do ends quietly.
        {{"-f", "site.zip", "site/a.txt", "-t", "2100-01-01"}, 12, nullptr},
        {{"-TT", "false", "-T", "site.zip", "site/a.txt"}, 8, "zip error: Zip file invalid"},
        // A split of a set, not its last file: the salvage scan refuses it.
        {{"-FF", "-O", "out.zip", "site.z01"}, 3, "if archive to fix is split archive"},
    };
    WriteFile("site/a.txt", "newer\n");
    ForEachRow(
        cases, [](const auto& c) { return c.words; },
        [&](const auto& c) {
            const RunOutcome outcome = RunAlone(c.words);
            EXPECT_EQ(outcome.code, c.code) << outcome.text;
            if (c.text == nullptr) {
                EXPECT_EQ(outcome.text, "");
            } else {
                EXPECT_TRUE(Contains(outcome.text, c.text)) << outcome.text;
            }
            EXPECT_TRUE(ReadFile("site.zip") == before);
        });
    EXPECT_FALSE(fs::exists("out.zip"));
    for (const auto& entry : fs::directory_iterator(".")) {
        EXPECT_NE(entry.path().filename().string().rfind("zi", 0), 0u) << entry.path();
    }
    // Naming only an archive that does not exist writes nothing.
    EXPECT_EQ(RunAlone({"none.zip"}).code, 12);
    EXPECT_FALSE(fs::exists("none.zip"));
}

// A directory or an empty file named as the archive: the run says which, ends with the code of
// its kind of failure and leaves it as it was.
TEST_F(UpdatePassTest, WhatIsNoArchiveIsNamedAndLeftAsItWas) {
    WriteFile("added.txt", "added\n");
    fs::create_directories("folder.d");
    WriteFile("empty.zip", "");
    const struct {
        const char* archive;
        int code;
        const char* said;
    } cases[] = {
        {"folder.d", 18, "zip warning: folder.d is a directory, not a zip archive"},
        {"empty.zip", 3, "zip warning: empty.zip is an empty file, not a zip archive"},
    };
    ForEachRow(
        cases, [](const auto& c) { return c.archive; },
        [](const auto& c) {
            for (const char* listing : {"", "-sf"}) {
                std::vector<std::string> words{c.archive, "added.txt"};
                if (*listing != '\0') words = {listing, c.archive};
                const RunOutcome outcome = RunAlone(words);
                EXPECT_EQ(outcome.code, c.code) << outcome.text;
                EXPECT_TRUE(Contains(outcome.text, c.said)) << outcome.text;
            }
        });
    EXPECT_TRUE(fs::is_empty("folder.d"));
    EXPECT_EQ(fs::file_size("empty.zip"), 0u);
    for (const auto& entry : fs::directory_iterator(".")) {
        EXPECT_NE(entry.path().filename().string().rfind("zi", 0), 0u) << entry.path();
    }
}

// Runs quillbox-zip as an unprivileged user, for whom a mode of 000 means unreadable.
int ZipAsNobody(const std::string& arguments) {
    return Shell("setpriv --reuid=nobody --regid=nogroup --clear-groups " + Quoted(kZipProgram) +
                 " " + arguments);
}

TEST_F(UpdatePassTest, UnreadableFilesAreSkippedAndNeverMoved) {
    if (const auto missing = test_support::MissingForRunsAsNobody()) GTEST_SKIP() << *missing;
    fs::create_directories("d");
    WriteFile("d/locked", "old\n");
    WriteFile("d/open", "open\n");
    ASSERT_EQ(RunAlone({"-r", "d.zip", "d"}).code, 0);
    chmod(scratch_.path().c_str(), 0777);
    chmod("d", 0777);
    chmod("d.zip", 0666);
    WriteFile("d/locked", "new\n");
    WriteFile("d/open", "opened\n");
    chmod("d/locked", 0);
    // The old entry is copied as it was read; the run ends with 18.
    EXPECT_EQ(ZipAsNobody("d.zip d/locked d/open"), 18);
    EXPECT_EQ(ShellOutput("unzip -p d.zip d/locked"), "old\n");
    EXPECT_EQ(ShellOutput("unzip -p d.zip d/open"), "opened\n");
    EXPECT_TRUE(ReadersAccept("d.zip"));
    // -m deletes what went in and keeps what could not be read.
    EXPECT_EQ(ZipAsNobody("-m new.zip d/locked d/open"), 18);
    EXPECT_TRUE(fs::exists("d/locked"));
    EXPECT_FALSE(fs::exists("d/open"));
    EXPECT_EQ(ShellOutput("unzip -Z1 new.zip"), "d/open\n");
}

TEST_F(UpdatePassTest, StoredNamesAreNotTrustedAsPaths) {
    fs::create_directories("work");
    WriteFile("outside.txt", "on disk\n");
    ASSERT_EQ(Python(".",
                     "import zipfile\n"
                     "with zipfile.ZipFile('work/h.zip', 'w') as z:\n"
                     "    z.writestr('../outside.txt', 'stored')\n"
                     "    z.writestr('/etc/hostname', 'stored')\n"
                     "    z.writestr('ok.txt', 'old')\n"),
              0);
    fs::current_path("work");
    WriteFile("ok.txt", "new\n");
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"-f", "h.zip"}, {"-FS", "h.zip", "ok.txt"}, {"-m", "-u", "h.zip"}}) {
        const RunOutcome outcome = RunAlone(words);
        EXPECT_TRUE(Contains(outcome.text, "entry copied unchanged: ../outside.txt"))
            << outcome.text;
        EXPECT_EQ(ShellOutput("unzip -p h.zip ../outside.txt"), "stored");
        EXPECT_EQ(ShellOutput("python3 -c \"import zipfile;print(zipfile.ZipFile('h.zip')"
                              ".read('/etc/hostname'))\""),
                  "b'stored'\n");
    }
    EXPECT_EQ(ReadFile("../outside.txt"), "on disk\n");
    EXPECT_EQ(ShellOutput("unzip -p h.zip ok.txt"), "new\n");
}

// Names given from above the current folder or from the root are stored below it, so that
// readers extract them and a later update finds them; the run says so once. An entry that
// already has such a name keeps it.
TEST_F(UpdatePassTest, NamesThatClimbOutOfTheFolderAreStoredBelowIt) {
    const std::string kWarning =
        "zip warning: removing leading \"/\" and \"../\" from stored names";
    fs::create_directories("src/a");
    fs::create_directories("work/deeper");
    WriteFile("src/a/f1.txt", "one\n");
    WriteFile("src/a/f2.txt", "two\n");
    Touch("src/a/f1.txt", kOldTime);
    ASSERT_EQ(Python(".",
                     "import zipfile\n"
                     "with zipfile.ZipFile('dot.zip', 'w') as z:\n"
                     "    z.writestr('../foreign.txt', 'kept as it is')\n"),
              0);
    const std::string absolute = fs::absolute("src/a/f2.txt").string();
    fs::current_path("work/deeper");
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    };

    const RunOutcome added = RunAlone({"../../dot.zip", "../../src/a/f1.txt", absolute});
    EXPECT_EQ(added.code, 0) << added.text;
    EXPECT_EQ(count(added.text, kWarning), 1u) << added.text;
    EXPECT_EQ(ShellOutput("unzip -Z1 ../../dot.zip"),
              "../foreign.txt\nsrc/a/f1.txt\n" + absolute.substr(1) + "\n");
    fs::create_directories("out");
    EXPECT_EQ(Shell("bsdtar -xf ../../dot.zip -C out src/a/f1.txt"), 0);
    EXPECT_EQ(ReadFile("out/src/a/f1.txt"), "one\n");

    // -u of the same file finds its entry and takes the newer content.
    WriteFile("../../src/a/f1.txt", "one, newer\n");
    const RunOutcome updated = RunAlone({"-u", "../../dot.zip", "../../src/a/f1.txt"});
    EXPECT_EQ(updated.code, 0) << updated.text;
    EXPECT_TRUE(Contains(updated.text, "updating: src/a/f1.txt")) << updated.text;
    EXPECT_FALSE(Contains(updated.text, "not a safe path")) << updated.text;
    EXPECT_EQ(ShellOutput("unzip -p ../../dot.zip src/a/f1.txt"), "one, newer\n");
    EXPECT_EQ(ShellOutput("unzip -Z1 ../../dot.zip"),
              "../foreign.txt\nsrc/a/f1.txt\n" + absolute.substr(1) + "\n");
    EXPECT_EQ(ShellOutput("unzip -p ../../dot.zip ../foreign.txt"), "kept as it is");

    // A name that is nothing but the climb leaves no name to store, as "/" does.
    EXPECT_EQ(RunAlone({"../../up.zip", ".."}).code, 5);
    EXPECT_FALSE(fs::exists("../../up.zip"));
}

TEST_F(UpdatePassTest, PathPrefixGoesOnNewNamesOnce) {
    WriteFile("a.txt", "a\n");
    ASSERT_EQ(RunAlone({"-pp", "pre/", "p.zip", "a.txt"}).code, 0);
    WriteFile("b.txt", "b\n");
    ASSERT_EQ(RunAlone({"-pp", "pre/", "p.zip", "b.txt"}).code, 0);
    EXPECT_EQ(ShellOutput("unzip -Z1 p.zip"), "pre/a.txt\npre/b.txt\n");
}

}  // namespace
}  // namespace quillbox::archiver
