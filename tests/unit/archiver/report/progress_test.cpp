// Progress output: short numbers, number formatters, the running prefix and
// its blank form, line bookkeeping with the log, and progress dots.
#include "archiver/report/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

using test_support::OpenScratchStream;
using test_support::ReadStream;
using test_support::RunFixture;
using test_support::ScopedEnvironment;

// 2023-11-14 22:13:20 UTC, in microseconds.
constexpr std::uint64_t kStartOfTest = 1'700'000'000'000'000;

// Progress reads a clock that stands still unless a test moves it.
class ProgressTest : public RunFixture {
   protected:
    // Every reading of progress_clock returns now_, so time stands still until a test assigns
    // now_; the rate, the estimate and the entry time are all read from it.
    ProgressTest() {
        run.messages.progress_clock = [this] { return now_; };
    }
    std::uint64_t now_ = kStartOfTest;
};

// Up to 999 a value prints as it is; larger ones are divided by 1024 per unit and truncated, one
// decimal below ten units, whole units from ten up, so 1500 gives 1.4K and 10240 gives 10K; 1000
// to 1023 read as 0.9 of the next unit, and past T the unit letter is ?.
TEST(ShortNumberTest, TruncatesToFourCharacters) {
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {999, "999"},
        {1000, "0.9K"},
        {1023, "0.9K"},
        {1024, "1.0K"},
        {1500, "1.4K"},
        {10239, "9.9K"},
        {10240, "10K"},
        {12288, "12K"},
        {999 * 1024, "999K"},
        {1023 * 1024, "0.9M"},
        {1000 * 1024, "0.9M"},
        {1048576, "1.0M"},
        {10485759, "9.9M"},
        {5ull << 30, "5.0G"},
        {1ull << 40, "1.0T"},
        {20ull << 40, "20T"},
        {1ull << 50, "1.0?"},
        {UINT64_MAX, "15?"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_short_number(c.value), c.text) << c.value;
}

TEST(ShortNumberTest, PrintWritesTheTextUnpadded) {
    const FileHandle stream = OpenScratchStream();
    // Neither call pads or separates, so the two texts run together.
    print_short_number(stream.get(), 1500);
    print_short_number(stream.get(), 7);
    EXPECT_EQ(ReadStream(stream.get()), "1.4K7");
}

TEST(NumberFormatTest, WidthAndConversion) {
    // kWidth16 pads with spaces to 16 columns and kPrecision16 with zeros; the third argument
    // picks the conversion letter, so 255 with x gives ff, while -4 left-justifies 3 in four
    // columns.
    EXPECT_EQ(format_number(-5), "-5");
    EXPECT_EQ(format_number(42, kWidth16), "              42");
    EXPECT_EQ(format_number(42, kPrecision16), "0000000000000042");
    EXPECT_EQ(format_number(255, "", "x"), "ff");
    EXPECT_EQ(format_number(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(format_unsigned(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(format_unsigned(3, "-4"), "3   ");
    EXPECT_EQ(format_unsigned(0xABCDEF, "08", "X"), "00ABCDEF");
}

TEST_F(ProgressTest, PrefixColumnsInOrder) {
    const struct {
        const char* name;
        int volume, counts, bytes;
        std::uint64_t done, total, bytes_done, bytes_total;
        const char* prefix;
    } cases[] = {
        {"third of ten", 0, 1, 0, 2, 10, 0, 0, "  2/  8 "},
        {"half of 10K", 0, 0, 1, 0, 0, 5000, 10240, "[4.8K/5.1K] "},
        {"bytes past total", 0, 0, 1, 0, 0, 3000, 1000, "[2.9K-1.9K] "},
        {"volume", 1, 0, 0, 0, 0, 0, 0, "1>1: "},
        {"all three", 1, 1, 1, 1000, 1200, 0, 0, "1>1: 1000/200 [   0/   0] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::rewind(messages_);
        ASSERT_EQ(ftruncate(fileno(messages_), 0), 0);
        run.messages.message_line_open = 0;
        run.messages.show_volume = c.volume;
        run.messages.show_counts = c.counts;
        run.messages.show_bytes = c.bytes;
        run.counters.files_done = c.done;
        run.counters.files_total = c.total;
        run.counters.bytes_done = c.bytes_done;
        run.counters.bytes_total = c.bytes_total;
        show_progress_prefix(run.counters, run.messages);
        EXPECT_EQ(Messages(), c.prefix);
        // Each prefix leaves the message line open for the entry text that follows.
        EXPECT_EQ(run.messages.message_line_open, 1);
    }
}

TEST_F(ProgressTest, PrefixShowsDisksCountedFromOne) {
    run.messages.show_volume = 1;
    run.counters.input_disk = 2;
    run.counters.output_disk = 4;
    // Disk numbers are kept from zero and shown from one, input first: 2 and 4 print as 3>5.
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), "3>5: ");
}

TEST_F(ProgressTest, PrefixEndsOpenLinesFirst) {
    run.messages.show_counts = 1;
    run.counters.files_total = 3;
    run.messages.log_stream = log_;
    run.messages.log_all = 1;
    std::fputs("adding: a (stored 0%)", messages_);
    std::fputs("adding: a", log_);
    run.messages.message_line_open = 1;
    run.messages.log_line_open = 1;
    // Both open lines are ended before the prefix; with log_all it goes to the log too, and the
    // log line is left open after it.
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), "adding: a (stored 0%)\n  0/  3 ");
    EXPECT_EQ(Log(), "adding: a\n  0/  3 ");
    EXPECT_EQ(run.messages.log_line_open, 1);
}

TEST_F(ProgressTest, PrefixKeepsTheDotLineOfArchiveDots) {
    run.messages.show_counts = 1;
    run.messages.dots_per_archive = 1;
    std::fputs(" ...", messages_);
    run.messages.message_line_open = 1;
    // With dots_per_archive the open line holds archive dots, and the prefix continues it instead
    // of ending it.
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), " ...  0/  0 ");
}

TEST_F(ProgressTest, PrefixFollowsQuietAndLogInfo) {
    run.messages.show_counts = 1;
    run.messages.log_stream = log_;

    run.messages.show_progress = 0;
    run.messages.log_all = 1;
    // show_progress 0 keeps the prefix off the message stream only; log_all still sends it to the
    // log and leaves that line open.
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Log(), "  0/  0 ");
    EXPECT_EQ(run.messages.message_line_open, 0);

    run.messages.show_progress = 1;
    run.messages.log_all = 0;
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), "  0/  0 ");
    EXPECT_EQ(Log(), "  0/  0 \n");  // the open log line is still ended
}

TEST_F(ProgressTest, PrefixEntryTimeIsDayAndClock) {
    run.messages.show_entry_time = 1;
    {
        // TZ is set only for the call, and tzset runs inside and after the scope, so the
        // conversion uses UTC and later code the process's own zone; the column is the day of the
        // month, a slash, then the clock.
        ScopedEnvironment utc("TZ", "UTC0");
        tzset();
        show_progress_prefix(run.counters, run.messages);
    }
    tzset();
    EXPECT_EQ(Messages(), "14/22:13:20 ");
}

TEST_F(ProgressTest, RateAndTimeToGoWaitForAClockBase) {
    run.messages.show_rate = 1;
    run.messages.show_time_to_go = 1;
    run.counters.bytes_done = 5000;
    run.counters.bytes_total = 10000;
    // The first timed prefix starts the clock: nothing to show yet.
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), "");
    // Later prefixes measure their elapsed time from this base.
    EXPECT_EQ(run.messages.rate_clock_start, kStartOfTest);
}

TEST_F(ProgressTest, RateAndTimeToGoColumns) {
    // 160000 bytes in 100 s is 1600 bytes per second, 1.5KB/s after dividing by 1024 and
    // truncating; the estimate is bytes to go over that rate, so 3725 * 1600 left gives 3725 s,
    // 1.03 h, shown as 1.0h, and 700 s, 11.67 min, shows 11m; the estimate comes before the rate.
    constexpr std::int64_t k100Seconds = 100'000'000;
    constexpr std::uint64_t k1600PerSecond = 160'000;  // bytes done in 100 s
    const struct {
        const char* name;
        bool rate, time_to_go;
        std::int64_t elapsed;  // microseconds since the clock base; negative: the clock went back
        std::uint64_t bytes_done, bytes_total;
        const char* prefix;
    } cases[] = {
        // Both columns at 1600 bytes per second.
        {"1.0h", 1, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 3725 * 1600,
         "<1.0h to go> {1.5KB/s} "},
        {"11h", 1, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 11 * 3600 * 1600,
         "< 11h to go> {1.5KB/s} "},
        {"11m", 1, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 700 * 1600,
         "< 11m to go> {1.5KB/s} "},
        {"2.5m", 1, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 150 * 1600,
         "<2.5m to go> {1.5KB/s} "},
        {"45s", 1, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 45 * 1600,
         "< 45s to go> {1.5KB/s} "},
        {"done", 1, 1, k100Seconds, k1600PerSecond, k1600PerSecond, "<  0s to go> {1.5KB/s} "},
        // The estimate's forms at their boundaries: whole hours past 10 hours, whole minutes
        // past 10 minutes.
        {"past 10 hours", 0, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 11 * 3600 * 1600,
         "< 11h to go> "},
        {"10 hours", 0, 1, k100Seconds, k1600PerSecond, k1600PerSecond + (10 * 3600 + 30) * 1600,
         "<10.0h to go> "},
        {"1 hour", 0, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 3600 * 1600,
         "<1.0h to go> "},
        {"under 1 hour", 0, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 3599 * 1600,
         "< 59m to go> "},
        {"past 10 minutes", 0, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 11 * 60 * 1600,
         "< 11m to go> "},
        {"10 minutes", 0, 1, k100Seconds, k1600PerSecond, k1600PerSecond + (10 * 60 + 30) * 1600,
         "<10.5m to go> "},
        {"1 minute", 0, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 60 * 1600,
         "<1.0m to go> "},
        {"under 1 minute", 0, 1, k100Seconds, k1600PerSecond, k1600PerSecond + 59 * 1600,
         "< 59s to go> "},
        // 1 byte in 100 s counts as 1 byte per second; hours stop at 99999.
        {"huge estimate", 0, 1, k100Seconds, 1, UINT64_MAX, "<99999h to go> "},
        // Bytes can pass the total when files grow while they are read.
        {"bytes past the total", 0, 1, k100Seconds, k1600PerSecond, 1000, "<  0s to go> "},
        // The rate needs one centisecond, the estimate nine.
        {"45 ms", 1, 1, 45'000, 5000, 10000, "{122KB/s} "},
        {"just under 90 ms", 1, 1, 89'999, 5000, 10000, "{ 61KB/s} "},
        {"90 ms", 1, 1, 90'000, 5000, 10000, "<  0s to go> { 54KB/s} "},
        {"under 10 ms", 1, 1, 9'999, 5000, 10000, ""},
        {"clock set back", 1, 1, -k100Seconds, 5000, 10000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::rewind(messages_);
        ASSERT_EQ(ftruncate(fileno(messages_), 0), 0);
        run.messages.message_line_open = 0;
        run.messages.show_rate = c.rate;
        run.messages.show_time_to_go = c.time_to_go;
        run.messages.rate_clock_start = kStartOfTest;
        // The base is reset each row, so the start-the-clock path is never taken; elapsed time
        // counts in whole centiseconds, so 45 ms is 4 and 5000 bytes over 0.04 s give 125000 per
        // second, 122KB/s, 89.999 ms is 8, 61KB/s, and 90 ms is 9, 54KB/s with a 0 s estimate;
        // below one centisecond or with the clock set back nothing shows.
        now_ = kStartOfTest + c.elapsed;
        run.counters.bytes_done = c.bytes_done;
        run.counters.bytes_total = c.bytes_total;
        show_progress_prefix(run.counters, run.messages);
        EXPECT_EQ(Messages(), c.prefix);
    }
}

TEST_F(ProgressTest, BlankProgressKeepsTheColumnsWithoutEndingLines) {
    run.messages.show_volume = 1;
    run.messages.show_counts = 1;
    run.messages.show_bytes = 1;
    run.messages.log_stream = log_;
    run.messages.log_all = 1;
    std::fputs("x", messages_);
    run.messages.message_line_open = 1;
    // The volume column prints, the counts and bytes keep only their separators padded to their
    // widths so entry lines still line up; it writes onto the open x line without ending it and
    // leaves the log line open.
    show_blank_progress(run.counters, run.messages);
    EXPECT_EQ(Messages(), "x1>1:    /         /      ");
    EXPECT_EQ(Log(), "1>1:    /         /      ");
    EXPECT_EQ(run.messages.log_line_open, 1);
}

TEST_F(ProgressTest, ArchiveDots) {
    // 640 writes of 16384 bytes make 10 MiB, one dot per 1 << 20 bytes after the blank that opens
    // the line; the line counts as open only once a dot is written, so a lone blank leaves it
    // closed.
    const struct {
        const char* name;
        bool dots_per_archive, message_stream;
        std::int64_t dot_size;
        int writes;
        std::uint64_t write_bytes;
        const char* shown;
    } cases[] = {
        // 10 MB written, a dot per MB, whatever -q says.
        {"one per dot size", 1, 1, 1 << 20, 640, 16384, " .........."},
        // The line of dots starts with a blank; writes of up to 1000 bytes never count.
        {"small writes never count", 1, 1, 1 << 20, 5000, 1000, " "},
        {"only with -dg", 0, 1, 32768, 100, 16384, ""},
        {"dropped without a message stream", 1, 0, 32768, 10, 16384, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::rewind(messages_);
        ASSERT_EQ(ftruncate(fileno(messages_), 0), 0);
        run.messages.message_line_open = false;
        run.messages.message_stream = c.message_stream ? messages_ : nullptr;
        run.messages.show_progress = false;
        run.messages.dots_per_archive = c.dots_per_archive;
        run.messages.dot_size = c.dot_size;
        run.messages.dot_countdown = -1;
        for (int write = 0; write < c.writes; ++write) {
            CountArchiveDots(run.messages, c.write_bytes);
        }
        EXPECT_EQ(Messages(), c.shown);
        EXPECT_EQ(run.messages.message_line_open,
                  std::string(c.shown).find('.') != std::string::npos);
    }
}

TEST_F(ProgressTest, ADotWithoutMessageStreamIsDropped) {
    run.messages.message_stream = nullptr;
    WriteProgressDot(run.messages);
    EXPECT_EQ(Messages(), "");
    EXPECT_FALSE(run.messages.message_line_open);
}

}  // namespace
}  // namespace quillbox::archiver
