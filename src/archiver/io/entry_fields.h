// Filling an archive entry from the records that describe it: the central
// header's fixed fields, names and Zip64 values, the Unicode Path field of
// either header, the Zip64 field of a local header, and the verbose
// diagnostics of an entry read from an archive.
#pragma once

#include <string_view>

#include "archiver/entry/entry.h"
#include "archiver/run_state.h"
#include "zipformat/records.h"

namespace quillbox::archiver {

enum class HeaderSide { Central, Local };

// What became of a central header.
enum class EntryOutcome {
    Taken,    // the entry is complete
    Skipped,  // damaged, and -F skips it (a warning was given)
    Refused,  // damaged without -F: the read ends with FORM (a warning was given)
};

// Fills `entry` from a decoded central header as the reader keeps it: fixed
// fields, name, comment and extra field, names in their forms, Zip64 values
// and the offset adjustment. Returns what became of it. Fatal conditions (a Unicode Path mismatch
// under -UN quit) fail the run.
EntryOutcome FillEntryFromCentralHeader(RunState& run, const zipformat::CentralHeader& header,
                                        ArchiveEntry& entry);

// A new entry with a decoded local header's fixed fields (sizes aside: the
// callers take them from where they trust them), name and extra field.
ArchiveEntry EntryFromLocalHeader(const zipformat::LocalHeader& header);

// Cuts the extra field of `side` before its first block that runs past the
// field's end, with a warning naming the entry: such a block (and what follows
// it) cannot be walked, and a reader that checks fields refuses the archive
// that carries it, so it is never written again.
void DropBrokenExtraBlocks(MessageStreams& messages, ArchiveEntry& entry, HeaderSide side);

// Sets the entry's utf8_name from the first Unicode Path block of the extra
// field of `side` when its CRC matches internal_name; otherwise clears it,
// warning or failing the run as unicode_policy says.
void read_utf8_path_field(RunSettings& settings, MessageStreams& messages, ArchiveEntry& entry,
                          HeaderSide side);

// When local_extra holds a Zip64 block, takes the escaped sizes from it and
// returns true (the entry's zip64_entry, for the caller to record). A block
// too short for the values it must supply leaves the sizes alone (with a
// warning).
bool apply_zip64_local(MessageStreams& messages, ArchiveEntry& entry);

// With -v: warnings about unusual versions, flags, methods, disks and attributes.
void entry_diagnostics(RunSettings& settings, MessageStreams& messages, const ArchiveEntry& entry);

}  // namespace quillbox::archiver
