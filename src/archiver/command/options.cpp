// The option table, the command-line parser and the value syntaxes of the
// archiver's options.
#include "archiver/command/options.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "archiver/report/messages.h"
#include "zipformat/dos_time.h"

namespace quillbox::archiver {

namespace {
// Short aliases for the value kinds that the table rows below use.
constexpr ValueKind kNone = ValueKind::None;
constexpr ValueKind kRequired = ValueKind::Required;
constexpr ValueKind kList = ValueKind::List;
}  // namespace

// Row order decides which long option an abbreviation finds first, which
// one-letter row a short option falls back to, and the -so listing.
const OptionRow kOptionTable[kOptionRowCount + 1] = {
    {"0", "store", kNone, 0, '0', "store"},
    {"1", "compress-1", kNone, 0, '1', "compress 1"},
    {"2", "compress-2", kNone, 0, '2', "compress 2"},
    {"3", "compress-3", kNone, 0, '3', "compress 3"},
    {"4", "compress-4", kNone, 0, '4', "compress 4"},
    {"5", "compress-5", kNone, 0, '5', "compress 5"},
    {"6", "compress-6", kNone, 0, '6', "compress 6"},
    {"7", "compress-7", kNone, 0, '7', "compress 7"},
    {"8", "compress-8", kNone, 0, '8', "compress 8"},
    {"9", "compress-9", kNone, 0, '9', "compress 9"},
    {"A", "adjust-sfx", kNone, 0, 'A', "adjust self extractor offsets"},
    {"b", "temp-path", kRequired, 0, 'b', "dir to use for temp archive"},
    {"c", "entry-comments", kNone, 0, 'c', "add comments for each entry"},
    {"cd", "current-directory", kRequired, 0, kOptCurrentDirectory, "set current dir for paths"},
    {"d", "delete", kNone, 0, 'd', "delete entries from archive"},
    {"db", "display-bytes", kNone, 1, kOptDisplayBytes, "display running bytes"},
    {"dc", "display-counts", kNone, 1, kOptDisplayCounts, "display running file count"},
    {"dd", "display-dots", kNone, 1, kOptDisplayDots, "display dots as process each file"},
    {"de", "display-est-to-go", kNone, 1, kOptDisplayEstToGo, "display estimated time to go"},
    {"dg", "display-globaldots", kNone, 1, kOptDisplayGlobaldots,
     "display dots for archive instead of files"},
    {"dr", "display-rate", kNone, 1, kOptDisplayRate, "display estimated zip rate in bytes/sec"},
    {"ds", "dot-size", kRequired, 0, kOptDotSize, "set progress dot size - default 10M bytes"},
    {"dt", "display-time", kNone, 0, kOptDisplayTime, "display time start each entry"},
    {"du", "display-usize", kNone, 1, kOptDisplayUsize, "display uncompressed size in bytes"},
    {"dv", "display-volume", kNone, 1, kOptDisplayVolume, "display volume (disk) number"},
    {"D", "no-dir-entries", kNone, 0, 'D', "no entries for dirs themselves (-x */)"},
    {"DF", "difference-archive", kNone, 0, kOptDifferenceArchive,
     "create diff archive with changed/new files"},
    {"e", "encrypt", kNone, 0, 'e', "encrypt entries, ask for password"},
    {"", "aes", kNone, 0, kOptAes, "encrypt with AES, password from -P or terminal"},
    {"", "aes-bits", kRequired, 0, kOptAesBits, "AES key length: 128, 192 or 256 (default)"},
    {"F", "fix", kNone, 0, 'F', "fix mostly intact archive (try first)"},
    {"FF", "fixfix", kNone, 0, kOptFixfix, "try harder to fix archive (not as reliable)"},
    {"", "keep-damaged", kNone, 0, kOptKeepDamaged, "-F, -FF: keep members whose data is damaged"},
    {"FI", "fifo", kNone, 1, kOptFifo, "read Unix FIFO (zip will wait on open pipe)"},
    {"FS", "filesync", kNone, 0, kOptFilesync, "add/delete entries to make archive match OS"},
    {"f", "freshen", kNone, 0, 'f', "freshen existing archive entries"},
    {"fd", "force-descriptors", kNone, 0, kOptForceDescriptors,
     "force data descriptors as if streaming"},
    {"fz", "force-zip64", kNone, 1, kOptForceZip64, "force use of Zip64 format, negate prevents"},
    {"g", "grow", kNone, 0, 'g', "grow existing archive instead of replace"},
    {"h", "help", kNone, 0, 'h', "help"},
    {"H", "", kNone, 0, 'h', "help"},
    {"?", "", kNone, 0, 'h', "help"},
    {"h2", "more-help", kNone, 0, kOptMoreHelp, "extended help"},
    {"hh", "", kNone, 0, kOptMoreHelp, "extended help"},
    {"HH", "", kNone, 0, kOptMoreHelp, "extended help"},
    {"i", "include", kList, 0, 'i', "include only files matching patterns"},
    {"j", "junk-paths", kNone, 1, 'j', "strip paths and just store file names"},
    {"J", "junk-sfx", kNone, 0, 'J', "strip self extractor from archive"},
    {"k", "DOS-names", kNone, 0, 'k', "force use of 8.3 DOS names"},
    {"l", "to-crlf", kNone, 0, 'l', "convert text file line ends - LF->CRLF"},
    {"ll", "from-crlf", kNone, 0, kOptFromCrlf, "convert text file line ends - CRLF->LF"},
    {"lf", "logfile-path", kRequired, 0, kOptLogfilePath,
     "log to log file at path (default overwrite)"},
    {"la", "log-append", kNone, 1, kOptLogAppend, "append to existing log file"},
    {"li", "log-info", kNone, 1, kOptLogInfo, "include informational messages in log"},
    {"L", "license", kNone, 0, 'L', "display license"},
    {"m", "move", kNone, 0, 'm', "add files to archive then delete files"},
    {"mm", "", kNone, 0, kOptNotUsedMm, "not used"},
    {"MM", "must-match", kNone, 0, kOptMustMatch, "error if in file not matched/not readable"},
    {"n", "suffixes", kRequired, 0, 'n', "suffixes to not compress: .gz:.zip"},
    {"nw", "no-wild", kNone, 0, kOptNoWild, "no wildcards during add or update"},
    {"o", "latest-time", kNone, 0, 'o', "use latest entry time as archive time"},
    {"O", "output-file", kRequired, 0, 'O', "set out zipfile different than in zipfile"},
    {"p", "paths", kNone, 0, 'p', "store paths"},
    {"pp", "prefix-path", kRequired, 0, kOptPrefixPath, "prefix all paths in archive with this"},
    {"P", "password", kRequired, 0, 'P', "encrypt entries, option value is password"},
    {"q", "quiet", kNone, 0, 'q', "quiet"},
    {"r", "recurse-paths", kNone, 0, 'r', "recurse down listed paths"},
    {"R", "recurse-patterns", kNone, 0, 'R', "recurse current dir and match patterns"},
    {"RE", "regex", kNone, 0, kOptRegex, "allow [list] matching (regex)"},
    {"s", "split-size", kRequired, 0, 's', "do splits, set split size (-s=0 no splits)"},
    {"sp", "split-pause", kNone, 0, kOptSplitPause, "pause while splitting to select destination"},
    {"sv", "split-verbose", kNone, 0, kOptSplitVerbose, "be verbose about creating splits"},
    {"sb", "split-bell", kNone, 0, kOptSplitBell, "when pause for next split ring bell"},
    {"sc", "show-command", kNone, 0, kOptShowCommand, "show command line"},
    {"sd", "show-debug", kNone, 0, kOptShowDebug, "show debug"},
    {"sf", "show-files", kNone, 1, kOptShowFiles, "show files to operate on and exit"},
    {"so", "show-options", kNone, 0, kOptShowOptions, "show options"},
    {"su", "show-unicode", kNone, 1, kOptShowUnicode, "as -sf but also show escaped Unicode"},
    {"sU", "show-just-unicode", kNone, 1, kOptShowJustUnicode,
     "as -sf but only show escaped Unicode"},
    {"t", "from-date", kRequired, 0, 't', "exclude before date"},
    {"tt", "before-date", kRequired, 0, kOptBeforeDate, "include before date"},
    {"T", "test", kNone, 0, 'T', "test updates before replacing archive"},
    {"TT", "unzip-command", kRequired, 0, kOptUnzipCommand,
     "unzip command to use, name is added to end"},
    {"", "threads", kRequired, 0, kOptThreads, "deflate on N threads (default: online cores)"},
    {"u", "update", kNone, 0, 'u', "update existing entries and add new"},
    {"U", "copy-entries", kNone, 0, 'U', "select from archive instead of file system"},
    {"UN", "unicode", kRequired, 0, kOptUnicode, "UN=quit, warn, ignore, no, escape"},
    {"v", "verbose", kNone, 0, 'v', "display additional information"},
    {"", "version", kNone, 0, kOptVersion, "(if no other args) show version information"},
    {"ws", "wild-stop-dirs", kNone, 0, kOptWildStopDirs, "* stops at /, ** includes any /"},
    {"x", "exclude", kList, 0, 'x', "exclude files matching patterns"},
    {"X", "strip-extra", kNone, 1, 'X', "-X- keep all ef, -X strip but critical ef"},
    {"y", "symlinks", kNone, 0, 'y', "store symbolic links"},
    {"Y", "encryption-method", kRequired, 0, 'Y', "set encryption method"},
    {"z", "archive-comment", kNone, 0, 'z', "ask for archive comment"},
    {"Z", "compression-method", kRequired, 0, 'Z', "compression method"},
    {"@", "names-stdin", kNone, 0, '@', "get file names from stdin, one per line"},
    {"", "", kNone, 0, 0, ""},
};

namespace {

using Cursor = OptionCursor;

// Gives the argument count as an int, the type of the cursor's indices, so comparisons with them
// stay signed.
int Count(const std::vector<std::string>& arguments) {
    return static_cast<int>(arguments.size());
}

// Returns how an option is named in parse errors: "'name' (description)".
std::string OptionName(const OptionRow& row, bool long_form) {
    // Example: the row with short name "b" gives "'b' (dir to use for temp archive)"; a row with
    // an empty description gives just the quoted name.
    std::string name = "'";
    name += long_form ? row.long_name : row.short_name;
    name += "'";
    if (*row.description) name = name + " (" + row.description + ")";
    return name;
}

// Sets `value` to a copy of `text`; memory exhaustion fails the run naming `step`.
void TakeValue(std::optional<std::string>& value, const std::string& text, const char* step) {
    FailOnMemoryExhaustion(step, [&] { value = text; });
}

// Takes the argument after the current one as the value of `row`'s option and
// moves the cursor onto it (a list goes on from there); with no argument left
// the run fails.
void TakeNextArgument(MessageStreams& messages, const std::vector<std::string>& arguments,
                      Cursor& cursor, const OptionRow& row, bool long_form,
                      std::optional<std::string>& value) {
    // The option stands at cursor.index, so its value must be at index + 1; an option that is the
    // last argument has none.
    if (cursor.index + 1 >= Count(arguments)) {
        FailArguments(messages, "option " + OptionName(row, long_form) + " requires a value");
    }
    TakeValue(value, arguments[cursor.index + 1], long_form ? "glo" : "gso");
    // kListStarted tells NextOption that index + 1 is already taken as the first list entry, so
    // the list goes on from index + 2. kSkipValue makes NextOption step over both the option and
    // its value. Only a list whose first value came from the next argument goes on; an attached
    // value ("-xfoo") ends it at once.
    cursor.position = row.value_kind == ValueKind::List ? Cursor::kListStarted : Cursor::kSkipValue;
}

// Moves the waiting non-option arguments in front of `end` behind every other
// argument there, keeping the order of both, so that options (with their
// values) stand first in command-line order; returns the index of the first
// moved non-option. One pass over the arguments, whatever their number.
int GatherNonOptions(std::vector<std::string>& arguments, Cursor& cursor, int end) {
    // Indices were pushed in rising order as NextOption met them, and both callers check that at
    // least one is waiting, so front() is the lowest.
    const std::vector<int>& waiting = cursor.waiting_non_options;
    const int first = waiting.front();
    std::vector<std::string> non_options;
    FailOnMemoryExhaustion("go", [&] { non_options.reserve(waiting.size()); });
    // Everything in front of the first waiting index stays where it is; kept is the next slot for
    // an argument that is not waiting.
    int kept = first;
    std::size_t next_waiting = 0;
    // Example: [zip, a, -q, b, -v] with waiting {1, 3} and end 5 moves -q to 1 and -v to 2, then
    // puts a and b at 3 and 4. That gives [zip, -q, -v, a, b] and returns 3.
    for (int i = first; i < end; ++i) {
        if (next_waiting < waiting.size() && waiting[next_waiting] == i) {
            non_options.push_back(std::move(arguments[i]));
            ++next_waiting;
        } else {
            arguments[kept++] = std::move(arguments[i]);
        }
    }
    // kept plus the number of non-options equals end, so the moved non-options fill exactly the
    // moved-from slots up to end, and nothing past end is touched.
    std::move(non_options.begin(), non_options.end(), arguments.begin() + kept);
    // Cleared so that no index is gathered twice; the stored indices no longer match the moved
    // arguments.
    cursor.waiting_non_options.clear();
    return kept;
}

// The years a DOS date can hold: seven bits counted from 1980.
constexpr int kFirstDosYear = 1980;
// 1980 + 127, the largest seven-bit count.
constexpr int kLastDosYear = 2107;

// Returns whether `text` has exactly the shape of `shape`, where 'd' stands
// for a decimal digit and any other character for itself.
bool MatchesShape(const std::string& text, std::string_view shape) {
    // Example: shape "dd-d" accepts "12-3" but not "1-23" or "12-34"; the length test comes first,
    // so the loop never reads past text.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// Returns the decimal number of the `count` digits of `text` from `at`.
int DecimalAt(const std::string& text, std::size_t at, std::size_t count) {
    int number = 0;
    // No digit check here: callers pass only spans that MatchesShape has proven to be digits, and
    // at most four digits keep the int far from overflow.
    for (std::size_t i = at; i < at + count; ++i) number = number * 10 + (text[i] - '0');
    return number;
}

// Returns the row of the short option at `at` in `argument` and its width in
// characters: a two-letter row wins at once, else the last one-letter row.
int FindShortRow(MessageStreams& messages, const std::string& argument, std::size_t at,
                 std::size_t& width) {
    const char c = argument[at];
    const char following = at + 1 < argument.size() ? argument[at + 1] : '\0';
    int single = -1;
    // The table ends at the row whose id is 0; the whole table is scanned unless a two-letter row
    // matches first.
    for (int row = 0; kOptionTable[row].id != 0; ++row) {
        const char* name = kOptionTable[row].short_name;
        const std::size_t length = std::strlen(name);
        // Two letters are matched greedily: "-ll" is the from-crlf option, not "-l" twice. "-dq",
        // with no "dq" row, falls back to "d" and leaves 'q' for the next call. Rows with an empty
        // short name have length 0 and never match.
        if (length == 2 && name[0] == c && name[1] == following && following != '\0') {
            width = 2;
            return row;
        }
        // Overwritten on each hit, so the last one-letter row with this letter is the one kept.
        if (length == 1 && name[0] == c) single = row;
    }
    if (single < 0) FailArguments(messages, std::string("short option '") + c + "' not supported");
    width = 1;
    return single;
}

// Reads the short option at position + 1 of the current argument; returns its
// id, or 0 when the argument is used up (the caller moves on).
std::uint64_t ReadShortOption(MessageStreams& messages, std::vector<std::string>& arguments,
                              Cursor& cursor, std::optional<std::string>& value, bool& negated) {
    const std::string& argument = arguments[cursor.index];
    // cursor.position is the index of the last character already read in this argument (0 for the
    // leading '-'), so reading resumes just after it.
    const std::size_t at = static_cast<std::size_t>(cursor.position + 1);
    // Example: after "-qr" yields q (position 1) and r (position 2), the third call finds at = 3
    // past the end and marks the argument done; NextOption then moves on to the next argument.
    if (at >= argument.size()) {
        cursor.row = -1;
        cursor.position = Cursor::kArgumentDone;
        return 0;
    }
    std::size_t width = 0;
    const int row_index = FindShortRow(messages, argument, at, width);
    const OptionRow& row = kOptionTable[row_index];
    // last is the index of the option's final letter; a '-' right after it is read as a negation.
    std::size_t last = at + width - 1;
    if (last + 1 < argument.size() && argument[last + 1] == '-') {
        if (row.negatable) {
            negated = true;
            ++last;
        } else if (row.value_kind == ValueKind::None) {
            FailArguments(messages, "option " + OptionName(row, false) + " not negatable");
        }
    }
    const std::size_t rest = last + 1;
    const bool has_rest = rest < argument.size();
    const bool has_next = cursor.index + 1 < Count(arguments);
    switch (row.value_kind) {
        case ValueKind::None:
            // The next call reads the letter after last, so several flags can share one argument.
            cursor.position = static_cast<int>(last);
            break;
        case ValueKind::Required:
        case ValueKind::List:
            if (has_rest) {
                // One '=' between the letter and the value is dropped: "-bdir" and "-b=dir" both
                // give "dir", and "-b=" gives an empty value.
                const std::size_t from = argument[rest] == '=' ? rest + 1 : rest;
                TakeValue(value, argument.substr(from), "gso");
                // An attached value uses up the rest of the argument, so no further letters are
                // read from it.
                cursor.position = Cursor::kArgumentDone;
            } else {
                TakeNextArgument(messages, arguments, cursor, row, false, value);
            }
            break;
        // The value may be missing: the next argument is taken only if it exists and does not
        // start with '-', and an '=' with nothing after it leaves the value unset.
        case ValueKind::Optional:
            cursor.position = Cursor::kArgumentDone;
            if (has_rest) {
                const std::size_t from = argument[rest] == '=' ? rest + 1 : rest;
                if (from < argument.size()) TakeValue(value, argument.substr(from), "gso");
            } else if (has_next && arguments[cursor.index + 1].rfind('-', 0) != 0) {
                TakeValue(value, arguments[cursor.index + 1], "gso");
                cursor.position = Cursor::kSkipValue;
            }
            break;
        // Exactly one character after the option is the value; position is left on it, so any
        // characters after it are read as further short options.
        case ValueKind::OneChar:
            if (!has_rest) {
                FailArguments(messages,
                              "option " + OptionName(row, false) + " requires one character value");
            }
            TakeValue(value, argument.substr(rest, 1), "gso");
            cursor.position = static_cast<int>(rest);
            break;
        // Takes an optional sign and then at least one digit. The value keeps the sign, and
        // position is left on the last digit so that later letters are read as options. Example:
        // the rest "+12q" gives the value "+12" and leaves 'q' for the next call.
        case ValueKind::Number: {
            std::size_t end = rest;
            if (end < argument.size() && (argument[end] == '+' || argument[end] == '-')) ++end;
            const std::size_t digits = end;
            while (end < argument.size() && std::isdigit(static_cast<unsigned char>(argument[end])))
                ++end;
            if (end == digits) {
                FailArguments(messages,
                              "option " + OptionName(row, false) + " requires number value");
            }
            TakeValue(value, argument.substr(rest, end - rest), "gso");
            cursor.position = static_cast<int>(end - 1);
            break;
        }
    }
    // Saved so that later list entries, which NextOption returns, carry this option's id and the
    // step tag of this form.
    cursor.row = row_index;
    cursor.long_form = false;
    return row.id;
}

// Returns the row of long option `name`: an exact name at once, else the one
// row it abbreviates; several candidates before an exact match are ambiguous.
int FindLongRow(MessageStreams& messages, const std::string& name) {
    // Matching is case-sensitive and uses the whole name typed before any '=' or negating '-'.
    int found = -1;
    for (int row = 0; kOptionTable[row].id != 0; ++row) {
        const std::string_view long_name = kOptionTable[row].long_name;
        if (long_name == name) return row;
        // Example: "log" is a prefix of both "logfile-path" and "log-append", so it is ambiguous.
        // "aes" matches its own row exactly, and that row comes before "aes-bits", so it is found
        // before that prefix can count. Rows with an empty long name match only an empty name.
        if (long_name.substr(0, name.size()) == name) {
            if (found >= 0) FailArguments(messages, "long option '" + name + "' ambiguous");
            found = row;
        }
    }
    if (found < 0) FailArguments(messages, "long option '" + name + "' not supported");
    return found;
}

// Reads the long option of the current argument (--name[-][=value]); returns its id.
std::uint64_t ReadLongOption(MessageStreams& messages, std::vector<std::string>& arguments,
                             Cursor& cursor, std::optional<std::string>& value, bool& negated) {
    // Called only for arguments longer than two characters that start with "--", so body is never
    // empty.
    const std::string body = arguments[cursor.index].substr(2);
    const std::size_t equals = body.find('=');
    // Only the first '=' splits: "--temp-path=a=b" gives the value "a=b". Without an '=', the
    // whole body is the name and no value is attached.
    std::string name = body.substr(0, equals);
    std::optional<std::string> attached;
    if (equals != std::string::npos) attached = body.substr(equals + 1);
    // A single trailing '-' on the name negates it, so the negation must come before any '=', as
    // in "--junk-paths-".
    if (!name.empty() && name.back() == '-') {
        negated = true;
        name.pop_back();
    }
    const int row_index = FindLongRow(messages, name);
    const OptionRow& row = kOptionTable[row_index];
    if (negated && !row.negatable)
        FailArguments(messages, "option " + OptionName(row, true) + " not negatable");
    // Default end state; TakeNextArgument overrides it when the value comes from the next
    // argument.
    cursor.position = Cursor::kArgumentDone;
    switch (row.value_kind) {
        case ValueKind::None:
            if (attached)
                FailArguments(messages,
                              "option " + OptionName(row, true) + " does not allow a value");
            break;
        // Unlike the short form, an optional value is taken only when attached with '='; the next
        // argument is never used.
        case ValueKind::Optional:
            if (attached) TakeValue(value, *attached, "glo");
            break;
        // Every other kind, lists included, takes the attached value or else the next argument; a
        // list goes on only in the latter case.
        default:
            if (attached) {
                TakeValue(value, *attached, "glo");
            } else {
                TakeNextArgument(messages, arguments, cursor, row, true, value);
            }
            break;
    }
    cursor.row = row_index;
    cursor.long_form = true;
    return row.id;
}

// Hands out the argument at the index as a non-option; returns NonOptionId,
// or 0 when the vector is used up.
std::uint64_t HandOut(const std::vector<std::string>& arguments, Cursor& cursor,
                      std::optional<std::string>& value, int position) {
    // Returning 0 past the end is how the whole parse reports that nothing is left.
    if (cursor.index >= Count(arguments)) return 0;
    cursor.row = -1;
    // The position records that a non-option was returned, so the next NextOption call moves past
    // it before handing out another.
    cursor.position = position;
    TakeValue(value, arguments[cursor.index], "go");
    return NonOptionId;
}

// The end of the vector was reached: moves the waiting non-option arguments
// behind the options and starts handing them out. When `after_list` (a list
// ran to the end), a lone "@" goes in front of them, so that the list cannot
// swallow them when the vector is shown or read again. Returns the first
// non-option, or 0 when there are none.
std::uint64_t StartHandOut(std::vector<std::string>& arguments, Cursor& cursor,
                           std::optional<std::string>& value, bool after_list) {
    // With nothing waiting, the parse ends here, even after a list.
    if (cursor.waiting_non_options.empty()) return 0;
    // Gathers over the whole vector, so the first non-option lands right after the last option or
    // option value.
    cursor.index = GatherNonOptions(arguments, cursor, Count(arguments));
    // The "@" takes the first non-option's slot and the index steps past it, so the "@" itself is
    // never handed out; NextOption treats a lone "@" met in a list as the end of the list.
    if (after_list) InsertArgument(arguments, "@", cursor.index++);
    cursor.handing_out = true;
    return HandOut(arguments, cursor, value, Cursor::kNonOptionReturned);
}

}  // namespace

// Every parse error in this file comes through here, so all of them carry the PARMS error code.
void FailArguments(MessageStreams& messages, const std::string& text) {
    FailRun(messages, ErrorCode::PARMS, text);
}

std::uint64_t NextOption(MessageStreams& messages, std::vector<std::string>& arguments,
                         OptionCursor& cursor, std::optional<std::string>& value, bool& negated) {
    // Cleared on every call, so a return without a value never leaves the previous value behind.
    value.reset();
    // With only the program name, or nothing at all, there is nothing to parse.
    if (Count(arguments) < 2) return 0;
    negated = false;
    // An index of 0 or less means a fresh parse; kArgumentDone makes the loop step to index 1,
    // which skips the program name.
    if (cursor.index <= 0) {
        cursor = Cursor{};
        cursor.position = Cursor::kArgumentDone;
    }
    // Taken before the loop changes cursor.row, so list entries come back with the id of the
    // option that opened the list.
    const std::uint64_t current_id = cursor.row >= 0 ? kOptionTable[cursor.row].id : 0;

    // After "--", each call hands out the next argument as it stands, with no option parsing,
    // until HandOut runs off the end.
    if (cursor.position == Cursor::kRestVerbatim) {
        ++cursor.index;
        return HandOut(arguments, cursor, value, Cursor::kRestVerbatim);
    }
    for (;;) {
        const int position = cursor.position;
        if (position == Cursor::kListStarted || position == Cursor::kInList) {
            // With kListStarted, the option is at index and its first entry at index + 1; with
            // kInList, index is the entry just returned.
            const int candidate = cursor.index + (position == Cursor::kListStarted ? 2 : 1);
            // A list that runs to the end starts the hand-out with a separating "@".
            if (candidate >= Count(arguments)) {
                return StartHandOut(arguments, cursor, value, /*after_list=*/true);
            }
            cursor.index = candidate;
            const std::string& text = arguments[candidate];
            // A lone "@" ends the list and is itself skipped by the step below.
            if (text == "@") {
                cursor.position = Cursor::kListStopped;
                continue;
            }
            // An argument starting with '-' ends the list; position 0 makes it be read as an
            // option in this same pass.
            if (text.rfind('-', 0) == 0) {
                cursor.position = 0;
            } else {
                cursor.position = Cursor::kInList;
                // Each list entry comes back from its own call, with the list option's id.
                TakeValue(value, text, cursor.long_form ? "glo" : "gso");
                return current_id;
            }
        }

        // Steps over an option and the value taken from the argument after it.
        if (cursor.position == Cursor::kSkipValue) {
            cursor.index += 2;
            cursor.position = 0;
        } else if (cursor.position == Cursor::kArgumentDone ||
                   cursor.position == Cursor::kListStopped) {
            cursor.index += 1;
            cursor.position = 0;
        }

        // Once handing out has started, no more options are read, and the gathered non-options are
        // returned one per call.
        if (cursor.handing_out) {
            if (cursor.position == Cursor::kNonOptionReturned) ++cursor.index;
            return HandOut(arguments, cursor, value, Cursor::kNonOptionReturned);
        }
        // The first time past the end, the collected non-options are moved behind the options and
        // handed out, or 0 is returned if there are none.
        if (cursor.index >= Count(arguments)) {
            return StartHandOut(arguments, cursor, value, /*after_list=*/false);
        }

        const std::string& argument = arguments[cursor.index];
        // A positive position means the cursor is inside a group of short options such as "-qr". A
        // 0 from ReadShortOption means the group is used up, and the loop moves on.
        if (cursor.position > 0) {
            if (std::uint64_t id = ReadShortOption(messages, arguments, cursor, value, negated))
                return id;
            continue;
        }
        if (argument == "--") {
            // Everything from the first waiting non-option on comes out as it stands.
            cursor.position = Cursor::kRestVerbatim;
            if (!cursor.waiting_non_options.empty()) {
                cursor.index = GatherNonOptions(arguments, cursor, cursor.index);
            }
            // With nothing waiting, the index still points at "--", so "--" itself is handed out
            // first. After gathering, it follows the moved non-options and comes out in its turn.
            return HandOut(arguments, cursor, value, Cursor::kRestVerbatim);
        }
        // Longer than "--" and starting with it, so this is a long option, read whole in one call.
        if (argument.size() > 2 && argument.rfind("--", 0) == 0) {
            return ReadLongOption(messages, arguments, cursor, value, negated);
        }
        // A '-' with at least one more character starts short options at position 0; a lone "-"
        // falls through as a non-option.
        if (argument.size() > 1 && argument[0] == '-') {
            if (std::uint64_t id = ReadShortOption(messages, arguments, cursor, value, negated))
                return id;
            continue;
        }
        // A non-option is only noted and skipped, so options after it are still read. Example:
        // [zip, -q, a, b, -v] returns q and v, is reordered to [zip, -q, -v, a, b], and then a and
        // b are handed out.
        cursor.row = -1;
        FailOnMemoryExhaustion("go", [&] { cursor.waiting_non_options.push_back(cursor.index); });
        ++cursor.index;
    }
}

std::vector<std::string> CopyArguments(int argc, const char* const argv[], int max_count) {
    // A positive max_count caps the count; zero or less means all of argc.
    const int count = max_count > 0 ? std::min(argc, max_count) : argc;
    return FailOnMemoryExhaustion("ca", [&] {
        std::vector<std::string> copy;
        // A negative argc reserves nothing and copies nothing.
        copy.reserve(static_cast<std::size_t>(std::max(count, 0)));
        // Copying also stops at the first null entry, so fewer than count strings may come back.
        for (int i = 0; i < count && argv[i] != nullptr; ++i) copy.emplace_back(argv[i]);
        return copy;
    });
}

int InsertArgument(std::vector<std::string>& arguments, const std::string& text, int position) {
    // position must lie from 0 to the current size; the returned value is the new count.
    FailOnMemoryExhaustion("ia", [&] { arguments.insert(arguments.begin() + position, text); });
    return Count(arguments);
}

std::optional<std::uint64_t> ReadSize(MessageStreams& messages,
                                      const std::optional<std::string>& value) {
    // An unset value and an empty value both warn and give no number.
    if (!value || value->empty()) {
        Warn(messages, "Unable to read empty number in ReadNumString", "");
        return std::nullopt;
    }
    const std::string& text = *value;
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) {
        Warn(messages, "Unable to read number (must start with digit): ", text);
        return std::nullopt;
    }
    // The limit counts any suffix too, and it keeps the result within 64 bits. Seven digits with T
    // give at most 9999999 << 40, about 1.1e19, which is below 2^64, about 1.8e19.
    if (text.size() > 8) {
        Warn(messages, "Number too long to read (8 characters max): ", text);
        return std::nullopt;
    }
    std::uint64_t number = 0;
    std::size_t at = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        number = number * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    }
    // Digits only: a plain count with no multiplier.
    if (at == text.size()) return number;
    // Anything other than exactly one trailing character fails without a warning, as "12KB" does.
    if (at + 1 != text.size()) return std::nullopt;
    // Suffixes are case-insensitive powers of 1024: "10M" gives 10 << 20 = 10485760.
    switch (std::toupper(static_cast<unsigned char>(text[at]))) {
        case 'K':
            return number << 10;
        case 'M':
            return number << 20;
        case 'G':
            return number << 30;
        case 'T':
            return number << 40;
        default:
            return std::nullopt;
    }
}

std::optional<zipformat::DosDateTime> ReadDate(const std::string& value) {
    int year = 0, month = 0, day = 0;
    // Two layouts are accepted: year-month-day with dashes, or eight digits read as month, day and
    // then year.
    if (MatchesShape(value, "dddd-dd-dd")) {
        year = DecimalAt(value, 0, 4);
        month = DecimalAt(value, 5, 2);
        day = DecimalAt(value, 8, 2);
    } else if (MatchesShape(value, "dddddddd")) {
        month = DecimalAt(value, 0, 2);
        day = DecimalAt(value, 2, 2);
        year = DecimalAt(value, 4, 4);
    } else {
        return std::nullopt;
    }
    // Accepts month 1 to 12, day 1 to 31 and a year that a DOS date can hold; the three trailing
    // fields are passed as 0.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    if (year < kFirstDosYear || year > kLastDosYear) return std::nullopt;
    return zipformat::dos_datetime(year, month, day, 0, 0, 0);
}

int MatchKeyword(const std::string& value, const std::vector<const char*>& keywords) {
    // An empty value matches nothing, although it is a prefix of every keyword.
    if (value.empty()) return -1;
    // value matches when it is a case-insensitive prefix of a keyword, and the first such keyword
    // in order wins. Example: with {"warn", "no"}, "W" gives 0, "n" gives 1, and "now" gives -1
    // because it is longer than "no".
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (value.size() <= std::strlen(keywords[i]) &&
            strncasecmp(value.c_str(), keywords[i], value.size()) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void PrintOptionTable(std::FILE* stream) {
    // Indexed by the value kind's integer value; a kind outside 0 to 5 prints "unk".
    static const char* const kKindNames[] = {"", "req", "opt", "list", "char", "num"};
    std::fprintf(stream, "available options:\n");
    std::fprintf(stream, " %-2s  %-18s %-4s %-3s %-30s\n", "sh", "long", "val", "neg",
                 "description");
    std::fprintf(stream, " %-2s  %-18s %-4s %-3s %-30s\n", "--", "----", "---", "---",
                 "-----------");
    // Walks the rows in table order up to the id-0 row; an empty short or long name prints as a
    // blank column.
    for (const OptionRow* row = kOptionTable; row->id != 0; ++row) {
        const int kind = static_cast<int>(row->value_kind);
        std::fprintf(stream, " %-2s  %-18s ", row->short_name, row->long_name);
        std::fprintf(stream, "%-4s ", kind >= 0 && kind <= 5 ? kKindNames[kind] : "unk");
        // negatable 0 prints blank, 1 prints "neg", and any other value prints "unk".
        std::fprintf(stream, "%-3s ",
                     row->negatable == 0   ? ""
                     : row->negatable == 1 ? "neg"
                                           : "unk");
        if (*row->description) {
            std::fprintf(stream, "%-30s\n", row->description);
        } else {
            std::fprintf(stream, "\n");
        }
    }
    // Flushed so that the listing is written out at once.
    std::fflush(stream);
}

}  // namespace quillbox::archiver
