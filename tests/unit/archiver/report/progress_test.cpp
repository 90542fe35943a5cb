// Progress output: short numbers, number formatters, the running prefix and
// its blank form, line bookkeeping with the log, and progress dots.
#include "archiver/report/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>

#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

using test_support::OpenScratchStream;
using test_support::ReadStream;
using test_support::RunFixture;

class ProgressTest : public RunFixture {};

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
    print_short_number(stream.get(), 1500);
    print_short_number(stream.get(), 7);
    EXPECT_EQ(ReadStream(stream.get()), "1.4K7");
}

TEST(NumberFormatTest, WidthAndConversion) {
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
        EXPECT_EQ(run.messages.message_line_open, 1);
    }
}

TEST_F(ProgressTest, PrefixShowsDisksCountedFromOne) {
    run.messages.show_volume = 1;
    run.counters.input_disk = 2;
    run.counters.output_disk = 4;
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
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), " ...  0/  0 ");
}

TEST_F(ProgressTest, PrefixFollowsQuietAndLogInfo) {
    run.messages.show_counts = 1;
    run.messages.log_stream = log_;

    run.messages.show_progress = 0;
    run.messages.log_all = 1;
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
    show_progress_prefix(run.counters, run.messages);
    EXPECT_TRUE(
        std::regex_match(Messages(), std::regex("[0-3][0-9]/[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ")))
        << Messages();
}

TEST_F(ProgressTest, RateAndTimeToGoWaitForAClockBase) {
    run.messages.show_rate = 1;
    run.messages.show_time_to_go = 1;
    run.counters.bytes_done = 5000;
    run.counters.bytes_total = 10000;
    show_progress_prefix(
        run.counters,
        run.messages);  // the first timed prefix starts the clock: nothing to show yet
    EXPECT_EQ(Messages(), "");
    EXPECT_NE(run.messages.rate_clock_start, 0u);
}

TEST_F(ProgressTest, RateAndTimeToGoForms) {
    // 100 seconds since the clock started; 160000 bytes done is 1600 bytes per second.
    const struct {
        std::uint64_t bytes_to_go;
        const char* prefix;
    } cases[] = {
        {3725 * 1600, "<1.0h to go> {1.5KB/s} "}, {11 * 3600 * 1600, "< 11h to go> {1.5KB/s} "},
        {700 * 1600, "< 11m to go> {1.5KB/s} "},  {150 * 1600, "<2.5m to go> {1.5KB/s} "},
        {45 * 1600, "< 45s to go> {1.5KB/s} "},   {0, "<  0s to go> {1.5KB/s} "},
    };
    run.messages.show_rate = 1;
    run.messages.show_time_to_go = 1;
    run.counters.bytes_done = 160000;
    for (const auto& c : cases) {
        std::rewind(messages_);
        ASSERT_EQ(ftruncate(fileno(messages_), 0), 0);
        run.messages.message_line_open = 0;
        run.counters.bytes_total = run.counters.bytes_done + c.bytes_to_go;
        run.messages.rate_clock_start = now_microseconds() - 100'000'000;
        show_progress_prefix(run.counters, run.messages);
        EXPECT_EQ(Messages(), c.prefix);
    }
}

// Sets a clock base 10000 s back and 1600.5 bytes per second done, so the
// rate reads 1600 even when the test is slowed down.
void StartClockAt1600BytesPerSecond(RunCounters& counters, MessageStreams& messages) {
    messages.rate_clock_start = now_microseconds() - 10'000'000'000;
    counters.bytes_done = 16'005'000;
}

TEST_F(ProgressTest, TimeToGoFormBoundaries) {
    const struct {
        std::uint64_t seconds;
        const char* prefix;
    } cases[] = {
        {11 * 3600, "< 11h to go> "},  // past 10 hours: whole hours
        {10 * 3600 + 30, "<10.0h to go> "}, {3600, "<1.0h to go> "}, {3599, "< 59m to go> "},
        {11 * 60, "< 11m to go> "},  // past 10 minutes: whole minutes
        {10 * 60 + 30, "<10.5m to go> "},   {60, "<1.0m to go> "},   {59, "< 59s to go> "},
    };
    run.messages.show_time_to_go = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        std::rewind(messages_);
        ASSERT_EQ(ftruncate(fileno(messages_), 0), 0);
        run.messages.message_line_open = 0;
        StartClockAt1600BytesPerSecond(run.counters, run.messages);
        run.counters.bytes_total = run.counters.bytes_done + c.seconds * 1600;
        show_progress_prefix(run.counters, run.messages);
        EXPECT_EQ(Messages(), c.prefix);
    }
}

TEST_F(ProgressTest, TimeToGoCapsTheHoursOfAHugeEstimate) {
    run.messages.show_time_to_go = 1;
    run.messages.rate_clock_start = now_microseconds() - 100'000'000;
    run.counters.bytes_done = 1;  // 1 byte in 100 s counts as 1 byte per second
    run.counters.bytes_total = UINT64_MAX;
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), "<99999h to go> ");
}

TEST_F(ProgressTest, RateAppearsBeforeTheEstimateIsDue) {
    // About 45 ms after the clock started: past one centisecond, short of nine.
    run.messages.show_rate = 1;
    run.messages.show_time_to_go = 1;
    run.counters.bytes_done = 5000;
    run.counters.bytes_total = 10000;
    run.messages.rate_clock_start = now_microseconds() - 45'000;
    show_progress_prefix(run.counters, run.messages);
    EXPECT_TRUE(std::regex_match(Messages(), std::regex("\\{ *[0-9.]+[KM]?B/s\\} "))) << Messages();
}

TEST_F(ProgressTest, ClockSteppedBackCountsAsNoTimeElapsed) {
    run.messages.show_rate = 1;
    run.messages.show_time_to_go = 1;
    run.counters.bytes_done = 5000;
    run.counters.bytes_total = 10000;
    run.messages.rate_clock_start = now_microseconds() + 100'000'000;
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), "");
}

TEST_F(ProgressTest, TimeToGoIsZeroWhenBytesPassTheTotal) {
    run.messages.show_time_to_go = 1;
    run.counters.bytes_done = 160000;
    run.counters.bytes_total = 1000;
    run.messages.rate_clock_start = now_microseconds() - 100'000'000;
    show_progress_prefix(run.counters, run.messages);
    EXPECT_EQ(Messages(), "<  0s to go> ");
}

TEST_F(ProgressTest, BlankProgressKeepsTheColumnsWithoutEndingLines) {
    run.messages.show_volume = 1;
    run.messages.show_counts = 1;
    run.messages.show_bytes = 1;
    run.messages.log_stream = log_;
    run.messages.log_all = 1;
    std::fputs("x", messages_);
    run.messages.message_line_open = 1;
    show_blank_progress(run.counters, run.messages);
    EXPECT_EQ(Messages(), "x1>1:    /         /      ");
    EXPECT_EQ(Log(), "1>1:    /         /      ");
    EXPECT_EQ(run.messages.log_line_open, 1);
}

TEST_F(ProgressTest, ArchiveDotsEveryDotSizeWhateverTheMessages) {
    run.messages.dots_per_archive = 1;
    run.messages.dot_size = 1 << 20;
    run.messages.dot_countdown = -1;
    run.messages.show_progress = 0;
    for (int write = 0; write < 640; ++write) CountArchiveDots(run.messages, 16384);  // 10 MB
    EXPECT_EQ(Messages(), " ..........");
    EXPECT_EQ(run.messages.message_line_open, 1);

    // Small writes never advance the count.
    const std::string before = Messages();
    for (int write = 0; write < 5000; ++write) CountArchiveDots(run.messages, 1000);
    EXPECT_EQ(Messages(), before);
}

TEST_F(ProgressTest, ArchiveDotsNeedGlobalDots) {
    run.messages.dot_size = 32768;
    run.messages.dot_countdown = -1;
    for (int write = 0; write < 100; ++write) CountArchiveDots(run.messages, 16384);
    EXPECT_EQ(Messages(), "");
}

TEST_F(ProgressTest, DotsWithoutMessageStreamAreDropped) {
    run.messages.message_stream = nullptr;
    run.messages.dots_per_archive = 1;
    run.messages.dot_size = 32768;
    run.messages.dot_countdown = -1;
    for (int write = 0; write < 10; ++write) CountArchiveDots(run.messages, 16384);
    WriteProgressDot(run.messages);
    EXPECT_EQ(Messages(), "");
}

}  // namespace
}  // namespace quillbox::archiver
