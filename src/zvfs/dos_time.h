// MS-DOS date and time of archive records.
#pragma once

#include <cstdint>
#include <ctime>

namespace quillbox::zvfs {

// Returns the seconds since the epoch of an MS-DOS date (year - 1980 in bits
// 9-15, month 5-8, day 0-4) and time (hour 11-15, minute 5-10, seconds / 2 in
// 0-4), read as local time. Out-of-range fields carry over as mktime carries them.
std::time_t DosTimeToTime(std::uint16_t dosDate, std::uint16_t dosTime);

}  // namespace quillbox::zvfs
