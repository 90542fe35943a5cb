// The temporary archive a run writes before it replaces the old archive.
#pragma once

#include "archiver/run_state.h"

namespace quillbox::archiver {

// Closes the half-written output and removes the temporary archive, and the
// finished splits not yet installed under their final names. An
// archive grown in place is the user's archive itself: it is never removed,
// but given back the central directory and end records it had before the run.
void DiscardTempArchive(ArchiveFiles& archive_files, SplitState& split, RunCounters& counters,
                        MessageStreams& messages);

}  // namespace quillbox::archiver
