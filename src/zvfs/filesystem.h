// The binding of the archive index and the entry channel into Tcl's virtual
// filesystem layer: Tcl asks it about every path before the native filesystem,
// and it claims exactly the paths that name an indexed member.
#pragma once

#include <tcl.h>

namespace quillbox::zvfs {

// Registers the archive filesystem with Tcl (ahead of the native one). Called
// once per process.
void RegisterArchiveFilesystem();

// While one of these exists on a thread, the archive filesystem does not look at the disk
// for that thread: a directory of a mounted archive lists only the archives' members, and a
// name it lacks is looked for in no directory of the disk. Package searches run so, so that
// a directory that exists in an archive and on disk (/lib of a wrapped application) offers
// no package of the host.
// Scopes nest; Tcl forgets which filesystem each path belongs to when a thread's outermost
// one begins and ends.
class ArchiveOnlyScope {
   public:
    ArchiveOnlyScope();
    ~ArchiveOnlyScope();
    ArchiveOnlyScope(const ArchiveOnlyScope&) = delete;
    ArchiveOnlyScope& operator=(const ArchiveOnlyScope&) = delete;
};

}  // namespace quillbox::zvfs
