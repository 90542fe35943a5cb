// What each option does to the run: the settings of RunState it changes, the
// values it checks, and the screens that end a run at once.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archiver/command/options.h"
#include "archiver/command/screens.h"
#include "archiver/entry/names.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "cipher/traditional.h"

namespace quillbox::archiver {
namespace {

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
    if (run.settings.run_action != RunAction::Add) FailOption("specify just one action");
    run.settings.run_action = action;
}

// A size below 1024 is read as megabytes.
std::uint64_t InMegabytesWhenSmall(std::uint64_t size) {
    return size < 1024 ? size << 20 : size;
}

void ApplySplitSize(const std::optional<std::string>& value) {
    const std::string& text = ValueOf(value);
    if (text == "-") {
        run.settings.split_mode = SplitMode::Forbidden;
        return;
    }
    const std::optional<std::uint64_t> size = ReadSize(value);
    if (!size) FailOption("bad split size:  '" + text + "'");
    if (*size == 0) {
        run.settings.split_mode = SplitMode::Forbidden;
        return;
    }
    if (run.settings.split_mode == SplitMode::None) run.settings.split_mode = SplitMode::Split;
    run.settings.split_size = InMegabytesWhenSmall(*size);
    if (run.settings.split_size < kMinimumSplitSize) {
        FailOption("minimum split size is 64 KB:  '" + text + "'");
    }
}

void ApplyDotSize(const std::optional<std::string>& value) {
    const std::string& text = ValueOf(value);
    if (text.empty()) {
        run.messages.dot_size = kDefaultDotSize;
    } else {
        const std::optional<std::uint64_t> size = ReadSize(value);
        if (!size) FailOption("option -ds (--dot-size) has bad size:  '" + text + "'");
        const std::uint64_t dot_size = InMegabytesWhenSmall(*size);
        if (dot_size >= 1024 && dot_size < kMinimumDotSize) {
            FailOption("dot size must be at least 32 KB:  '" + text + "'");
        }
        run.messages.dot_size = static_cast<std::int64_t>(dot_size);
    }
    run.messages.dot_countdown = -1;
}

// Switches progress dots on, with the default dot size unless dots are already on.
void StartDots() {
    if (run.messages.dot_countdown == 0) run.messages.dot_size = kDefaultDotSize;
    run.messages.dot_countdown = -1;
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
            run.settings.method_choice = MethodChoice::Deflate;
            return;
        case 1:
            run.settings.method_choice = MethodChoice::Store;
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
        run.settings.unicode_policy = static_cast<UnicodePolicy>(keyword);
    } else if (keyword == 4) {
        run.settings.escape_non_ascii = true;
    } else {
        run.settings.native_utf8_names = true;
    }
}

// Appends `pattern` to the filter list as a pattern of `kind`.
void AddFilter(FilterPattern::Kind kind, const std::string& pattern) {
    FailOnMemoryExhaustion("adding filter", [&] { run.lists.filters.push_back({kind, pattern}); });
}

// -e: the entries are encrypted with the built-in password unless -P gave one.
void UseBuiltinPassword() {
    if (run.settings.password) return;
    FailOnMemoryExhaustion("was getting encryption password", [] {
        std::vector<char> buffer(kPasswordBufferBytes, '\0');
        cipher::BuiltinPassword(buffer.data());
        run.settings.password = std::string(buffer.data());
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
        case kOptFilesync:
            run.settings.filesync_run = true;
            break;
        case kOptDifferenceArchive:
            run.settings.diff_run = true;
            run.settings.empty_archive_ok = true;
            break;
        case 'g':
            run.settings.grow_in_place = true;
            break;
        case 'm':
            run.settings.move_files = true;
            break;
        case 'F':
            run.settings.repair_level = RepairLevel::Fix;
            break;
        case kOptFixfix:
            run.settings.repair_level = RepairLevel::FixFix;
            break;
        case 'A':
            run.settings.adjust_offsets = true;
            break;
        case 'J':
            run.settings.strip_prefix = true;
            break;
        case 'O':
            run.archive.out_archive_path = ArchiveNameWithSuffix(ValueOf(value));
            run.settings.output_given = true;
            break;
        case 'T':
            run.settings.test_after = true;
            break;
        case kOptUnzipCommand:
            run.settings.test_command = ValueOf(value);
            break;
        case 'o':
            run.settings.stamp_latest = true;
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
            run.settings.method_choice = MethodChoice::Store;
            run.settings.compress_level = 0;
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
            run.settings.compress_level = static_cast<int>(id - '0');
            break;
        case 'Z':
            ApplyCompressionMethod(ValueOf(value));
            break;
        case 'n':
            run.settings.store_only_suffixes = ValueOf(value);
            break;
        case 'l':
            run.settings.line_end_mode = LineEndMode::LfToCrLf;
            break;
        case kOptFromCrlf:
            run.settings.line_end_mode = LineEndMode::CrLfToLf;
            break;
        case 'r':
            if (run.settings.recurse_mode == RecurseMode::Patterns)
                FailOption("do not specify both -r and -R");
            run.settings.recurse_mode = RecurseMode::Paths;
            break;
        case 'R':
            if (run.settings.recurse_mode == RecurseMode::Paths)
                FailOption("do not specify both -r and -R");
            run.settings.recurse_mode = RecurseMode::Patterns;
            break;
        case 'i':
            run.settings.empty_archive_ok = true;
            AddFilter(FilterPattern::Kind::Include, ValueOf(value));
            break;
        case 'x':
            AddFilter(FilterPattern::Kind::Exclude, ValueOf(value));
            break;
        case '@':
            run.settings.names_from_stdin = true;
            run.settings.comment_stream = nullptr;
            break;
        case 't':
            run.settings.date_from = DateOf(value, "-t");
            break;
        case kOptBeforeDate:
            run.settings.date_before = DateOf(value, "-tt");
            break;
        case kOptNoWild:
            run.settings.wildcards_off = true;
            break;
        case kOptWildStopDirs:
            run.settings.star_stops_at_slash = true;
            break;
        case kOptRegex:
            run.settings.bracket_patterns = true;
            break;
        case kOptMustMatch:
            run.settings.must_match = true;
            break;
        case kOptNotUsedMm:
            FailOption("-mm not supported, Must_Match is -MM");
        case 'y':
            run.settings.store_symlinks = true;
            break;
        case kOptFifo:
            run.settings.read_fifos = !negated;
            break;
        case 'D':
            run.settings.dir_entries = false;
            break;
        case 'j':
            run.settings.store_paths = negated;
            break;
        case 'p':
            Warn("-p (include path) is deprecated.  Use -j- instead", "");
            break;
        case kOptPrefixPath:
            run.settings.name_prefix = ValueOf(value);
            break;
        case 'k':
            run.settings.dos_names = true;
            break;
        case 'X':
            run.settings.extra_field_policy =
                negated ? ExtraFieldPolicy::KeepAll : ExtraFieldPolicy::Strip;
            break;
        case kOptForceZip64:
            run.settings.zip64_policy = negated ? Zip64Policy::Never : Zip64Policy::Force;
            break;
        case kOptUnicode:
            ApplyUnicode(ValueOf(value));
            break;
        case 'e':
            UseBuiltinPassword();
            break;
        case 'P':
            run.settings.password = ValueOf(value);
            break;
        case 'Y':
            FailOption("Option -Y (--encryption-method):  not yet implemented");
        case 'c':
            run.settings.entry_comments = true;
            break;
        case 'z':
            run.settings.archive_comment_edit = true;
            break;
        default:
            return false;
    }
    return true;
}

// Settings of the output, split, message, log and progress options; returns
// false for other ids.
bool ApplyOutputOption(std::uint64_t id, const std::optional<std::string>& value, bool negated) {
    const bool on = !negated;
    switch (id) {
        case 'b':
            run.archive.temp_dir = ValueOf(value);
            run.archive.temp_dir_given = true;
            break;
        case 's':
            ApplySplitSize(value);
            break;
        case kOptSplitPause:
            run.archive.use_descriptors = true;
            run.settings.split_mode = SplitMode::SplitWithPause;
            break;
        case kOptSplitVerbose:
            run.settings.split_verbose = true;
            break;
        case kOptSplitBell:
            run.settings.split_bell = true;
            break;
        case kOptForceDescriptors:
            run.archive.use_descriptors = true;
            break;
        case 'q':
            run.messages.show_progress = false;
            if (run.messages.verbosity > 0) --run.messages.verbosity;
            break;
        case kOptLogfilePath:
            run.messages.log_path = ValueOf(value);
            break;
        case kOptLogAppend:
            run.messages.log_append = on;
            break;
        case kOptLogInfo:
            run.messages.log_all = on;
            break;
        case kOptShowCommand:
            run.settings.show_command_line = true;
            break;
        case kOptShowDebug:
            run.messages.show_debug = true;
            break;
        case kOptShowOptions:
            run.settings.show_options = true;
            break;
        case kOptShowFiles:
            run.settings.show_files_mode =
                negated ? ShowFilesMode::FilesToLog : ShowFilesMode::Files;
            break;
        case kOptShowUnicode:
            run.settings.show_files_mode =
                negated ? ShowFilesMode::UnicodeToLog : ShowFilesMode::Unicode;
            break;
        case kOptShowJustUnicode:
            run.settings.show_files_mode =
                negated ? ShowFilesMode::JustUnicodeToLog : ShowFilesMode::JustUnicode;
            break;
        case kOptDisplayBytes:
            run.messages.show_bytes = on;
            break;
        case kOptDisplayCounts:
            run.messages.show_counts = on;
            break;
        case kOptDisplayDots:
            run.messages.dots_per_archive = false;
            if (negated) {
                run.messages.dot_countdown = 0;
            } else {
                StartDots();
            }
            break;
        case kOptDisplayEstToGo:
            run.messages.show_time_to_go = on;
            break;
        case kOptDisplayGlobaldots:
            run.messages.dots_per_archive = on;
            if (!negated) StartDots();
            break;
        case kOptDisplayRate:
            run.messages.show_rate = on;
            break;
        case kOptDotSize:
            ApplyDotSize(value);
            break;
        case kOptDisplayTime:
            run.messages.show_entry_time = true;
            break;
        case kOptDisplayUsize:
            run.messages.show_usize = on;
            break;
        case kOptDisplayVolume:
            run.messages.show_volume = on;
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
        case kOptMoreHelp:
            ShowExtendedHelp();
            break;
        case 'L':
            ShowLicence();
            break;
        case kOptVersion:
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
    if (run.lists.arguments.size() == 2 && run.lists.arguments[1].size() == 2) {
        ShowVersion();
        std::fflush(stdout);
        return OptionOutcome::EndRun;
    }
    run.messages.show_progress = true;
    ++run.messages.verbosity;
    return OptionOutcome::Continue;
}

}  // namespace

std::string ArchiveNameWithSuffix(const std::string& name) {
    if (run.settings.adjust_offsets || LastComponentHasDot(name)) return name;
    return name + ".zip";
}

void ForgetPassword() {
    std::optional<std::string>& password = run.settings.password;
    if (!password) return;
    std::fill(password->begin(), password->end(), '\0');
    password.reset();
}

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
