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
// fields of the run; an archive that does not exist is a new one to be made,
// where the run writes one. Fails the run, naming archive_path, when the
// archive cannot be read: it is not there to be updated (OPEN), cannot be
// opened (OPEN), is no archive or a damaged one (FORM, EOF, READ), cannot be
// updated as asked (PARMS), or the user quit at a missing split (ABORT). Not
// for -FF, whose archive the salvage scan reads.
void read_archive(RunState& run);

// The regular central-directory scan behind read_archive (plain runs, -F, -A);
// fails the run as read_archive does.
void scanzipf_reg(RunState& run);

// Reads the local header of `entry` into `local`: version needed, flags,
// method, time, CRC, sizes (from its Zip64 field where escaped), name, extra
// field (cut before a broken block) and Unicode Path name, and leaves the
// input where the entry's data starts. Returns every failure to the caller,
// which warns and goes on or fails the run: OK, ABORT (the user quit at a
// missing split), READ (with the system's error) or EOF (cut short), FORM (no
// local header where the central header says).
Outcome read_local_header(RunState& run, const ArchiveEntry& entry, ArchiveEntry& local);

}  // namespace quillbox::archiver
