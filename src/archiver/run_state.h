// The record of one archiver run, in sub-records: the settings the command
// line gives (final once the checks are done), the message and log streams,
// the counters, the archive being read and written, the lists, and the result.
// RunArchiver owns one per run and hands each stage the sub-records it reads
// and writes; a new RunState holds the start values, so nothing carries over
// from one run to the next. What belongs to one entry is not kept here: the
// record writer returns what it wrote (LocalHeaderWritten: position, Zip64
// use) and the caller records it in the entry; the descriptor search returns
// the descriptor it found. split_write and the record writer see the run
// through an OutputSink (io/split.h), a view made from these sub-records for
// each piece of writing, with the split and header settings as values.
//
// Threads: a RunState and everything it refers to (its streams, entries and
// buffers) belong to the one thread that runs it; nothing in it is locked, and
// no two threads may touch the same RunState. The two exceptions are made for
// a run started by another thread (background_run.h): the stop request in
// MessageStreams, an atomic that the starting thread sets, and the line sink,
// which the run calls on its own thread. An OutputSink refers to its run's
// records and is used on the run's thread only, like the run itself. Separate runs share nothing of the
// archiver's, so runs on different threads may go at once; runs on one archive
// are taken one after the other (platform/archive_lock), runs that write one
// log file must not overlap. Process-wide and shared by all runs are only what
// the process has once: the signal handlers, the interrupt count and the table
// of temporary archives (platform/signals, locked or atomic), the
// character-type locale (set once, by the first run) and the time zone, the
// file mode creation mask (read, never changed), and the standard streams,
// which a run uses only for an archive, names or comments on standard input
// or output and for the help screens.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archiver/entry/entry.h"
#include "archiver/report/report_state.h"
#include "common/file_descriptor.h"
#include "common/file_handle.h"
#include "zipformat/dos_time.h"

namespace quillbox::archiver {

enum class RunAction { Delete = 0, Add = 1, Update = 2, Freshen = 3, Copy = 4 };

// -sf, -su, -sU: list what the run would do instead of doing it. The negated
// forms list into the log only.
enum class ShowFilesMode {
    None = 0,
    Files = 1,             // -sf
    FilesToLog = 2,        // -sf-
    Unicode = 3,           // -su: also the escaped Unicode names
    UnicodeToLog = 4,      // -su-
    JustUnicode = 5,       // -sU: the escaped Unicode names instead
    JustUnicodeToLog = 6,  // -sU-
};

enum class RepairLevel { None = 0, Fix = 1 /* -F */, FixFix = 2 /* -FF */ };

enum class SplitMode {
    Forbidden = -1,  // -s 0 or -s -
    None = 0,
    Split = 1,           // -s size
    SplitWithPause = 2,  // -sp
};

// -0, -Z: how entries are compressed.
enum class MethodChoice { Automatic = -1, Store = 0, Deflate = 8 };

enum class LineEndMode { None = 0, LfToCrLf = 1 /* -l */, CrLfToLf = 2 /* -ll */ };

enum class RecurseMode { None = 0, Paths = 1 /* -r */, Patterns = 2 /* -R */ };

// -X, -X-: which extra fields new entries carry.
enum class ExtraFieldPolicy { Strip = 0, Standard = 1, KeepAll = 2 };

// -fz, -fz-: Zip64 fields where needed, always, or never.
enum class Zip64Policy { Automatic = -1, Never = 0, Force = 1 };

// -UN: what a name without a usable Unicode form does.
enum class UnicodePolicy { Quit = 0, Warn = 1, Ignore = 2, No = 3 };

// One -i, -x or -R pattern, in command-line order.
struct FilterPattern {
    enum class Kind { Include, Exclude, Recurse };
    Kind kind;
    std::string pattern;
};

// A file or directory found on disk that is to be added, unless the update
// pass finds it to be an update of an existing entry.
struct FoundFile {
    std::string name;           // the path to open (a directory's ends in '/')
    std::string internal_name;  // the name to store
    std::string external_name;
    std::string display_name;
    OptionalText utf8_name;        // none when the name is plain ASCII or has no wide form
    bool dos_flag = false;         // the name was shortened by -k
    std::int64_t size = 0;         // set when the update pass keeps the file
    std::optional<FileLook> look;  // the file as the scan saw it; none for standard input
};

// What the selection knows about the archive file, to keep it from adding itself.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    std::uint32_t mode = 0, owner = 0, group = 0;
    std::int64_t size = 0, modification = 0, change = 0;
    bool operator==(const FileIdentity&) const = default;
};
enum class ArchiveIdentityState { Unknown = -1, NoCheck = 0, Present = 1 };

// The scan's progress notices: "Scanning files " and its dots.
struct ScanProgress {
    std::uint64_t scan_count = 0;   // names offered to the found list
    std::int64_t scan_started = 0;  // seconds
    std::int64_t scan_last_notice = 0;
    bool dots_begun = false;  // the update pass's current scan has written its dots' space
};

// What the command line asks for; final once the checks after the options are done.
struct RunSettings {
    // Action and mode.
    RunAction run_action = RunAction::Add;
    bool copy_only_run = false;  // -O with an archive and no file names: copy selected entries
    bool filesync_run = false;
    bool diff_run = false;
    RepairLevel repair_level = RepairLevel::None;
    bool keep_damaged = false;  // --keep-damaged: a repair keeps members whose data fails its check
    bool adjust_offsets = false;
    bool strip_prefix = false;
    bool move_files = false;
    bool stamp_latest = false;
    bool entry_comments = false;
    bool archive_comment_edit = false;
    bool test_after = false;
    std::optional<std::string> test_command;  // -TT; consumed by the test
    bool empty_archive_ok = false;
    ShowFilesMode show_files_mode = ShowFilesMode::None;
    bool grow_in_place = false;  // -g: the temporary archive is the archive itself
    bool must_match = false;     // -MM: a name that matches nothing or cannot be read fails the run
    bool output_given = false;   // -O
    bool show_command_line = false;  // -sc
    bool show_options = false;       // -so

    // Compression and names.
    int compress_level = 6;
    int thread_count = 0;  // --threads: threads that deflate; 0 one per online processor
    MethodChoice method_choice = MethodChoice::Automatic;
    std::optional<std::string> store_only_suffixes = std::string(".Z:.zip:.zoo:.arc:.lzh:.arj");
    LineEndMode line_end_mode = LineEndMode::None;
    bool store_paths = true;
    bool dir_entries = true;
    bool dos_names = false;
    bool store_symlinks = false;
    bool read_fifos = false;
    std::optional<std::string> name_prefix;
    RecurseMode recurse_mode = RecurseMode::None;
    bool wildcards_off = false;
    bool star_stops_at_slash = false;
    bool match_case = true;
    zipformat::DosDateTime date_from;
    zipformat::DosDateTime date_before;  // zero: no upper limit
    ExtraFieldPolicy extra_field_policy = ExtraFieldPolicy::Standard;
    Zip64Policy zip64_policy = Zip64Policy::Automatic;
    UnicodePolicy unicode_policy = UnicodePolicy::Quit;
    bool escape_non_ascii = false;
    bool native_utf8_names = false;
    bool utf8_locale = false;  // kept across runs once set (the locale outlives a run)
    std::optional<std::string> password;
    bool builtin_password = false;  // the password is the built-in one -e set (no -P)
    int aes_bits = 0;               // --aes: the AES key length; 0 traditional encryption

    // Splits.
    std::uint64_t split_size = 0;
    SplitMode split_mode = SplitMode::None;
    bool split_bell = false, split_verbose = false;

    // Standard input.
    bool names_from_stdin = false;      // -@: names come from stdin once the archive is named
    std::FILE* comment_stream = stdin;  // none once -@ or "no archive named" claimed stdin
};

// A temporary file of the run not yet finished, and the descriptor that holds
// its lock while the run lives (platform/temp_files).
struct HeldTempFile {
    std::string path;
    FileDescriptor lock;
};

// The archive being read and the one being written.
struct ArchiveFiles {
    std::optional<std::string> archive_path;  // as given, ".zip" added; "-" for standard output
    std::optional<std::string> in_archive_path;
    std::optional<std::string> out_archive_path;
    std::optional<std::string> temp_dir;
    bool temp_dir_given = false;
    std::optional<std::string> temp_archive_path;
    // The temporary archive and splits still unfinished.
    std::vector<HeldTempFile> held_temp_files;
    int archive_mode_bits = 0;  // file mode applied after replacement; 0 none
    bool to_stdout = false;
    std::FILE* output_stream = nullptr;
    // The buffer of the archive's stream; it outlives each stream the run writes through.
    std::unique_ptr<char[]> output_buffer;
    FileHandle input_stream;
    std::uint64_t write_offset = 0;
    bool output_seekable = true;
    bool use_descriptors = false;
    bool zip64_archive = false;
    // Smallest local-header offset on disk 0, the length of any prefix in front of
    // the first entry; none when no entry starts on disk 0.
    std::optional<std::uint64_t> data_start;
    std::uint64_t central_start = 0;  // offset of the central directory, adjustment included
    // -g: the archive's bytes from central_start to its end before the run
    // wrote over them, put back when the run fails.
    std::optional<std::string> grown_archive_tail;

    // The archive being read.
    bool archive_exists = false;           // it could be opened
    std::uint64_t signature_position = 0;  // just after the last signature found
    std::uint32_t signature_bytes = 0;     // the last signature found, little-endian
    std::int64_t offset_adjustment = 0;    // added to recorded offsets (-F, -A)
    // The entry read last (its central header, or its local header by
    // read_local_header) carries a Zip64 field. The writer's own Zip64
    // decisions are values that putlocal returns.
    bool zip64_entry = false;
};

// The split layer's record of the output being written and of the input
// splits being read.
struct SplitState {
    std::uint64_t split_bytes = 0;         // bytes written to the current split
    std::uint64_t split_bytes_before = 0;  // total size of the closed splits
    std::int64_t central_start_disk = -1;  // where the first central header went; -1 none yet
    std::uint64_t central_start_offset = 0;
    std::uint64_t central_count_disk = 0;  // central headers on the current split
    std::uint64_t central_count_total = 0;
    // The split holding the local header written last, kept open so that the
    // header can be rewritten after the data (-s without -sp). putlocal
    // returns the header's disk and offset to its caller as well.
    std::FILE* pending_local_file = nullptr;
    std::uint64_t pending_local_disk = 0;
    std::uint64_t pending_local_offset = 0;
    std::optional<std::string> pending_local_temp_path;
    std::uint64_t entry_bytes = 0;       // data bytes written since the last local header
    std::uint64_t skipped_disk = 0;      // disk + 1 of an input split the user skipped; 0 none
    std::uint64_t input_disk_count = 1;  // splits of the input archive (1: a plain archive)

    // A finished split waiting for its final name.
    struct FinishedSplit {
        std::uint64_t disk;
        std::string temp_path;
        std::string final_path;
    };
    std::vector<FinishedSplit> finished_splits;
};

// The run's lists and where the command line stands in them.
struct RunLists {
    std::list<ArchiveEntry> entry_list;
    // Lookup tables over entry_list, built once the archive is read: by
    // external_name, and by utf8_external_name (external_name where absent).
    std::vector<ArchiveEntry*> entries_by_name;
    std::vector<ArchiveEntry*> entries_by_utf8_name;
    std::vector<std::string> name_arguments;
    std::vector<FilterPattern> filters;
    std::optional<std::string> archive_comment;
    std::vector<std::string> arguments;  // the copied argument vector the parser works on
    int first_file_argument = 0;         // index in `arguments` of the first file name, 0 for none
    bool filter_list_closed = false;     // the filter list is final; selection builds the patterns

    // File selection: the patterns in their stored form, the files found on
    // disk, and what the scan keeps between names.
    std::vector<FilterPattern> pattern_table;
    bool pattern_table_built = false;
    int recursive_pattern_count = 0;
    int include_pattern_count = 0;
    std::list<FoundFile> found_list;
    std::vector<FileIdentity> archive_identities;  // the archive read and, with -O, the one written
    ArchiveIdentityState archive_identity_state = ArchiveIdentityState::Unknown;
    bool climbing_names_warned = false;  // a name lost a leading "/" or "../" and the run said so
    ScanProgress scan;
};

// What outlives the run.
struct RunResult {
    std::string last_result;  // the captured text of the most recent run
};

// The compressor's working storage (data/compress.cpp), made when the run
// compresses its first entry and freed with the run.
struct Compressor;
struct CompressorRelease {
    void operator()(Compressor* compressor) const;
};

// How a run reads the files it adds: read(2), or a stand-in that tests use to
// make a read fail part-way through a file.
using InputReadFunction = ssize_t (*)(int fd, void* buffer, std::size_t size);

// Whether a deflate job (data/deflate_pool.h) runs out of memory before it
// starts: a stand-in that tests use to fail one worker's allocation. It is
// called on the deflating threads and on the run's own, so it must keep no
// state of its own.
struct DeflateJob;
using DeflateJobFault = bool (*)(const DeflateJob& job);

struct RunState {
    RunSettings settings;
    MessageStreams messages;
    RunCounters counters;
    ArchiveFiles archive;
    SplitState split;
    RunLists lists;
    RunResult result;
    std::unique_ptr<Compressor, CompressorRelease> compressor;
    InputReadFunction read_input = &::read;
    DeflateJobFault deflate_job_fault = nullptr;  // none: every deflate job runs
};

// Seconds between scan progress dots, and before the scan's first notice.
inline constexpr int dot_interval = 2;
inline constexpr int scan_notice_delay = 5;

}  // namespace quillbox::archiver
