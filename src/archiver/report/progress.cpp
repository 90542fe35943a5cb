// The running progress prefix, progress dots and the number formatters.
#include "archiver/report/progress.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "archiver/report/report_state.h"

namespace quillbox::archiver {
namespace {

// Returns the text of printf's `format` applied to the arguments.
template <class... Args>
std::string Printed(const char* format, Args... args) {
    char text[128];
    // snprintf returns the full length it wanted, even when the text was cut to fit the buffer.
    const int length = std::snprintf(text, sizeof text, format, args...);
    // A negative length means an encoding error, and it gives empty text.
    if (length < 0) return {};
    // The copy never goes past the 127 characters the buffer holds before its terminator.
    return std::string(text,
                       std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

// Writes `text` to `stream` and marks its line open (a none stream gets nothing).
void WriteOpenLine(std::FILE* stream, bool& line_open, const std::string& text) {
    // Empty text leaves the line flag alone, so an empty prefix does not mark a line open.
    if (stream == nullptr || text.empty()) return;
    std::fputs(text.c_str(), stream);
    line_open = true;
}

// Writes `text` to the message stream (with messages on) and the log (with -li), then flushes.
void WriteProgress(MessageStreams& messages, const std::string& text) {
    if (messages.show_progress)
        WriteOpenLine(messages.message_stream, messages.message_line_open, text);
    if (messages.log_all) WriteOpenLine(messages.log_stream, messages.log_line_open, text);
    // Only streams that were written to are flushed.
    if (messages.show_progress && messages.message_stream != nullptr)
        std::fflush(messages.message_stream);
    if (messages.log_all && messages.log_stream != nullptr) std::fflush(messages.log_stream);
}

// Returns the -dv column: input and output disk numbers, counted from 1.
std::string VolumeColumn(RunCounters& counters) {
    // Disks count from 0 inside, so disk 0 reading and disk 1 writing shows "1>2: ".
    return Printed("%lu>%lu: ", static_cast<unsigned long>(counters.input_disk + 1),
                   static_cast<unsigned long>(counters.output_disk + 1));
}

// Returns the -dc column: entries done and entries still to do.
std::string CountsColumn(RunCounters& counters) {
    // With 10 files selected and 3 done, this gives "  3/  7 ".
    return Printed("%3ld/%3ld ", static_cast<long>(counters.files_done),
                   static_cast<long>(counters.files_total - counters.files_done));
}

// Returns the -db column: bytes done and bytes to go (or beyond the total, after '-').
std::string BytesColumn(RunCounters& counters) {
    std::string column = Printed("[%4s", format_short_number(counters.bytes_done).c_str());
    // Bytes done can pass the total when files grow while they are read. The excess is then shown
    // after '-': 5000 done of 3000 gives "[4.8K-1.9K] ".
    if (counters.bytes_total < counters.bytes_done) {
        return column +
               Printed("-%4s] ",
                       format_short_number(counters.bytes_done - counters.bytes_total).c_str());
    }
    return column +
           Printed("/%4s] ",
                   format_short_number(counters.bytes_total - counters.bytes_done).c_str());
}

// Returns the -dt column: day of the month and local clock time.
std::string EntryTimeColumn(const MessageStreams& messages) {
    const std::time_t now = ProgressClockSeconds(messages);
    std::tm local{};
    // localtime_r fills the caller's own struct tm, not a shared one. Day 5 at 14:03:09 gives
    // "05/14:03:09 ".
    localtime_r(&now, &local);
    return Printed("%02d/%02d:%02d:%02d", local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec) +
           " ";
}

// Returns the rate in bytes per second over `centiseconds`, at least 1.
std::uint64_t BytesPerSecond(RunCounters& counters, std::uint64_t centiseconds) {
    // One centisecond is a hundredth of a second: 1,000,000 bytes in 200 cs is 500,000 B/s. The
    // result is at least 1, so the time-to-go division never divides by zero.
    const std::uint64_t rate = counters.bytes_done * 100 / centiseconds;
    return rate == 0 ? 1 : rate;
}

// Hours beyond this are shown as this: an estimate that large only says "very long".
constexpr std::uint64_t kMaxHoursShown = 99999;

// Returns the -de column for `seconds` still to go.
std::string TimeToGoColumn(std::uint64_t seconds) {
    // The cap on hours also keeps the cast to int from overflowing for huge estimates.
    const auto hours = static_cast<int>(std::min(seconds / 3600, kMaxHoursShown));
    const auto minutes = static_cast<int>((seconds / 60) % 60);
    const auto rest = static_cast<int>(seconds % 60);
    std::string text;
    if (hours > 10) {
        text = Printed("<%3dh to go>", hours);
    } else if (hours > 0) {
        // 5400 s gives 1 hour and 30 minutes, which prints as "<1.5h to go>".
        text = Printed("<%3.1fh to go>", hours + minutes / 60.0);
    } else if (minutes > 10) {
        text = Printed("<%3dm to go>", minutes);
    } else if (minutes > 0) {
        text = Printed("<%3.1fm to go>", minutes + rest / 60.0);
    } else {
        text = Printed("<%3ds to go>", rest);
    }
    return text + " ";
}

// Returns the -de and -dr columns, measured from the run's first timed prefix.
std::string RateColumns(RunCounters& counters, MessageStreams& messages) {
    const std::uint64_t now = messages.progress_clock();
    // Zero means no timed prefix yet in this run. The first call starts the clock, measures no
    // time, and so shows no rate columns.
    if (messages.rate_clock_start == 0) messages.rate_clock_start = now;
    // A wall clock set back since the start has measured no time yet.
    const std::uint64_t elapsed =
        now > messages.rate_clock_start ? now - messages.rate_clock_start : 0;
    // Microseconds divided by 10,000 gives centiseconds.
    const std::uint64_t centiseconds = elapsed / 10000;
    std::string columns;
    // Under 9 cs of measured time the rate is too rough to estimate from, so the column is left
    // out.
    if (messages.show_time_to_go && centiseconds > 8) {
        // Bytes can exceed the total when files grow while they are read.
        const std::uint64_t to_go = counters.bytes_total > counters.bytes_done
                                        ? counters.bytes_total - counters.bytes_done
                                        : 0;
        columns += TimeToGoColumn(to_go / BytesPerSecond(counters, centiseconds));
    }
    if (messages.show_rate && centiseconds > 0) {
        columns += Printed("{%4sB/s}",
                           format_short_number(BytesPerSecond(counters, centiseconds)).c_str());
        columns += " ";
    }
    return columns;
}

// Writes a blank to start a line of dots on the message stream.
void WriteDotLineStart(MessageStreams& messages) {
    if (messages.message_stream == nullptr) return;
    std::fputc(' ', messages.message_stream);
    std::fflush(messages.message_stream);
}

// The per-file dots: one step of `step_size` bytes.
void FileDotStep(MessageStreams& messages, std::int64_t step_size, bool storing) {
    // With -dg the archive's writes drive the dots instead, in CountArchiveDots.
    if (messages.dots_per_archive) return;
    if (messages.dot_size > 0) {
        // -1, set by StartFileDots, means the file's first step. A blank, kept out of the log,
        // separates the dots from the entry's text.
        if (messages.show_progress && messages.dot_countdown == -1) {
            ShowProgressText(messages, " ", false, false);
            messages.dot_countdown = 0;
        }
        // A dot is due when the next step would reach `dot_size`. With the default 10485760 and
        // 32768-byte steps, this resets on every 319th step.
        if ((messages.dot_countdown + 2) * step_size >= messages.dot_size) {
            messages.dot_countdown = 0;
        } else {
            ++messages.dot_countdown;
        }
    }
    if (messages.dot_size != 0 && messages.dot_countdown == 0 &&
        (messages.show_progress || (storing && messages.verbosity > 0))) {
        WriteProgressDot(messages);
    }
}

}  // namespace

void show_progress_prefix(RunCounters& counters, MessageStreams& messages) {
    // With archive-wide dots, the open message line holds dots that run across entries, so it is
    // not ended. The log line is always ended.
    if (messages.message_line_open && !messages.dots_per_archive &&
        messages.message_stream != nullptr) {
        std::fputc('\n', messages.message_stream);
        messages.message_line_open = false;
    }
    if (messages.log_line_open && messages.log_stream != nullptr) {
        std::fputc('\n', messages.log_stream);
        messages.log_line_open = false;
    }
    std::string prefix;
    if (messages.show_volume) prefix += VolumeColumn(counters);
    if (messages.show_counts) prefix += CountsColumn(counters);
    if (messages.show_bytes) prefix += BytesColumn(counters);
    if (messages.show_entry_time) prefix += EntryTimeColumn(messages);
    if (messages.show_time_to_go || messages.show_rate) prefix += RateColumns(counters, messages);
    WriteProgress(messages, prefix);
}

void show_blank_progress(RunCounters& counters, MessageStreams& messages) {
    std::string blanks;
    if (messages.show_volume) blanks += VolumeColumn(counters);
    // These blanks have the same widths as the columns: "%3ld/%3ld " is 8 characters and
    // "[%4s/%4s] " is 12, so the columns stay aligned.
    if (messages.show_counts) blanks += "   /    ";
    if (messages.show_bytes) blanks += "     /      ";
    WriteProgress(messages, blanks);
}

std::string format_short_number(std::uint64_t value) {
    static constexpr const char* kUnits[] = {"", "K", "M", "G", "T"};
    std::size_t exponent = 0;
    // Dividing by 1024 stops once the value is at most 10239. 1,500,000 becomes 1464 after one
    // step.
    while (value > 10239) {
        value >>= 10;
        ++exponent;
    }
    std::string text;
    // Values from 1000 to 10239 move up one more unit, shown as tenths. 1464 gives tenths of 14,
    // so "1.4M". The largest, 10239, gives 99, so both digits stay single.
    if (value > 999) {
        ++exponent;
        const std::uint64_t tenths = (value * 10) >> 10;
        text = {static_cast<char>('0' + tenths / 10), '.', static_cast<char>('0' + tenths % 10)};
    } else {
        text = std::to_string(value);
    }
    // The units run out after T, and anything larger is marked "?".
    return text + (exponent < std::size(kUnits) ? kUnits[exponent] : "?");
}

void print_short_number(std::FILE* stream, std::uint64_t value) {
    if (stream != nullptr) std::fputs(format_short_number(value).c_str(), stream);
}

std::string format_number(std::int64_t value, std::string_view width, std::string_view conversion) {
    // With `width` ".16` and no conversion, the format is "%.16lld", which pads to 16 digits.
    const std::string format =
        "%" + std::string(width) + "ll" + std::string(conversion.empty() ? "d" : conversion);
    return Printed(format.c_str(), static_cast<long long>(value));
}

std::string format_unsigned(std::uint64_t value, std::string_view width,
                            std::string_view conversion) {
    const std::string format =
        "%" + std::string(width) + "ll" + std::string(conversion.empty() ? "u" : conversion);
    return Printed(format.c_str(), static_cast<unsigned long long>(value));
}

std::uint64_t now_microseconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

std::int64_t ProgressClockSeconds(const MessageStreams& messages) {
    // Whole seconds, truncated: 2,999,999 µs is 2.
    return static_cast<std::int64_t>(messages.progress_clock() / 1'000'000);
}

void ShowProgressText(MessageStreams& messages, const std::string& text, bool to_log,
                      bool ends_line) {
    const bool to_messages = messages.show_progress && messages.message_stream != nullptr;
    // Log writes need both the caller's `to_log` and -li.
    to_log = to_log && messages.log_all && messages.log_stream != nullptr;
    if (to_messages) {
        WriteOpenLine(messages.message_stream, messages.message_line_open, text);
        // The flag is cleared after the write, so text that carries its own newline leaves the
        // line closed.
        if (ends_line) messages.message_line_open = false;
        std::fflush(messages.message_stream);
    }
    if (to_log) {
        WriteOpenLine(messages.log_stream, messages.log_line_open, text);
        if (ends_line) messages.log_line_open = false;
        std::fflush(messages.log_stream);
    }
}

void WriteProgressDot(MessageStreams& messages) {
    if (messages.message_stream == nullptr) return;
    std::fputc('.', messages.message_stream);
    std::fflush(messages.message_stream);
    // The dot leaves the line open, so the next message or prefix ends it first.
    messages.message_line_open = true;
}

void StartFileDots(MessageStreams& messages) {
    if (!messages.dots_per_archive) messages.dot_countdown = -1;
}

void FileDots::Advance(MessageStreams& messages, std::uint64_t total) {
    if (messages.dots_per_archive || messages.dot_size == 0) return;
    if (!storing_ && messages.verbosity <= 0 && !messages.show_progress) return;
    const std::int64_t step = storing_ ? kStoreDotStep : kDeflateDotStep;
    // `total / step` is the number of whole steps the file's bytes cover, and the loop catches up
    // on any still owed. With `total` 100000, deflating, and `steps_` at 1, two steps are taken.
    while (static_cast<std::int64_t>(total) / step > steps_) {
        ++steps_;
        FileDotStep(messages, step, storing_);
    }
}

void CountArchiveDots(MessageStreams& messages, std::uint64_t write_bytes) {
    if (!messages.dots_per_archive) return;
    if (messages.dot_size > 0) {
        if (messages.dot_countdown == -1) {
            WriteDotLineStart(messages);
            messages.dot_countdown = 1;
        }
        // Writes of 1000 bytes or fewer do not advance the count.
        if (write_bytes > 1000) {
            ++messages.dot_countdown;
            // The count times the current write's size estimates the bytes written since the last
            // dot. With 4096-byte writes and the default size, a dot comes when the count reaches
            // 2560.
            if (static_cast<std::int64_t>(write_bytes) * messages.dot_countdown >=
                messages.dot_size) {
                messages.dot_countdown = 0;
            }
        }
    }
    if (messages.dot_size != 0 && messages.dot_countdown == 0) {
        WriteProgressDot(messages);
        // The count restarts at 1, not 0, so the next call does not write another dot straight
        // away.
        messages.dot_countdown = 1;
    }
}

}  // namespace quillbox::archiver
