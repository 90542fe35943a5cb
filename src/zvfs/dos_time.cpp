#include "zvfs/dos_time.h"

namespace quillbox::zvfs {

std::time_t DosTimeToTime(std::uint16_t dosDate, std::uint16_t dosTime) {
    std::tm fields{};
    fields.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    fields.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    fields.tm_mday = dosDate & 0x1F;
    fields.tm_hour = (dosTime >> 11) & 0x1F;
    fields.tm_min = (dosTime >> 5) & 0x3F;
    fields.tm_sec = (dosTime & 0x1F) * 2;
    // Whether daylight saving applies is a property of the stored moment, not of
    // the moment of conversion.
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

}  // namespace quillbox::zvfs
