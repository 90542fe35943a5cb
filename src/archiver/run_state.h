// The archiver's one process-wide record of a run: settings from the command
// line, streams, counters and lists. Every run starts from these start values
// (ResetRunState), so nothing carries over from one call to the next.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "archiver/entry/entry.h"
#include "common/file_handle.h"

namespace quillbox::archiver {

enum class RunAction { Delete = 0, Add = 1, Update = 2, Freshen = 3, Copy = 4 };

// MS-DOS time in the low 16 bits, date in the high 16 bits.
using DosDateTime = std::uint32_t;

// One -i, -x or -R pattern, in command-line order.
struct FilterPattern {
    enum class Kind { Include, Exclude, Recurse };
    Kind kind;
    std::string pattern;
};

struct RunState {
    // Action and mode.
    RunAction run_action = RunAction::Add;
    int copy_only_run = 0;
    int filesync_run = 0;
    int diff_run = 0;
    int repair_level = 0;  // 1 -F, 2 -FF
    int adjust_offsets = 0;
    int strip_prefix = 0;
    int move_files = 0;
    int stamp_latest = 0;
    int entry_comments = 0;
    int archive_comment_edit = 0;
    int test_after = 0;
    std::optional<std::string> test_command;
    int empty_archive_ok = 0;
    int show_files_mode = 0;  // -sf 1, -sf- 2, -su 3, -su- 4, -sU 5, -sU- 6
    int grow_in_place = 0;    // -g: the temporary archive is the archive itself
    int must_match = 0;       // -MM: a name that matches nothing or cannot be read fails the run
    int output_given = 0;     // -O

    // Messages and log.
    int show_progress = 1;
    int verbosity = 0;
    std::FILE* message_stream = nullptr;  // the capture stream, stdout or stderr (live runs)
    FileHandle capture_stream;            // anonymous file the run's messages are captured in
    int message_line_open = 0;
    int show_debug = 0;         // -sd
    int show_command_line = 0;  // -sc
    int show_options = 0;       // -so
    std::optional<std::string> log_path;
    int log_append = 0;
    int log_all = 0;
    std::FILE* log_stream = nullptr;  // stdout for "-lf -", else log_file
    FileHandle log_file;
    int log_line_open = 0;
    int show_bytes = 0, show_counts = 0, show_usize = 0, show_volume = 0, show_rate = 0,
        show_time_to_go = 0, show_entry_time = 0;
    int dots_per_archive = 0;
    std::int64_t dot_countdown = 0;  // -1 dots on and nothing shown yet, 0 off or due
    std::int64_t dot_size = 0;
    std::uint64_t rate_clock_start = 0;  // microseconds at the first -de/-dr prefix of the run

    // Compression and names.
    int compress_level = 6;
    int method_choice = -1;  // -1 automatic, 0 store, 8 deflate
    std::optional<std::string> store_only_suffixes = std::string(".Z:.zip:.zoo:.arc:.lzh:.arj");
    int line_end_mode = 0;  // 1 -l, 2 -ll
    int store_paths = 1;
    int dir_entries = 1;
    int dos_names = 0;
    int store_symlinks = 0;
    int read_fifos = 0;
    std::optional<std::string> name_prefix;
    int recurse_mode = 0;  // 1 -r, 2 -R
    int wildcards_off = 0;
    int star_stops_at_slash = 0;
    int bracket_patterns = 1;
    int match_case = 1;
    DosDateTime date_from = 0;
    DosDateTime date_before = 0;
    int extra_field_policy = 1;  // 0 -X, 2 -X-
    int zip64_policy = -1;       // 1 -fz, 0 -fz-
    int unicode_policy = 0;      // quit 0, warn 1, ignore 2, no 3
    int escape_non_ascii = 0;
    int native_utf8_names = 0;
    int utf8_locale = 0;  // kept across runs once set (the locale outlives a run)
    std::optional<std::string> password;

    // Files and streams.
    std::optional<std::string> archive_path;
    std::optional<std::string> in_archive_path;
    std::optional<std::string> out_archive_path;
    std::optional<std::string> temp_dir;
    int temp_dir_given = 0;
    std::optional<std::string> temp_archive_path;
    int archive_mode_bits = 0;
    int to_stdout = 0;
    std::FILE* output_stream = nullptr;
    FileHandle input_stream;
    std::uint64_t write_offset = 0;
    int output_seekable = 1;
    int use_descriptors = 0;
    std::uint64_t split_size = 0;
    int split_mode = 0;  // 0 none, 1 split, 2 split with pause, -1 splits forbidden
    int split_bell = 0, split_verbose = 0;
    int zip64_archive = 0;
    std::uint64_t input_disk = 0;   // split that input_stream holds
    std::uint64_t output_disk = 0;  // split being written (0 first)

    // Counters.
    std::uint64_t files_total = 0, bytes_total = 0;
    std::uint64_t files_done = 0, bytes_done = 0;
    std::uint64_t bytes_good = 0;
    std::uint64_t files_skipped = 0, bytes_skipped = 0;
    std::uint64_t found_count = 0;
    std::uint64_t entry_count = 0;

    // Lists.
    std::list<ArchiveEntry> entry_list;
    std::uint64_t data_start = 0;
    std::uint64_t central_start = 0;
    std::vector<std::string> name_arguments;
    std::vector<FilterPattern> filters;
    std::optional<std::string> archive_comment;
    std::vector<std::string> arguments;  // the copied argument vector the parser works on

    // Command-line bookkeeping of the run.
    int names_from_stdin = 0;     // -@: names come from stdin once the archive is named; 0 after
    int first_file_argument = 0;  // index in `arguments` of the first file name, 0 for none
    int filter_list_closed = 0;   // the filter list is final; selection builds the pattern table
    std::FILE* comment_stream = stdin;  // none once -@ or "no archive named" claimed stdin
};

// Seconds between scan progress dots, and before the scan's first notice.
inline constexpr int dot_interval = 2;
inline constexpr int scan_notice_delay = 5;

// The process-wide run record.
extern RunState run;

}  // namespace quillbox::archiver
