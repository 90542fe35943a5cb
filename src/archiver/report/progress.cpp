// The running progress prefix, progress dots and the number formatters.
#include "archiver/report/progress.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

// Returns the text of printf's `format` applied to the arguments.
template <class... Args>
std::string Printed(const char* format, Args... args) {
    char text[128];
    const int length = std::snprintf(text, sizeof text, format, args...);
    if (length < 0) return {};
    return std::string(text,
                       std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

// Writes `text` to `stream` and marks its line open (a none stream gets nothing).
void WriteOpenLine(std::FILE* stream, int& line_open, const std::string& text) {
    if (stream == nullptr || text.empty()) return;
    std::fputs(text.c_str(), stream);
    line_open = 1;
}

// Writes `text` to the message stream (with messages on) and the log (with -li), then flushes.
void WriteProgress(const std::string& text) {
    if (run.show_progress) WriteOpenLine(run.message_stream, run.message_line_open, text);
    if (run.log_all) WriteOpenLine(run.log_stream, run.log_line_open, text);
    if (run.show_progress && run.message_stream != nullptr) std::fflush(run.message_stream);
    if (run.log_all && run.log_stream != nullptr) std::fflush(run.log_stream);
}

// Returns the -dv column: input and output disk numbers, counted from 1.
std::string VolumeColumn() {
    return Printed("%lu>%lu: ", static_cast<unsigned long>(run.input_disk + 1),
                   static_cast<unsigned long>(run.output_disk + 1));
}

// Returns the -dc column: entries done and entries still to do.
std::string CountsColumn() {
    return Printed("%3ld/%3ld ", static_cast<long>(run.files_done),
                   static_cast<long>(run.files_total - run.files_done));
}

// Returns the -db column: bytes done and bytes to go (or beyond the total, after '-').
std::string BytesColumn() {
    std::string column = Printed("[%4s", format_short_number(run.bytes_done).c_str());
    if (run.bytes_total < run.bytes_done) {
        return column +
               Printed("-%4s] ", format_short_number(run.bytes_done - run.bytes_total).c_str());
    }
    return column +
           Printed("/%4s] ", format_short_number(run.bytes_total - run.bytes_done).c_str());
}

// Returns the -dt column: day of the month and local clock time.
std::string EntryTimeColumn() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Printed("%02d/%02d:%02d:%02d", local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec) +
           " ";
}

// Returns the rate in bytes per second over `centiseconds`, at least 1.
std::uint64_t BytesPerSecond(std::uint64_t centiseconds) {
    const std::uint64_t rate = run.bytes_done * 100 / centiseconds;
    return rate == 0 ? 1 : rate;
}

// Hours beyond this are shown as this: an estimate that large only says "very long".
constexpr std::uint64_t kMaxHoursShown = 99999;

// Returns the -de column for `seconds` still to go.
std::string TimeToGoColumn(std::uint64_t seconds) {
    const auto hours = static_cast<int>(std::min(seconds / 3600, kMaxHoursShown));
    const auto minutes = static_cast<int>((seconds / 60) % 60);
    const auto rest = static_cast<int>(seconds % 60);
    std::string text;
    if (hours > 10) {
        text = Printed("<%3dh to go>", hours);
    } else if (hours > 0) {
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
std::string RateColumns() {
    const std::uint64_t now = now_microseconds();
    if (run.rate_clock_start == 0) run.rate_clock_start = now;
    // A wall clock set back since the start has measured no time yet.
    const std::uint64_t elapsed = now > run.rate_clock_start ? now - run.rate_clock_start : 0;
    const std::uint64_t centiseconds = elapsed / 10000;
    std::string columns;
    if (run.show_time_to_go && centiseconds > 8) {
        // Bytes can exceed the total when files grow while they are read.
        const std::uint64_t to_go =
            run.bytes_total > run.bytes_done ? run.bytes_total - run.bytes_done : 0;
        columns += TimeToGoColumn(to_go / BytesPerSecond(centiseconds));
    }
    if (run.show_rate && centiseconds > 0) {
        columns += Printed("{%4sB/s}", format_short_number(BytesPerSecond(centiseconds)).c_str());
        columns += " ";
    }
    return columns;
}

// Writes a blank to start a line of dots on the message stream.
void WriteDotLineStart() {
    if (run.message_stream == nullptr) return;
    std::fputc(' ', run.message_stream);
    std::fflush(run.message_stream);
}

}  // namespace

void show_progress_prefix() {
    if (run.message_line_open && !run.dots_per_archive && run.message_stream != nullptr) {
        std::fputc('\n', run.message_stream);
        run.message_line_open = 0;
    }
    if (run.log_line_open && run.log_stream != nullptr) {
        std::fputc('\n', run.log_stream);
        run.log_line_open = 0;
    }
    std::string prefix;
    if (run.show_volume) prefix += VolumeColumn();
    if (run.show_counts) prefix += CountsColumn();
    if (run.show_bytes) prefix += BytesColumn();
    if (run.show_entry_time) prefix += EntryTimeColumn();
    if (run.show_time_to_go || run.show_rate) prefix += RateColumns();
    WriteProgress(prefix);
}

void show_blank_progress() {
    std::string blanks;
    if (run.show_volume) blanks += VolumeColumn();
    if (run.show_counts) blanks += "   /    ";
    if (run.show_bytes) blanks += "     /      ";
    WriteProgress(blanks);
}

std::string format_short_number(std::uint64_t value) {
    static constexpr const char* units[] = {"", "K", "M", "G", "T"};
    std::size_t exponent = 0;
    while (value > 10239) {
        value >>= 10;
        ++exponent;
    }
    std::string text;
    if (value > 999) {
        ++exponent;
        const std::uint64_t tenths = (value * 10) >> 10;
        text = {static_cast<char>('0' + tenths / 10), '.', static_cast<char>('0' + tenths % 10)};
    } else {
        text = std::to_string(value);
    }
    return text + (exponent < std::size(units) ? units[exponent] : "?");
}

void print_short_number(std::FILE* stream, std::uint64_t value) {
    if (stream != nullptr) std::fputs(format_short_number(value).c_str(), stream);
}

std::string format_number(std::int64_t value, std::string_view width, std::string_view conversion) {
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

void write_progress_dot() {
    if (run.message_stream == nullptr) return;
    std::fputc('.', run.message_stream);
    std::fflush(run.message_stream);
    run.message_line_open = 1;
}

void start_copy_dots() {
    if (!run.dots_per_archive) run.dot_countdown = -1;
}

void count_copy_dots(std::uint64_t block_bytes) {
    // With -dg the dots count what is written to the archive; the copy's
    // counting would disturb their shared counter.
    if (run.dots_per_archive) return;
    if (run.dot_size > 0) {
        if (run.show_progress && run.dot_countdown == -1) {
            WriteDotLineStart();
            run.dot_countdown = 0;
        }
        run.dot_countdown += static_cast<std::int64_t>(block_bytes);
        if (run.dot_countdown >= run.dot_size) run.dot_countdown = 0;
    }
    if (run.dot_size != 0 && run.dot_countdown == 0 && (run.verbosity > 0 || run.show_progress)) {
        write_progress_dot();
    }
}

void count_archive_dots(std::uint64_t write_bytes) {
    if (!run.dots_per_archive) return;
    if (run.dot_size > 0) {
        if (run.dot_countdown == -1) {
            WriteDotLineStart();
            run.dot_countdown = 1;
        }
        if (write_bytes > 1000) {
            ++run.dot_countdown;
            if (static_cast<std::int64_t>(write_bytes) * run.dot_countdown >= run.dot_size) {
                run.dot_countdown = 0;
            }
        }
    }
    if (run.dot_size != 0 && run.dot_countdown == 0) {
        write_progress_dot();
        run.dot_countdown = 1;
    }
}

}  // namespace quillbox::archiver
