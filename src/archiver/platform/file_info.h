// What the archiver asks the file system about a file: its times, attribute
// word, size and mode. Also the few changes it makes to a file other than the
// archive itself: its time (-o) and its mode. Times convert to and from the
// archive format's MS-DOS date-time with the record codec's functions
// (zipformat/dos_time.h), so the archiver and the archive filesystem agree on
// every date.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "archiver/entry/file_look.h"
#include "archiver/run_state.h"
#include "zipformat/dos_time.h"

namespace quillbox::archiver {

// Access, modification and change time, in seconds since the epoch.
struct UnixTimes {
    std::int64_t access = 0;
    std::int64_t modification = 0;
    std::int64_t change = 0;
};

// Bits of the attribute word besides the Unix mode in bits 16-31.
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;  // the owner may not write
inline constexpr std::uint32_t kAttributeDirectory = 0x10;

// Returns `path` without one trailing '/'.
std::string WithoutSlash(const std::string& path);

// One look at `path` (one trailing '/' ignored), relative to the directory
// open as `at`: lstat under -y (`store_symlinks`), else stat. None when it
// cannot be examined (errno tells why).
std::optional<FileLook> LookAtFile(bool store_symlinks, const std::string& path, int at = AT_FDCWD);

// The MS-DOS date-time of a look's modification time; fills the outputs
// that are given as filetime does.
zipformat::DosDateTime FileTimeOf(const FileLook& look, std::uint32_t* attributes,
                                  std::int64_t* size, UnixTimes* times);

// How often the archiver asked the file system about files since the process
// started: looks (stat and its kin, standard input's included) and reads of an
// archive's local headers for the entries an update keeps. Tests compare
// counts taken before and after a run.
struct FileServiceCounts {
    std::uint64_t looks = 0;
    std::uint64_t header_reads = 0;
};
FileServiceCounts CurrentFileServiceCounts();

// Counts a read of local headers (the kept entries' check).
void CountHeaderRead();

// Examines `path` (one trailing '/' ignored; "-" is standard input) with lstat
// under -y, else stat, and returns the MS-DOS date-time of its modification
// time, or zero when it cannot be examined. Fills the outputs that are given:
// the attribute word (Unix mode << 16, kAttributeReadOnly,
// kAttributeDirectory), the size of a regular file (else -1) and the times
// (the change time repeats the modification time). Standard input that cannot
// be examined fails the run with LOGIC.
zipformat::DosDateTime filetime(RunSettings& settings, MessageStreams& messages,
                                const std::string& path, std::uint32_t* attributes,
                                std::int64_t* size, UnixTimes* times);

// Sets the access and modification time of `path` to `dos_time`; failures are not reported.
void stamp_file_time(const std::string& path, zipformat::DosDateTime dos_time);

// Returns the Unix mode of `path` (links followed), 0 when it cannot be examined.
int file_mode(const std::string& path);

// Sets the permission bits of `path` to those of `mode`; returns chmod's result.
int set_file_mode(const std::string& path, int mode);

// Returns the calling thread's file mode creation mask (the process's, unless
// the thread took one of its own). It is read, never set for a
// moment to find it out: other threads may be creating files meanwhile.
int ProcessUmask();

}  // namespace quillbox::archiver
