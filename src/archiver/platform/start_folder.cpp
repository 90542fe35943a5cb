// A run's thread with a current folder of its own.
#include "archiver/platform/start_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace quillbox::archiver {

StartFolder::StartFolder() : folder_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

bool StartFolder::EnterOnThisThread() const {
    if (!folder_) return false;
    // Without a folder of its own, fchdir would move every thread of the process.
    if (unshare(CLONE_FS) != 0) return false;
    return fchdir(folder_.get()) == 0;
}

}  // namespace quillbox::archiver
