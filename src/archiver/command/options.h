// The archiver's command line: the option table, the parser that walks an
// argument vector one option (or non-option argument) at a time, the value
// syntaxes of sizes, dates and keywords, and the effect of every option on
// the run. Options come out in command-line order before all non-option
// arguments, whatever order they were written in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archiver/run_state.h"

namespace quillbox::archiver {

// What follows an option on the command line.
enum class ValueKind : int {
    None = 0,
    Required = 1,
    Optional = 2,
    List = 3,     // one or more values, up to the next option or a lone "@"
    OneChar = 4,  // exactly one attached character
    Number = 5,   // an optionally signed integer, attached
};

struct OptionRow {
    const char* short_name;  // one or two characters without '-', or ""
    const char* long_name;   // without "--", or ""
    ValueKind value_kind;
    int negatable;  // 1 when a trailing '-' negates the option
    std::uint64_t id;
    const char* description;
};

// The 97 rows in table order, then a terminating row whose id is 0.
inline constexpr int kOptionRowCount = 97;
extern const OptionRow kOptionTable[kOptionRowCount + 1];

// Returned by NextOption for a non-option argument.
inline constexpr std::uint64_t NonOptionId = 65535;

// Ids of the rows whose id is not the character code of a one-letter option.
enum OptionId : std::uint64_t {
    kOptCurrentDirectory = 261,
    kOptDisplayBytes = 264,
    kOptDisplayCounts = 265,
    kOptDisplayDots = 272,
    kOptDisplayEstToGo = 273,
    kOptForceDescriptors = 274,
    kOptDifferenceArchive = 276,
    kOptDisplayGlobaldots = 277,
    kOptDisplayRate = 278,
    kOptDotSize = 279,
    kOptDisplayTime = 280,
    kOptDisplayUsize = 281,
    kOptDisplayVolume = 288,
    kOptFixfix = 289,
    kOptFifo = 290,
    kOptFilesync = 291,
    kOptMoreHelp = 292,
    kOptLogAppend = 295,
    kOptLogfilePath = 296,
    kOptLogInfo = 297,
    kOptFromCrlf = 304,
    kOptNotUsedMm = 305,
    kOptMustMatch = 306,
    kOptNoWild = 308,
    kOptPrefixPath = 309,
    kOptRegex = 310,
    kOptSplitBell = 311,
    kOptShowCommand = 312,
    kOptShowDebug = 320,
    kOptShowFiles = 321,
    kOptShowOptions = 322,
    kOptSplitPause = 323,
    kOptShowUnicode = 324,
    kOptShowJustUnicode = 325,
    kOptSplitVerbose = 326,
    kOptBeforeDate = 327,
    kOptUnzipCommand = 328,
    kOptUnicode = 329,
    kOptVersion = 336,
    kOptWildStopDirs = 338,
    kOptForceZip64 = 340,
    kOptThreads = 341,
    kOptKeepDamaged = 342,
    kOptAes = 343,
    kOptAesBits = 344,
};

// Where the parser stands between calls. A fresh cursor (index 0) starts a
// new walk. `position` is the index of the last character consumed in a
// cluster of short options, or one of the states below. Non-option arguments
// stay where they stand while options are read; when the options end, one
// pass moves them behind all options (keeping both orders) and hands them out.
struct OptionCursor {
    enum : int {
        kSkipValue = -1,  // the last option took the next argument as its value
        kArgumentDone = -2,
        kListStarted = -3,  // a list option took the next argument as its first value
        kInList = -4,
        kNonOptionReturned = -5,
        kListStopped = -6,   // a lone "@" ended a list
        kRestVerbatim = -7,  // after "--"
    };
    int index = 0;
    int position = 0;
    int row = -1;                          // table row of the last option, -1 none
    bool long_form = false;                // the last option was written --name
    std::vector<int> waiting_non_options;  // indexes of the non-options met so far, in order
    bool handing_out = false;              // the options are over: non-options come out
};

// Ends the run with PARMS and `text`: a command line that cannot be run. The
// parser, the option effects and the checks of the settings all fail this way.
[[noreturn]] void FailArguments(MessageStreams& messages, const std::string& text);

// Returns the next option id with `value` (none for options without one) and
// `negated` set; or NonOptionId with `value` the argument; or 0 at the end.
// May reorder `arguments` and insert a lone "@" that ends a list in front of
// pending non-option arguments. Parse errors end the run with code 16.
std::uint64_t NextOption(MessageStreams& messages, std::vector<std::string>& arguments,
                         OptionCursor& cursor, std::optional<std::string>& value, bool& negated);

// Returns copies of argv[0..argc), at most `max_count` of them (0: all).
std::vector<std::string> CopyArguments(int argc, const char* const argv[], int max_count = 0);

// Inserts a copy of `text` before index `position`; returns the new count.
int InsertArgument(std::vector<std::string>& arguments, const std::string& text, int position);

// Returns the size of a -s or -ds value (digits and one optional K, M, G or
// T), or none when the value is not a size; warns for a missing value, one
// that does not start with a digit, or one longer than 8 characters.
std::optional<std::uint64_t> ReadSize(MessageStreams& messages,
                                      const std::optional<std::string>& value);

// Returns the DOS date-time of 00:00 on a -t or -tt date written exactly as
// yyyy-mm-dd or mmddyyyy, or none when it has another shape, a month outside
// 1-12, a day outside 1-31 (day 30 of February passes) or a year a DOS date
// cannot hold (before 1980, after 2107).
std::optional<zipformat::DosDateTime> ReadDate(const std::string& value);

// Returns the index in `keywords` of the first keyword that `value` is a
// case-blind prefix of (at least one character), or -1.
int MatchKeyword(const std::string& value, const std::vector<const char*>& keywords);

// Prints the option table as -so shows it.
void PrintOptionTable(std::FILE* stream);

// What a run does after an option was applied.
enum class OptionOutcome { Continue, EndRun };

// Applies option `id` with its `value` and `negation` to the run; returns
// EndRun after the screens (help, licence, version), which end the run.
// Invalid combinations and values end the run through FailRun.
OptionOutcome ApplyOption(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                          MessageStreams& messages, std::uint64_t id,
                          const std::optional<std::string>& value, bool negated);

// Returns archive name `name` with ".zip" appended when its part after the
// last '/' has no '.', unless -A was given earlier.
std::string ArchiveNameWithSuffix(RunSettings& settings, const std::string& name);

// Overwrites the password's bytes before it is let go.
void ForgetPassword(RunSettings& settings);

}  // namespace quillbox::archiver
