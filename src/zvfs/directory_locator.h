// Finding an archive's central directory from the records at the end of the file.
#pragma once

#include <cstdint>
#include <optional>

#include "zvfs/archive_file.h"

namespace quillbox::zvfs {

struct DirectoryLocation {
    std::uint64_t end = 0;   // where the central directory ends: where the end records begin
    std::uint64_t size = 0;  // its size as the end records give it
    std::uint64_t recorded_offset = 0;  // where the end records say it starts

    // Bytes in front of the archive that its offsets do not count: not 0 when the archive
    // was appended to another file without its offsets adjusted.
    std::uint64_t UncountedPrefix() const {
        const std::uint64_t start = end >= size ? end - size : 0;
        return start > recorded_offset ? start - recorded_offset : 0;
    }
};

// Finds the end record (searching backwards over the last 65,557 bytes, so that an
// archive comment is passed over) and, when a Zip64 locator precedes it, the Zip64
// end record, whose size wins. The central directory is taken to end where the end
// records begin, whatever offset they record, so that an archive appended to
// another file is found. Returns nothing when the file has no end record.
std::optional<DirectoryLocation> LocateCentralDirectory(ArchiveFile& file);

}  // namespace quillbox::zvfs
