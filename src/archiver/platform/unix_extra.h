// The Unix extra fields of archive entries: the extended timestamp (UT) and
// owner (ux) fields every new entry carries, and the times that an existing
// entry's UT, UX or Ux fields give. The layouts are the record codec's.
#pragma once

#include "archiver/entry/entry.h"
#include "archiver/platform/file_info.h"
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Bits of the flags word of read_time_fields.
inline constexpr int kTimeFieldModification = 1;
inline constexpr int kTimeFieldAccess = 2;
inline constexpr int kTimeFieldChange = 4;

// Builds the entry's local extra field (UT with modification and access time,
// then ux) and central extra field (UT with the modification time, then ux)
// from the file `entry.name` (lstat under -y). Returns OK, OPEN when the
// file cannot be examined, or MEM. Ids too wide for ux leave the entry with UT alone.
ErrorCode set_extra_field(RunSettings& settings, ArchiveEntry& entry);

// Builds the same fields from a look already taken at the entry's file; the
// file itself is not examined again. Returns OK or MEM.
ErrorCode set_extra_field(ArchiveEntry& entry, const FileLook& look);

// Returns the flags word of the time fields (UT, UX, Ux) found in the entry's
// local extra field, else in its central one unless that repeats the local
// one byte for byte (0 when none), and fills `times`.
int read_time_fields(const ArchiveEntry& entry, UnixTimes* times);

}  // namespace quillbox::archiver
