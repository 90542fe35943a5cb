// Replacement of the archive by the new one without a moment in which
// neither exists.
#include "archiver/platform/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "archiver/platform/temp_files.h"
#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

constexpr std::size_t kCopyBlockBytes = 16384;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on nested links

// A descriptor closed when it goes out of scope (unless taken by Close).
class Descriptor {
   public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and returns close's result.
    int Close() {
        const int result = close(fd_);
        fd_ = -1;
        return result;
    }

   private:
    int fd_;
};

// Returns the directory part of `path` with its '/' ("" when it has none).
std::string DirectoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows `path` through symbolic links to the name they lead to, which may
// not exist yet. False when the links loop or cannot be read.
bool FollowLinks(std::string& path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
        if (length <= 0) return false;
        const std::string next(target.data(), static_cast<std::size_t>(length));
        path = next.front() == '/' ? next : DirectoryPart(path) + next;
    }
    return false;
}

// Copies all of `from` to `to` from their start. Returns OK, READ or WRITE
// (with " fcopy: write error" on the message stream).
Outcome CopyBytes(MessageStreams& messages, int from, int to) {
    std::vector<char> block(kCopyBlockBytes);
    for (;;) {
        const ssize_t got = read(from, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {ErrorCode::READ, LastSystemError()};
        if (got == 0) return ErrorCode::OK;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(to, block.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                const SystemError failure = LastSystemError();
                WriteToMessages(messages, " fcopy: write error\n");
                return {ErrorCode::WRITE, failure};
            }
            done += put;
        }
    }
}

// Opens the new content for reading; TEMP with " replace: can't open" when it cannot.
Outcome OpenSource(MessageStreams& messages, const std::string& source, int* fd) {
    *fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd >= 0) return ErrorCode::OK;
    const SystemError failure = LastSystemError();
    WriteToMessages(messages, " replace: can't open " + source + "\n");
    return {ErrorCode::TEMP, failure};
}

// Another file system: copies `source` to a new file beside `destination`,
// then renames that over `destination`. The copy is removed when anything
// fails, leaving `destination` and `source` as they were.
Outcome CopyThenRename(MessageStreams& messages, const std::string& destination,
                       const std::string& source) {
    int source_fd = -1;
    if (const Outcome opened = OpenSource(messages, source, &source_fd); !opened.ok())
        return opened;
    Descriptor from(source_fd);
    // Marked and locked while it is written, so that the copy of a run killed
    // meanwhile is removed by the next run (platform/temp_files).
    std::vector<HeldTempFile> held;
    std::string copy_path;
    Descriptor to(CreateTempFile(DirectoryPart(destination), copy_path, held));
    if (to.get() < 0) return {ErrorCode::CREAT, LastSystemError()};
    Outcome outcome = CopyBytes(messages, from.get(), to.get());
    FinishTempFile(held, copy_path);
    struct stat info {};
    if (fstat(from.get(), &info) == 0) fchmod(to.get(), info.st_mode & 07777);
    // The rename must not install a copy whose last blocks are still in flight.
    if (outcome.ok() && (fsync(to.get()) != 0 || to.Close() != 0)) {
        outcome = {ErrorCode::WRITE, LastSystemError()};
    }
    if (outcome.ok() && rename(copy_path.c_str(), destination.c_str()) != 0) {
        outcome = {ErrorCode::CREAT, LastSystemError()};
    }
    if (!outcome.ok()) {
        unlink(copy_path.c_str());
        return outcome;
    }
    unlink(source.c_str());
    return ErrorCode::OK;
}

// Installs by rename, or by copy and rename across file systems.
Outcome RenameInto(MessageStreams& messages, const std::string& destination,
                   const std::string& source) {
    if (rename(source.c_str(), destination.c_str()) == 0) return ErrorCode::OK;
    const SystemError failure = LastSystemError();
    if (failure.number == EXDEV) return CopyThenRename(messages, destination, source);
    return {ErrorCode::CREAT, failure};
}

// Several hard links share the destination: only writing into the file itself
// keeps them all. Space for the whole new content is reserved before the first
// old byte is overwritten, so a full disk leaves the old content whole.
Outcome CopyInPlace(MessageStreams& messages, const std::string& destination,
                    const std::string& source) {
    int source_fd = -1;
    if (const Outcome opened = OpenSource(messages, source, &source_fd); !opened.ok())
        return opened;
    Descriptor from(source_fd);
    Descriptor to(open(destination.c_str(), O_WRONLY | O_CLOEXEC));
    if (to.get() < 0) return {ErrorCode::CREAT, LastSystemError()};
    struct stat info {};
    if (fstat(from.get(), &info) != 0) return {ErrorCode::READ, LastSystemError()};
    // posix_fallocate returns its error instead of setting errno.
    const int reserved = posix_fallocate(to.get(), 0, info.st_size);
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
        WriteToMessages(messages, " fcopy: write error\n");
        return {ErrorCode::WRITE, SystemError{reserved}};
    }
    if (const Outcome copied = CopyBytes(messages, from.get(), to.get()); !copied.ok())
        return copied;
    if (ftruncate(to.get(), info.st_size) != 0 || to.Close() != 0) {
        return {ErrorCode::WRITE, LastSystemError()};
    }
    unlink(source.c_str());
    return ErrorCode::OK;
}

}  // namespace

Outcome replace_file(MessageStreams& messages, const std::string& destination,
                     const std::string& source) {
    try {
        std::string target = destination;
        if (!FollowLinks(target)) return {ErrorCode::CREAT, LastSystemError()};
        struct stat info {};
        if (lstat(target.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_nlink > 1) {
            return CopyInPlace(messages, target, source);
        }
        return RenameInto(messages, target, source);
    } catch (const std::bad_alloc&) {
        return ErrorCode::MEM;
    }
}

}  // namespace quillbox::archiver
