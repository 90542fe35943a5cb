// Keeping two runs on one archive from losing each other's work.
//
// A run that may replace its archive holds an exclusive advisory lock on it
// from before it reads the archive until the new archive is installed, or a
// failed run has put the old one back. A run that writes its new archive to
// another file (-O) holds an exclusive lock on that file and a shared one on
// the archive it reads; a run that only reads (-sf, -su, -sU, or -T of an
// archive it leaves as it is) holds a shared one. The locks are flock's, which
// belong to an open file description: the kernel drops them when the run's
// process dies, however it dies, no child process (the -T test) inherits them,
// and two runs on threads of one process exclude each other too (fcntl's locks
// would not).
//
// A run takes all its locks at once or none: while one of them is held by
// another run it holds none and waits, so two runs that read each other's
// output never wait for each other for ever.
//
// Installing a new archive renames another file over the name, so a run that
// waited on the old file would then hold a lock on a file nobody uses any
// more. Each lock therefore checks that the name still leads to the file it
// locked, and locks the new file when it does not. An archive that does not
// exist yet is created by the run that holds the lock on its folder; a run
// that then finds the archive present locks the archive. No lock file is ever
// left beside the archive.
#pragma once

#include <vector>

#include "archiver/run_state.h"
#include "common/file_descriptor.h"

namespace quillbox::archiver {

// The locks a run holds while it lives (none when the run goes on without).
class ArchiveLock {
   public:
    ArchiveLock() = default;
    explicit ArchiveLock(std::vector<FileDescriptor> locked) : locked_(std::move(locked)) {}

   private:
    std::vector<FileDescriptor> locked_;  // closing them lets go of the locks
};

// Takes the run's locks on the archive it reads (in_archive_path) and, when
// `writes` and -O names another file, on the archive it writes
// (out_archive_path); `writes` false means the run writes no archive at all.
// Waits for other runs as long as they hold a lock that conflicts, saying so
// once with Note: "waiting for another run to finish with " and the name. An
// interrupt while waiting ends the run (ABORT). Standard input and output,
// an archive that only is read and does not exist, a file that cannot be
// opened for another reason than its absence, and a file system without locks
// go without a lock.
[[nodiscard]] ArchiveLock LockArchiveForRun(const ArchiveFiles& archive, bool writes,
                                            MessageStreams& messages);

}  // namespace quillbox::archiver
