// Finding an archive's central directory from the records at the end of the
// file, for every reader of archives: the archive filesystem, the archiver and
// the wrapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zipformat/records.h"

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

// The records at the end of an archive as its file holds them.
struct EndRecords {
    std::uint64_t end_record_at = 0;  // where the end record starts
    EndRecord end;                    // its comment is `comment`
    std::string comment;
    // The end record runs past the end of the file: only the loose search finds such a
    // record, and then its fields may be missing too.
    bool cut_short = false;
    std::optional<Zip64EndLocator> locator;  // right before the end record
    // The Zip64 end record, when the locator puts it in this file (on the last disk).
    std::optional<Zip64EndRecord> zip64;
    std::uint64_t zip64_record_at = 0;

    // Whether the Zip64 end record counts the entries or measures the directory
    // otherwise than the end record does where that holds a value, not the escape
    // that sends a reader to the Zip64 record. The central directory is then read
    // by its size, which the Zip64 record gives.
    bool Disagree() const { return zip64 && EndRecordsDisagree(end, *zip64); }
    static bool EndRecordsDisagree(const EndRecord& end, const Zip64EndRecord& zip64);

    // The central directory they describe: the Zip64 record's values win.
    DirectoryLocation Location() const;
};

// Whether a local or central header that decodes whole, with a name, starts
// anywhere in `bytes`. Bytes after an end record that hold one show the record to
// be part of a member's data (an archive stored in an archive), not the end of
// the archive around it.
bool HoldsHeaderRecord(std::string_view bytes);

// `read_at` reads `length` bytes of the file from `offset` into `buffer` and returns
// how many it read (fewer at the end of the file or on an error).
using ReadAt = std::function<std::int64_t(std::uint64_t offset, char* buffer, std::size_t length)>;

// Finds the end record, searching backwards over the last 65,557 bytes (so that an
// archive comment is passed over), and, when a Zip64 locator precedes it, the Zip64
// end record. Only an end record whose comment reaches exactly to the end of the
// file counts; where several do (an archive inside another's comment), the first
// whose central directory begins with a central header is the archive's own, then
// the first that says it has no directory at all (entry data may hold such a record
// by chance), and otherwise the last. With a `loose_search_size`, a file without such a
// record gives the last end signature within that many bytes of its end instead
// (its comment is cut short or followed by other bytes), unless local or central
// headers follow it (HoldsHeaderRecord). Returns nothing when the file has no end record.
std::optional<EndRecords> FindEndRecords(std::uint64_t file_size, const ReadAt& read_at,
                                         std::uint64_t loose_search_size = 0);

// The central directory of FindEndRecords's records (with its `loose_search_size`). The
// central directory is taken to end where the end records begin, whatever offset they
// record, so that an archive appended to another file is found. Returns nothing when
// the file has no end record.
std::optional<DirectoryLocation> LocateCentralDirectory(std::uint64_t file_size,
                                                        const ReadAt& read_at,
                                                        std::uint64_t loose_search_size = 0);

}  // namespace quillbox::zipformat
