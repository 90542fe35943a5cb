// Name expansion on a directory tree made by the test: recursion (-r, -R),
// filters, symbolic links (-y) and link loops, named pipes (-FI), devices,
// standard input, names that exist only in the archive, and the archive
// itself; and the scan's progress notice.
#include "archiver/select/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/io/entry_tables.h"
#include "archiver/run_state.h"
#include "archiver/select/filters.h"
#include "archiver/select/found_files.h"
#include "run_fixture.h"
#include "support/folders.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using Kind = FilterPattern::Kind;
using test_support::CurrentScratchDir;
using test_support::FailureCode;
using test_support::RunFixture;
using test_support::WriteFile;

using Names = std::vector<std::string>;

// Works inside the scratch directory while it lives, as a user naming
// relative paths does.
class ScanTest : public RunFixture {
   protected:
    // Each test starts from d/a.c, d/sub/b.c and d/sub/b.h in its own scratch directory; the
    // progress clock returns now_seconds_ times a million, so a test moves time in whole seconds.
    ScanTest() {
        fs::create_directories("d/sub");
        WriteFile("d/a.c", "a");
        WriteFile("d/sub/b.c", "b");
        WriteFile("d/sub/b.h", "h");
        run.messages.progress_clock = [this] { return now_seconds_ * 1'000'000; };
    }

    // The progress clock, which moves only when a test moves it.
    std::uint64_t now_seconds_ = 1'700'000'000;

    // The found list's stored names, sorted (directory order is the platform's).
    Names Found() {
        Names names;
        for (const FoundFile& found : run.lists.found_list) names.push_back(found.internal_name);
        std::sort(names.begin(), names.end());
        return names;
    }
    void AddEntry(const std::string& name) {
        ArchiveEntry entry;
        entry.name = entry.internal_name = entry.external_name = entry.display_name = name;
        run.lists.entry_list.push_back(entry);
        BuildEntryTables(run.lists);
    }
    void Patterns(std::initializer_list<FilterPattern> rows) {
        run.lists.filters = rows;
        build_pattern_table(run.settings, run.lists, run.messages);
    }

    CurrentScratchDir scratch_{"quillbox-scan"};
};

// Without recursion a named directory yields only its own entry "d/"; with dir_entries off it
// yields nothing, and a trailing slash on the name is accepted.
TEST_F(ScanTest, ADirectoryWithoutRecursionGivesOnlyItsOwnEntry) {
    EXPECT_TRUE(scan_path(run, "d"));
    EXPECT_EQ(Found(), Names{"d/"});
    run.lists.found_list.clear();
    run.settings.dir_entries = false;  // -D
    EXPECT_TRUE(scan_path(run, "d/"));
    EXPECT_EQ(Found(), Names{});
    EXPECT_EQ(Messages(), "");
}

// Recursing from "./d" stores names without the "./" and finds all five. Directories are filtered
// like files: d/ fails "*.c", so only d/a.c remains.
TEST_F(ScanTest, RecursionWalksTheTreeAndFiltersApply) {
    run.settings.recurse_mode = RecurseMode::Paths;
    EXPECT_TRUE(scan_path(run, "./d"));
    EXPECT_EQ(Found(), (Names{"d/", "d/a.c", "d/sub/", "d/sub/b.c", "d/sub/b.h"}));
    EXPECT_EQ(run.counters.found_count, 5u);

    run.lists.found_list.clear();
    Patterns({{Kind::Include, "*.c"}, {Kind::Exclude, "d/sub/*"}});
    EXPECT_TRUE(scan_path(run, "d"));
    EXPECT_EQ(Found(), Names{"d/a.c"});
}

// In Patterns mode the walk from "." keeps only what the recurse pattern matches; the directories
// d/ and d/sub/ do not match "*.c".
TEST_F(ScanTest, RecursePatternsSelectFromTheCurrentDirectory) {
    run.settings.recurse_mode = RecurseMode::Patterns;
    Patterns({{Kind::Recurse, "*.c"}});
    EXPECT_TRUE(scan_path(run, "."));
    EXPECT_EQ(Found(), (Names{"d/a.c", "d/sub/b.c"}));
}

// With store_paths false, the exclusion is tried on the full path d/sub/b.c, not on the stored
// b.c.
TEST_F(ScanTest, JunkedPathsAreFilteredByTheirFullPath) {
    run.settings.store_paths = false;
    run.settings.recurse_mode = RecurseMode::Paths;
    Patterns({{Kind::Exclude, "d/sub/*"}});
    EXPECT_TRUE(scan_path(run, "d"));
    EXPECT_EQ(Found(), (Names{"a.c"})) << "d/ and d/sub/ junk to empty names and are dropped";
}

// From d/sub, ".." is d, which is still being walked, so "up" is skipped with one warning and
// nothing is found twice.
TEST_F(ScanTest, ALinkToAnAncestorIsWalkedOnlyOnce) {
    fs::create_directory_symlink("..", "d/sub/up");
    run.settings.recurse_mode = RecurseMode::Paths;
    EXPECT_TRUE(scan_path(run, "d"));
    EXPECT_EQ(Found(), (Names{"d/", "d/a.c", "d/sub/", "d/sub/b.c", "d/sub/b.h"}));
    EXPECT_EQ(Messages(),
              "        zip warning: skipping directory already being walked (link loop): "
              "d/sub/up\n");
}

// With store_symlinks, links are stored as files and not followed, so the loop gives no warning
// and the dangling link is found too.
TEST_F(ScanTest, WithStoreSymlinksALinkIsAFileOfItsOwn) {
    fs::create_directory_symlink("..", "d/sub/up");
    fs::create_symlink("nowhere", "d/dangling");
    run.settings.recurse_mode = RecurseMode::Paths;
    run.settings.store_symlinks = true;
    EXPECT_TRUE(scan_path(run, "d"));
    EXPECT_EQ(Found(),
              (Names{"d/", "d/a.c", "d/dangling", "d/sub/", "d/sub/b.c", "d/sub/b.h", "d/sub/up"}));
    EXPECT_EQ(Messages(), "");
}

// Both skipped names still make scan_path return true; with read_fifos set the pipe is found, with
// its own warning.
TEST_F(ScanTest, NamedPipesNeedReadFifosAndDevicesAreSkipped) {
    ASSERT_EQ(mkfifo("d/pipe", 0600), 0);
    EXPECT_TRUE(scan_path(run, "d/pipe"));
    EXPECT_TRUE(scan_path(run, "/dev/null"));
    EXPECT_EQ(Found(), Names{});
    run.settings.read_fifos = true;
    EXPECT_TRUE(scan_path(run, "d/pipe"));
    EXPECT_EQ(Found(), Names{"d/pipe"});
    EXPECT_EQ(Messages(),
              "        zip warning: ignoring FIFO (Named Pipe) - use -FI to read: d/pipe\n"
              "        zip warning: ignoring special file: /dev/null\n"
              "        zip warning: Reading FIFO (Named Pipe): d/pipe\n");
}

// "-" is found as it is, though no file of that name exists in the scratch directory.
TEST_F(ScanTest, StandardInputIsAFileNamedDash) {
    EXPECT_TRUE(scan_path(run, "-"));
    EXPECT_EQ(Found(), Names{"-"});
}

// A name not on disk is tried as a pattern against the archive entries: true when it selects one,
// false when none match, as with an empty archive.
TEST_F(ScanTest, AMissingNameIsAPatternForTheArchive) {
    EXPECT_FALSE(scan_path(run, "gone")) << "no archive entries at all";
    AddEntry("old/x.txt");
    AddEntry("old/y.dat");
    run.messages.verbosity = 1;
    EXPECT_TRUE(scan_path(run, "old/*.txt"));
    EXPECT_EQ(run.lists.entry_list.front().mark, EntryMark::Selected);
    EXPECT_EQ(run.lists.entry_list.back().mark, EntryMark::NotSelected);
    EXPECT_FALSE(scan_path(run, "old/*.zz"));
    EXPECT_EQ(Messages(), "zip diagnostic: including old/x.txt\n");
}

// d/a.c already has an entry, so it is marked Selected, given the disk path it was found under,
// and left out of the found list.
TEST_F(ScanTest, AFileOfAnExistingEntrySelectsItInsteadOfBeingFound) {
    AddEntry("d/a.c");
    run.settings.recurse_mode = RecurseMode::Paths;
    EXPECT_TRUE(scan_path(run, "./d"));
    const ArchiveEntry& entry = run.lists.entry_list.front();
    EXPECT_EQ(entry.mark, EntryMark::Selected);
    EXPECT_EQ(entry.name, "./d/a.c") << "the entry is read from the path it was found under";
    EXPECT_EQ(Found(), (Names{"d/", "d/sub/", "d/sub/b.c", "d/sub/b.h"}));
}

// The excluded file leaves its entry NotSelected, and its verbosity-1 line has no "zip
// diagnostic:" prefix.
TEST_F(ScanTest, AnExcludedFileOfAnExistingEntryLeavesItUnselected) {
    AddEntry("d/a.c");
    Patterns({{Kind::Exclude, "*.c"}});
    run.messages.verbosity = 1;
    EXPECT_TRUE(scan_path(run, "d/a.c"));
    EXPECT_EQ(run.lists.entry_list.front().mark, EntryMark::NotSelected);
    EXPECT_EQ(Messages(), "excluding d/a.c\n");
}

// The archive read, and with -O the archive that the new one replaces.
TEST_F(ScanTest, TheArchivesOfTheRunAreNeverAddedToTheNewOne) {
    // Both archives lie inside the scanned tree. The absolute path gives one stripping warning,
    // and the count of 5 shows both .zip files were skipped, each with a notice.
    WriteFile("d/sub/arch.zip", "PK");
    WriteFile("d/out.zip", "PK, an older output");
    run.archive.archive_path = "d/sub/arch.zip";
    run.archive.out_archive_path = "d/out.zip";
    run.settings.recurse_mode = RecurseMode::Paths;
    run.messages.verbosity = 1;
    EXPECT_TRUE(scan_path(run, fs::absolute("d").string()));
    EXPECT_EQ(run.counters.found_count, 5u);
    for (const FoundFile& found : run.lists.found_list) {
        EXPECT_EQ(found.name.find(".zip"), std::string::npos) << found.name;
    }
    EXPECT_EQ(Messages(),
              "        zip warning: removing leading \"/\" and \"../\" from stored names\n"
              "file matches zip file -- skipping\nfile matches zip file -- skipping\n");
}

TEST_F(ScanTest, AnEmptyStoredNameWithoutJunkOrRecursionIsALogicError) {
    // "/" strips to an empty stored name, which without -j or recursion fails with code 5.
    EXPECT_EQ(FailureCode([&] { scan_path(run, "/"); }), 5);
    EXPECT_NE(Messages().find("(empty name without -j or -r)"), std::string::npos);
}

// The tab stays a raw byte in the stored and external names but shows as "^I" in the display name.
TEST_F(ScanTest, FoundFilesCarryTheirNameForms) {
    WriteFile("d/caf\xc3\xa9\t", "x");
    EXPECT_TRUE(scan_path(run, "./d/caf\xc3\xa9\t"));
    ASSERT_EQ(run.lists.found_list.size(), 1u);
    const FoundFile& found = run.lists.found_list.front();
    EXPECT_EQ(found.name, "./d/caf\xc3\xa9\t");
    EXPECT_EQ(found.internal_name, "d/caf\xc3\xa9\t");
    EXPECT_EQ(found.external_name, found.internal_name);
    EXPECT_EQ(found.display_name, "d/caf\xc3\xa9^I");
    EXPECT_FALSE(found.dos_flag);
}

// The clock is read only at every hundredth name: at name 100, five seconds in, nothing is shown;
// at name 200, six seconds in, the notice appears. A dot needs more than two seconds after that,
// so +2 gives none and +3 gives one. Once show_progress is false, nothing more is printed.
TEST_F(ScanTest, TheScanNoticeComesAfterFiveSecondsThenADotEveryTwo) {
    const auto offer_names = [&](int count) {
        for (int i = 0; i < count; ++i) ShowScanProgress(run.lists, run.messages);
    };
    offer_names(1);  // the first name starts the scan's clock
    now_seconds_ += 5;
    offer_names(99);
    EXPECT_EQ(Messages(), "") << "no notice within 5 seconds";
    now_seconds_ += 1;
    offer_names(99);
    EXPECT_EQ(Messages(), "") << "the clock is read at every 100th name only";
    offer_names(1);
    EXPECT_EQ(Messages(), "Scanning files ");
    now_seconds_ += 2;
    offer_names(100);
    EXPECT_EQ(Messages(), "Scanning files ") << "no dot within 2 seconds";
    now_seconds_ += 1;
    offer_names(100);
    EXPECT_EQ(Messages(), "Scanning files .");
    run.messages.show_progress = false;
    now_seconds_ += 10;
    offer_names(100);
    EXPECT_EQ(Messages(), "Scanning files .");
}

// The update pass's scans: the scan of entries only goes on with a notice the
// scan of names put up; the scan of found files may put it up itself. Their
// first dot comes after a space.
TEST_F(ScanTest, ThePassScansDotOnceTheNoticeIsUp) {
    const auto offer_items = [&](int count, bool may_announce) {
        for (int i = 0; i < count; ++i) ShowPassScanProgress(run.lists, run.messages, may_announce);
    };
    // The scan is set to have started six seconds ago, so the notice is already due.
    run.lists.scan.scan_started = static_cast<std::int64_t>(now_seconds_) - 6;
    StartPassScan(run.lists);
    offer_items(200, false);
    EXPECT_EQ(Messages(), "") << "the entries' scan never puts the notice up";
    // Only an offer with may_announce true can put the notice up; it does so at the next hundredth
    // item.
    offer_items(100, true);
    EXPECT_EQ(Messages(), "Scanning files ");
    now_seconds_ += 3;
    offer_items(99, false);
    EXPECT_EQ(Messages(), "Scanning files ") << "the clock is read at every 100th item only";
    offer_items(1, false);
    // The first dot of a pass scan comes after a space; later dots in the same scan do not.
    EXPECT_EQ(Messages(), "Scanning files  .");
    now_seconds_ += 3;
    offer_items(100, false);
    EXPECT_EQ(Messages(), "Scanning files  ..") << "one space per scan";
    StartPassScan(run.lists);
    now_seconds_ += 3;
    offer_items(100, true);
    EXPECT_EQ(Messages(), "Scanning files  .. .") << "the next scan starts with a space";
}

}  // namespace
}  // namespace quillbox::archiver
