// The record writer: every byte of archive structure the archiver writes —
// local headers (written before the data and rewritten in place after it),
// data descriptors, central headers and the end records — with the Zip64 and
// Unicode Path fields it maintains itself. Records are assembled by the record
// codec and all output goes through split_write with its record kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archiver/entry/entry.h"
#include "archiver/io/split.h"
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// The settings a header's contents follow: -fz, -UN=UTF8 and a UTF-8 locale.
struct HeaderSettings {
    Zip64Policy zip64_policy = Zip64Policy::Automatic;
    bool native_utf8_names = false;
    bool utf8_locale = false;
};

HeaderSettings HeaderSettingsOf(const RunSettings& settings);

enum class PutMode {
    Write,  // before the data, through split_write
    Copy,   // as Write, for an entry copied from the old archive: its name keeps
            // the form its central header will give it, so the two agree
};

// What putlocal wrote, for the caller to record: the entry's position, and
// for the rewrite after the data the Zip64 use of the first header.
struct LocalHeaderWritten {
    ErrorCode result = ErrorCode::OK;  // OK, or TEMP on a short write
    bool zip64 = false;                // zip64_entry: a Zip64 field, and the sizes escaped to it
    std::uint64_t disk = 0;            // the split the header starts on
    std::uint64_t offset = 0;          // where it starts in that split
    // The written name's length less name_length (a UTF-8 form of another
    // length): what a count of the header's bytes by name_length misses.
    std::int64_t name_growth = 0;
};

// Writes the entry's local header before its data. Decides whether it
// carries a Zip64 field, places that field and the Unicode Path field in
// local_extra, and updates flags, local_flags and version_needed. Entries too
// big for -fz- fail the run.
LocalHeaderWritten putlocal(OutputSink out, const HeaderSettings& settings, ArchiveEntry& entry,
                            PutMode mode);

// putlocal's rewrite after the data, over the header `first` wrote, which the
// caller has positioned the file at (the split holding it, see
// pending_local_file): the header keeps the first one's length, and its Zip64
// decision follows the first one's. Marks the archive as needing Zip64 end
// records when the header has a Zip64 field.
LocalHeaderWritten putlocal(OutputSink out, const HeaderSettings& settings, ArchiveEntry& entry,
                            const LocalHeaderWritten& first);

// The local header putlocal would write for the copied `entry` (PutMode::Copy),
// made without writing it and without changing the entry.
std::string CopiedLocalHeader(const HeaderSettings& settings, MessageStreams& messages,
                              ArchiveEntry entry);

// Rewrites the local header of `entry`, which is `length` bytes long, at the
// output's current position, as putlocal's rewrite does, but never with
// another length: when the new header would be longer or shorter (a Unicode
// Path or Zip64 field that the first one lacks), the first header stays as it
// was, the entry with it, and what did not fit lives only in the central
// header. Returns OK or TEMP.
ErrorCode RewriteLocalHeaderSameLength(OutputSink out, const HeaderSettings& settings,
                                       ArchiveEntry& entry, std::size_t length);

// Bytes of the data descriptor that follows the entry's data: 24 when its
// local header carries a Zip64 field, else 16.
std::size_t DataDescriptorSize(const ArchiveEntry& entry);

// Writes the data descriptor (crc and sizes), in Zip64 width exactly when the
// local header carries a Zip64 field. Returns OK or TEMP.
ErrorCode write_data_descriptor(OutputSink out, const ArchiveEntry& entry);

// Writes the entry's central header with the Zip64 block it needs and the
// Unicode Path block of its name. Returns OK, TEMP on a short write, or BIG
// (after a warning) when a Zip64 block is needed under -fz-.
ErrorCode write_central_header(OutputSink out, const HeaderSettings& settings, ArchiveEntry& entry);

// Writes the end records of an archive of `entries` central headers taking
// `directory_size` bytes from `directory_start` in the whole output: the Zip64
// end record and locator when any value needs them (or any end-record field
// would hold an escape value), then the end record with `comment`, all as one
// record. Returns OK or TEMP.
ErrorCode write_end_records(OutputSink out, const HeaderSettings& settings, std::uint64_t entries,
                            std::uint64_t directory_size, std::uint64_t directory_start,
                            std::string_view comment);

}  // namespace quillbox::archiver
