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
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

enum class PutMode {
    Write,    // before the data, through split_write
    Copy,     // as Write, for an entry copied from the old archive: its name keeps
              // the form its central header will give it, so the two agree
    Rewrite,  // after the data, over the first write at the current file position
};

// Writes the entry's local header. Decides whether it carries a Zip64 field
// (zip64_entry), places that field and the Unicode Path field in local_extra,
// and updates flags, local_flags and version_needed. In Rewrite mode the
// caller has positioned the file (the split holding the header, see
// pending_local_file) at the header; the header has the first one's length.
// Returns OK, or TEMP on a short write; entries too big for -fz- fail the run.
ErrorCode putlocal(RunState& run, ArchiveEntry& entry, PutMode mode);

// The local header putlocal would write for the copied `entry` (PutMode::Copy),
// made without writing it and without changing the entry or the run.
std::string CopiedLocalHeader(RunState& run, ArchiveEntry entry);

// Rewrites the local header of `entry`, which is `length` bytes long, at the
// output's current position, as putlocal does in Rewrite mode, but never with
// another length: when the new header would be longer or shorter (a Unicode
// Path or Zip64 field that the first one lacks), the first header stays as it
// was, the entry with it, and what did not fit lives only in the central
// header. Returns OK or TEMP.
ErrorCode rewrite_local_header(RunState& run, ArchiveEntry& entry, std::size_t length);

// Bytes of the data descriptor that follows the entry's data: 24 when its
// local header carries a Zip64 field, else 16.
std::size_t DataDescriptorSize(const ArchiveEntry& entry);

// Writes the data descriptor (crc and sizes), in Zip64 width exactly when the
// local header carries a Zip64 field. Returns OK or TEMP.
ErrorCode write_data_descriptor(RunState& run, const ArchiveEntry& entry);

// Writes the entry's central header with the Zip64 block it needs and the
// Unicode Path block of its name. Returns OK, TEMP on a short write, or BIG
// (after a warning) when a Zip64 block is needed under -fz-.
ErrorCode write_central_header(RunState& run, ArchiveEntry& entry);

// Writes the end records of an archive of `entries` central headers taking
// `directory_size` bytes from `directory_start` in the whole output: the Zip64
// end record and locator when any value needs them (or any end-record field
// would hold an escape value), then the end record with `comment`, all as one
// record. Returns OK or TEMP.
ErrorCode write_end_records(RunState& run, std::uint64_t entries, std::uint64_t directory_size,
                            std::uint64_t directory_start, std::string_view comment);

}  // namespace quillbox::archiver
