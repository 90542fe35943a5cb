// MS-DOS date and time: both directions in local time, and the limits of the format.
#include "zipformat/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {

using quillbox::zipformat::dos_datetime;
using quillbox::zipformat::dos_to_unix_time;
using quillbox::zipformat::DosDateTime;
using quillbox::zipformat::unix_to_dos_time;

class DosTime : public ::testing::Test {
   protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        saved_zone_ = zone ? zone : "";
        had_zone_ = zone != nullptr;
    }
    void TearDown() override {
        if (had_zone_) {
            setenv("TZ", saved_zone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // Builds the fields directly, independently of the code under test.
    static DosDateTime Fields(int year, int month, int day, int hour, int minute,
                              int seconds_field) {
        return {static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                static_cast<std::uint16_t>((hour << 11) | (minute << 5) | seconds_field)};
    }

   private:
    std::string saved_zone_;
    bool had_zone_ = false;
};

TEST_F(DosTime, ConvertsFieldsAsLocalTime) {
    UseZone("UTC0");
    // Year field 40, month 1, day 1; hour 13, minute 33, seconds field 15.
    EXPECT_EQ(dos_to_unix_time(Fields(2020, 1, 1, 13, 33, 15)), 1577885610);  // 13:33:30
    // A seconds field of 30 is 60 seconds and carries into the next minute.
    EXPECT_EQ(dos_to_unix_time(Fields(2020, 1, 1, 13, 33, 30)), 1577885640);  // 13:34:00
    EXPECT_EQ(dos_to_unix_time(Fields(1980, 1, 1, 0, 0, 0)), 315532800);
}

TEST_F(DosTime, DaylightSavingFollowsTheStoredDate) {
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");  // Central European rules, without tzdata
    // 12:00 local is 11:00 UTC in winter and 10:00 UTC in summer, whenever converted.
    EXPECT_EQ(dos_to_unix_time(Fields(2020, 1, 1, 12, 0, 0)), 1577876400);
    EXPECT_EQ(dos_to_unix_time(Fields(2020, 7, 1, 12, 0, 0)), 1593597600);
    EXPECT_EQ(unix_to_dos_time(1593597600), Fields(2020, 7, 1, 12, 0, 0));
    EXPECT_EQ(unix_to_dos_time(1577876400), Fields(2020, 1, 1, 12, 0, 0));
}

TEST_F(DosTime, UnixTimesRoundUpToEvenSecondsWithinTheFormatsYears) {
    UseZone("UTC0");
    struct Case {
        std::time_t seconds;
        DosDateTime expected;
    };
    const Case cases[] = {
        {1577885610, Fields(2020, 1, 1, 13, 33, 15)},  // even: unchanged
        {1577885611, Fields(2020, 1, 1, 13, 33, 16)},  // odd: the next even second
        {1577885639, Fields(2020, 1, 1, 13, 34, 0)},   // rounding carries into the minute
        {315532799, Fields(1980, 1, 1, 0, 0, 0)},      // 1979-12-31 23:59:59 rounds into 1980
        {0, Fields(1980, 1, 1, 0, 0, 0)},              // before 1980
        {-1000000000, Fields(1980, 1, 1, 0, 0, 0)},
        {4354819198, Fields(2107, 12, 31, 23, 59, 29)},  // 2107-12-31 23:59:58, the last one
        {4354819200, Fields(2107, 12, 31, 23, 59, 29)},  // 2108: clamped
        {std::numeric_limits<std::time_t>::max(), Fields(2107, 12, 31, 23, 59, 29)},
        {std::numeric_limits<std::time_t>::min(), Fields(1980, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unix_to_dos_time(c.seconds), c.expected) << c.seconds;
    }
    EXPECT_EQ(dos_datetime(1975, 6, 1, 12, 0, 0), Fields(1980, 1, 1, 0, 0, 0));
    EXPECT_EQ(dos_datetime(3000, 6, 1, 12, 0, 0), Fields(2107, 12, 31, 23, 59, 29));
    EXPECT_EQ(dos_datetime(2011, 3, 4, 5, 6, 7), Fields(2011, 3, 4, 5, 6, 3));
}

TEST_F(DosTime, RoundTripsAndPacks) {
    UseZone("EST5EDT,M3.2.0,M11.1.0");  // US Eastern rules, without tzdata
    for (std::time_t t = 315532800 + 7 * 3600; t < 4354819198 - 86400; t += 86400 * 397 + 7) {
        const std::time_t even = (t + 1) & ~std::time_t{1};
        EXPECT_EQ(dos_to_unix_time(unix_to_dos_time(t)), even) << t;
    }
    const DosDateTime value = Fields(2011, 3, 4, 5, 6, 4);
    EXPECT_EQ(value.Packed(), 0x3E6428C4u);
    EXPECT_EQ(DosDateTime::FromPacked(value.Packed()), value);
}

TEST_F(DosTime, LaterMomentsCompareGreaterAndOnlyNoTimeIsZero) {
    // The last moment of a day has the larger time field, yet comes first.
    const DosDateTime evening = Fields(2011, 3, 4, 23, 59, 29);
    const DosDateTime next_morning = Fields(2011, 3, 5, 0, 0, 0);
    EXPECT_LT(evening, next_morning);
    EXPECT_GT(Fields(2012, 1, 1, 0, 0, 0), Fields(2011, 12, 31, 23, 59, 29));
    EXPECT_LT(Fields(2011, 3, 4, 5, 6, 3), Fields(2011, 3, 4, 5, 6, 4));
    EXPECT_LE(evening, evening);
    EXPECT_TRUE(DosDateTime{}.IsZero());
    EXPECT_FALSE(Fields(1980, 1, 1, 0, 0, 0).IsZero());
    EXPECT_FALSE((DosDateTime{0, 1}).IsZero());
}

}  // namespace
