// MS-DOS date and time of archive records: a 16-bit date (year - 1980 in bits
// 9-15, month 5-8, day 0-4) and a 16-bit time (hour 11-15, minute 5-10,
// seconds / 2 in 0-4), both read and written as local time.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>

namespace quillbox::zipformat {

struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;

    // The 32-bit form: date in the high half, time in the low half.
    std::uint32_t Packed() const { return (static_cast<std::uint32_t>(date) << 16) | time; }
    static DosDateTime FromPacked(std::uint32_t packed) {
        return {static_cast<std::uint16_t>(packed >> 16), static_cast<std::uint16_t>(packed)};
    }

    // Zero in both halves: no time at all, as for a file that could not be examined.
    bool IsZero() const { return date == 0 && time == 0; }

    bool operator==(const DosDateTime&) const = default;
    // Later moments compare greater: the date's fields sit above the time's.
    std::strong_ordering operator<=>(const DosDateTime& other) const {
        return Packed() <=> other.Packed();
    }
};

// The earliest and latest moments the format holds.
inline constexpr DosDateTime kEarliestDosDateTime{(0 << 9) | (1 << 5) | 1,
                                                  0};  // 1980-01-01 00:00:00
inline constexpr DosDateTime kLatestDosDateTime{
    (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};  // 2107-12-31 23:59:58

// Returns the seconds since the epoch of a DOS date and time read as local time;
// whether daylight saving applies is decided by the stored moment. Out-of-range
// fields carry over as mktime carries them.
std::time_t dos_to_unix_time(DosDateTime dos);

// Returns the DOS date and time of seconds since the epoch, in local time, taken
// up to the next even second (the format counts seconds in twos, and an entry
// must never look older than its file). Moments before 1980 give 1980-01-01
// 00:00:00, moments after 2107 give 2107-12-31 23:59:58.
DosDateTime unix_to_dos_time(std::time_t seconds);

// Returns the DOS date and time of broken-down fields (year as in 2024, month
// 1-12), with the same limits as unix_to_dos_time; odd seconds are rounded down.
DosDateTime dos_datetime(int year, int month, int day, int hour, int minute, int second);

}  // namespace quillbox::zipformat
