// The run's advisory lock on its archive, or on the archive's folder while
// the archive does not exist yet.
#include "archiver/platform/archive_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "archiver/platform/signals.h"
#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

// Pause between two tries of a lock that another run holds. The wait is a
// loop of tries, not one blocking call: the run's interrupt handler restarts
// interrupted calls, and a blocking flock would sit through an interrupt.
constexpr int kRetryMilliseconds = 50;

// One run's way to its lock: what it locks with and whether it said it waits.
struct LockRequest {
    const std::string& path;
    int operation;  // LOCK_EX or LOCK_SH
    bool said_waiting = false;
};

enum class LockResult { Locked, Unavailable };

// Waits until `fd` carries the lock. A file system that has no locks gives
// Unavailable; an interrupt while waiting ends the run.
LockResult Acquire(MessageStreams& messages, LockRequest& request, int fd) {
    for (;;) {
        if (flock(fd, request.operation | LOCK_NB) == 0) return LockResult::Locked;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return LockResult::Unavailable;
        if (!request.said_waiting) {
            Note(messages, "waiting for another run to finish with ", request.path);
            request.said_waiting = true;
        }
        AbortIfSignalled(messages);
        poll(nullptr, 0, kRetryMilliseconds);
        AbortIfSignalled(messages);
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still leads to the file open as `fd`.
bool StillNamed(const std::string& path, int fd) {
    struct stat named, held;
    return stat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && SameFile(named, held);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

ArchiveLock LockArchiveForRun(const RunSettings& settings, const ArchiveFiles& archive,
                              MessageStreams& messages) {
    if (archive.to_stdout || !archive.in_archive_path || *archive.in_archive_path == "-") return {};
    const bool only_reads = settings.show_files_mode != ShowFilesMode::None ||
                            archive.out_archive_path != archive.in_archive_path;
    LockRequest request{*archive.in_archive_path, only_reads ? LOCK_SH : LOCK_EX};
    for (;;) {
        FileDescriptor file(open(request.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) {
            // Nothing to read, so nothing to share; a run that creates the
            // archive locks the folder it will appear in.
            if (errno != ENOENT || only_reads) return {};
            FileDescriptor folder(
                open(FolderOf(request.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder || Acquire(messages, request, folder.get()) != LockResult::Locked)
                return {};
            if (Exists(request.path)) continue;  // another run created it while this one waited
            return ArchiveLock(std::move(folder));
        }
        if (Acquire(messages, request, file.get()) != LockResult::Locked) return {};
        if (StillNamed(request.path, file.get())) return ArchiveLock(std::move(file));
        // Another run installed a new archive under the name while this one waited.
    }
}

}  // namespace quillbox::archiver
