// Progress output of a run: the running prefix in front of each entry's line
// (-dv -dc -db -dt -de -dr), progress dots (-dd -dg -ds), the short size form
// (12K, 1.4M) and the number formatters the messages use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {

// Ends open lines, then writes the running prefix for the next entry to the
// message stream (with messages on) and the log (with -li); the line stays open.
void show_progress_prefix(RunCounters& counters, MessageStreams& messages);

// Writes the prefix's volume, count and byte columns blank, for lines that do
// not advance the counts. Open lines are not ended first.
void show_blank_progress(RunCounters& counters, MessageStreams& messages);

// Returns `value` in at most four characters: up to three digits, or one digit,
// '.' and one digit, followed by K, M, G, T (or ? beyond). Truncated, never
// rounded: 1000 is 0.9K, 10240 is 10K.
std::string format_short_number(std::uint64_t value);

// Writes the short form of `value` to `stream`.
void print_short_number(std::FILE* stream, std::uint64_t value);

// Width texts of the number formatters: 16 columns, or at least 16 digits.
inline constexpr std::string_view kWidth16 = "16";
inline constexpr std::string_view kPrecision16 = ".16";

// Returns `value` printed with "%" `width` "ll" `conversion`; an empty width
// adds nothing, an empty conversion means "d".
std::string format_number(std::int64_t value, std::string_view width = {},
                          std::string_view conversion = {});

// As format_number for an unsigned value; an empty conversion means "u".
std::string format_unsigned(std::uint64_t value, std::string_view width = {},
                            std::string_view conversion = {});

// Returns the progress clock's time in whole seconds.
std::int64_t ProgressClockSeconds(const MessageStreams& messages);

// Writes `text` to the message stream (with messages on) and, when `to_log`,
// to the log (with -li), then flushes. `ends_line`: the text ends the line
// (and closes it), else it leaves the line open.
void ShowProgressText(MessageStreams& messages, const std::string& text, bool to_log,
                      bool ends_line);

// Writes one progress dot to the message stream; the line stays open.
void WriteProgressDot(MessageStreams& messages);

// Readies the per-file dots (-dd) for a new file: the first dot is preceded by a blank.
void StartFileDots(MessageStreams& messages);

// Dots for one file's data as it is compressed (-dd): one per 32768 bytes
// deflated or 16384 bytes stored, taken since the last call, counted down by
// dot_size. With -dg the archive's dots are counted instead.
class FileDots {
   public:
    explicit FileDots(bool storing) : storing_(storing) {}
    // `total`: the file's bytes taken so far.
    void Advance(MessageStreams& messages, std::uint64_t total);

   private:
    static constexpr std::int64_t kDeflateDotStep = 32768;
    static constexpr std::int64_t kStoreDotStep = 16384;

    bool storing_;
    std::int64_t steps_ = 0;
};

// With -dg: counts a write of `write_bytes` to the output archive and writes a
// dot each time about dot_size bytes were written, whether or not messages are on.
void CountArchiveDots(MessageStreams& messages, std::uint64_t write_bytes);

}  // namespace quillbox::archiver
