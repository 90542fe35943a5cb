// Finding an archive's central directory from the records at the end of the
// file, for every reader of archives: the archive filesystem, the archiver and
// the wrapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace quillbox::zipformat {

struct DirectoryLocation {
    std::uint64_t end = 0;   // where the central directory ends: where the end records begin
    std::uint64_t size = 0;  // its size as the end records give it
    std::uint64_t recorded_offset = 0;  // where the end records say it starts
    std::uint64_t total_entries = 0;    // its headers, as the end records count them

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
// `read_at` reads `length` bytes of the file from `offset` into `buffer` and
// returns how many it read (fewer at the end of the file or on an error).
using ReadAt = std::function<std::int64_t(std::uint64_t offset, char* buffer, std::size_t length)>;
std::optional<DirectoryLocation> LocateCentralDirectory(std::uint64_t file_size,
                                                        const ReadAt& read_at);

}  // namespace quillbox::zipformat
