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

// Smallest split size that ApplySplitSize accepts, 64 KiB. It is checked after megabyte scaling,
// so "-s 1" (1 MiB) passes while a byte count of 65535 ends the run.
constexpr std::uint64_t kMinimumSplitSize = 65536;
// Smallest dot size, 32 KiB, that ApplyDotSize accepts for a byte count of 1024 or more. Smaller
// values have already been scaled to megabytes, so this bound never applies to them.
constexpr std::uint64_t kMinimumDotSize = 32768;
// Size of the scratch buffer for cipher::BuiltinPassword. The password is taken from it up to the
// first NUL.
constexpr std::size_t kPasswordBufferBytes = 81;
// AES key size that --aes picks when no --aes-bits has set one. An --aes-bits given later still
// replaces it, since ApplyAesBits overwrites aes_bits unconditionally.
constexpr int kDefaultAesBits = 256;

// The value of an option that always carries one.
const std::string& ValueOf(const std::optional<std::string>& value) {
    // A function-local static, so the returned reference stays valid after the call. An option
    // that came without a value reads as empty text.
    static const std::string kEmpty;
    return value ? *value : kEmpty;
}

// A run has one main action; a second one (even the same again) is an error.
void SetAction(RunSettings& settings, MessageStreams& messages, RunAction action) {
    // Any action other than Add counts as already chosen, so "-d -d" fails just as "-d -u" does.
    // No case in this file sets Add.
    if (settings.run_action != RunAction::Add) FailArguments(messages, "specify just one action");
    settings.run_action = action;
}

// A size below 1024 is read as megabytes.
std::uint64_t InMegabytesWhenSmall(std::uint64_t size) {
    // Shifting by 20 multiplies by 1,048,576. For example, 10 becomes 10485760 bytes, while 2048
    // stays 2048 bytes and 0 stays 0.
    return size < 1024 ? size << 20 : size;
}

// -s: "-" or a size of 0 forbids splitting. Any other size is scaled and stored, and plain
// splitting is switched on only if no split mode was chosen before.
void ApplySplitSize(RunSettings& settings, MessageStreams& messages,
                    const std::optional<std::string>& value) {
    const std::string& text = ValueOf(value);
    if (text == "-") {
        settings.split_mode = SplitMode::Forbidden;
        return;
    }
    const std::optional<std::uint64_t> size = ReadSize(messages, value);
    if (!size) FailArguments(messages, "bad split size:  '" + text + "'");
    // A zero size is taken as another way of writing "-".
    if (*size == 0) {
        settings.split_mode = SplitMode::Forbidden;
        return;
    }
    // Only None is upgraded. An earlier --split-pause therefore keeps its pause mode, and this
    // call only sets the size.
    if (settings.split_mode == SplitMode::None) settings.split_mode = SplitMode::Split;
    settings.split_size = InMegabytesWhenSmall(*size);
    // Compared after scaling. For example, 40000 is a byte count under 65536 and fails, while 64
    // means 64 MiB and passes.
    if (settings.split_size < kMinimumSplitSize) {
        FailArguments(messages, "minimum split size is 64 KB:  '" + text + "'");
    }
}

// -ds with an empty value restores the default dot size. Every path sets dot_countdown to -1, the
// same value StartDots uses to switch dots on.
void ApplyDotSize(MessageStreams& messages, const std::optional<std::string>& value) {
    const std::string& text = ValueOf(value);
    if (text.empty()) {
        messages.dot_size = kDefaultDotSize;
    } else {
        const std::optional<std::uint64_t> size = ReadSize(messages, value);
        if (!size) FailArguments(messages, "option -ds (--dot-size) has bad size:  '" + text + "'");
        const std::uint64_t dot_size = InMegabytesWhenSmall(*size);
        // Only byte counts from 1024 to 32767 are refused. A value from 1 to 1023 has become at
        // least 1 MiB, and 0 stays 0 and is stored as it is.
        if (dot_size >= 1024 && dot_size < kMinimumDotSize) {
            FailArguments(messages, "dot size must be at least 32 KB:  '" + text + "'");
        }
        messages.dot_size = static_cast<std::int64_t>(dot_size);
    }
    messages.dot_countdown = -1;
}

// Switches progress dots on, with the default dot size unless dots are already on.
void StartDots(MessageStreams& messages) {
    // A countdown of 0 is the off state that the negated dot option sets. The size is reset only
    // from that state, so a size given by an earlier -ds survives a later --display-dots.
    if (messages.dot_countdown == 0) messages.dot_size = kDefaultDotSize;
    messages.dot_countdown = -1;
}

// Parses the date of -t or -tt into a DOS date-time. The option name is used only in the error
// text.
zipformat::DosDateTime DateOf(MessageStreams& messages, const std::optional<std::string>& value,
                              const char* option) {
    const std::optional<zipformat::DosDateTime> date = ReadDate(ValueOf(value));
    if (!date) {
        FailArguments(messages, std::string("invalid date entered for ") + option +
                                    " option - use mmddyyyy or yyyy-mm-dd");
    }
    return *date;
}

// --threads N: a whole number from 1 to kMaxThreads.
void ApplyThreads(RunSettings& settings, MessageStreams& messages, const std::string& text) {
    constexpr int kMaxThreads = 256;
    int count = 0;
    // The limit of three digits keeps std::stoi from overflowing and rejects signs and spaces.
    // Values such as "0" or "300" pass this test and are caught by the range check below.
    const bool digits = !text.empty() && text.size() <= 3 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) count = std::stoi(text);
    if (count < 1 || count > kMaxThreads) {
        FailArguments(messages, "option --threads wants a number from 1 to " +
                                    std::to_string(kMaxThreads) + ":  '" + text + "'");
    }
    settings.thread_count = count;
}

// --aes-bits N: 128, 192 or 256; it asks for AES as --aes does.
void ApplyAesBits(RunSettings& settings, MessageStreams& messages, const std::string& text) {
    // Requires an exact text match, so "0256" or "256 " fail. Because the text is one of the
    // three, the std::stoi below always succeeds.
    if (text != "128" && text != "192" && text != "256") {
        FailArguments(messages, "option --aes-bits wants 128, 192 or 256:  '" + text + "'");
    }
    // A nonzero aes_bits is what marks AES as wanted; it is the same field --aes sets.
    // SettleEncryptionPassword later checks it to refuse the built-in password.
    settings.aes_bits = std::stoi(text);
}

void ApplyCompressionMethod(RunSettings& settings, MessageStreams& messages,
                            const std::string& text) {
    // The cases follow the order of the keyword list: 0 is deflate, 1 is store and 2 is bzip2. Any
    // other result counts as an unknown method.
    switch (MatchKeyword(text, {"deflate", "store", "bzip2"})) {
        case 0:
            settings.method_choice = MethodChoice::Deflate;
            return;
        case 1:
            settings.method_choice = MethodChoice::Store;
            return;
        case 2:
            // bzip2 is recognised by name, but it ends the run with COMPERR rather than with the
            // argument error of an unknown name.
            FailRun(messages, ErrorCode::COMPERR, "Compression method bzip2 not enabled");
        default:
            Warn(messages, "valid compression methods are:  store, deflate)", "");
            Warn(messages, "unknown compression method found:  ", text);
            FailArguments(messages, "Option -Z (--compression-method):  unknown method");
    }
}

void ApplyUnicode(RunSettings& settings, MessageStreams& messages, const std::string& text) {
    // Positions 0 to 3 are cast straight to UnicodePolicy, so the order of this list must match
    // the first four values of that enum.
    const int keyword = MatchKeyword(text, {"quit", "warn", "ignore", "no", "escape", "UTF8"});
    if (keyword < 0) {
        Warn(messages, "-UN must be Quit, Warn, Ignore, No, Escape, or UTF8: ", text);
        FailArguments(messages, "-UN (unicode) bad value");
    }
    // "Escape" and "UTF8" set flags of their own and leave any policy chosen earlier. For example,
    // "-UN Warn -UN Escape" keeps both settings.
    if (keyword <= 3) {
        settings.unicode_policy = static_cast<UnicodePolicy>(keyword);
    } else if (keyword == 4) {
        settings.escape_non_ascii = true;
    } else {
        settings.native_utf8_names = true;
    }
}

// Appends `pattern` to the filter list as a pattern of `kind`.
void AddFilter(RunLists& lists, FilterPattern::Kind kind, const std::string& pattern) {
    // -i and -x patterns go into one list in command-line order. File selection later builds its
    // pattern table from that list.
    FailOnMemoryExhaustion("adding filter", [&] { lists.filters.push_back({kind, pattern}); });
}

// -e: the entries are encrypted with the built-in password unless -P gave one.
void UseBuiltinPassword(RunSettings& settings) {
    // A password already given by -P wins over the built-in one. A -P that comes after -e replaces
    // this password and clears builtin_password itself.
    if (settings.password) return;
    FailOnMemoryExhaustion("was getting encryption password", [&] {
        // The buffer is zero-filled so that the text ends within its 81 bytes. It is wiped again
        // once the text has been copied into settings.password.
        std::vector<char> buffer(kPasswordBufferBytes, '\0');
        cipher::BuiltinPassword(buffer.data());
        settings.password = std::string(buffer.data());
        std::fill(buffer.begin(), buffer.end(), '\0');
    });
    // Marks the password as the built-in one for SettleEncryptionPassword. That function may
    // replace it with a typed password or, when AES is on, fail the run.
    settings.builtin_password = true;
}

// Settings of the action and mode options; returns false for other ids.
bool ApplyModeOption(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages,
                     std::uint64_t id, const std::optional<std::string>& value) {
    // Every case that matches returns true after the switch. That result tells ApplyOption to stop
    // trying the other option groups.
    switch (id) {
        case 'd':
            SetAction(settings, messages, RunAction::Delete);
            break;
        case 'f':
            SetAction(settings, messages, RunAction::Freshen);
            break;
        case 'u':
            SetAction(settings, messages, RunAction::Update);
            break;
        case 'U':
            SetAction(settings, messages, RunAction::Copy);
            break;
        case kOptFilesync:
            settings.filesync_run = true;
            break;
        case kOptDifferenceArchive:
            settings.diff_run = true;
            // --difference-archive also sets empty_archive_ok, the same flag that -i sets.
            settings.empty_archive_ok = true;
            break;
        case 'g':
            settings.grow_in_place = true;
            break;
        case 'm':
            settings.move_files = true;
            break;
        case 'F':
            settings.repair_level = RepairLevel::Fix;
            break;
        case kOptFixfix:
            settings.repair_level = RepairLevel::FixFix;
            break;
        case kOptKeepDamaged:
            settings.keep_damaged = true;
            break;
        case 'A':
            settings.adjust_offsets = true;
            break;
        case 'J':
            settings.strip_prefix = true;
            break;
        case 'O':
            // ArchiveNameWithSuffix reads adjust_offsets at this moment. An -A given after -O
            // therefore does not change the suffix of the name -O gave.
            archive.out_archive_path = ArchiveNameWithSuffix(settings, ValueOf(value));
            settings.output_given = true;
            break;
        case 'T':
            settings.test_after = true;
            break;
        case kOptUnzipCommand:
            settings.test_command = ValueOf(value);
            break;
        case 'o':
            settings.stamp_latest = true;
            break;
        default:
            return false;
    }
    return true;
}

// Settings of compression, selection, names and encryption; returns false for other ids.
bool ApplyContentOption(RunSettings& settings, RunLists& lists, MessageStreams& messages,
                        std::uint64_t id, const std::optional<std::string>& value, bool negated) {
    switch (id) {
        // -0 sets both the store method and level 0. The digits -1 to -9 change only the level and
        // leave a method chosen by -Z in place.
        case '0':
            settings.method_choice = MethodChoice::Store;
            settings.compress_level = 0;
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
            // The option id is the character code of the digit; for example, '7' - '0' gives level
            // 7.
            settings.compress_level = static_cast<int>(id - '0');
            break;
        case 'Z':
            ApplyCompressionMethod(settings, messages, ValueOf(value));
            break;
        case kOptThreads:
            ApplyThreads(settings, messages, ValueOf(value));
            break;
        case 'n':
            settings.store_only_suffixes = ValueOf(value);
            break;
        case 'l':
            settings.line_end_mode = LineEndMode::LfToCrLf;
            break;
        case kOptFromCrlf:
            settings.line_end_mode = LineEndMode::CrLfToLf;
            break;
        case 'r':
            // -r and -R exclude each other in either order, while repeating the same one is
            // allowed.
            if (settings.recurse_mode == RecurseMode::Patterns)
                FailArguments(messages, "do not specify both -r and -R");
            settings.recurse_mode = RecurseMode::Paths;
            break;
        case 'R':
            if (settings.recurse_mode == RecurseMode::Paths)
                FailArguments(messages, "do not specify both -r and -R");
            settings.recurse_mode = RecurseMode::Patterns;
            break;
        case 'i':
            // An include pattern sets empty_archive_ok, as --difference-archive does.
            settings.empty_archive_ok = true;
            AddFilter(lists, FilterPattern::Kind::Include, ValueOf(value));
            break;
        case 'x':
            AddFilter(lists, FilterPattern::Kind::Exclude, ValueOf(value));
            break;
        case '@':
            settings.names_from_stdin = true;
            settings.comment_stream = nullptr;
            break;
        case 't':
            settings.date_from = DateOf(messages, value, "-t");
            break;
        case kOptBeforeDate:
            settings.date_before = DateOf(messages, value, "-tt");
            break;
        case kOptNoWild:
            settings.wildcards_off = true;
            break;
        case kOptWildStopDirs:
            settings.star_stops_at_slash = true;
            break;
        case kOptRegex:  // [list] patterns are always on
            break;
        case kOptMustMatch:
            settings.must_match = true;
            break;
        case kOptNotUsedMm:
            FailArguments(messages, "-mm not supported, Must_Match is -MM");
        case 'y':
            settings.store_symlinks = true;
            break;
        case kOptFifo:
            // The negated form switches reading of FIFOs off, and the plain form switches it on.
            settings.read_fifos = !negated;
            break;
        case 'D':
            settings.dir_entries = false;
            break;
        case 'j':
            // Plain -j turns stored paths off. The negated -j- turns them on, which is the
            // replacement that the -p warning names.
            settings.store_paths = negated;
            break;
        case 'p':
            Warn(messages, "-p (include path) is deprecated.  Use -j- instead", "");
            break;
        case kOptPrefixPath:
            settings.name_prefix = ValueOf(value);
            break;
        case 'k':
            settings.dos_names = true;
            break;
        case 'X':
            // -X strips extra fields, and the negated -X- keeps all of them.
            settings.extra_field_policy =
                negated ? ExtraFieldPolicy::KeepAll : ExtraFieldPolicy::Strip;
            break;
        case kOptForceZip64:
            settings.zip64_policy = negated ? Zip64Policy::Never : Zip64Policy::Force;
            break;
        case kOptUnicode:
            ApplyUnicode(settings, messages, ValueOf(value));
            break;
        case 'e':
            UseBuiltinPassword(settings);
            break;
        case 'P':
            settings.password = ValueOf(value);
            settings.builtin_password = false;
            break;
        case kOptAes:
            // Only an unset size gets the default, so "--aes-bits 128 --aes" keeps 128.
            if (settings.aes_bits == 0) settings.aes_bits = kDefaultAesBits;
            if (!settings.password) UseBuiltinPassword(settings);  // replaced before any use
            break;
        case kOptAesBits:
            ApplyAesBits(settings, messages, ValueOf(value));
            if (!settings.password) UseBuiltinPassword(settings);  // replaced before any use
            break;
        case 'Y':
            FailArguments(messages, "Option -Y (--encryption-method):  not yet implemented");
        case 'c':
            settings.entry_comments = true;
            break;
        case 'z':
            settings.archive_comment_edit = true;
            break;
        default:
            return false;
    }
    return true;
}

// Settings of the output, split, message, log and progress options; returns
// false for other ids.
bool ApplyOutputOption(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages,
                       std::uint64_t id, const std::optional<std::string>& value, bool negated) {
    // on is true for the plain form of a toggle and false for its negated form.
    const bool on = !negated;
    switch (id) {
        case 'b':
            archive.temp_dir = ValueOf(value);
            archive.temp_dir_given = true;
            break;
        case 's':
            ApplySplitSize(settings, messages, value);
            break;
        case kOptSplitPause:
            archive.use_descriptors = true;
            // --split-pause also forces descriptors, as --force-descriptors does.
            settings.split_mode = SplitMode::SplitWithPause;
            break;
        case kOptSplitVerbose:
            settings.split_verbose = true;
            break;
        case kOptSplitBell:
            settings.split_bell = true;
            break;
        case kOptForceDescriptors:
            archive.use_descriptors = true;
            break;
        case 'q':
            messages.show_progress = false;
            // -q turns progress off and lowers verbosity by one, but not below zero. -v does the
            // opposite, so the later of the two decides whether progress is shown.
            if (messages.verbosity > 0) --messages.verbosity;
            break;
        case kOptLogfilePath:
            messages.log_path = ValueOf(value);
            break;
        case kOptLogAppend:
            messages.log_append = on;
            break;
        case kOptLogInfo:
            messages.log_all = on;
            break;
        case kOptShowCommand:
            settings.show_command_line = true;
            break;
        case kOptShowDebug:
            messages.show_debug = true;
            break;
        case kOptShowOptions:
            settings.show_options = true;
            break;
        case kOptShowFiles:
            // Each negated show option picks the ToLog variant of its mode. The last show option
            // given wins.
            settings.show_files_mode = negated ? ShowFilesMode::FilesToLog : ShowFilesMode::Files;
            break;
        case kOptShowUnicode:
            settings.show_files_mode =
                negated ? ShowFilesMode::UnicodeToLog : ShowFilesMode::Unicode;
            break;
        case kOptShowJustUnicode:
            settings.show_files_mode =
                negated ? ShowFilesMode::JustUnicodeToLog : ShowFilesMode::JustUnicode;
            break;
        case kOptDisplayBytes:
            messages.show_bytes = on;
            break;
        case kOptDisplayCounts:
            messages.show_counts = on;
            break;
        case kOptDisplayDots:
            // --display-dots and --display-globaldots share the dot state and differ only in
            // dots_per_archive. Negated --display-dots switches dots off by zeroing the countdown;
            // negated globaldots only clears dots_per_archive.
            messages.dots_per_archive = false;
            if (negated) {
                messages.dot_countdown = 0;
            } else {
                StartDots(messages);
            }
            break;
        case kOptDisplayEstToGo:
            messages.show_time_to_go = on;
            break;
        case kOptDisplayGlobaldots:
            messages.dots_per_archive = on;
            if (!negated) StartDots(messages);
            break;
        case kOptDisplayRate:
            messages.show_rate = on;
            break;
        case kOptDotSize:
            ApplyDotSize(messages, value);
            break;
        case kOptDisplayTime:
            messages.show_entry_time = true;
            break;
        case kOptDisplayUsize:
            messages.show_usize = on;
            break;
        case kOptDisplayVolume:
            messages.show_volume = on;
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
    // The screen text is flushed before EndRun makes the run stop.
    std::fflush(stdout);
    return true;
}

// -v alone shows the version screen; with anything else it raises verbosity.
OptionOutcome ApplyVerbose(RunLists& lists, MessageStreams& messages) {
    // The second argument is exactly two characters and is the only one after the command word, so
    // a line of just "-v" matches. "-vv", or "-v" followed by an archive name, raises verbosity
    // instead.
    if (lists.arguments.size() == 2 && lists.arguments[1].size() == 2) {
        ShowVersion();
        std::fflush(stdout);
        return OptionOutcome::EndRun;
    }
    messages.show_progress = true;
    ++messages.verbosity;
    return OptionOutcome::Continue;
}

}  // namespace

std::string ArchiveNameWithSuffix(RunSettings& settings, const std::string& name) {
    // Names whose last component has a dot, and every name under -A, are kept as given. For
    // example, "backup" becomes "backup.zip" and "backup.tar" stays as it is.
    if (settings.adjust_offsets || LastComponentHasDot(name)) return name;
    return name + ".zip";
}

void ForgetPassword(RunSettings& settings) {
    std::optional<std::string>& password = settings.password;
    settings.builtin_password = false;
    if (!password) return;
    // The characters are overwritten with NUL before the string is dropped. builtin_password is
    // cleared even when there is no password.
    std::fill(password->begin(), password->end(), '\0');
    password.reset();
}

OptionOutcome ApplyOption(RunSettings& settings, ArchiveFiles& archive, RunLists& lists,
                          MessageStreams& messages, std::uint64_t id,
                          const std::optional<std::string>& value, bool negated) {
    // -v is handled first because it may show the version screen and end the run.
    if (id == 'v') return ApplyVerbose(lists, messages);
    if (ShowScreen(id)) return OptionOutcome::EndRun;
    // The groups are tried in order and stop at the first that claims the id. An id that no group
    // claims is reported by its number.
    if (ApplyModeOption(settings, archive, messages, id, value) ||
        ApplyContentOption(settings, lists, messages, id, value, negated) ||
        ApplyOutputOption(settings, archive, messages, id, value, negated)) {
        return OptionOutcome::Continue;
    }
    FailArguments(messages, "no such option ID: " + std::to_string(id));
}

}  // namespace quillbox::archiver
