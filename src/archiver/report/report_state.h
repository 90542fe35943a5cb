// The parts of a run that report writes to and shows: the message and log
// streams with the settings that steer them, and the run's counters. Both are
// sub-records of a run's RunState; the stages hand them to report's writers
// as parameters, so report depends on no other stage.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archiver/report/message_lines.h"
#include "common/file_handle.h"

namespace quillbox::archiver {

// Where a run's messages go while it runs.
enum class MessageMode {
    Capture,  // into the capture stream; read back as the run's result
    Live,     // to standard output as they happen (standard error when the archive or the
              // log goes there; until the archive is named they wait, so they never precede it)
};

// Returns the wall-clock time in microseconds.
std::uint64_t now_microseconds();

// The message and log streams of a run and what is written to them.
struct MessageStreams {
    MessageMode message_mode = MessageMode::Capture;
    bool show_progress = true;            // -q off, -v on
    int verbosity = 0;                    // -v adds 1, -q takes 1 away
    std::FILE* message_stream = nullptr;  // the capture stream, stdout or stderr (live runs)
    FileHandle capture_stream;            // anonymous file the run's messages are captured in
    // Set before the run: each line of its messages also goes here as it is
    // written, through `lines`, which then is the message stream.
    MessageLineSink line_sink;
    std::unique_ptr<MessageLines> lines;
    bool message_line_open = false;
    bool show_debug = false;  // -sd: the "sd: " lines
    std::optional<std::string> log_path;
    bool log_append = false;
    bool log_all = false;             // -li: informational messages go to the log too
    std::FILE* log_stream = nullptr;  // stdout for "-lf -", else log_file
    FileHandle log_file;
    bool log_line_open = false;

    // The running progress prefix (-db -dc -du -dv -dr -de -dt) and the dots (-dd -dg -ds).
    bool show_bytes = false, show_counts = false, show_usize = false, show_volume = false,
         show_rate = false, show_time_to_go = false, show_entry_time = false;
    bool dots_per_archive = false;
    std::int64_t dot_countdown = 0;  // -1 dots on and nothing shown yet, 0 off or due
    std::int64_t dot_size = 0;
    std::uint64_t rate_clock_start = 0;  // microseconds at the first -de/-dr prefix of the run
    // The clock that progress reads (the prefix's -dt, -de and -dr columns, the scan's notice and
    // dots), in microseconds: the wall clock, or a test's own.
    std::function<std::uint64_t()> progress_clock = now_microseconds;

    // What ends the run from outside at its next check between blocks of
    // work: an interrupt of the process beyond the `interrupts_seen` it has
    // met, or `stop_request` once another thread sets it (none: nobody can).
    std::uint64_t interrupts_seen = 0;
    const std::atomic<bool>* stop_request = nullptr;
};

// Bytes per progress dot when no -ds says otherwise: 10 MB.
inline constexpr std::int64_t kDefaultDotSize = 10485760;

// What a run has counted so far, as the progress prefix shows it.
struct RunCounters {
    std::uint64_t files_total = 0, bytes_total = 0;  // selected for processing
    std::uint64_t files_done = 0, bytes_done = 0;    // processed
    std::uint64_t bytes_good = 0;                    // processed without error
    std::uint64_t files_skipped = 0, bytes_skipped = 0;
    std::uint64_t found_count = 0;  // files in the found list
    std::uint64_t entry_count = 0;  // entries in the entry list
    std::uint64_t input_disk = 0;   // split being read (0 first)
    std::uint64_t output_disk = 0;  // split being written (0 first)
    // Repairs: members whose data is not whole, left out or (--keep-damaged) kept.
    std::uint64_t damaged_members = 0;
};

}  // namespace quillbox::archiver
