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

// The 93 rows in table order, then a terminating row whose id is 0.
inline constexpr int option_row_count = 93;
extern const OptionRow option_table[option_row_count + 1];

// Returned by NextOption for a non-option argument.
inline constexpr std::uint64_t NonOptionId = 65535;

// Ids of the rows whose id is not the character code of a one-letter option.
enum OptionId : std::uint64_t {
    opt_current_directory = 261,
    opt_display_bytes = 264,
    opt_display_counts = 265,
    opt_display_dots = 272,
    opt_display_est_to_go = 273,
    opt_force_descriptors = 274,
    opt_difference_archive = 276,
    opt_display_globaldots = 277,
    opt_display_rate = 278,
    opt_dot_size = 279,
    opt_display_time = 280,
    opt_display_usize = 281,
    opt_display_volume = 288,
    opt_fixfix = 289,
    opt_fifo = 290,
    opt_filesync = 291,
    opt_more_help = 292,
    opt_log_append = 295,
    opt_logfile_path = 296,
    opt_log_info = 297,
    opt_from_crlf = 304,
    opt_not_used_mm = 305,
    opt_must_match = 306,
    opt_no_wild = 308,
    opt_prefix_path = 309,
    opt_regex = 310,
    opt_split_bell = 311,
    opt_show_command = 312,
    opt_show_debug = 320,
    opt_show_files = 321,
    opt_show_options = 322,
    opt_split_pause = 323,
    opt_show_unicode = 324,
    opt_show_just_unicode = 325,
    opt_split_verbose = 326,
    opt_before_date = 327,
    opt_unzip_command = 328,
    opt_unicode = 329,
    opt_version = 336,
    opt_wild_stop_dirs = 338,
    opt_force_zip64 = 340,
};

// Where the parser stands between calls. A fresh cursor (index 0) starts a
// new walk. `position` is the index of the last character consumed in a
// cluster of short options, or one of the states below. Non-option arguments
// stay where they stand while options are read; when the options end, one
// pass moves them behind all options (keeping both orders) and hands them out.
struct OptionCursor {
    enum : int {
        skip_value = -1,  // the last option took the next argument as its value
        argument_done = -2,
        list_started = -3,  // a list option took the next argument as its first value
        in_list = -4,
        non_option_returned = -5,
        list_stopped = -6,   // a lone "@" ended a list
        rest_verbatim = -7,  // after "--"
    };
    int index = 0;
    int position = 0;
    int row = -1;                          // table row of the last option, -1 none
    bool long_form = false;                // the last option was written --name
    std::vector<int> waiting_non_options;  // indexes of the non-options met so far, in order
    bool handing_out = false;              // the options are over: non-options come out
};

// Returns the next option id with `value` (none for options without one) and
// `negated` set; or NonOptionId with `value` the argument; or 0 at the end.
// May reorder `arguments` and insert a lone "@" that ends a list in front of
// pending non-option arguments. Parse errors end the run with code 16.
std::uint64_t NextOption(std::vector<std::string>& arguments, OptionCursor& cursor,
                         std::optional<std::string>& value, bool& negated);

// Returns copies of argv[0..argc), at most `max_count` of them (0: all).
std::vector<std::string> CopyArguments(int argc, const char* const argv[], int max_count = 0);

// Inserts a copy of `text` before index `position`; returns the new count.
int InsertArgument(std::vector<std::string>& arguments, const std::string& text, int position);

// Returns the size of a -s or -ds value (digits and one optional K, M, G or
// T), or none when the value is not a size; warns for a missing value, one
// that does not start with a digit, or one longer than 8 characters.
std::optional<std::uint64_t> ReadSize(const std::optional<std::string>& value);

// Returns the DOS date-time of 00:00 on a -t or -tt date written exactly as
// yyyy-mm-dd or mmddyyyy, or none when it has another shape, a month outside
// 1-12, a day outside 1-31 (day 30 of February passes) or a year a DOS date
// cannot hold (before 1980, after 2107).
std::optional<DosDateTime> ReadDate(const std::string& value);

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
OptionOutcome ApplyOption(std::uint64_t id, const std::optional<std::string>& value, bool negated);

// Returns archive name `name` with ".zip" appended when its part after the
// last '/' has no '.', unless -A was given earlier.
std::string ArchiveNameWithSuffix(const std::string& name);

// Overwrites the password's bytes before it is let go.
void ForgetPassword();

}  // namespace quillbox::archiver
