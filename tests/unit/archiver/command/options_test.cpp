// The archiver's command line: the option table, the order in which the
// parser hands out options and names, values, lists, negation, parse errors,
// sizes, dates, keywords, the -so listing and every option's effect on a run.
#include "archiver/command/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "run_fixture.h"
#include "support/archiver_run.h"
#include "support/table.h"
#include "zipformat/dos_time.h"

namespace quillbox::archiver {
namespace {

// The runs work in a folder of their own, removed at exit: archives they write stay there.
const std::string kWorkFolder = [] {
    // mkdtemp fills in the XXXXXX of the static buffer itself, so that buffer becomes the folder's
    // name. If mkdtemp or chdir fails, kWorkFolder is empty and no removal is registered at exit.
    static char pattern[] = "/tmp/quillbox-options-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) return std::string();
    // The folder is named by the static buffer: kWorkFolder is gone by the time this runs.
    std::atexit([] { std::filesystem::remove_all(pattern); });
    return std::string(pattern);
}();

using test_support::ExpectRuns;
using test_support::ForEachRow;
using test_support::RunFixture;
using test_support::RunOutcome;
using test_support::RunWith;
using test_support::ScratchDir;
using test_support::ScratchRun;
using test_support::StdoutCapture;

// One item that NextOption handed out: "id", "id=value", "id-" (negated) or "'name'" for names.
std::string Describe(std::uint64_t id, const std::optional<std::string>& value, bool negated) {
    // Names come back with NonOptionId and their text in `value`, so `value` is always set for
    // them here.
    if (id == NonOptionId) return "'" + *value + "'";
    // Ids below 128 are the option's letter, so 'r' prints as "r". Larger ids, those of two-letter
    // and long-only options such as kOptDisplayBytes, print as their number.
    std::string text = id < 128 ? std::string(1, static_cast<char>(id)) : std::to_string(id);
    // The negation mark comes before any value, giving for example "j-" or "b=dir".
    if (negated) text += "-";
    if (value) text += "=" + *value;
    return text;
}

// Parses `words` (after a command word) and returns what came out, in order.
std::vector<std::string> Parse(MessageStreams& messages, std::vector<std::string> words,
                               std::vector<std::string>* vector_after = nullptr) {
    // The parser treats the first word as the command word, so "zip" is put in front of the words
    // under test.
    std::vector<std::string> arguments{"zip"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    OptionCursor cursor;
    std::optional<std::string> value;
    bool negated = false;
    std::vector<std::string> items;
    // NextOption returns 0 once everything has been handed out. It may also reorder `arguments` in
    // place.
    while (std::uint64_t id = NextOption(messages, arguments, cursor, value, negated)) {
        items.push_back(Describe(id, value, negated));
        // This cap keeps a parser that never ends from hanging the test; the list it returns then
        // differs from any expected one.
        if (items.size() > 100) break;
    }
    // This is the vector as the parser left it, with options moved in front of names.
    if (vector_after) *vector_after = arguments;
    return items;
}

using Items = std::vector<std::string>;

// A command line (after the command word) and what the parser hands out for it.
struct ParseCase {
    std::vector<std::string> words;
    Items expected;
};

// Parses each case's words, in turn on one run, and expects what the case says.
void ExpectParses(const std::vector<ParseCase>& cases) {
    // One RunState serves every case in turn, so a case can also catch state left behind by an
    // earlier one.
    RunState run;
    ForEachRow(
        cases, [](const ParseCase& c) { return c.words; },
        [&](const ParseCase& c) { EXPECT_EQ(Parse(run.messages, c.words), c.expected); });
}

// -db has the id kOptDisplayBytes, which is 128 or more, so Describe prints it as a number.
const std::string kDb = std::to_string(kOptDisplayBytes);

TEST(OptionParser, HandsOutOptionsInOrderBeforeAllNames) {
    // Options come out in command-line order, then every name. After the archive name, "--" and
    // the words after it are names. A lone "@" ends the -x list. An empty word stays a name.
    // Single-value options such as -b take one word only, so "f1" after "-b tmp" is a name.
    ExpectParses({
        {{"a.zip", "-r", "dir", "-x", "*.o", "*.a", "-j"},
         {"r", "x=*.o", "x=*.a", "j", "'a.zip'", "'dir'"}},
        {{"-x", "*.o", "@", "a.zip", "dir"}, {"x=*.o", "'a.zip'", "'dir'"}},
        {{"a.zip", "--", "-odd"}, {"'a.zip'", "'--'", "'-odd'"}},
        {{"a.zip", "f1", "-r", "f2"}, {"r", "'a.zip'", "'f1'", "'f2'"}},
        {{"a.zip", "-b", "tmp", "f1", "-q"}, {"b=tmp", "q", "'a.zip'", "'f1'"}},
        {{"a.zip", "-q", "--", "-x", "y"}, {"q", "'a.zip'", "'--'", "'-x'", "'y'"}},
        {{"-x", "a", "--", "b"}, {"x=a", "'--'", "'b'"}},
        {{"a.zip", "@", "-", ""}, {"'a.zip'", "'@'", "'-'", "''"}},
    });
}

TEST(OptionParser, ReadsClustersAndTwoLetterShortOptions) {
    // "-db" is read as one two-letter option, but "-dx" splits into d and x because there is no
    // option "dx". A trailing "-" negates the letter before it, even inside a cluster ("-qj-r").
    // -h2, -? and -HH map to two help ids.
    ExpectParses({
        {{"-db"}, {kDb}},
        {{"-dx", "*.c"}, {"d", "x=*.c"}},
        {{"-jr"}, {"j", "r"}},
        {{"-j-"}, {"j-"}},
        {{"-qj-r"}, {"q", "j-", "r"}},
        {{"-db-"}, {kDb + "-"}},
        {{"-h2", "-?", "-HH"}, {std::to_string(kOptMoreHelp), "h", std::to_string(kOptMoreHelp)}},
        {{"-9T"}, {"9", "T"}},
        {{"-lf", "log", "-la"},
         {std::to_string(kOptLogfilePath) + "=log", std::to_string(kOptLogAppend)}},
    });
}

TEST(OptionParser, TakesValuesAttachedWithEqualsOrFromTheNextArgument) {
    // A value may be attached, follow an "=", or be the next word, even one that starts with "-".
    // In "-b-x" and "-s-" the "-" belongs to the value, not a negation. "--password=a=b" splits at
    // the first "=". Long names match on a unique prefix ("--temp", "--del"). "--fix" gives F even
    // though fixfix also starts with it.
    ExpectParses({
        {{"-bdir"}, {"b=dir"}},
        {{"-b", "dir"}, {"b=dir"}},
        {{"-b=dir"}, {"b=dir"}},
        {{"-b", "-dir"}, {"b=-dir"}},
        {{"--temp-path=dir"}, {"b=dir"}},
        {{"--temp-path", "dir"}, {"b=dir"}},
        {{"--temp", "dir"}, {"b=dir"}},
        {{"-b-x"}, {"b=-x"}},
        {{"-s-"}, {"s=-"}},
        {{"-qPsecret"}, {"q", "P=secret"}},
        {{"-P="}, {"P="}},
        {{"--password=a=b"}, {"P=a=b"}},
        {{"--fix"}, {"F"}},
        {{"--fixfix"}, {std::to_string(kOptFixfix)}},
        {{"--del"}, {"d"}},
        {{"--junk-paths-"}, {"j-"}},
        {{"--version"}, {std::to_string(kOptVersion)}},
    });
}

TEST(OptionParser, ListsRunUntilAnOptionOrALoneAt) {
    // A list option takes every following word until an option word, a lone "@" or a lone "-".
    // "@x" is a value, not a terminator. The "=" form and the attached form ("-i*.c") take one
    // value only, so "a.zip" after them is a name.
    ExpectParses({
        {{"-i", "*.c", "*.h", "-r"}, {"i=*.c", "i=*.h", "r"}},
        {{"-x", "*.o", "a.zip", "dir"}, {"x=*.o", "x=a.zip", "x=dir"}},
        {{"-x", "*.o", "@x", "@", "a.zip"}, {"x=*.o", "x=@x", "'a.zip'"}},
        {{"--exclude", "a", "b", "-"}, {"x=a", "x=b", "'-'"}},
        {{"--include=*.c", "a.zip"}, {"i=*.c", "'a.zip'"}},
        {{"-i*.c", "a.zip"}, {"i=*.c", "'a.zip'"}},
    });
}

TEST(OptionParser, EndsAListAtTheNamesItWasWrittenAfterWithAnInsertedAt) {
    RunState run;
    std::vector<std::string> vector;
    // The names here stand before the list. The parser moves the options to the front and inserts
    // "@" after the list, so that a.zip and f are not read as more patterns when the vector is
    // parsed again.
    EXPECT_EQ(Parse(run.messages, {"a.zip", "f", "-x", "*.o", "*.a"}, &vector),
              (Items{"x=*.o", "x=*.a", "'a.zip'", "'f'"}));
    EXPECT_EQ(vector, (std::vector<std::string>{"zip", "-x", "*.o", "*.a", "@", "a.zip", "f"}));

    // Parsing the reordered vector again gives the same options and names.
    std::vector<std::string> words(vector.begin() + 1, vector.end());
    // Parsing the reordered vector again gives the same items, so the reorder keeps the meaning of
    // the command line.
    EXPECT_EQ(Parse(run.messages, words), (Items{"x=*.o", "x=*.a", "'a.zip'", "'f'"}));
}

TEST(OptionParser, ReordersTheVectorSoOptionsStandFirst) {
    RunState run;
    std::vector<std::string> vector;
    Parse(run.messages, {"a.zip", "-r", "dir", "-b", "tmp", "f"}, &vector);
    // No list option is involved, so no "@" is inserted. -r, and -b with its value, move in front
    // of the names.
    EXPECT_EQ(vector, (std::vector<std::string>{"zip", "-r", "-b", "tmp", "a.zip", "dir", "f"}));
}

// Thousands of names between options of every shape: the options come out in
// command-line order, then every name in its order, and the vector is
// reordered the same way, with the "@" that ends the final list.
TEST(OptionParser, LongCommandLinesKeepBothOrders) {
    RunState run;
    std::vector<std::string> arguments{"zip", "a.zip"};
    std::vector<std::string> option_words;
    Items expected;
    std::vector<std::string> names{"a.zip"};
    // Each pass puts a name before its option words, so every option word has to move in front of
    // every name. The four shapes cover a flag, a single value, a list ended by "@", and a list
    // ended by another option.
    for (int i = 0; i < 4000; ++i) {
        const std::string n = std::to_string(i);
        names.push_back("n" + n);
        arguments.push_back(names.back());
        std::vector<std::string> words;
        switch (i % 4) {
            case 0:
                words = {"-q"};
                expected.push_back("q");
                break;
            case 1:
                words = {"-b", "t" + n};
                expected.push_back("b=t" + n);
                break;
            case 2:
                // The lone "@" ends the list and is kept in the reordered vector with the option
                // words.
                words = {"-x", "p" + n, "@"};
                expected.push_back("x=p" + n);
                break;
            case 3:
                words = {"--exclude", "p" + n, "r" + n, "-j-"};
                expected.insert(expected.end(), {"x=p" + n, "x=r" + n, "j-"});
                break;
        }
        arguments.insert(arguments.end(), words.begin(), words.end());
        option_words.insert(option_words.end(), words.begin(), words.end());
    }
    // The command line ends inside an -i list, so only the reordered vector gets the "@" that
    // closes it. option_words holds that "@" but arguments does not.
    arguments.insert(arguments.end(), {"-i", "*.c"});
    option_words.insert(option_words.end(), {"-i", "*.c", "@"});
    expected.push_back("i=*.c");
    for (const std::string& name : names) expected.push_back("'" + name + "'");

    OptionCursor cursor;
    std::optional<std::string> value;
    bool negated = false;
    Items items;
    while (std::uint64_t id = NextOption(run.messages, arguments, cursor, value, negated)) {
        items.push_back(Describe(id, value, negated));
    }
    EXPECT_EQ(items, expected);
    std::vector<std::string> reordered{"zip"};
    reordered.insert(reordered.end(), option_words.begin(), option_words.end());
    reordered.insert(reordered.end(), names.begin(), names.end());
    // The whole vector must match: "zip", every option word in its order with the added "@", then
    // the 4001 names.
    EXPECT_EQ(arguments, reordered);
}

TEST(OptionParser, ReturnsNothingForTheCommandWordAlone) {
    RunState run;
    // "zip" alone hands out nothing, not even a name.
    EXPECT_TRUE(Parse(run.messages, {}).empty());
}

// Random command lines: the parser ends, hands out every name exactly once (as a
// name or as a value) in command-line order, and only reorders the vector.
TEST(OptionParser, RandomCommandLinesKeepEveryWordAndTheOrderOfNames) {
    // The pool includes words the parser refuses, such as the ambiguous "--te" and the unsupported
    // "-K". It also includes values-taking options, so a name may come out as a value. No word in
    // the pool starts with 'n', so only names do.
    const std::vector<std::string> options{"-x",  "-i",   "-b", "-q",  "-jr",         "-j-",
                                           "-db", "--te", "-s", "-q-", "--exclude",   "@",
                                           "--",  "-",    "-P", "-K",  "--temp-path", "-h2"};
    ScratchRun fresh_run;
    RunState& run = fresh_run.run;
    // The fixed seed makes every run of the test try the same 3000 command lines.
    std::srand(20261212);
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<std::string> arguments{"zip"};
        // Each trial has 0 to 8 words. A name is "n" plus its position, so names are distinct and
        // their numbers rise in command-line order.
        const int words = std::rand() % 9;
        for (int w = 0; w < words; ++w) {
            if (std::rand() % 2) {
                arguments.push_back(options[std::rand() % options.size()]);
            } else {
                arguments.push_back("n" + std::to_string(w));
            }
        }
        const std::vector<std::string> original = arguments;
        OptionCursor cursor;
        std::optional<std::string> value;
        bool negated = false;
        std::vector<std::string> names_out;
        std::multiset<std::string> seen;
        int calls = 0;
        try {
            while (std::uint64_t id = NextOption(run.messages, arguments, cursor, value, negated)) {
                // More than 40 calls on at most 9 words means the parser is not ending. ASSERT
                // stops the test there, printing the command line.
                ASSERT_LT(++calls, 40) << testing::PrintToString(original);
                // seen counts every name handed out, whether as a name or as an option's value.
                if (value && value->size() > 1 && (*value)[0] == 'n') seen.insert(*value);
                if (id == NonOptionId && value->size() > 1 && (*value)[0] == 'n') {
                    names_out.push_back(*value);
                }
            }
        } catch (const RunFailure&) {
            // A refused command line throws RunFailure. The trial is then skipped without further
            // checks.
            continue;
        }
        // Names come out in their command-line order.
        for (std::size_t i = 1; i < names_out.size(); ++i) {
            // The numbers after "n" are compared, not the strings.
            EXPECT_LT(std::stoi(names_out[i - 1].substr(1)), std::stoi(names_out[i].substr(1)))
                << testing::PrintToString(original);
        }
        // The vector holds the same words, plus at most one inserted "@".
        std::multiset<std::string> before(original.begin(), original.end());
        std::multiset<std::string> after(arguments.begin(), arguments.end());
        // At most one "@" may be added by the parser. One copy is removed before comparing, so any
        // other change to the words fails.
        if (after.size() == before.size() + 1) after.erase(after.find("@"));
        EXPECT_EQ(before, after) << testing::PrintToString(original);
        for (const std::string& word : original) {
            if (word.size() > 1 && word[0] == 'n') {
                // Each name must be handed out exactly once, either as a name or as a value.
                EXPECT_EQ(seen.count(word), 1u) << word << testing::PrintToString(original);
            }
        }
    }
}

TEST(OptionTable, HoldsTheRowsInTableOrder) {
    // A row with id 0 sits just past the last counted row and ends the table. No counted row may
    // use id 0. Short and long names must be unique where present; an empty name, tested by its
    // first character, is skipped.
    EXPECT_EQ(kOptionTable[kOptionRowCount].id, 0u);
    std::set<std::string> short_names;
    std::set<std::string> long_names;
    for (int row = 0; row < kOptionRowCount; ++row) {
        const OptionRow& r = kOptionTable[row];
        EXPECT_NE(r.id, 0u) << row;
        if (*r.short_name) {
            EXPECT_TRUE(short_names.insert(r.short_name).second) << r.short_name;
        }
        if (*r.long_name) {
            EXPECT_TRUE(long_names.insert(r.long_name).second) << r.long_name;
        }
    }
    EXPECT_STREQ(kOptionTable[0].long_name, "store");
    EXPECT_STREQ(kOptionTable[kOptionRowCount - 1].short_name, "@");
    // Rows sharing an id: -h -H -? and -h2 -hh -HH.
    int help_rows = 0, more_help_rows = 0;
    // -h, -H and -? share 'h', and -h2, -hh and -HH share kOptMoreHelp, so each id must turn up
    // exactly three times.
    for (int row = 0; row < kOptionRowCount; ++row) {
        help_rows += kOptionTable[row].id == 'h';
        more_help_rows += kOptionTable[row].id == kOptMoreHelp;
    }
    EXPECT_EQ(help_rows, 3);
    EXPECT_EQ(more_help_rows, 3);
}

// ---- value syntaxes ----

TEST(OptionValues, ReadsSizesWithOptionalSuffix) {
    RunState run;
    const struct {
        const char* text;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"100", 100},
        {"64k", 65536},
        {"64K", 65536},
        {"2m", 2u << 20},
        {"3G", 3ull << 30},
        {"1t", 1ull << 40},
        {"0", 0},
        {"12345678", 12345678},
        {"10x", std::nullopt},
        {"10kb", std::nullopt},
        {"x1", std::nullopt},
        {"123456789", std::nullopt},
        {"", std::nullopt},
    };
    // Suffixes k, m, g and t, in either case, multiply by powers of 1024: "64k" gives 65536. A
    // two-letter suffix, a leading letter and the empty text are refused. Eight characters is the
    // longest accepted: "12345678" passes, "123456789" does not. A missing value gives nothing.
    ForEachRow(
        cases, [](const auto& c) { return c.text; },
        [&](const auto& c) { EXPECT_EQ(ReadSize(run.messages, std::string(c.text)), c.size); });
    EXPECT_EQ(ReadSize(run.messages, std::nullopt), std::nullopt);
}

TEST(OptionValues, ReadsDatesInBothForms) {
    const struct {
        const char* text;
        std::optional<zipformat::DosDateTime> date;
    } cases[] = {
        {"2010-02-28", zipformat::dos_datetime(2010, 2, 28, 0, 0, 0)},
        {"2010-02-30", zipformat::dos_datetime(2010, 2, 30, 0, 0, 0)},
        {"02282010", zipformat::dos_datetime(2010, 2, 28, 0, 0, 0)},
        {"1980-01-01", zipformat::dos_datetime(1980, 1, 1, 0, 0, 0)},
        {"2107-12-31", zipformat::dos_datetime(2107, 12, 31, 0, 0, 0)},
        {"12312107", zipformat::dos_datetime(2107, 12, 31, 0, 0, 0)},
        // Years a DOS date cannot hold.
        {"1975-06-01", std::nullopt},
        {"1979-12-31", std::nullopt},
        {"2108-01-01", std::nullopt},
        {"12311979", std::nullopt},
        {"01012108", std::nullopt},
        // Only the exact shapes dddd-dd-dd and dddddddd.
        {"1-2-3", std::nullopt},
        {"2010-2-3", std::nullopt},
        {"+2010-2-3x", std::nullopt},
        {"+2010-02-03", std::nullopt},
        {" 2010-02-03", std::nullopt},
        {"2010-02-03 ", std::nullopt},
        {"2010-02-03x", std::nullopt},
        {"2010/02/03", std::nullopt},
        {"2010-+2-03", std::nullopt},
        {"0228201", std::nullopt},
        {"022820100", std::nullopt},
        {"0228 2010", std::nullopt},
        {"2010-13-01", std::nullopt},
        {"2010-00-01", std::nullopt},
        {"2010-01-32", std::nullopt},
        {"13012020", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    // Only yyyy-mm-dd and mmddyyyy are read, with no sign, space or other separator. Months must
    // be 1-12 and days 1-31, but the day is not checked against its month, so 2010-02-30 passes.
    // Years must lie between 1980 and 2107.
    ForEachRow(
        cases, [](const auto& c) { return c.text; },
        [](const auto& c) { EXPECT_EQ(ReadDate(c.text), c.date); });
}

TEST(OptionValues, MatchesKeywordPrefixesWithoutRegardToCase) {
    const std::vector<const char*> methods{"deflate", "store", "bzip2"};
    const std::vector<const char*> unicode{"quit", "warn", "ignore", "no", "escape", "UTF8"};
    // The result is the index of the first keyword that the text is a prefix of, ignoring case. A
    // text longer than the keyword does not match, and the empty text matches nothing.
    EXPECT_EQ(MatchKeyword("s", methods), 1);
    EXPECT_EQ(MatchKeyword("DEFL", methods), 0);
    EXPECT_EQ(MatchKeyword("deflatex", methods), -1);
    EXPECT_EQ(MatchKeyword("", methods), -1);
    // "e" skips "quit", "warn" and "ignore", which do not start with it, and matches "escape" at
    // index 4. "utf" matches "UTF8" despite the case.
    EXPECT_EQ(MatchKeyword("e", unicode), 4);
    EXPECT_EQ(MatchKeyword("n", unicode), 3);
    EXPECT_EQ(MatchKeyword("utf", unicode), 5);
}

// ---- runs: parse errors, option effects, the -so listing ----

// The error line FailRun writes for PARMS.
std::string ParmsError(const std::string& text) {
    // The text inside the parentheses is the part each case below gives.
    return "zip error: Invalid command arguments (" + text + ")";
}

// A run that passes every check of the command line goes on into the update
// pass, which ends it in its own way (these runs name no archive that exists);
// only a refused command line ends with PARMS.
constexpr int kArgumentsRefused = 16;

TEST(OptionRun, ParseAndValueErrorsEndTheRunWithTheirMessage) {
    // Each row gives the words, the exit code and the whole text the run wrote. A warning comes
    // first and is followed by a blank line, then the error line. -Z bzip2 is the one row with a
    // different code (19) and message.
    ExpectRuns({
        {{"-K", "a.zip"}, 16, ParmsError("short option 'K' not supported")},
        {{"-q-", "a.zip"}, 16, ParmsError("option 'q' (quiet) not negatable")},
        {{"--quiet-", "a.zip"}, 16, ParmsError("option 'quiet' (quiet) not negatable")},
        {{"--quiet=x", "a.zip"}, 16, ParmsError("option 'quiet' (quiet) does not allow a value")},
        {{"--te", "a.zip"}, 16, ParmsError("long option 'te' ambiguous")},
        {{"--log", "x", "a.zip"}, 16, ParmsError("long option 'log' ambiguous")},
        {{"--dis", "a.zip"}, 16, ParmsError("long option 'dis' ambiguous")},
        {{"--ds", "5", "a.zip"}, 16, ParmsError("long option 'ds' not supported")},
        {{"a.zip", "-b"},
         16,
         ParmsError("option 'b' (dir to use for temp archive) requires a value")},
        {{"a.zip", "--temp-path"},
         16,
         ParmsError("option 'temp-path' (dir to use for temp archive) requires a value")},
        {{"-u", "-u", "a.zip"}, 16, ParmsError("specify just one action")},
        {{"-d", "-U", "a.zip"}, 16, ParmsError("specify just one action")},
        {{"-r", "-R", "a.zip"}, 16, ParmsError("do not specify both -r and -R")},
        {{"-R", "-r", "a.zip"}, 16, ParmsError("do not specify both -r and -R")},
        {{"-mm", "a.zip"}, 16, ParmsError("-mm not supported, Must_Match is -MM")},
        {{"-Y", "aes", "a.zip"},
         16,
         ParmsError("Option -Y (--encryption-method):  not yet implemented")},
        {{"-cd", "/tmp", "a.zip"}, 16, ParmsError("no such option ID: 261")},
        {{"-Z", "bzip2", "a.zip"},
         19,
         "zip error: Not supported (Compression method bzip2 not enabled)"},
        {{"-Z", "lzma", "a.zip"},
         16,
         "        zip warning: valid compression methods are:  store, deflate)\n"
         "        zip warning: unknown compression method found:  lzma\n\n" +
             ParmsError("Option -Z (--compression-method):  unknown method")},
        {{"-UN", "loud", "a.zip"},
         16,
         "        zip warning: -UN must be Quit, Warn, Ignore, No, Escape, or UTF8: loud\n\n" +
             ParmsError("-UN (unicode) bad value")},
        {{"-s", "50k", "a.zip"}, 16, ParmsError("minimum split size is 64 KB:  '50k'")},
        {{"-s", "1024", "a.zip"}, 16, ParmsError("minimum split size is 64 KB:  '1024'")},
        {{"-s", "x", "a.zip"},
         16,
         "        zip warning: Unable to read number (must start with digit): x\n\n" +
             ParmsError("bad split size:  'x'")},
        {{"-s", "123456789", "a.zip"},
         16,
         "        zip warning: Number too long to read (8 characters max): 123456789\n\n" +
             ParmsError("bad split size:  '123456789'")},
        {{"-ds", "2000", "a.zip"}, 16, ParmsError("dot size must be at least 32 KB:  '2000'")},
        {{"-ds", "1q", "a.zip"}, 16, ParmsError("option -ds (--dot-size) has bad size:  '1q'")},
        {{"-t", "13012020", "a.zip"},
         16,
         ParmsError("invalid date entered for -t option - use mmddyyyy or yyyy-mm-dd")},
        {{"-tt", "2020-1-x", "a.zip"},
         16,
         ParmsError("invalid date entered for -tt option - use mmddyyyy or yyyy-mm-dd")},
        {{"-t", "1-2-3", "a.zip"},
         16,
         ParmsError("invalid date entered for -t option - use mmddyyyy or yyyy-mm-dd")},
        {{"-tt", "1979-12-31", "a.zip"},
         16,
         ParmsError("invalid date entered for -tt option - use mmddyyyy or yyyy-mm-dd")},
        {{"--", "a.zip"}, 16, ParmsError("can't use -- before archive name")},
    });
}

// What a run holds after its options, in the settings' own terms, and its text for failures.
struct Expectation {
    // The text is the expression itself, shown when the test fails.
    const char* text;
    // A captureless lambda from HOLDS, so it converts to this function pointer.
    bool (*test)(const RunState& run);
};
// clang-format off
#define HOLDS(expression) \
    Expectation { #expression, [](const RunState& run) { return expression; } }
// clang-format on

TEST(OptionRun, EachOptionSetsItsField) {
    // One RunState is reused across rows. Each row checks only that its command line is not
    // refused and that its field holds afterwards.
    RunState run;
    const struct {
        std::vector<std::string> words;
        Expectation holds;
    } cases[] = {
        {{"-j"}, HOLDS(!run.settings.store_paths)},
        {{"-j", "-j-"}, HOLDS(run.settings.store_paths)},
        {{"-X"}, HOLDS(run.settings.extra_field_policy == ExtraFieldPolicy::Strip)},
        {{"-X-"}, HOLDS(run.settings.extra_field_policy == ExtraFieldPolicy::KeepAll)},
        {{"-fz"}, HOLDS(run.settings.zip64_policy == Zip64Policy::Force)},
        {{"-fz-"}, HOLDS(run.settings.zip64_policy == Zip64Policy::Never)},
        {{"-FI"}, HOLDS(run.settings.read_fifos)},
        {{"-FI", "-FI-"}, HOLDS(!run.settings.read_fifos)},
        {{"-l"}, HOLDS(run.settings.line_end_mode == LineEndMode::LfToCrLf)},
        {{"-ll"}, HOLDS(run.settings.line_end_mode == LineEndMode::CrLfToLf)},
        {{"-0"}, HOLDS(run.settings.method_choice == MethodChoice::Store)},
        {{"-3"}, HOLDS(run.settings.compress_level == 3)},
        {{"-Z", "s"}, HOLDS(run.settings.method_choice == MethodChoice::Store)},
        {{"-Z", "Deflate"}, HOLDS(run.settings.method_choice == MethodChoice::Deflate)},
        {{"-UN", "w"}, HOLDS(run.settings.unicode_policy == UnicodePolicy::Warn)},
        {{"-UN", "no"}, HOLDS(run.settings.unicode_policy == UnicodePolicy::No)},
        {{"-UN", "e"}, HOLDS(run.settings.escape_non_ascii)},
        {{"-UN", "utf8"}, HOLDS(run.settings.native_utf8_names)},
        {{"-q", "-v", "-v", "-q"}, HOLDS(run.messages.verbosity == 1)},
        {{"-v", "-q"}, HOLDS(!run.messages.show_progress)},
        {{"-q", "-v"}, HOLDS(run.messages.show_progress)},
        {{"-sf"}, HOLDS(run.settings.show_files_mode == ShowFilesMode::Files)},
        {{"-sf-"}, HOLDS(run.settings.show_files_mode == ShowFilesMode::FilesToLog)},
        {{"-su"}, HOLDS(run.settings.show_files_mode == ShowFilesMode::Unicode)},
        {{"-su-"}, HOLDS(run.settings.show_files_mode == ShowFilesMode::UnicodeToLog)},
        {{"-sU"}, HOLDS(run.settings.show_files_mode == ShowFilesMode::JustUnicode)},
        {{"-sU-"}, HOLDS(run.settings.show_files_mode == ShowFilesMode::JustUnicodeToLog)},
        {{"-la", "-la-"}, HOLDS(!run.messages.log_append)},
        // No log file: -li has nothing to add to.
        {{"-li"}, HOLDS(!run.messages.log_all)},
        // Forbidden keeps a split input from making the output split; the update pass then
        // writes no splits (None).
        {{"-s", "-"}, HOLDS(run.settings.split_mode == SplitMode::None)},
        {{"-s", "0"}, HOLDS(run.settings.split_mode == SplitMode::None)},
        {{"-s", "64k"}, HOLDS(run.settings.split_mode == SplitMode::Split)},
        {{"-sp"}, HOLDS(run.settings.split_mode == SplitMode::SplitWithPause)},
        {{"-sp"}, HOLDS(run.archive.use_descriptors)},
        {{"-sv"}, HOLDS(run.settings.split_verbose)},
        {{"-sb"}, HOLDS(run.settings.split_bell)},
        {{"-fd"}, HOLDS(run.archive.use_descriptors)},
        {{"-db"}, HOLDS(run.messages.show_bytes)},
        {{"-db", "-db-"}, HOLDS(!run.messages.show_bytes)},
        {{"-dc"}, HOLDS(run.messages.show_counts)},
        {{"-dc", "-dc-"}, HOLDS(!run.messages.show_counts)},
        {{"-de"}, HOLDS(run.messages.show_time_to_go)},
        {{"-de", "-de-"}, HOLDS(!run.messages.show_time_to_go)},
        {{"-dr"}, HOLDS(run.messages.show_rate)},
        {{"-dr", "-dr-"}, HOLDS(!run.messages.show_rate)},
        {{"-du"}, HOLDS(run.messages.show_usize)},
        {{"-du", "-du-"}, HOLDS(!run.messages.show_usize)},
        {{"-dv"}, HOLDS(run.messages.show_volume)},
        {{"-dv", "-dv-"}, HOLDS(!run.messages.show_volume)},
        {{"-dt"}, HOLDS(run.messages.show_entry_time)},
        {{"-dg", "-dd-"}, HOLDS(!run.messages.dots_per_archive)},
        {{"-dg"}, HOLDS(run.messages.dots_per_archive)},
        {{"-dg", "-dg-"}, HOLDS(!run.messages.dots_per_archive)},
        {{"-DF", "-O", "o.zip", "f"}, HOLDS(run.settings.empty_archive_ok)},
        {{"-i", "*.c", "@", "f"}, HOLDS(run.settings.empty_archive_ok)},
        {{"-FS"}, HOLDS(run.settings.filesync_run)},
        {{"-g"}, HOLDS(run.settings.grow_in_place)},
        {{"-A"}, HOLDS(run.settings.adjust_offsets)},
        {{"-J"}, HOLDS(run.settings.strip_prefix)},
        {{"-m"}, HOLDS(run.settings.move_files)},
        {{"-MM"}, HOLDS(run.settings.must_match)},
        {{"-D"}, HOLDS(!run.settings.dir_entries)},
        {{"-k"}, HOLDS(run.settings.dos_names)},
        {{"-nw"}, HOLDS(run.settings.wildcards_off)},
        {{"-nw", "-ws"}, HOLDS(run.settings.star_stops_at_slash)},
        // -RE is accepted and changes nothing: [list] patterns are always on.
        {{"-RE", "-ws"}, HOLDS(run.settings.star_stops_at_slash)},
        {{"-y"}, HOLDS(run.settings.store_symlinks)},
        {{"-T"}, HOLDS(run.settings.test_after)},
        {{"-c"}, HOLDS(run.settings.entry_comments)},
        {{"-z"}, HOLDS(run.settings.archive_comment_edit)},
        {{"-o"}, HOLDS(run.settings.stamp_latest)},
    };
    ForEachRow(
        cases, [](const auto& c) { return c.words; },
        [&](const auto& c) {
            std::vector<std::string> words = c.words;
            // "a.zip" goes first, so every option under test stands after the archive name.
            words.insert(words.begin(), "a.zip");
            // The code only has to differ from the PARMS code: a.zip does not exist, so the run
            // ends in some other way.
            const RunOutcome outcome = RunWith(run, words);
            EXPECT_NE(outcome.code, kArgumentsRefused) << outcome.text;
            EXPECT_TRUE(c.holds.test(run)) << c.holds.text;
        });
}
#undef HOLDS

TEST(OptionRun, ActionsTestCommandDotsAndLogInfoReachTheRun) {
    RunState run;
    const struct {
        std::vector<std::string> words;
        RunAction action;
    } actions[] = {
        {{"-d", "a.zip"}, RunAction::Delete}, {{"-f", "a.zip"}, RunAction::Freshen},
        {{"-u", "a.zip"}, RunAction::Update}, {{"-U", "-sf", "a.zip"}, RunAction::Copy},
        {{"a.zip"}, RunAction::Add},
    };
    // Each action option, or none at all, leaves its own RunAction in the run.
    ForEachRow(
        actions, [](const auto& c) { return c.words; },
        [&](const auto& c) {
            EXPECT_NE(RunWith(run, c.words).code, kArgumentsRefused);
            EXPECT_EQ(run.settings.run_action, c.action);
        });

    EXPECT_NE(RunWith(run, {"-TT", "check {} now", "a.zip"}).code, kArgumentsRefused);
    EXPECT_EQ(run.settings.test_command, "check {} now");

    // -dd- switches dots off again and keeps their size.
    EXPECT_NE(RunWith(run, {"-dd", "-dd-", "a.zip"}).code, kArgumentsRefused);
    // -dd- switches dots off (countdown 0) and leaves the 10485760-byte size that -dd set. -dd
    // alone sets the countdown to -1.
    EXPECT_EQ(run.messages.dot_countdown, 0);
    EXPECT_EQ(run.messages.dot_size, 10485760);
    EXPECT_NE(RunWith(run, {"-dd", "a.zip"}).code, kArgumentsRefused);
    EXPECT_EQ(run.messages.dot_countdown, -1);

    // -li holds when there is a log to add the informational messages to.
    const ScratchDir scratch("quillbox-options");
    // The log goes in a scratch folder, so -li has a log file to add to.
    const std::string log = (scratch.path() / "run.log").string();
    EXPECT_NE(RunWith(run, {"-lf", log, "-li", "a.zip"}).code, kArgumentsRefused);
    EXPECT_EQ(run.messages.log_all, 1);
    EXPECT_NE(RunWith(run, {"-lf", log, "-li", "-li-", "a.zip"}).code, kArgumentsRefused);
    EXPECT_EQ(run.messages.log_all, 0);
}

TEST(OptionRun, SizesAndDatesReachTheRun) {
    RunState run;
    const struct {
        std::vector<std::string> words;
        std::uint64_t split_size;
        std::int64_t dot_size;
    } cases[] = {
        {{"-s", "100"}, 100ull << 20, 0},
        {{"-s", "64k"}, 65536, 0},
        {{"-s", "2g"}, 2ull << 30, 0},
        {{"-ds", "5"}, 0, 5ll << 20},
        {{"-ds", "32k"}, 0, 32768},
        {{"-ds="}, 0, 10485760},
        {{"-dd"}, 0, 10485760},
        {{"-ds", "64k", "-dd"}, 0, 65536},
        {{"-v"}, 0, 10485760},
    };
    // A bare -s number counts in megabytes (100 gives 100 << 20), unlike ReadSize's plain reading.
    // "-ds=" with an empty value, -dd alone and -v each give a 10485760-byte dot size. -dd keeps a
    // size that -ds set before it.
    ForEachRow(
        cases, [](const auto& c) { return c.words; },
        [&](const auto& c) {
            std::vector<std::string> words = c.words;
            words.push_back("a.zip");
            EXPECT_NE(RunWith(run, words).code, kArgumentsRefused);
            EXPECT_EQ(run.settings.split_size, c.split_size);
            EXPECT_EQ(run.messages.dot_size, c.dot_size);
        });

    EXPECT_NE(RunWith(run, {"-t", "2010-02-30", "-tt", "12312020", "a.zip"}).code,
              kArgumentsRefused);
    // The day is not checked against the month, so February 30 reaches the run. -tt reads the
    // mmddyyyy form.
    EXPECT_EQ(run.settings.date_from, zipformat::dos_datetime(2010, 2, 30, 0, 0, 0));
    EXPECT_EQ(run.settings.date_before, zipformat::dos_datetime(2020, 12, 31, 0, 0, 0));
}

TEST(OptionRun, DeprecatedPathsOptionOnlyWarns) {
    RunState run;
    const RunOutcome outcome = RunWith(run, {"-p", "a.zip"});
    EXPECT_NE(outcome.code, kArgumentsRefused);
    // rfind at position 0 returns 0 only when the text begins with the warning.
    EXPECT_EQ(outcome.text.rfind(
                  "        zip warning: -p (include path) is deprecated.  Use -j- instead\n", 0),
              0u)
        << outcome.text;
    // Besides warning, -p still sets store_paths.
    EXPECT_EQ(run.settings.store_paths, 1);
}

TEST(OptionRun, ShowOptionsListsTheTableOnStandardOutput) {
    RunState run;
    StdoutCapture out;
    const RunOutcome outcome = RunWith(run, {"a.zip", "-so", "-q"});
    const std::string listing = out.Finish();
    // The listing goes to standard output; the run itself ends with 0 and writes no message text.
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.text, "");
    const std::string head =
        "available options:\n"
        " sh  long               val  neg description                   \n"
        " --  ----               ---  --- -----------                   \n"
        " 0   store                       store                         \n";
    EXPECT_EQ(listing.substr(0, head.size()), head);
    EXPECT_NE(listing.find(" b   temp-path          req      dir to use for temp archive   \n"),
              std::string::npos);
    EXPECT_NE(listing.find(" db  display-bytes           neg display running bytes         \n"),
              std::string::npos);
    EXPECT_NE(
        listing.find(" i   include            list     include only files matching patterns\n"),
        std::string::npos);
    EXPECT_NE(listing.find("     version                     (if no other args) show version "
                           "information\n"),
              std::string::npos);
    // There are three head lines (title, column names, dashes) and then one line per table row.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3 + kOptionRowCount);

    // The whole listing, against one written out from the option descriptions.
    std::ifstream golden(std::string(QUILLBOX_SOURCE_DIR) + "/tests/fixtures/option_listing.txt");
    ASSERT_TRUE(golden) << "tests/fixtures/option_listing.txt";
    std::ostringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(listing, expected.str());
}

TEST(OptionRun, VerboseAloneShowsTheVersionScreen) {
    RunState run;
    StdoutCapture out;
    // -v with nothing else shows the version screen. When an archive is named, -v or --verbose
    // only raises verbosity: nothing reaches standard output and the run ends with 12.
    const RunOutcome alone = RunWith(run, {"-v"});
    const std::string screen = out.Finish();
    EXPECT_EQ(alone.code, 0);
    EXPECT_NE(screen.find("Zip special compilation options:"), std::string::npos);

    StdoutCapture quiet;
    const int long_form = RunWith(run, {"--verbose", "a.zip"}).code;
    const int with_archive = RunWith(run, {"-v", "a.zip"}).code;
    EXPECT_EQ(quiet.Finish(), "");
    EXPECT_EQ(long_form, 12);  // a.zip does not exist: nothing to do
    EXPECT_EQ(with_archive, 12);
    EXPECT_EQ(run.messages.verbosity, 1);
}

TEST(OptionRun, ScreensEndTheRunBeforeLaterOptions) {
    RunState run;
    const struct {
        const char* option;
        const char* marker;
    } cases[] = {
        {"-h", "-h2"},
        {"-?", "-h2"},
        {"-hh", "Extended help"},
        {"-HH", "Extended help"},
        {"-L", "Permission is hereby granted"},
        {"--version", "Zip special compilation options:"},
    };
    ForEachRow(
        cases, [](const auto& c) { return c.option; },
        [&](const auto& c) {
            StdoutCapture out;
            // "-q-" would be refused as not negatable. A code of 0 with no text shows that the
            // screen ended the run before "-q-" was parsed.
            const RunOutcome outcome = RunWith(run, {c.option, "-q-", "a.zip"});
            const std::string screen = out.Finish();
            EXPECT_EQ(outcome.code, 0);
            EXPECT_EQ(outcome.text, "");
            EXPECT_NE(screen.find(c.marker), std::string::npos);
        });
}

// Applies options one by one to a fresh run whose messages go to a scratch file.
class OptionEffects : public RunFixture {};

TEST_F(OptionEffects, EncryptUsesTheBuiltinPasswordUnlessOneWasGiven) {
    // -e with no password yet set fills in a built-in one of 13 characters. A later -P replaces
    // it.
    ApplyOption(run.settings, run.archive, run.lists, run.messages, 'e', std::nullopt, false);
    ASSERT_TRUE(run.settings.password);
    EXPECT_EQ(run.settings.password->size(), 13u);
    const std::string builtin = *run.settings.password;
    ApplyOption(run.settings, run.archive, run.lists, run.messages, 'P', std::string("given"),
                false);
    EXPECT_EQ(run.settings.password, "given");

    run.settings.password.reset();
    ApplyOption(run.settings, run.archive, run.lists, run.messages, 'P', std::string("given"),
                false);
    // -P given first is kept: -e does not overwrite a password that is already set.
    ApplyOption(run.settings, run.archive, run.lists, run.messages, 'e', std::nullopt, false);
    EXPECT_EQ(run.settings.password, "given");

    // Every run assembles the same password, so archives made with -e stay readable.
    run.settings.password.reset();
    ApplyOption(run.settings, run.archive, run.lists, run.messages, 'e', std::nullopt, false);
    EXPECT_EQ(run.settings.password, builtin);
}

TEST_F(OptionEffects, StringOptionsReplaceEarlierValues) {
    const struct {
        std::uint64_t id;
        std::optional<std::string>& (*field)(RunState&);
        const char* first;
        const char* second;
        const char* expected;
    } cases[] = {
        {'b', [](RunState& run) -> std::optional<std::string>& { return run.archive.temp_dir; },
         "t1", "t2", "t2"},
        {'n',
         [](RunState& run) -> std::optional<std::string>& {
             return run.settings.store_only_suffixes;
         },
         ".gz", ".jpg:.png", ".jpg:.png"},
        {kOptPrefixPath,
         [](RunState& run) -> std::optional<std::string>& { return run.settings.name_prefix; },
         "a/", "b/", "b/"},
        {kOptUnzipCommand,
         [](RunState& run) -> std::optional<std::string>& { return run.settings.test_command; },
         "x {}", "check {}", "check {}"},
        {kOptLogfilePath,
         [](RunState& run) -> std::optional<std::string>& { return run.messages.log_path; }, "one",
         "two", "two"},
        {'O',
         [](RunState& run) -> std::optional<std::string>& { return run.archive.out_archive_path; },
         "o1", "out", "out.zip"},
    };
    ForEachRow(
        cases, [](const auto& c) { return c.id; },
        [&](const auto& c) {
            // The second value must replace the first. For 'O', "out" comes back as "out.zip", so
            // a name without an extension gets one.
            ApplyOption(run.settings, run.archive, run.lists, run.messages, c.id,
                        std::string(c.first), false);
            ApplyOption(run.settings, run.archive, run.lists, run.messages, c.id,
                        std::string(c.second), false);
            EXPECT_EQ(c.field(run), c.expected);
        });
    // Giving -b sets temp_dir_given, and giving -O sets output_given.
    EXPECT_EQ(run.archive.temp_dir_given, 1);
    EXPECT_EQ(run.settings.output_given, 1);

    // With adjust_offsets set, -O keeps "plain" as given, without the extension added above.
    run.settings.adjust_offsets = 1;
    ApplyOption(run.settings, run.archive, run.lists, run.messages, 'O', std::string("plain"),
                false);
    EXPECT_EQ(run.archive.out_archive_path, "plain");
}

TEST_F(OptionEffects, FiltersKeepCommandLineOrder) {
    ApplyOption(run.settings, run.archive, run.lists, run.messages, 'x', std::string("*.o"), false);
    ApplyOption(run.settings, run.archive, run.lists, run.messages, 'i', std::string("*.c"), false);
    ApplyOption(run.settings, run.archive, run.lists, run.messages, 'x', std::string("test*"),
                false);
    // Exclude and include patterns go into one list in command-line order, each with its kind. Any
    // filter also sets empty_archive_ok.
    ASSERT_EQ(run.lists.filters.size(), 3u);
    EXPECT_EQ(run.lists.filters[0].kind, FilterPattern::Kind::Exclude);
    EXPECT_EQ(run.lists.filters[1].kind, FilterPattern::Kind::Include);
    EXPECT_EQ(run.lists.filters[1].pattern, "*.c");
    EXPECT_EQ(run.lists.filters[2].pattern, "test*");
    EXPECT_EQ(run.settings.empty_archive_ok, 1);
}

TEST_F(OptionEffects, NamesFromStdinClaimTheCommentStream) {
    ASSERT_EQ(run.settings.comment_stream, stdin);
    // '@' reads names from standard input, so the comment stream no longer points at stdin.
    ApplyOption(run.settings, run.archive, run.lists, run.messages, '@', std::nullopt, false);
    EXPECT_EQ(run.settings.names_from_stdin, 1);
    EXPECT_EQ(run.settings.comment_stream, nullptr);
}

}  // namespace
}  // namespace quillbox::archiver
