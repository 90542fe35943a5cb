/*
 * Converts between MS-DOS packed date/time pairs and seconds since the epoch, always through local
 * time. Writing clamps to the years the 7-bit year field can hold and rounds up to an even second.
 * Reading unpacks the bit fields into a tm and lets mktime resolve it.
 */
#include "zipformat/dos_time.h"

#include <limits>

namespace quillbox::zipformat {
namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = kFirstYear + 127;

}  // namespace

std::time_t dos_to_unix_time(DosDateTime dos) {
    std::tm fields{};
    // The 7-bit field counts years from 1980 and tm_year counts from 1900, so a field of 44 gives
    // 44 + 80 = 124, the year 2024.
    fields.tm_year = ((dos.date >> 9) & 0x7F) + (kFirstYear - 1900);
    fields.tm_mon = ((dos.date >> 5) & 0x0F) - 1;
    fields.tm_mday = dos.date & 0x1F;
    fields.tm_hour = (dos.time >> 11) & 0x1F;
    fields.tm_min = (dos.time >> 5) & 0x3F;
    fields.tm_sec = (dos.time & 0x1F) * 2;
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

DosDateTime dos_datetime(int year, int month, int day, int hour, int minute, int second) {
    if (year < kFirstYear) return kEarliestDosDateTime;
    if (year > kLastYear) return kLatestDosDateTime;
    // Example: 2024-03-15 gives (44 << 9) | (3 << 5) | 15 = 22639; the year checks above keep the
    // shifted year within its 7 bits.
    const auto date = static_cast<std::uint16_t>(((year - kFirstYear) << 9) |
                                                 ((month & 0x0F) << 5) | (day & 0x1F));
    const auto time = static_cast<std::uint16_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) |
                                                 ((second / 2) & 0x1F));
    return {date, time};
}

DosDateTime unix_to_dos_time(std::time_t seconds) {
    // The largest time_t has no even successor; it lies far past 2107 either way.
    if (seconds == std::numeric_limits<std::time_t>::max()) return kLatestDosDateTime;
    // Adding one and clearing the low bit rounds odd counts up and leaves even ones: 101 becomes
    // 102, 100 stays 100.
    const std::time_t even = (seconds + 1) & ~std::time_t{1};
    std::tm local{};
    if (localtime_r(&even, &local) == nullptr) {
        return even < 0 ? kEarliestDosDateTime : kLatestDosDateTime;
    }
    // Compared before the year is formed, so that no addition can overflow.
    if (local.tm_year < kFirstYear - 1900) return kEarliestDosDateTime;
    if (local.tm_year > kLastYear - 1900) return kLatestDosDateTime;
    return dos_datetime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
}

}  // namespace quillbox::zipformat
