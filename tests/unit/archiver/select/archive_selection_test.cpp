// Selection over a whole run: entries chosen for -d and -U by name and
// pattern, the warnings for names that match nothing (failures with -MM),
// -u/-f without names, the duplicate check, and the -t/-tt window.
#include "archiver/select/archive_selection.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archiver/io/entry_tables.h"
#include "archiver/platform/file_info.h"
#include "archiver/run_state.h"
#include "archiver/select/filters.h"
#include "archiver/select/found_files.h"
#include "run_fixture.h"
#include "zipformat/dos_time.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using Kind = FilterPattern::Kind;
using test_support::FailureCode;
using test_support::RunFixture;
using test_support::ScratchDir;
using test_support::WriteFile;

// Fixture whose archive starts with four entries, docs/a.txt, docs/b.txt, src/main.c and
// src/util.c; each test sets an action, names or patterns on run before calling the selection code
// and reading back marks and messages.
class ArchiveSelectionTest : public RunFixture {
   protected:
    ArchiveSelectionTest() {
        for (const char* name : {"docs/a.txt", "docs/b.txt", "src/main.c", "src/util.c"}) {
            AddEntry(name);
        }
    }
    // Every name form of the new entry gets the same string, so a test does not depend on which
    // form selection compares against.
    ArchiveEntry& AddEntry(const std::string& name) {
        ArchiveEntry& entry = run.lists.entry_list.emplace_back();
        entry.name = entry.internal_name = entry.external_name = entry.display_name = name;
        // The tables are rebuilt after each append, so the lookups made by the selection code also
        // see the entry just added.
        BuildEntryTables(run.lists);
        return entry;
    }
    // The stored names of the selected entries, in archive order.
    std::vector<std::string> Selected() {
        std::vector<std::string> names;
        for (const ArchiveEntry& entry : run.lists.entry_list) {
            if (entry.mark == EntryMark::Selected) names.push_back(entry.internal_name);
        }
        return names;
    }
    // Replaces the command-line names instead of adding to them; RunSelection consumes this list.
    void Names(std::initializer_list<std::string> names) { run.lists.name_arguments = names; }
    // The table is built here because filters alone are only the raw rows; the built pattern table
    // is what passes_filters consults.
    void Patterns(std::initializer_list<FilterPattern> rows) {
        run.lists.filters = rows;
        build_pattern_table(run.settings, run.lists, run.messages);
    }
    // name is the path on disk, while the stored, external and display forms all take
    // internal_name; the duplicate test relies on the two differing.
    FoundFile Found(const std::string& name, const std::string& internal_name) {
        FoundFile found;
        found.name = name;
        found.internal_name = found.external_name = found.display_name = internal_name;
        return found;
    }
    ScratchDir scratch_{"quillbox-selection"};
};

using Strings = std::vector<std::string>;

TEST_F(ArchiveSelectionTest, DeleteSelectsEntriesByNameAndPatternAndWarnsForTheRest) {
    run.settings.run_action = RunAction::Delete;
    Names({"docs/*.txt", "src/main.c", "nothing/*"});
    RunSelection(run);
    EXPECT_EQ(Selected(), (Strings{"docs/a.txt", "docs/b.txt", "src/main.c"}));
    EXPECT_EQ(Messages(), "        zip warning: name not matched: nothing/*\n");
    EXPECT_TRUE(run.lists.name_arguments.empty()) << "the names are used up";
}

// With must_match set, the same kind of unmatched name no longer just warns: the run fails with
// code 18, and the message holds both the warning line and the name in parentheses.
TEST_F(ArchiveSelectionTest, MustMatchFailsOnANameThatMatchesNothing) {
    run.settings.run_action = RunAction::Delete;
    run.settings.must_match = true;
    Names({"nothing"});
    EXPECT_EQ(FailureCode([&] { RunSelection(run); }), 18);
    EXPECT_NE(Messages().find("name not matched: nothing\n"), std::string::npos);
    EXPECT_NE(Messages().find("(nothing)"), std::string::npos);
}

TEST_F(ArchiveSelectionTest, CopySelectsArchiveEntriesOnlyAndKeepsTheFilters) {
    run.settings.run_action = RunAction::Copy;
    run.settings.must_match = true;  // -U only warns
    Patterns({{Kind::Exclude, "*/b.txt"}});
    run.messages.verbosity = 1;
    Names({"docs/*", "-", "missing"});
    RunSelection(run);
    EXPECT_EQ(Selected(), Strings{"docs/a.txt"});
    EXPECT_EQ(Messages(),
              "zip diagnostic: including docs/a.txt\n"
              "zip diagnostic: excluding docs/b.txt\n"
              "        zip warning: Cannot select stdin when selecting archive entries\n"
              "        zip warning: not in archive: -\n"
              "        zip warning: not in archive: missing\n");
}

// The entry is stored under its escaped name, but the UTF-8 name given matches its
// utf8_external_name; at verbosity 1 the diagnostic adds an Escaped Unicode line, and the call
// returns true because an entry was selected.
TEST_F(ArchiveSelectionTest, CopySelectsByTheUnicodeNameToo) {
    ArchiveEntry& entry = AddEntry("caf#U00e9");
    entry.utf8_external_name = "caf\xc3\xa9";
    entry.utf8_display_name = "caf#U00e9";
    run.messages.verbosity = 1;
    EXPECT_TRUE(select_archive_names(run.settings, run.lists, run.messages, "caf\xc3\xa9"));
    EXPECT_EQ(Selected(), Strings{"caf#U00e9"});
    EXPECT_EQ(Messages(),
              "zip diagnostic: including caf#U00e9\n     Escaped Unicode:  caf#U00e9\n");
}

// Update with no names selects every entry the pattern table lets through, here the two entries
// under src/.
TEST_F(ArchiveSelectionTest, UpdateWithoutNamesSelectsWhatThePatternsKeep) {
    run.settings.run_action = RunAction::Update;
    Patterns({{Kind::Include, "src/*"}});
    RunSelection(run);
    EXPECT_EQ(Selected(), (Strings{"src/main.c", "src/util.c"}));
}

// With output_given and Copy but no names, all four fixture entries are selected.
TEST_F(ArchiveSelectionTest, OutWithoutNamesSelectsEveryEntry) {
    run.settings.run_action = RunAction::Copy;
    run.settings.output_given = true;
    RunSelection(run);
    EXPECT_EQ(Selected().size(), 4u);
}

// The same path x appended twice is a plain repeat: the second copy is dropped, first-appearance
// order x then y is kept, found_count drops to 2, nothing is printed and OK is returned.
TEST_F(ArchiveSelectionTest, ThePathNamedTwiceIsTakenOnceSilently) {
    AppendFoundFile(run.lists, run.counters, Found("x", "x"));
    AppendFoundFile(run.lists, run.counters, Found("y", "y"));
    AppendFoundFile(run.lists, run.counters, Found("x", "x"));
    EXPECT_EQ(reject_repeated_names(run.settings, run.lists, run.counters, run.messages),
              ErrorCode::OK);
    EXPECT_EQ(run.counters.found_count, 2u);
    ASSERT_EQ(run.lists.found_list.size(), 2u);
    EXPECT_EQ(run.lists.found_list.front().name, "x");
    EXPECT_EQ(run.lists.found_list.back().name, "y");
    EXPECT_EQ(Messages(), "");
}

// With store_paths false, b/x and a/x both store as x, a real clash: PARMS is returned and the
// report names a/x first, though b/x was appended first.
TEST_F(ArchiveSelectionTest, TwoPathsUnderOneStoredNameStopTheRun) {
    run.settings.store_paths = false;
    AppendFoundFile(run.lists, run.counters, Found("b/x", "x"));
    AppendFoundFile(run.lists, run.counters, Found("a/x", "x"));
    EXPECT_EQ(reject_repeated_names(run.settings, run.lists, run.counters, run.messages),
              ErrorCode::PARMS);
    EXPECT_EQ(Messages(),
              "        zip warning:   first full name: a/x\n"
              "                      second full name: b/x\n"
              "                     name in zip file repeated: x\n"
              "                     this may be a result of using -j\n");

    run.settings.run_action = RunAction::Add;
    // Inside a full Add run the same clash ends the run with code 16.
    EXPECT_EQ(FailureCode([&] { RunSelection(run); }), 16);
    EXPECT_NE(Messages().find("(cannot repeat names in zip file)"), std::string::npos);
}

// from is inclusive and before is exclusive: with date_from at day2, day1 is out while day2 and
// day3 pass; adding date_before at day3 shuts out day3 itself.
TEST_F(ArchiveSelectionTest, TheDateWindowTakesFromAndStopsBefore) {
    const zipformat::DosDateTime day1 = zipformat::dos_datetime(2021, 2, 1, 0, 0, 0);
    const zipformat::DosDateTime day2 = zipformat::dos_datetime(2021, 2, 2, 0, 0, 0);
    const zipformat::DosDateTime day3 = zipformat::dos_datetime(2021, 2, 3, 0, 0, 0);
    EXPECT_TRUE(InsideDateWindow(run.settings, day1)) << "no window";
    run.settings.date_from = day2;
    EXPECT_FALSE(InsideDateWindow(run.settings, day1));
    EXPECT_TRUE(InsideDateWindow(run.settings, day2));
    EXPECT_TRUE(InsideDateWindow(run.settings, day3));
    run.settings.date_before = day3;
    EXPECT_TRUE(InsideDateWindow(run.settings, day2));
    EXPECT_FALSE(InsideDateWindow(run.settings, day3));
}

// With no extra field EntryTime is dos_time; once a "UT" local extra carries seconds, those
// seconds converted to DOS time win over dos_time.
TEST_F(ArchiveSelectionTest, AnEntryIsJudgedByItsExtendedTimeWhenItHasOne) {
    ArchiveEntry entry;
    entry.dos_time = zipformat::dos_datetime(2001, 1, 1, 0, 0, 0);
    EXPECT_EQ(EntryTime(entry), entry.dos_time);
    const std::uint32_t seconds = 1600000000;  // September 2020
    std::string field = "UT";
    for (const int byte : {5, 0, 1}) field += static_cast<char>(byte);
    // The four bytes of the seconds are appended low byte first, as the shift from 0 to 24 shows.
    for (int shift = 0; shift < 32; shift += 8) field += static_cast<char>(seconds >> shift);
    ASSERT_TRUE(entry.SetLocalExtra(field));
    EXPECT_EQ(EntryTime(entry), zipformat::unix_to_dos_time(seconds));
}

TEST_F(ArchiveSelectionTest, FoundFilesAreKeptInsideTheWindowAndNeverTheArchive) {
    // Writes a five-byte file and sets its access and modification times to noon on 1 June (tm_mon
    // counts from 0) of the given local year; tm_isdst of -1 lets mktime decide daylight saving.
    const auto file_at = [&](const std::string& name, int year) {
        const std::string path = (scratch_.path() / name).string();
        WriteFile(path, "12345");
        std::tm when{};
        when.tm_year = year - 1900;
        when.tm_mon = 5;
        when.tm_mday = 1;
        when.tm_hour = 12;
        when.tm_isdst = -1;
        const utimbuf times{std::mktime(&when), std::mktime(&when)};
        utime(path.c_str(), &times);
        return Found(path, path);
    };
    FoundFile old_file = file_at("old", 2001);
    FoundFile new_file = file_at("new", 2021);
    // gone is never written, so there is nothing on disk for it; directory names the scratch
    // directory with a trailing slash.
    FoundFile gone = Found((scratch_.path() / "gone").string(), "gone");
    FoundFile directory = Found(scratch_.path().string() + "/", "dir/");
    run.settings.date_from = zipformat::dos_datetime(2010, 1, 1, 0, 0, 0);
    // With date_from in 2010, the 2001 file is dropped and the 2021 file is kept, and keeping it
    // fills in its size of 5.
    EXPECT_FALSE(KeepFoundFile(run.settings, run.archive, run.messages, old_file));
    EXPECT_TRUE(KeepFoundFile(run.settings, run.archive, run.messages, new_file));
    EXPECT_EQ(new_file.size, 5);
    EXPECT_FALSE(KeepFoundFile(run.settings, run.archive, run.messages, gone));
    run.settings.date_from = {};
    // After date_from is cleared, the directory is kept, with size 0.
    EXPECT_TRUE(KeepFoundFile(run.settings, run.archive, run.messages, directory));
    EXPECT_EQ(directory.size, 0) << "not a regular file";
    // date_before in 2010 reverses the verdicts: the 2001 file is kept and the 2021 file is
    // dropped.
    run.settings.date_before = zipformat::dos_datetime(2010, 1, 1, 0, 0, 0);
    EXPECT_TRUE(KeepFoundFile(run.settings, run.archive, run.messages, old_file));
    EXPECT_FALSE(KeepFoundFile(run.settings, run.archive, run.messages, new_file));

    run.settings.date_before = {};
    // A found file whose path equals the archive path is dropped even with no window; once
    // to_stdout is set, the same file is kept.
    run.archive.archive_path = new_file.external_name;
    EXPECT_FALSE(KeepFoundFile(run.settings, run.archive, run.messages, new_file));
    run.archive.to_stdout = true;
    EXPECT_TRUE(KeepFoundFile(run.settings, run.archive, run.messages, new_file));
}

}  // namespace
}  // namespace quillbox::archiver
