// What each option does to the run: the settings of RunState it changes, the
// values it checks, and the screens that end a run at once.
#include <cstdio>
#include <string>
#include <vector>

#include "archiver/command/options.h"
#include "archiver/command/screens.h"
#include "archiver/report/messages.h"
#include "archiver/run.h"
#include "archiver/run_state.h"
#include "cipher/traditional.h"

namespace quillbox::archiver {
namespace {

constexpr std::int64_t kDefaultDotSize = 10485760;  // 10 MB
constexpr std::uint64_t kMinimumSplitSize = 65536;
constexpr std::uint64_t kMinimumDotSize = 32768;
constexpr std::size_t kPasswordBufferBytes = 81;

[[noreturn]] void FailOption(const std::string& text) {
    FailRun(ErrorCode::PARMS, text);
}

// The value of an option that always carries one.
const std::string& ValueOf(const std::optional<std::string>& value) {
    static const std::string empty;
    return value ? *value : empty;
}

// A run has one main action; a second one (even the same again) is an error.
void SetAction(RunAction action) {
    if (run.run_action != RunAction::Add) FailOption("specify just one action");
    run.run_action = action;
}

// A size below 1024 is read as megabytes.
std::uint64_t InMegabytesWhenSmall(std::uint64_t size) {
    return size < 1024 ? size << 20 : size;
}

void ApplySplitSize(const std::optional<std::string>& value) {
    const std::string& text = ValueOf(value);
    if (text == "-") {
        run.split_mode = -1;
        return;
    }
    const std::optional<std::uint64_t> size = ReadSize(value);
    if (!size) FailOption("bad split size:  '" + text + "'");
    if (*size == 0) {
        run.split_mode = -1;
        return;
    }
    if (run.split_mode == 0) run.split_mode = 1;
    run.split_size = InMegabytesWhenSmall(*size);
    if (run.split_size < kMinimumSplitSize) {
        FailOption("minimum split size is 64 KB:  '" + text + "'");
    }
}

void ApplyDotSize(const std::optional<std::string>& value) {
    const std::string& text = ValueOf(value);
    if (text.empty()) {
        run.dot_size = kDefaultDotSize;
    } else {
        const std::optional<std::uint64_t> size = ReadSize(value);
        if (!size) FailOption("option -ds (--dot-size) has bad size:  '" + text + "'");
        const std::uint64_t dot_size = InMegabytesWhenSmall(*size);
        if (dot_size >= 1024 && dot_size < kMinimumDotSize) {
            FailOption("dot size must be at least 32 KB:  '" + text + "'");
        }
        run.dot_size = static_cast<std::int64_t>(dot_size);
    }
    run.dot_countdown = -1;
}

// Switches progress dots on, with the default dot size unless dots are already on.
void StartDots() {
    if (run.dot_countdown == 0) run.dot_size = kDefaultDotSize;
    run.dot_countdown = -1;
}

DosDateTime DateOf(const std::optional<std::string>& value, const char* option) {
    const std::optional<DosDateTime> date = ReadDate(ValueOf(value));
    if (!date) {
        FailOption(std::string("invalid date entered for ") + option +
                   " option - use mmddyyyy or yyyy-mm-dd");
    }
    return *date;
}

void ApplyCompressionMethod(const std::string& text) {
    switch (MatchKeyword(text, {"deflate", "store", "bzip2"})) {
        case 0:
            run.method_choice = 8;
            return;
        case 1:
            run.method_choice = 0;
            return;
        case 2:
            FailRun(ErrorCode::COMPERR, "Compression method bzip2 not enabled");
        default:
            Warn("valid compression methods are:  store, deflate)", "");
            Warn("unknown compression method found:  ", text);
            FailOption("Option -Z (--compression-method):  unknown method");
    }
}

void ApplyUnicode(const std::string& text) {
    const int keyword = MatchKeyword(text, {"quit", "warn", "ignore", "no", "escape", "UTF8"});
    if (keyword < 0) {
        Warn("-UN must be Quit, Warn, Ignore, No, Escape, or UTF8: ", text);
        FailOption("-UN (unicode) bad value");
    }
    if (keyword <= 3) {
        run.unicode_policy = keyword;
    } else if (keyword == 4) {
        run.escape_non_ascii = 1;
    } else {
        run.native_utf8_names = 1;
    }
}

// Appends `pattern` to the filter list as a pattern of `kind`.
void AddFilter(FilterPattern::Kind kind, const std::string& pattern) {
    FailOnMemoryExhaustion("adding filter", [&] { run.filters.push_back({kind, pattern}); });
}

// -e: the entries are encrypted with the built-in password unless -P gave one.
void UseBuiltinPassword() {
    if (run.password) return;
    FailOnMemoryExhaustion("was getting encryption password", [] {
        std::vector<char> buffer(kPasswordBufferBytes, '\0');
        cipher::BuiltinPassword(buffer.data());
        run.password = std::string(buffer.data());
        std::fill(buffer.begin(), buffer.end(), '\0');
    });
}

// Settings of the action and mode options; returns false for other ids.
bool ApplyModeOption(std::uint64_t id, const std::optional<std::string>& value) {
    switch (id) {
        case 'd':
            SetAction(RunAction::Delete);
            break;
        case 'f':
            SetAction(RunAction::Freshen);
            break;
        case 'u':
            SetAction(RunAction::Update);
            break;
        case 'U':
            SetAction(RunAction::Copy);
            break;
        case opt_filesync:
            run.filesync_run = 1;
            break;
        case opt_difference_archive:
            run.diff_run = 1;
            run.empty_archive_ok = 1;
            break;
        case 'g':
            run.grow_in_place = 1;
            break;
        case 'm':
            run.move_files = 1;
            break;
        case 'F':
            run.repair_level = 1;
            break;
        case opt_fixfix:
            run.repair_level = 2;
            break;
        case 'A':
            run.adjust_offsets = 1;
            break;
        case 'J':
            run.strip_prefix = 1;
            break;
        case 'O':
            run.out_archive_path = ArchiveNameWithSuffix(ValueOf(value));
            run.output_given = 1;
            break;
        case 'T':
            run.test_after = 1;
            break;
        case opt_unzip_command:
            run.test_command = ValueOf(value);
            break;
        case 'o':
            run.stamp_latest = 1;
            break;
        default:
            return false;
    }
    return true;
}

// Settings of compression, selection, names and encryption; returns false for other ids.
bool ApplyContentOption(std::uint64_t id, const std::optional<std::string>& value, bool negated) {
    switch (id) {
        case '0':
            run.method_choice = 0;
            run.compress_level = 0;
            break;
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            run.compress_level = static_cast<int>(id - '0');
            break;
        case 'Z':
            ApplyCompressionMethod(ValueOf(value));
            break;
        case 'n':
            run.store_only_suffixes = ValueOf(value);
            break;
        case 'l':
            run.line_end_mode = 1;
            break;
        case opt_from_crlf:
            run.line_end_mode = 2;
            break;
        case 'r':
            if (run.recurse_mode == 2) FailOption("do not specify both -r and -R");
            run.recurse_mode = 1;
            break;
        case 'R':
            if (run.recurse_mode == 1) FailOption("do not specify both -r and -R");
            run.recurse_mode = 2;
            break;
        case 'i':
            run.empty_archive_ok = 1;
            AddFilter(FilterPattern::Kind::Include, ValueOf(value));
            break;
        case 'x':
            AddFilter(FilterPattern::Kind::Exclude, ValueOf(value));
            break;
        case '@':
            run.names_from_stdin = 1;
            run.comment_stream = nullptr;
            break;
        case 't':
            run.date_from = DateOf(value, "-t");
            break;
        case opt_before_date:
            run.date_before = DateOf(value, "-tt");
            break;
        case opt_no_wild:
            run.wildcards_off = 1;
            break;
        case opt_wild_stop_dirs:
            run.star_stops_at_slash = 1;
            break;
        case opt_regex:
            run.bracket_patterns = 1;
            break;
        case opt_must_match:
            run.must_match = 1;
            break;
        case opt_not_used_mm:
            FailOption("-mm not supported, Must_Match is -MM");
        case 'y':
            run.store_symlinks = 1;
            break;
        case opt_fifo:
            run.read_fifos = negated ? 0 : 1;
            break;
        case 'D':
            run.dir_entries = 0;
            break;
        case 'j':
            run.store_paths = negated ? 1 : 0;
            break;
        case 'p':
            Warn("-p (include path) is deprecated.  Use -j- instead", "");
            break;
        case opt_prefix_path:
            run.name_prefix = ValueOf(value);
            break;
        case 'k':
            run.dos_names = 1;
            break;
        case 'X':
            run.extra_field_policy = negated ? 2 : 0;
            break;
        case opt_force_zip64:
            run.zip64_policy = negated ? 0 : 1;
            break;
        case opt_unicode:
            ApplyUnicode(ValueOf(value));
            break;
        case 'e':
            UseBuiltinPassword();
            break;
        case 'P':
            run.password = ValueOf(value);
            break;
        case 'Y':
            FailOption("Option -Y (--encryption-method):  not yet implemented");
        case 'c':
            run.entry_comments = 1;
            break;
        case 'z':
            run.archive_comment_edit = 1;
            break;
        default:
            return false;
    }
    return true;
}

// Settings of the output, split, message, log and progress options; returns
// false for other ids.
bool ApplyOutputOption(std::uint64_t id, const std::optional<std::string>& value, bool negated) {
    const int on = negated ? 0 : 1;
    switch (id) {
        case 'b':
            run.temp_dir = ValueOf(value);
            run.temp_dir_given = 1;
            break;
        case 's':
            ApplySplitSize(value);
            break;
        case opt_split_pause:
            run.use_descriptors = 1;
            run.split_mode = 2;
            break;
        case opt_split_verbose:
            run.split_verbose = 1;
            break;
        case opt_split_bell:
            run.split_bell = 1;
            break;
        case opt_force_descriptors:
            run.use_descriptors = 1;
            break;
        case 'q':
            run.show_progress = 0;
            if (run.verbosity > 0) --run.verbosity;
            break;
        case opt_logfile_path:
            run.log_path = ValueOf(value);
            break;
        case opt_log_append:
            run.log_append = on;
            break;
        case opt_log_info:
            run.log_all = on;
            break;
        case opt_show_command:
            run.show_command_line = 1;
            break;
        case opt_show_debug:
            run.show_debug = 1;
            break;
        case opt_show_options:
            run.show_options = 1;
            break;
        case opt_show_files:
            run.show_files_mode = negated ? 2 : 1;
            break;
        case opt_show_unicode:
            run.show_files_mode = negated ? 4 : 3;
            break;
        case opt_show_just_unicode:
            run.show_files_mode = negated ? 6 : 5;
            break;
        case opt_display_bytes:
            run.show_bytes = on;
            break;
        case opt_display_counts:
            run.show_counts = on;
            break;
        case opt_display_dots:
            run.dots_per_archive = 0;
            if (negated) {
                run.dot_countdown = 0;
            } else {
                StartDots();
            }
            break;
        case opt_display_est_to_go:
            run.show_time_to_go = on;
            break;
        case opt_display_globaldots:
            run.dots_per_archive = on;
            if (!negated) StartDots();
            break;
        case opt_display_rate:
            run.show_rate = on;
            break;
        case opt_dot_size:
            ApplyDotSize(value);
            break;
        case opt_display_time:
            run.show_entry_time = 1;
            break;
        case opt_display_usize:
            run.show_usize = on;
            break;
        case opt_display_volume:
            run.show_volume = on;
            break;
        default:
            return false;
    }
    return true;
}

// The screens end the run; returns false for ids that are not screens.
bool ShowScreen(std::uint64_t id) {
    switch (id) {
        case 'h':
            ShowHelp();
            break;
        case opt_more_help:
            ShowExtendedHelp();
            break;
        case 'L':
            ShowLicence();
            break;
        case opt_version:
            ShowVersion();
            break;
        default:
            return false;
    }
    std::fflush(stdout);
    return true;
}

// -v alone shows the version screen; with anything else it raises verbosity.
OptionOutcome ApplyVerbose() {
    if (run.arguments.size() == 2 && run.arguments[1].size() == 2) {
        ShowVersion();
        std::fflush(stdout);
        return OptionOutcome::EndRun;
    }
    run.show_progress = 1;
    ++run.verbosity;
    return OptionOutcome::Continue;
}

}  // namespace

OptionOutcome ApplyOption(std::uint64_t id, const std::optional<std::string>& value, bool negated) {
    if (id == 'v') return ApplyVerbose();
    if (ShowScreen(id)) return OptionOutcome::EndRun;
    if (ApplyModeOption(id, value) || ApplyContentOption(id, value, negated) ||
        ApplyOutputOption(id, value, negated)) {
        return OptionOutcome::Continue;
    }
    FailOption("no such option ID: " + std::to_string(id));
}

}  // namespace quillbox::archiver
