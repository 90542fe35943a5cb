// One archiver run: the non-option arguments, the checks after the options
// with their codes and texts, the captured result, the end of a run (-o, -m)
// and the run's signal handlers.
#include "archiver/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archiver/command/options.h"
#include "archiver/platform/file_info.h"
#include "archiver/platform/signals.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "run_fixture.h"
#include "support/archiver_run.h"
#include "support/folders.h"
#include "support/table.h"
#include "support/text.h"
#include "zipformat/dos_time.h"

// Memory exhaustion on demand for this test program: while armed, the n-th
// allocation of at least a given size fails once with std::bad_alloc.
namespace {
// Nonzero arms the failure: only allocations of at least this many bytes count toward it.
std::size_t failing_allocation_size = 0;  // 0: every allocation succeeds
// Decremented by each counted allocation; the one that brings it to zero throws.
int big_allocations_until_failure = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (failing_allocation_size != 0 && size >= failing_allocation_size &&
        --big_allocations_until_failure == 0) {
        // Disarmed before the throw, so the failure happens once and the allocations made while
        // the exception travels still succeed.
        failing_allocation_size = 0;
        throw std::bad_alloc();
    }
    // A zero-byte request asks malloc for one byte, so it still gets a non-null block instead of a
    // null that would read as failure.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The library's temporary buffers (std::stable_sort) come from the nothrow form: it must take
// its blocks from the same place as the form above, since the deletes below free them all.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        // Forwarding to the throwing form lets an armed failure reach the nothrow callers too,
        // turned into nullptr.
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// Not inlined: the compiler would see each block from operator new reach free.
__attribute__((noinline)) void operator delete(void* block) noexcept {
    // Every block comes from malloc in the operator new above, so free is the matching release.
    std::free(block);
}
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::Contains;
using test_support::CurrentScratchDir;
using test_support::ExpectRuns;
using test_support::ForEachRow;
using test_support::ReadFile;
using test_support::RunOutcome;
using test_support::RunWith;
using test_support::ScratchRun;
using test_support::StdinFromFile;

// A run that passes the command line and names only an archive that does not
// exist (and no file that exists) has nothing to do.
constexpr int kCheckedCode = 12;
// The report starts with a blank line; it goes with kCheckedCode 12.
const std::string kCheckedText = "\nzip error: Nothing to do! (a.zip)\n";

// Whether a run passed every check of its command line: it did not end with
// an error of the arguments.
bool PassedTheChecks(const RunOutcome& outcome) {
    // A run passes only if it neither ended with 16 nor printed the invalid-arguments report
    // anywhere in its text.
    return outcome.code != 16 && !Contains(outcome.text, "Invalid command arguments");
}

// Points the process's standard output at a pipe's write end while it lives,
// so runs that write an archive to standard output never meet a terminal.
class StdoutToPipe {
   public:
    StdoutToPipe() {
        // Flushed first so output already buffered still reaches the real standard output.
        std::fflush(stdout);
        if (pipe(fds_) != 0) return;
        // The original descriptor is kept so the destructor can put it back.
        saved_ = dup(STDOUT_FILENO);
        dup2(fds_[1], STDOUT_FILENO);
    }
    ~StdoutToPipe() {
        // Flushed before the swap back, so output written meanwhile goes into the pipe.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(fds_[0]);
        close(fds_[1]);
    }

   private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

// Runs work in the scratch folder: archives a run writes stay there.
class RunTest : public ::testing::Test {
   protected:
    CurrentScratchDir scratch_dir_{"quillbox-run"};
    // Bound to the scratch folder's path; it relies on scratch_dir_ being declared, and so built,
    // first.
    const fs::path& scratch_ = scratch_dir_.path();
};

// ---- the checks after the options ----

TEST_F(RunTest, ChecksAfterTheOptionsFailWithTheirCodeAndText) {
    // A log path in a folder that does not exist; the report shows the .log the run appends to the
    // name.
    const std::string missing_log = (scratch_ / "no" / "log").string();
    // Each row holds a command line, the code the run must end with and text its output must show.
    ExpectRuns({
        {{"-lf", "-", "-la", "a.zip"}, 16, "cannot use -la when logging to stdout"},
        {{"-lf", "-", "-v", "a.zip"}, 16, "cannot use -v when logging to stdout"},
        {{"-lf", missing_log, "a.zip"}, 16, "could not open logfile '" + missing_log + ".log'"},
        {{"-P", "", "a.zip"}, 16, "zero length password not allowed"},
        {{"--password=", "a.zip"}, 16, "zero length password not allowed"},
        {{"-pp", "a\tb", "a.zip"}, 16, "option -pp (--prefix_path), non-print char in prefix"},
        {{"-pp", "a b", "a.zip"},
         16,
         "option -pp (--prefix_path), only alphanumeric and \"!@#$%^&()-_=+/[]{}|\" allowed"},
        {{"-pp", "a..b", "a.zip"}, 16, "option -pp (--prefix_path), \"..\" not allowed"},
        {{"-s", "1m", "-A", "a.txt"}, 16, "archive name must end in .zip for splits"},
        {{"-s", "1m", "-O", "out.ZIPX", "a.zip", "f"},
         16,
         "archive name must end in .zip for splits"},
        {{"-O", "a.zip", "a.zip"}, 16, "--out path must be different than in path: a.zip"},
        {{"-O", "a", "a.zip"}, 16, "--out path must be different than in path: a.zip"},
        {{"-F", "-DF", "-O", "o.zip", "a.zip"}, 16, "can't use --diff (-DF) with fix (-F or -FF)"},
        // Before the complaint that fixing needs --out.
        {{"-F", "-DF", "a.zip"}, 16, "can't use --diff (-DF) with fix (-F or -FF)"},
        // -A before -O keeps the output's name as given, like the archive's.
        {{"-A", "-O", "a", "a"}, 16, "--out path must be different than in path: a"},
        {{"-U", "a.zip"}, 16, "-U (--copy) requires -O (--out)"},
        {{"-F", "a.zip"},
         16,
         "        zip warning: fix options -F and -FF require --out:\n"
         "                     zip -F indamagedarchive --out outfixedarchive\n"
         "\nzip error: Invalid command arguments (fix options require --out)"},
        {{"-FF", "-O", "o.zip", "a.zip", "f"},
         16,
         "no other actions allowed when fixing archive (-F or -FF)"},
        {{"-DF", "a.zip", "f"}, 16, "-DF (--diff) requires -O (--out)"},
        {{"-DF", "-d", "-O", "o.zip", "a.zip", "f"}, 16, "can't use --diff (-DF) with -d or -U"},
        {{"-i", "*.c", "a.zip"}, 16, "nothing to select from"},
        {{"-R", "a.zip"}, 16, "nothing to select from"},
        {{"-x", "*.o", "-f"}, 16, "nothing to select from"},
        // The list takes the archive and the directory as patterns too.
        {{"-x", "*.o", "a.zip", "dir"}, 16, "nothing to select from"},
        {{"-s", "1m", "-A", "a.zip"}, 16, "can't create split archive while fixing or adjusting\n"},
        {{"-s", "1m", "-g", "a.zip"},
         16,
         "can't create split archive with -d or -g or on stdout\n"},
        {{"-FS", "-u", "a.zip"}, 16, "can't use -d, -f, -u, -U, or -g with filesync -FS\n"},
        {{"-FS", "-g", "a.zip"}, 16, "can't use -d, -f, -u, -U, or -g with filesync -FS\n"},
        {{"-sc", "a.zip"}, 9, "zip error: Interrupted (show command line)"},
    });
}

// Each command line gets past the checks and the update pass answers it: in this empty folder
// with what it finds of the archive and the names (rows run in order: an empty a.zip appears
// at the first row that writes one).
TEST_F(RunTest, CommandLinesThatPassEveryCheckReachTheUpdatePass) {
    // The start of the report for code 18; rows add the name and the closing parenthesis.
    const std::string kNotFound = "zip error: File not found or no read permission (";
    ExpectRuns({
        {{"a.zip"}, 12, kCheckedText},
        {{"a.zip", "f1", "-r", "f2"},
         12,
         "zip warning: name not matched: f2\n\nzip error: Nothing to do! (try: zip -r a.zip . -i "
         "f1 f2)\n"},
        {{"-pp", "web.site/", "a.zip"}, 12, kCheckedText},
        {{"-s", "0", "a.txt"}, 12, "\nzip error: Nothing to do! (a.txt)\n"},
        {{"-s", "0", "-A", "a.zip"}, 13, "zip error: Missing or empty zip file (a.zip)"},
        {{"-s", "-", "-g", "a.zip"}, 12, "zip warning: a.zip not found or empty\n" + kCheckedText},
        // -O before -A: the output is a.zip, the input a.
        {{"-O", "a", "-A", "a"}, 18, kNotFound + "a)"},
        {{"-O", "b.zip", "a.zip"}, 18, kNotFound + "a.zip)"},
        {{"-U", "-sf", "a.zip"}, 18, kNotFound + "a.zip)"},
        {{"-F", "-O", "o.zip", "a.zip"},
         18,
         "(If all you have are splits (.z01, .z02, ...) and no .zip, try -FF)"},
        {{"-i", "*.c", "-u", "a.zip"},
         0,
         "zip warning: a.zip not found or empty\n        zip warning: zip file empty\n"},
        {{"-i", "*.c", "@", "a.zip", "src"},
         0,
         "zip warning: name not matched: src\n        zip warning: zip file empty\n"},
        {{"-R", "a.zip", "*.c"}, 12, kCheckedText},
        {{"-P", "pw", "-e", "a.zip"}, 12, kCheckedText},
        {{"-o", "-m", "-T", "a.zip", "f"},
         13,
         "zip warning: name not matched: f\n\nzip error: Missing or empty zip file (a.zip)"},
    });
}

TEST_F(RunTest, NameListsNameTheLinesTheySkip) {
    RunState run;
    // A name line of 9001 characters, one past the limit; the warning shows its first 60
    // characters, then three dots.
    const std::string overlong = "z" + std::string(9000, 'y');
    const fs::path names = scratch_ / "names";
    test_support::WriteFile(names, "f1\n" + overlong + "\nf2\n");
    const std::string warning =
        "        zip warning: name list line over 9000 characters skipped: z" +
        std::string(59, 'y') + "...\n";
    {
        // The names for -@ are read from standard input, here the names file; the second run reads
        // the same file through -i @path.
        StdinFromFile input(names);
        const RunOutcome outcome = RunWith(run, {"-@", "a.zip"});
        // rfind at position 0 checks that the text starts with the warning.
        EXPECT_EQ(outcome.text.rfind(warning, 0), 0u) << outcome.text;
        EXPECT_TRUE(PassedTheChecks(outcome)) << outcome.text;
    }
    const RunOutcome outcome = RunWith(run, {"a.zip", "f", "-i", "@" + names.string()});
    EXPECT_EQ(outcome.text.rfind(warning, 0), 0u) << outcome.text;
    EXPECT_TRUE(PassedTheChecks(outcome)) << outcome.text;
}

TEST_F(RunTest, APatternFileThatCannotBeReadFailsTheRun) {
    RunState run;
    const std::string missing = "@" + (scratch_ / "none").string();
    // The report names the pattern option's letter and the argument as given, @ included, and the
    // run ends with 18.
    const RunOutcome outcome = RunWith(run, {"a.zip", "f", "-x", missing});
    EXPECT_EQ(outcome.code, 18);
    EXPECT_TRUE(Contains(outcome.text, "(x pattern file '" + missing + "')")) << outcome.text;
}

TEST_F(RunTest, ConflictingSettingsAreDroppedWithAWarning) {
    RunState run;
    using Settings = const RunSettings&;
    // Each row gives the words, the warning expected and a check that the dropped setting is back
    // at its default; the checks read run.settings, which RunWith leaves as the last run set them.
    const struct {
        std::vector<std::string> words;
        const char* warning;
        bool (*dropped)(Settings);  // the conflicting setting is back at its default
    } cases[] = {
        {{"-d", "-m", "a.zip", "f"},
         "invalid option(s) used with -d; ignored.",
         [](Settings s) { return !s.move_files; }},
        {{"-d", "-r", "-0", "a.zip", "f"},
         "invalid option(s) used with -d; ignored.",
         [](Settings s) { return s.method_choice == MethodChoice::Automatic; }},
        {{"-d", "-r", "-P", "pw", "a.zip", "f"},
         "invalid option(s) used with -d; ignored.",
         [](Settings s) { return s.recurse_mode == RecurseMode::None; }},
        {{"-U", "-c", "-O", "o.zip", "a.zip", "f"},
         "can't set method, move, recurse, or comments with copy mode.",
         [](Settings s) { return !s.entry_comments; }},
        {{"-O", "o.zip", "-z", "a.zip"},
         "can't set method, move, recurse, or comments with copy mode.",
         [](Settings s) { return !s.archive_comment_edit; }},
        {{"-y", "-k", "a.zip"},
         "can't use -y with -k, -y ignored",
         [](Settings s) { return !s.store_symlinks; }},
        {{"-F", "-A", "-O", "o.zip", "a.zip"},
         "can't use -F with -A, -F ignored",
         [](Settings s) { return s.repair_level == RepairLevel::None; }},
        {{"-FF", "-A", "-O", "o.zip", "a.zip"},
         "can't use -FF with -A, -FF ignored",
         [](Settings s) { return s.repair_level == RepairLevel::None; }},
    };
    ForEachRow(
        cases, [](const auto& c) { return c.words; },
        [&](const auto& c) {
            const RunOutcome outcome = RunWith(run, c.words);
            EXPECT_TRUE(PassedTheChecks(outcome));
            EXPECT_TRUE(
                Contains(outcome.text, std::string("        zip warning: ") + c.warning + "\n"))
                << outcome.text;
            EXPECT_TRUE(c.dropped(run.settings));
        });
}

TEST_F(RunTest, FixRunsAnnounceTheirRepairUnlessQuiet) {
    RunState run;
    // a.zip does not exist: -F finds no archive; -FF is given a split, not the set's last file.
    EXPECT_EQ(RunWith(run, {"-F", "-O", "o.zip", "a.zip"})
                  .text.rfind("Fix archive (-F) - assume mostly intact archive\n", 0),
              0u);
    const std::string salvage = "\nzip error: Zip file structure invalid (a.z01)\n";
    // The -FF run announces itself, then refuses a.z01 because it is not the last split of a set.
    const std::string refusal = RunWith(run, {"-FF", "-O", "o.zip", "a.z01"}).text;
    EXPECT_EQ(refusal.rfind("Fix archive (-FF) - salvage what can\n", 0), 0u) << refusal;
    EXPECT_TRUE(Contains(refusal, "need to provide\n      path of the last split")) << refusal;
    // With -q the announcement and the advice disappear and only the error report is left.
    EXPECT_EQ(RunWith(run, {"-q", "-FF", "-O", "o.zip", "a.z01"}).text, salvage);
    // The refused -FF run still leaves its settings behind: a copy-only run with the Copy action.
    EXPECT_TRUE(run.settings.copy_only_run);
    EXPECT_EQ(run.settings.run_action, RunAction::Copy);
}

// ---- the archive on standard output ----

TEST_F(RunTest, ArchiveOnStandardOutputExcludesOtherUsesOfIt) {
    RunState run;
    const struct {
        std::vector<std::string> words;
        int code;
        std::string text;
    } cases[] = {
        {{"-lf", "-", "-"}, 16, "cannot send both zip and log output to stdout"},
        {{"-lf", "-", "-q"}, 16, "cannot send both zip and log output to stdout"},
        {{"-lf", "-", "-la", "-"}, 16, "cannot send both zip and log output to stdout"},
        {{"-u", "-"}, 16, "can't use -d, -f, -u, -U, or -g on stdout\n"},
        {{"-g", "-"}, 16, "can't use -d, -f, -u, -U, or -g on stdout\n"},
        {{"-s", "1m", "-"}, 16, "archive name must end in .zip for splits"},
        {{"-s", "1m", "-q"}, 16, "can't create split archive with -d or -g or on stdout\n"},
        {{"-@", "-q"}, 16, "can't use - and -@ together"},
        // -T is dropped with a warning; the run then finds nothing to add.
        {{"-T", "-"},
         12,
         "        zip warning: can't use -T on stdout, -T ignored\n\nzip error: Nothing to do! "
         "(-)\n"},
        {{"-sd", "-"},
         12,
         "sd: Command line read\nsd: Zipping to stdout\nsd: Reading archive\n"
         "sd: Scanning files\nsd: Applying filters\nsd: Checking dups\n"
         "sd: Scanning files to update\nsd: fcount = 0\n\nzip error: Nothing to do! (-)\n"},
        // Without an archive name the archive of standard input goes to standard output.
        {{"-sd", "-q"},
         0,
         "sd: Command line read\nsd: Zipping to stdout\nsd: Reading archive\n"
         "sd: Scanning files\nsd: Applying filters\nsd: Checking dups\n"
         "sd: Scanning files to update\nsd: fcount = 1\nsd: Open zip file and create temp file\n"
         "sd: Zipping up new entries\nsd: Get comment if any\nsd: Writing central directory\n"
         "sd: Writing end of central directory\n"},
    };
    // Standard input is an empty file, so runs that read it meet its end at once.
    const fs::path empty_input = scratch_ / "empty";
    test_support::WriteFile(empty_input, "");
    std::vector<RunOutcome> outcomes;
    bool to_stdout = false;
    // stdin is the starting value; the check below expects the last run to have replaced it with
    // nullptr.
    std::FILE* comment_stream = stdin;
    {
        // Standard output goes to a pipe, so runs asked for an archive on it are not refused for
        // writing to a terminal.
        StdoutToPipe not_a_terminal;
        StdinFromFile nothing_to_read(empty_input);
        // Outcomes are only collected here and checked after the scope, so failure messages print
        // to the real standard output.
        for (const auto& c : cases) outcomes.push_back(RunWith(run, c.words));
        // Read inside the scope: these reflect the last row, the run without an archive name.
        to_stdout = run.archive.to_stdout;
        comment_stream = run.settings.comment_stream;
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, cases[i].code) << testing::PrintToString(cases[i].words);
        // Rows ending with code 16 are matched by containment, the others by their whole text.
        if (cases[i].code == 16) {
            EXPECT_TRUE(Contains(outcomes[i].text, cases[i].text))
                << testing::PrintToString(cases[i].words) << "\n"
                << outcomes[i].text;
        } else {
            EXPECT_EQ(outcomes[i].text, cases[i].text) << testing::PrintToString(cases[i].words);
        }
    }
    // Without an archive name standard input is the one file to compress.
    EXPECT_TRUE(to_stdout);
    EXPECT_EQ(comment_stream, nullptr);
}

TEST_F(RunTest, ArchiveIsNeverWrittenToATerminal) {
    RunState run;
    // A pseudo terminal's follower end becomes standard output for the run; without one the test
    // is skipped.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0) GTEST_SKIP() << "no pseudo terminal";
    grantpt(terminal);
    unlockpt(terminal);
    const int follower = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(follower, 0);
    // Flushed before the swap so buffered output goes to the real standard output.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(follower, STDOUT_FILENO);
    const RunOutcome outcome = RunWith(run, {"-"});
    // Standard output comes back before any check, so test failures are not written to the
    // terminal device.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(follower);
    close(terminal);
    // Writing an archive to a terminal is refused as an argument error, code 16.
    EXPECT_EQ(outcome.code, 16);
    EXPECT_TRUE(Contains(outcome.text, "cannot write zip file to terminal")) << outcome.text;
}

// ---- non-option arguments ----

TEST_F(RunTest, ArchiveNamesWithoutADotGetZip) {
    RunState run;
    // A name without a dot gets .zip appended, a dot in a folder name does not count, and -A,
    // wherever it stands, keeps the name as given.
    const struct {
        std::vector<std::string> words;
        const char* shown;
    } cases[] = {
        {{"-sd", "backup"}, "sd: Zipfile name 'backup.zip'\n"},
        {{"-sd", "dir.d/backup"}, "sd: Zipfile name 'dir.d/backup.zip'\n"},
        {{"-sd", "a.tar"}, "sd: Zipfile name 'a.tar'\n"},
        {{"-sd", "-A", "backup"}, "sd: Zipfile name 'backup'\n"},
        {{"-sd", "backup", "-A"}, "sd: Zipfile name 'backup'\n"},
    };
    ForEachRow(
        cases, [](const auto& c) { return c.words; },
        [&](const auto& c) {
            const RunOutcome outcome = RunWith(run, c.words);
            // The -sd trace starts with the archive's final name, right before the Command line
            // read step.
            EXPECT_EQ(outcome.text.rfind(std::string(c.shown) + "sd: Command line read\n", 0), 0u)
                << outcome.text;
        });
}

TEST_F(RunTest, NamesFollowTheArchiveWhereverOptionsStand) {
    RunState run;
    // Options after the archive move in front of it in the listing: -r, given after f1, is listed
    // second, and the names keep their order.
    const RunOutcome outcome = RunWith(run, {"-sc", "a.zip", "f1", "-r", "f2"});
    EXPECT_EQ(outcome.text.rfind("command line:\n'zip'  '-sc'  '-r'  'a.zip'  'f1'  'f2'  \n", 0),
              0u)
        << outcome.text;
    // -r still sets Paths recursion although it came after a name.
    EXPECT_EQ(run.settings.recurse_mode, RecurseMode::Paths);
    // In the reordered list zip -sc -r a.zip f1 f2, f1 stands at index 4.
    EXPECT_EQ(run.lists.first_file_argument, 4);

    // A second "--" is an ordinary name; with -R the names are patterns.
    EXPECT_EQ(RunWith(run, {"a.zip", "--", "--"}).code, kCheckedCode);
    // After the archive name the first -- ends the options and the second is the first name, index
    // 3 of zip a.zip -- --.
    EXPECT_EQ(run.lists.first_file_argument, 3);
    // With -R the names *.c and *.h are patterns, the first of them at index 3.
    EXPECT_EQ(RunWith(run, {"-R", "a.zip", "*.c", "*.h"}).code, kCheckedCode);
    EXPECT_EQ(run.lists.first_file_argument, 3);
}

TEST_F(RunTest, EveryRunStartsFromFreshSettings) {
    RunState run;
    // The first run sets filesync, level 9, junked paths, quiet and dot settings; the second run
    // must see none of them.
    EXPECT_EQ(RunWith(run, {"-FS", "-9", "-j", "-q", "-ds", "1m", "a.zip"}).code, kCheckedCode);
    EXPECT_TRUE(run.settings.filesync_run);
    EXPECT_EQ(RunWith(run, {"a.zip"}).code, kCheckedCode);
    EXPECT_FALSE(run.settings.filesync_run);
    // Defaults after a plain run: level 6, paths stored, progress shown, no dot size and the
    // default suffix list.
    EXPECT_EQ(run.settings.compress_level, 6);
    EXPECT_TRUE(run.settings.store_paths);
    EXPECT_TRUE(run.messages.show_progress);
    EXPECT_EQ(run.messages.dot_size, 0);
    EXPECT_EQ(run.settings.store_only_suffixes, ".Z:.zip:.zoo:.arc:.lzh:.arj");

    // The diff run is made only to see that a later run drops diff_run and empty_archive_ok and
    // returns to the Add action.
    EXPECT_TRUE(PassedTheChecks(RunWith(run, {"-DF", "-O", "o.zip", "a.zip", "f"})));
    EXPECT_TRUE(run.settings.diff_run);
    EXPECT_EQ(RunWith(run, {"a.zip", "f"}).code, kCheckedCode);
    EXPECT_FALSE(run.settings.diff_run);
    EXPECT_FALSE(run.settings.empty_archive_ok);
    EXPECT_EQ(run.settings.run_action, RunAction::Add);
}

TEST_F(RunTest, StoredSuffixesAreDroppedForLevelNineOrAnEmptyList) {
    RunState run;
    const struct {
        std::vector<std::string> words;
        // nullopt means no suffix list is kept.
        std::optional<std::string> suffixes;
    } cases[] = {
        {{"a.zip"}, ".Z:.zip:.zoo:.arc:.lzh:.arj"},
        {{"-9", "a.zip"}, std::nullopt},
        {{"-n", ":", "a.zip"}, std::nullopt},
        {{"-n", ";", "a.zip"}, std::nullopt},
        {{"-n", ".gz", "a.zip"}, ".gz"},
    };
    ForEachRow(
        cases, [](const auto& c) { return c.words; },
        [&](const auto& c) {
            EXPECT_EQ(RunWith(run, c.words).code, kCheckedCode);
            // Level 9, or a -n value holding only a : or ; separator, leaves no list; .gz replaces
            // the default list.
            EXPECT_EQ(run.settings.store_only_suffixes, c.suffixes);
        });
}

// ---- the password stays hidden ----

TEST_F(RunTest, PasswordNeverAppearsInTheCommandListing) {
    RunState run;
    // Each password form keeps its option text and shows eight asterisks for the value, whether
    // the value is joined to -P, follows =, is a separate word, or follows -qP=.
    const RunOutcome outcome = RunWith(
        run, {"-sc", "-Psecret1", "a.zip", "--password=secret2", "-P", "secret3", "-qP=s4"});
    // 9 is the code -sc ends with after listing the command line.
    EXPECT_EQ(outcome.code, 9);
    EXPECT_FALSE(Contains(outcome.text, "secret")) << outcome.text;
    EXPECT_FALSE(Contains(outcome.text, "s4")) << outcome.text;
    EXPECT_TRUE(Contains(outcome.text,
                         "'-P********'  '--password=********'  '-P'  '********'  '-qP=********'"))
        << outcome.text;
}

TEST_F(RunTest, LogFileStartsWithTheMaskedCommandLine) {
    RunState run;
    const fs::path log = scratch_ / "run";
    // -q stands after the names, but the log lists it with the options; the name with a space is
    // quoted and the password masked.
    const RunOutcome outcome =
        RunWith(run, {"-lf", log.string(), "-P", "hunter2", "a.zip", "with space", "-q"});
    EXPECT_EQ(outcome.code, kCheckedCode);
    // The log file is the given name with .log appended.
    const std::string text = ReadFile(log.string() + ".log");
    EXPECT_EQ(text.rfind("---------\nZip log opened ", 0), 0u) << text;
    EXPECT_TRUE(Contains(text, "command line arguments:\n -lf " + log.string() +
                                   " -P ******** -q a.zip \"with space\" \n\n"))
        << text;
    EXPECT_FALSE(Contains(text, "hunter2"));
    EXPECT_TRUE(Contains(text, kCheckedText)) << text;

    // -la appends a second run's header; without it the file starts over.
    RunWith(run, {"-lf", log.string() + ".log", "-la", "a.zip"});
    // Given with .log already, the name is used as it is, and -la adds a second header after the
    // first run's text.
    std::string appended = ReadFile(log.string() + ".log");
    EXPECT_EQ(appended.rfind(text, 0), 0u);
    EXPECT_GT(appended.size(), text.size());
    RunWith(run, {"-lf", log.string(), "a.zip"});
    // Without -la the file starts over: no second Zip log opened past its first characters.
    EXPECT_EQ(ReadFile(log.string() + ".log").find("Zip log opened", 20), std::string::npos);
}

// ---- the captured result ----

TEST_F(RunTest, ResultHoldsTheFirst25000BytesOfTheCapture) {
    RunState run;
    std::vector<std::string> words{"-sc", "a.zip"};
    // 300 names of 100 characters make the listing longer than kMaxResultBytes, which the assert
    // confirms.
    const std::string name(100, 'n');
    for (int i = 0; i < 300; ++i) words.push_back(name);
    std::string captured = "command line:\n'zip'  '-sc'  'a.zip'  ";
    for (int i = 0; i < 300; ++i) captured += "'" + name + "'  ";
    captured +=
        "\n"
        "\nzip error: Interrupted (show command line)\n";
    ASSERT_GT(captured.size(), kMaxResultBytes);

    const RunOutcome outcome = RunWith(run, words);
    EXPECT_EQ(outcome.code, 9);
    // The result is cut at exactly kMaxResultBytes, losing the end of the listing and the error
    // report.
    EXPECT_EQ(outcome.text, captured.substr(0, kMaxResultBytes));
}

TEST_F(RunTest, EachRunReturnsItsOwnText) {
    RunState run;
    // q cannot be negated, so -q- fails with 16 and its report becomes last_result.
    EXPECT_EQ(RunWith(run, {"-q-", "a.zip"}).code, 16);
    const std::string failure = run.result.last_result;
    EXPECT_EQ(failure,
              "\nzip error: Invalid command arguments (option 'q' (quiet) not negatable)\n");
    std::string listing_run_text = "unset";
    {
        StdoutToPipe listing;
        // -so lists on standard output, kept in a pipe here, so the run's own text must be empty
        // and not the previous failure's.
        listing_run_text = RunWith(run, {"-so", "a.zip"}).text;
    }
    EXPECT_EQ(listing_run_text, "") << "-so lists on standard output";
    EXPECT_EQ(RunWith(run, {"a.zip"}).text, kCheckedText);
}

// ---- EndRun ----

class EndRunTest : public RunTest {
   protected:
    // Reads what reached the ScratchRun's message stream.
    std::string Messages() const { return fresh_run_.Messages(); }
    // Adds an entry for `name` (relative to the scratch directory), creating
    // the file or directory on disk.
    ArchiveEntry& AddEntry(const std::string& name, EntryMark mark, bool trash = false) {
        const fs::path path = scratch_ / name;
        // A trailing slash makes a directory; other names get a file, with its parent folders,
        // holding the name as text.
        if (name.back() == '/') {
            fs::create_directories(path);
        } else {
            fs::create_directories(path.parent_path());
            std::ofstream(path) << name;
        }
        ArchiveEntry entry;
        // The entry's name is the full path in the scratch folder, with a slash added for
        // directories; internal_name is the relative name.
        entry.name = path.string() + (name.back() == '/' ? "/" : "");
        entry.internal_name = name;
        entry.mark = mark;
        entry.trash = trash;
        run.lists.entry_list.push_back(entry);
        return run.lists.entry_list.back();
    }
    // Declared before run and messages_, which are initialised from it.
    ScratchRun fresh_run_;
    RunState& run = fresh_run_.run;
    std::FILE* const messages_ = fresh_run_.message_stream();
};

TEST_F(EndRunTest, DeletesMovedFilesOnlyAfterTheArchiveWasInstalled) {
    for (bool installed : {false, true}) {
        // Each pass starts from a fresh RunState with the message stream put back, and AddEntry
        // writes the files again.
        run = RunState{};
        run.messages.message_stream = messages_;
        run.settings.move_files = 1;
        AddEntry("d/", EntryMark::Selected);
        AddEntry("d/f1", EntryMark::Selected);
        AddEntry("d/f2", EntryMark::NotSelected,
                 true);  // up to date: counts as being in the archive
        AddEntry("keep", EntryMark::NotSelected);
        // Only the third argument differs between passes: without an installed archive nothing is
        // deleted; with one the selected file, the up-to-date trash entry and the folder they
        // leave empty are removed, while the unselected file stays.
        EXPECT_EQ(EndRun(run, ErrorCode::OK, installed), ErrorCode::OK);
        EXPECT_EQ(fs::exists(scratch_ / "d" / "f1"), !installed);
        EXPECT_EQ(fs::exists(scratch_ / "d" / "f2"), !installed);
        EXPECT_EQ(fs::exists(scratch_ / "d"), !installed);
        EXPECT_TRUE(fs::exists(scratch_ / "keep"));
    }
}

TEST_F(EndRunTest, StampsTheArchiveWithTheLatestFileEntry) {
    const fs::path archive = scratch_ / "a.zip";
    std::ofstream(archive) << "zip";
    run.settings.stamp_latest = 1;
    run.archive.archive_path = archive.string();
    AddEntry("old", EntryMark::NotSelected).dos_time = zipformat::dos_datetime(2001, 2, 3, 4, 5, 6);
    AddEntry("new", EntryMark::NotSelected).dos_time = zipformat::dos_datetime(2011, 2, 3, 4, 5, 6);
    AddEntry("later-dir/", EntryMark::NotSelected).dos_time =
        zipformat::dos_datetime(2021, 1, 1, 0, 0, 0);
    // The archive takes the latest time among file entries; the directory's later time is skipped
    // and no warning is written.
    EXPECT_EQ(EndRun(run, ErrorCode::OK, false), ErrorCode::OK);
    struct stat info {};
    ASSERT_EQ(stat(archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime,
              zipformat::dos_to_unix_time(zipformat::dos_datetime(2011, 2, 3, 4, 5, 6)));
    EXPECT_EQ(Messages(), "");
}

TEST_F(EndRunTest, StampsTheInputArchiveNotTheOutput) {
    const fs::path input = scratch_ / "in.zip";
    const fs::path output = scratch_ / "out.zip";
    std::ofstream(input) << "zip";
    std::ofstream(output) << "zip";
    struct stat before {};
    ASSERT_EQ(stat(output.c_str(), &before), 0);
    run.settings.stamp_latest = 1;
    run.archive.archive_path = run.archive.in_archive_path = input.string();
    run.archive.out_archive_path = output.string();
    run.settings.output_given = 1;
    AddEntry("f", EntryMark::NotSelected).dos_time = zipformat::dos_datetime(2001, 2, 3, 4, 5, 6);
    // With output_given the input archive is stamped, and the output keeps its time.
    EXPECT_EQ(EndRun(run, ErrorCode::OK, false), ErrorCode::OK);
    struct stat in_info {
    }, out_info{};
    ASSERT_EQ(stat(input.c_str(), &in_info), 0);
    ASSERT_EQ(stat(output.c_str(), &out_info), 0);
    EXPECT_EQ(in_info.st_mtime,
              zipformat::dos_to_unix_time(zipformat::dos_datetime(2001, 2, 3, 4, 5, 6)));
    EXPECT_EQ(out_info.st_mtime, before.st_mtime);
}

TEST_F(EndRunTest, WarnsWhenNoEntryCanGiveTheArchiveItsTime) {
    run.settings.stamp_latest = 1;
    run.archive.archive_path = (scratch_ / "a.zip").string();
    AddEntry("only/", EntryMark::NotSelected).dos_time =
        zipformat::dos_datetime(2011, 2, 3, 4, 5, 6);
    // First run: there are entries but all are directories, so the first warning is written and
    // the code comes back unchanged.
    EXPECT_EQ(EndRun(run, ErrorCode::OK, false), ErrorCode::OK);
    run = RunState{};
    run.messages.message_stream = messages_;
    run.settings.stamp_latest = 1;
    run.archive.archive_path = (scratch_ / "a.zip").string();
    // Second run: no entries at all gives the empty-archive warning, and the NONE passed in comes
    // back as it was.
    EXPECT_EQ(EndRun(run, ErrorCode::NONE, false), ErrorCode::NONE);
    EXPECT_EQ(Messages(),
              "        zip warning: zip file has only directories, can't make it as old as latest "
              "entry\n"
              "        zip warning: zip file is empty, can't make it as old as latest entry\n");
}

TEST_F(EndRunTest, MessagesAfterTheCaptureGoToStandardError) {
    run.messages.capture_stream = FileHandle(std::tmpfile());
    run.messages.message_stream = run.messages.capture_stream.get();
    // Note writes into the temporary capture file, which CaptureRunOutput reads back into
    // last_result.
    Note(run.messages, "captured", "");
    CaptureRunOutput(run.messages, run.result);
    EXPECT_EQ(run.result.last_result, "captured\n");
    EXPECT_FALSE(run.messages.capture_stream);
    // After the capture the handle is released and later messages go to standard error.
    EXPECT_EQ(run.messages.message_stream, stderr);
    CaptureRunOutput(run.messages, run.result);  // nothing left to read back
    EXPECT_EQ(run.result.last_result, "captured\n");
}

// ---- signals ----

volatile std::sig_atomic_t interrupts_seen = 0;
// Only a sig_atomic_t is touched, which keeps the handler to what a signal handler may do.
extern "C" void CountInterrupt(int) {
    interrupts_seen = interrupts_seen + 1;
}

// The application's own handler for `signal_number` while it lives: it counts
// into interrupts_seen (from zero), and the handler before it comes back after.
class CountingHandler {
   public:
    explicit CountingHandler(int signal_number) : signal_number_(signal_number) {
        struct sigaction mine {};
        mine.sa_handler = CountInterrupt;
        sigemptyset(&mine.sa_mask);
        // sa_flags stays zero; the previous action is kept in saved_ for the destructor.
        sigaction(signal_number_, &mine, &saved_);
        // The counter is reset after the handler is in place, so every count falls within this
        // handler's lifetime.
        interrupts_seen = 0;
    }
    ~CountingHandler() { sigaction(signal_number_, &saved_, nullptr); }
    CountingHandler(const CountingHandler&) = delete;
    CountingHandler& operator=(const CountingHandler&) = delete;

   private:
    int signal_number_;
    struct sigaction saved_ {};
};

TEST(RunSignals, PreviousHandlersComeBackAfterARun) {
    RunState run;
    CountingHandler interrupt(SIGINT), segmentation(SIGSEGV);

    // A whole run installs its handlers and puts these ones back when it ends.
    RunWith(run, {"a.zip"});
    struct sigaction now_int {
    }, now_segv{};
    sigaction(SIGINT, nullptr, &now_int);
    sigaction(SIGSEGV, nullptr, &now_segv);
    EXPECT_EQ(now_int.sa_handler, CountInterrupt);
    EXPECT_EQ(now_segv.sa_handler, CountInterrupt);

    {
        // While a scope lives, the run's handler replaces this one.
        RunSignalScope scope(run.messages);
        struct sigaction during {};
        sigaction(SIGINT, nullptr, &during);
        EXPECT_NE(during.sa_handler, CountInterrupt);
    }
}

TEST(RunSignals, InterruptEndsTheRunAtTheNextCheck) {
    ScratchRun fresh_run;
    RunState& run = fresh_run.run;
    int code = -1;
    {
        RunSignalScope scope(run.messages);
        // raise delivers to this thread before returning, so the run's handler has recorded the
        // interrupt before the check.
        raise(SIGINT);
        try {
            AbortIfSignalled(run.messages);
        } catch (const RunFailure& failure) {
            code = static_cast<int>(failure.code);
        }
        // A second check must not throw: each interrupt ends the run once.
        AbortIfSignalled(run.messages);  // the interrupt was acted on once
    }
    EXPECT_EQ(code, 9);
    EXPECT_EQ(fresh_run.Messages(), "\n\nzip error: Interrupted (aborting)\n");
}

TEST(RunSignals, InterruptAfterTheLastCheckReachesThePreviousHandler) {
    CountingHandler termination(SIGTERM);
    {
        MessageStreams messages;
        RunSignalScope scope(messages);
        // Inside the scope the run's handler takes SIGTERM and the test's handler sees nothing
        // yet.
        raise(SIGTERM);
        EXPECT_EQ(interrupts_seen, 0);
    }
    // Ending the scope passes the held SIGTERM to the previous handler once.
    EXPECT_EQ(interrupts_seen, 1);
}

TEST(RunSignals, ALeftOverInterruptReachesThePreviousHandlerFromAThreadThatBlocksIt) {
    CountingHandler termination(SIGTERM);
    MessageStreams messages;
    std::optional<RunSignalScope> scope;
    scope.emplace(messages);
    raise(SIGTERM);
    std::thread([&] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        // The scope ends on a new thread that blocks SIGTERM; the signal reaches the process
        // asynchronously, so the loop below polls in 1 ms steps for up to 20000 tries, about 20 s.
        scope.reset();
    }).join();
    // Raised on the blocking thread it would have died with it; the process takes it instead.
    for (int tries = 0; tries < 20000 && interrupts_seen == 0; ++tries) usleep(1000);
    EXPECT_EQ(interrupts_seen, 1);
}

// The handler in force for `signal_number`.
void (*HandlerOf(int signal_number))(int) {
    struct sigaction now {};
    // A null new action only reads the current one.
    sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
}

// The code AbortIfSignalled ends a run with, -1 when it lets the run go on.
int CheckCode(MessageStreams& messages) {
    return test_support::FailureCode([&] { AbortIfSignalled(messages); });
}

TEST(RunSignals, RunsAtOnceShareTheHandlersUntilTheLastEnds) {
    CountingHandler interrupt(SIGINT);
    {
        MessageStreams first_messages, second_messages;
        auto first = std::make_unique<RunSignalScope>(first_messages);
        std::optional<RunSignalScope> second;
        // The second scope is made on one thread and released on another; the handlers follow the
        // scopes, not the threads.
        std::thread([&] { second.emplace(second_messages); }).join();
        // Ending the first scope while the second lives must leave the run's handler in place.
        first.reset();
        EXPECT_NE(HandlerOf(SIGINT), CountInterrupt) << "the second run still holds the handlers";
        std::thread([&] { second.reset(); }).join();
    }
    EXPECT_EQ(HandlerOf(SIGINT), CountInterrupt);
}

TEST(RunSignals, AnInterruptEndsEveryRunGoingAndOnlyTheInterruptsAfterItsStart) {
    MessageStreams early, late;
    // Each RunSignalScope registers its run; an interrupt counts only for runs whose scope already
    // existed.
    RunSignalScope early_scope(early);
    raise(SIGINT);
    RunSignalScope late_scope(late);
    // The interrupt came before late started, so only early sees it.
    EXPECT_EQ(CheckCode(late), -1) << "an interrupt from before the run began";
    EXPECT_EQ(CheckCode(early), 9);
    // An interrupt raised while both runs go on reaches both; late checks it from another thread.
    raise(SIGINT);
    int code_on_thread = -1;
    std::thread([&] { code_on_thread = CheckCode(late); }).join();
    EXPECT_EQ(code_on_thread, 9);
    EXPECT_EQ(CheckCode(early), 9);
    // Each run acts on an interrupt once, so the repeat checks let both runs go on.
    EXPECT_EQ(CheckCode(early), -1);
    EXPECT_EQ(CheckCode(late), -1);
}

TEST(RunSignals, AStopRequestEndsOnlyItsOwnRunOnce) {
    std::atomic<bool> stop{false};
    MessageStreams asked, other;
    // stop_request belongs to one MessageStreams, so setting it ends that run only.
    asked.stop_request = &stop;
    RunSignalScope asked_scope(asked), other_scope(other);
    EXPECT_EQ(CheckCode(asked), -1);
    stop = true;
    EXPECT_EQ(CheckCode(other), -1);
    EXPECT_EQ(CheckCode(asked), 9);
    EXPECT_EQ(CheckCode(asked), -1) << "the cleanup of the stopped run goes on undisturbed";
}

TEST(RunSignalsDeathTest, FatalSignalRemovesTheTemporaryArchivesOfAllRuns) {
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        // mkstemp fills in the X's and creates each file, so both paths exist before the child
        // starts.
        char path[] = "/tmp/quillbox-signal-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        paths.push_back(path);
    }
    // The block runs in a child process; it must die of SIGSEGV after the run's handler removed
    // the cleanup paths of both runs, each set on its own thread.
    EXPECT_EXIT(
        {
            MessageStreams messages;
            RunSignalScope scope(messages);
            SetSignalCleanupPath(paths[0].c_str());
            std::mutex mutex;
            std::condition_variable changed;
            bool path_set = false;
            std::thread other([&] {
                MessageStreams other_messages;
                RunSignalScope other_scope(other_messages);
                SetSignalCleanupPath(paths[1].c_str());
                // The thread reports its path set under the mutex, then waits on a predicate that
                // never holds, keeping its scope alive until the child dies.
                std::unique_lock<std::mutex> hold(mutex);
                path_set = true;
                changed.notify_all();
                changed.wait(hold, [] { return false; });
            });
            std::unique_lock<std::mutex> hold(mutex);
            changed.wait(hold, [&] { return path_set; });
            raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "");
    for (const std::string& path : paths) {
        EXPECT_FALSE(fs::exists(path)) << path;
        // Removed in case a check failed and the file is still there.
        fs::remove(path);
    }
}

// ---- memory exhaustion ----

constexpr std::size_t kBigValue = 1 << 20;

// Makes the `nth` allocation of at least kBigValue bytes fail while it lives.
class FailBigAllocation {
   public:
    explicit FailBigAllocation(int nth) {
        // The count is set before the size arms the failure.
        big_allocations_until_failure = nth;
        failing_allocation_size = kBigValue;
    }
    // Disarms on scope exit, also when the failure never happened.
    ~FailBigAllocation() { failing_allocation_size = 0; }
    FailBigAllocation(const FailBigAllocation&) = delete;
    FailBigAllocation& operator=(const FailBigAllocation&) = delete;
};

TEST(RunMemory, FiltersThatCannotBeStoredFailTheRun) {
    // A pattern of kBigValue bytes, so its copy into the filters is a counted big allocation.
    const std::optional<std::string> pattern = std::string(kBigValue, 'p');
    for (const std::uint64_t option : {std::uint64_t{'i'}, std::uint64_t{'x'}}) {
        ScratchRun fresh_run;
        RunState& run = fresh_run.run;
        int code = -1;
        try {
            // Armed inside the try, so it is disarmed again by the time the catch reports.
            FailBigAllocation no_room(1);
            ApplyOption(run.settings, run.archive, run.lists, run.messages, option, pattern, false);
        } catch (const RunFailure& failure) {
            // The report comes from ReportUnreportedFailure, giving the Out of memory line with
            // the adding filter step.
            ReportUnreportedFailure(run.messages, failure);
            code = static_cast<int>(failure.code);
        }
        EXPECT_EQ(code, 4) << static_cast<char>(option);
        EXPECT_EQ(fresh_run.Messages(), "\nzip error: Out of memory (adding filter)\n");
    }
}

TEST(RunMemory, LongListValuesNameTheFormInTheirFailure) {
    const std::string value(kBigValue, 'v');
    const struct {
        const char* option;
        const char* step;
    } cases[] = {{"--exclude", "glo"}, {"-x", "gso"}, {"--include", "glo"}};
    for (const auto& c : cases) {
        ScratchRun fresh_run;
        RunState& run = fresh_run.run;
        std::vector<std::string> arguments{"zip", c.option, "a", value};
        OptionCursor cursor;
        std::optional<std::string> taken;
        bool negated = false;
        int code = -1;
        try {
            // The first call takes the option name with no big allocation; armed only for the
            // second call, the failure hits the copy of the value.
            NextOption(run.messages, arguments, cursor, taken, negated);
            FailBigAllocation no_room(1);
            NextOption(run.messages, arguments, cursor, taken, negated);
        } catch (const RunFailure& failure) {
            ReportUnreportedFailure(run.messages, failure);
            code = static_cast<int>(failure.code);
        }
        EXPECT_EQ(code, 4) << c.option;
        // Long and short forms name different steps in the report.
        EXPECT_EQ(fresh_run.Messages(),
                  std::string("\nzip error: Out of memory (") + c.step + ")\n")
            << c.option;
    }
}

// Whichever copy of a value runs out of memory, the run ends with code 4 and
// an out-of-memory line naming the step, and nothing escapes the run: also
// where no step expected the failure (the copy of the -b value).
TEST(RunMemory, EveryRunThatRunsOutOfMemoryEndsWithCodeFour) {
    RunState run;
    const std::string value(kBigValue, 'v');
    // Three options each take a value of kBigValue bytes, so the run makes several big allocations
    // in turn.
    const std::vector<std::string> words{"-b", value, "-x", value, "-n", value, "a.zip", "f"};
    const std::string lead = "\nzip error: Out of memory (";
    std::set<std::string> steps;
    // Each pass fails the nth big allocation of a new run, one further along than before, until a
    // pass makes fewer than nth and the run reaches its usual code 12.
    for (int nth = 1;; ++nth) {
        // Bounds the loop for a run that never gets through.
        ASSERT_LT(nth, 100) << "the run never got through";
        RunOutcome outcome{-1, ""};
        {
            FailBigAllocation no_room(nth);
            // The destructor disarms after the run, so an allocation the run never reached cannot
            // fail later.
            outcome = RunWith(run, words);
        }
        if (outcome.code == kCheckedCode) break;
        EXPECT_EQ(outcome.code, 4) << nth;
        ASSERT_EQ(outcome.text.rfind(lead, 0), 0u) << outcome.text;
        // The step is the text between the lead and the closing parenthesis and newline, the last
        // two characters.
        steps.insert(outcome.text.substr(lead.size(), outcome.text.size() - lead.size() - 2));
    }
    EXPECT_EQ(steps.count("adding filter"), 1u);
    // Besides adding filter, one failure met no step that expected it and was reported under the
    // catch-all step.
    EXPECT_EQ(steps.count("was running the archiver"), 1u);
}

}  // namespace
}  // namespace quillbox::archiver
