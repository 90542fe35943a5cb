// Temporary files marked and locked while unfinished, and the removal of a
// dead run's.
#include "archiver/platform/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace quillbox::archiver {
namespace {

constexpr std::string_view kTempPrefix = "zi";
constexpr std::size_t kTempRandomChars = 6;  // mkostemp's XXXXXX
// Finished splits that keep their lock beyond this wait unmarked instead.
constexpr std::size_t kMostWaitingLocks = 64;

// Takes (`type` F_WRLCK or F_RDLCK) an OFD lock on the whole file; with
// `wait`, waits for a conflicting lock to go. False when the lock is held
// elsewhere or the file system has no locks.
bool LockWholeFile(int fd, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Whether `name` is one CreateTempFile makes: "zi" and six letters or digits.
bool IsTempFileName(std::string_view name) {
    if (name.size() != kTempPrefix.size() + kTempRandomChars) return false;
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
    return std::all_of(name.begin() + kTempPrefix.size(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool Marked(const struct stat& info) {
    return (info.st_mode & S_ISVTX) != 0;
}

void SetMark(int fd, bool marked) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return;
    const mode_t bits = info.st_mode & 07777;
    (void)fchmod(fd, marked ? bits | S_ISVTX : bits & ~S_ISVTX);
}

// Whether `info`, found locked by nobody, is a file a dead run of this user left.
bool LeftByDeadRun(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1 && Marked(info);
}

// Removes `name` from the directory `directory_fd` when it is a dead run's
// temporary file. The lock taken first keeps a live run from marking it
// meanwhile; the name is checked to still lead to the file examined.
void RemoveIfLeftByDeadRun(int directory_fd, const char* name) {
    FileDescriptor file(
        openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file || !LockWholeFile(file.get(), F_RDLCK, false)) return;
    struct stat info {
    }, named{};
    if (fstat(file.get(), &info) != 0 || !LeftByDeadRun(info)) return;
    if (fstatat(directory_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (named.st_dev != info.st_dev || named.st_ino != info.st_ino) return;
    (void)unlinkat(directory_fd, name, 0);
}

std::vector<HeldTempFile>::iterator Find(std::vector<HeldTempFile>& held, const std::string& path) {
    return std::find_if(held.begin(), held.end(),
                        [&](const HeldTempFile& file) { return file.path == path; });
}

}  // namespace

int CreateTempFile(const std::string& directory, std::string& path,
                   std::vector<HeldTempFile>& held) {
    path = directory + std::string(kTempPrefix) + std::string(kTempRandomChars, 'X');
    FileDescriptor lock(mkostemp(path.data(), O_CLOEXEC));
    if (!lock) return -1;
    const int writer = fcntl(lock.get(), F_DUPFD_CLOEXEC, 0);
    if (writer < 0) {
        const int failure = errno;
        unlink(path.c_str());
        errno = failure;
        return -1;
    }
    // Waits only for a run that is looking at the new file and will find it unmarked.
    if (LockWholeFile(lock.get(), F_WRLCK, true)) {
        SetMark(lock.get(), true);
        held.push_back({path, std::move(lock)});
    }
    return writer;
}

void FinishTempFile(std::vector<HeldTempFile>& held, const std::string& path) {
    const auto file = Find(held, path);
    if (file == held.end()) return;
    SetMark(file->lock.get(), false);
    held.erase(file);
}

void KeepWaitingTempFile(std::vector<HeldTempFile>& held, const std::string& path) {
    if (held.size() > kMostWaitingLocks) FinishTempFile(held, path);
}

void RemoveDeadRunTempFiles(const std::string& directory) {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(
        opendir(directory.empty() ? "." : directory.c_str()), &closedir);
    if (!folder) return;
    while (const dirent* entry = readdir(folder.get())) {
        if (IsTempFileName(entry->d_name))
            RemoveIfLeftByDeadRun(dirfd(folder.get()), entry->d_name);
    }
}

}  // namespace quillbox::archiver
