// Keeping two runs on one archive from losing each other's work.
//
// A run that may replace its archive (-T of an archive left unchanged
// included) holds an exclusive advisory lock on it from before it reads the
// archive until the new archive is installed, or a failed run has put the
// old one back; a run that only reads it (-sf, -su, -sU, or -O to another
// archive) holds a shared one. The lock is flock's, which belongs to an open
// file description: the kernel drops it when the run's process dies, however
// it dies, no child process (the -T test) inherits it, and two runs on
// threads of one process exclude each other too (fcntl's locks would not).
//
// Installing a new archive renames another file over the name, so a run that
// waited on the old file would then hold a lock on a file nobody uses any
// more. After each wait the run therefore checks that the name still leads
// to the file it locked, and locks the new file when it does not. An archive
// that does not exist yet is created by the run that holds the lock on its
// folder; a run that then finds the archive present locks the archive. No
// lock file is ever left beside the archive.
#pragma once

#include "archiver/run_state.h"
#include "common/file_descriptor.h"

namespace quillbox::archiver {

// A lock held while it lives (none when the run goes on without one).
class ArchiveLock {
   public:
    ArchiveLock() = default;
    explicit ArchiveLock(FileDescriptor locked) : locked_(std::move(locked)) {}

   private:
    FileDescriptor locked_;  // closing it lets go of the lock
};

// Takes the run's lock on the archive it reads (in_archive_path), waiting for
// other runs as long as they hold it and saying so once with Note: "waiting
// for another run to finish with " and the name. An interrupt while waiting
// ends the run (ABORT). A run that writes to standard output, an archive
// that cannot be opened for another reason than its absence, and a file
// system without locks go on without a lock.
[[nodiscard]] ArchiveLock LockArchiveForRun(const RunSettings& settings,
                                            const ArchiveFiles& archive, MessageStreams& messages);

}  // namespace quillbox::archiver
