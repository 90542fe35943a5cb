// The run's advisory locks on the archive it reads and the one it writes, or
// on the folder of an archive that does not exist yet.
#include "archiver/platform/archive_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "archiver/platform/signals.h"
#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

// Pause between two tries of a lock that another run holds. The wait is a
// loop of tries, not one blocking call: the run's interrupt handler restarts
// interrupted calls, and a blocking flock would sit through an interrupt.
constexpr int kRetryMilliseconds = 50;

// One file a run locks, and how.
struct LockTarget {
    std::string path;
    int operation;  // LOCK_EX or LOCK_SH
    // While the file does not exist, its folder is locked instead: the run
    // holding that lock is the one that creates the file.
    bool folder_while_absent;
};

enum class TryResult {
    Locked,
    Busy,         // another run holds a lock that conflicts
    Renamed,      // what the name leads to changed while the lock was taken
    Unavailable,  // no lock to be had here (no file to share, no locks on the file system)
};

TryResult TryFlock(int fd, int operation) {
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) return TryResult::Locked;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? TryResult::Busy : TryResult::Unavailable;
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

bool SameFileNamed(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && SameFile(first, second);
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

// Tries once, without waiting, to lock `target`; a lock taken joins `held`.
TryResult TryLock(const LockTarget& target, std::vector<FileDescriptor>& held) {
    FileDescriptor file(open(target.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno != ENOENT || !target.folder_while_absent) return TryResult::Unavailable;
        FileDescriptor folder(
            open(FolderOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return TryResult::Unavailable;
        const TryResult result = TryFlock(folder.get(), target.operation);
        if (result != TryResult::Locked) return result;
        if (Exists(target.path)) return TryResult::Renamed;  // another run created it meanwhile
        held.push_back(std::move(folder));
        return TryResult::Locked;
    }
    const TryResult result = TryFlock(file.get(), target.operation);
    if (result != TryResult::Locked) return result;
    if (!StillNamed(target.path, file.get())) return TryResult::Renamed;
    held.push_back(std::move(file));
    return TryResult::Locked;
}

bool IsFilePath(const std::optional<std::string>& path) {
    return path && !path->empty() && *path != "-";
}

// The archive read, shared unless the run replaces it, and the archive written
// elsewhere, exclusive. Two names of one file make one exclusive lock, not two
// that would exclude each other.
std::vector<LockTarget> TargetsOf(const ArchiveFiles& archive, bool writes) {
    const bool replaces = writes && archive.out_archive_path == archive.in_archive_path;
    const bool writes_other =
        writes && !replaces && !archive.to_stdout && IsFilePath(archive.out_archive_path);
    std::vector<LockTarget> targets;
    if (IsFilePath(archive.in_archive_path)) {
        const std::string& in = *archive.in_archive_path;
        if (writes_other && SameFileNamed(in, *archive.out_archive_path)) {
            return {{in, LOCK_EX, false}};
        }
        targets.push_back({in, replaces ? LOCK_EX : LOCK_SH, replaces});
    }
    if (writes_other) targets.push_back({*archive.out_archive_path, LOCK_EX, true});
    return targets;
}

}  // namespace

ArchiveLock LockArchiveForRun(const ArchiveFiles& archive, bool writes, MessageStreams& messages) {
    const std::vector<LockTarget> targets = TargetsOf(archive, writes);
    bool said_waiting = false;
    for (;;) {
        std::vector<FileDescriptor> held;
        const LockTarget* busy = nullptr;
        bool renamed = false;
        for (const LockTarget& target : targets) {
            const TryResult result = TryLock(target, held);
            if (result == TryResult::Busy) busy = &target;
            renamed = result == TryResult::Renamed;
            if (busy || renamed) break;
        }
        if (!busy && !renamed) return ArchiveLock(std::move(held));
        held.clear();  // holds nothing while it waits
        if (renamed) continue;
        if (!said_waiting) {
            Note(messages, "waiting for another run to finish with ", busy->path);
            said_waiting = true;
        }
        AbortIfSignalled(messages);
        poll(nullptr, 0, kRetryMilliseconds);
        AbortIfSignalled(messages);
    }
}

}  // namespace quillbox::archiver
