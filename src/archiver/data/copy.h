// Copying entries of the old archive into the new one unchanged: the local
// header (with the entry's new position), the compressed data in blocks
// without decompressing, and a data descriptor only where the entry must keep
// one; and the bytes in front of the first entry, which a run keeps, moves
// with -A or drops with -J.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "archiver/data/archive_view.h"
#include "archiver/entry/entry.h"
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Copies `entry` from the input archive (any of its splits) to the output at
// the current position and records that position in its disk_number and
// local_offset. An unencrypted copy carries its sizes and CRC in the local
// header and loses flag bit 3. Returns the failures of the copy to the caller
// (under -F it drops the entry and goes on): EOF, FORM, MEM, ABORT (the user
// quit at the prompt for the split of the local header), TEMP, READ, the last
// two with the system's error. The user's quit at the prompt for a split
// during the data copy ends the run here ("Could not find split"), as an
// interrupt does.
Outcome zipcopy(RunState& run, ArchiveEntry& entry);

// Copies `entry` with zipcopy and marks it as in the output; a failure fails
// the run ("was copying " and the entry's name).
void CopyEntryOrFail(RunState& run, ArchiveEntry& entry);

// Copies the old entries that go across unchanged in an ordinary update. A
// run of consecutive entries whose local headers the copy would write exactly
// as they stand (no descriptor to drop, no name or field to change, nothing
// to warn about) is held back and copied in one piece, through the kernel
// where it can, when the run ends; the archive is the same as zipcopy makes
// entry by entry, which every other entry still goes through. Splits, -F and
// -FF, encrypted entries and global dots copy entry by entry. A failed copy
// fails the run ("was copying " and the entry's name).
class UnchangedEntryCopies {
   public:
    explicit UnchangedEntryCopies(RunState& run) : run_(run) {}
    UnchangedEntryCopies(const UnchangedEntryCopies&) = delete;
    UnchangedEntryCopies& operator=(const UnchangedEntryCopies&) = delete;

    // Copies `entry`, or holds it back with the run it continues. Its new
    // position is recorded at once; its bytes follow at the next Flush, which
    // must come before anything else is written to the output.
    void Copy(ArchiveEntry& entry);

    // Copies the run held back.
    void Flush();

   private:
    bool RunsTogether() const;
    std::optional<std::uint64_t> UnchangedHeaderBytes(const ArchiveEntry& entry);
    void OpenInput();

    RunState& run_;
    std::uint64_t input_start_ = 0;  // where the held run starts in the input
    std::uint64_t bytes_ = 0;        // its length
    ArchiveEntry* first_ = nullptr;  // its first entry; none when nothing is held
    std::optional<std::uint64_t> input_size_;
    ArchiveView view_;  // where UnchangedHeaderBytes reads the local headers
};

// Copies the first `data_start` bytes of the input archive's first split to
// the output (the prefix: a program or a self-extractor) and makes
// write_offset that length. Fails the run when the split cannot be opened or
// the copy fails.
void CopyArchivePrefix(RunState& run, std::uint64_t data_start);

}  // namespace quillbox::archiver
