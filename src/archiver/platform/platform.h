// The archiver's contact with the Unix file system: conversions between Unix
// time and the MS-DOS date-time of the archive format, the time fields of
// existing entries, file times, and the deletion of moved input files (-m).
#pragma once

#include <cstdint>
#include <string>

#include "archiver/entry/entry.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Access, modification and change time, in seconds since the epoch.
struct UnixTimes {
    std::int64_t access = 0;
    std::int64_t modification = 0;
    std::int64_t change = 0;
};

// Bits of the flags word of read_time_fields.
inline constexpr int kTimeFieldModification = 1;
inline constexpr int kTimeFieldAccess = 2;
inline constexpr int kTimeFieldChange = 4;

// Returns the MS-DOS date-time of the given local time; 1980-01-01 00:00:00
// for a year before 1980.
DosDateTime MakeDosDateTime(int year, int month, int day, int hour, int minute, int second);

// Returns the MS-DOS date-time of Unix time `seconds`, taken up to the next
// even second, in local time.
DosDateTime unix_to_dos_time(std::int64_t seconds);

// Returns the Unix time of MS-DOS date-time `dos_time` read as local time.
std::int64_t dos_to_unix_time(DosDateTime dos_time);

// Sets the access and modification time of `path` to `dos_time`; failures are not reported.
void stamp_file_time(const std::string& path, DosDateTime dos_time);

// Returns the flags word of the time fields (UT, UX, Ux) found in the entry's
// local extra field, else in its central one unless that repeats the local
// one byte for byte (0 when none), and fills `times`.
int read_time_fields(const ArchiveEntry& entry, UnixTimes* times);

// Remove a file or an empty directory; return the platform's result (0 success).
int remove_file(const std::string& path);
int remove_directory(const std::string& path);

// Deletes the files behind every entry with mark 1 or trash set, then the
// directories among them that are empty, deepest first. Returns 0, or MEM.
int delete_moved_inputs();

}  // namespace quillbox::archiver
