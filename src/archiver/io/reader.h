// The archive reader: reads the central directory of the archive named by
// archive_path into the run's entry list, with the end records, the archive
// comment, the offset adjustment of -A and -F, the data start and the sorted
// lookup tables; and reads an entry's local header when the entry is redone.
#pragma once

#include <string>
#include <string_view>

#include "archiver/entry/entry.h"
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Reads the archive named by archive_path into entry_list and the archive
// fields of the run. Returns OK (also when the archive does not exist and a new
// one is to be made) or an ErrorCode, which the caller turns into a fatal
// error naming archive_path. An archive that exists but cannot be opened fails
// the run with OPEN. Not for -FF, whose archive the salvage scan reads.
ErrorCode read_archive(RunState& run);

// The regular central-directory scan behind read_archive (plain runs, -F, -A).
ErrorCode scanzipf_reg(RunState& run);

// Reads the local header of `entry` into `local`: version needed, flags,
// method, time, CRC, sizes (from its Zip64 field where escaped), name, extra
// field (cut before a broken block) and Unicode Path name, and leaves the
// input where the entry's data starts. Returns OK or the ErrorCode (the
// caller warns and goes on).
ErrorCode read_local_header(RunState& run, const ArchiveEntry& entry, ArchiveEntry& local);

}  // namespace quillbox::archiver
