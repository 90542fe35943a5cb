// Copying entries of the old archive into the new one unchanged: the local
// header (with the entry's new position), the compressed data in blocks
// without decompressing, and a data descriptor only where the entry must keep
// one; and the bytes in front of the first entry, which a run keeps, moves
// with -A or drops with -J.
#pragma once

#include "archiver/entry/entry.h"
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Copies `entry` from the input archive (any of its splits) to the output at
// the current position and records that position in its disk_number and
// local_offset. An unencrypted copy carries its sizes and CRC in the local
// header and loses flag bit 3. Returns OK, or EOF, FORM, MEM, ABORT, TEMP,
// READ; a split that cannot be found during the data copy fails the run.
ErrorCode zipcopy(RunState& run, ArchiveEntry& entry);

// Copies the first `data_start` bytes of the input archive's first split to
// the output (the prefix: a program or a self-extractor) and makes
// write_offset that length. Fails the run when the split cannot be opened or
// the copy fails.
void copy_archive_prefix(RunState& run, std::uint64_t data_start);

}  // namespace quillbox::archiver
