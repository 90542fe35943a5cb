// File information on Unix.
#include "archiver/platform/file_info.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "archiver/report/messages.h"
#include "common/file_handle.h"

namespace quillbox::archiver {

// Only one slash is dropped, so "a//" becomes "a/", and an empty path comes back empty.
std::string WithoutSlash(const std::string& path) {
    if (path.empty() || path.back() != '/') return path;
    return path.substr(0, path.size() - 1);
}

namespace {

// Tallies read by CurrentFileServiceCounts. Relaxed ordering is enough because each counter is
// read on its own and no other data is published through it.
std::atomic<std::uint64_t> looks_made{0};
std::atomic<std::uint64_t> header_reads_made{0};

// Widens every stat field to FileLook's fixed-width types, so the look no longer depends on the
// platform's stat layout.
FileLook LookOf(const struct stat& info) {
    return FileLook{
        static_cast<std::uint64_t>(info.st_dev),  static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint32_t>(info.st_mode), static_cast<std::uint32_t>(info.st_uid),
        static_cast<std::uint32_t>(info.st_gid),  static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_atime), static_cast<std::int64_t>(info.st_mtime),
        static_cast<std::int64_t>(info.st_ctime)};
}

}  // namespace

std::optional<FileLook> LookAtFile(bool store_symlinks, const std::string& path, int at) {
    // The root keeps its one '/': without it, it would be no name at all.
    const std::string name = FailOnMemoryExhaustion(
        "filetime", [&] { return path == "/" ? path : WithoutSlash(path); });
    struct stat info {};
    // The count goes up before fstatat, so a look that fails is counted too.
    looks_made.fetch_add(1, std::memory_order_relaxed);
    // With AT_SYMLINK_NOFOLLOW a link is described itself rather than its target. A relative name
    // resolves against `at`; an absolute one ignores it.
    if (fstatat(at, name.c_str(), &info, store_symlinks ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        return std::nullopt;
    }
    return LookOf(info);
}

zipformat::DosDateTime FileTimeOf(const FileLook& look, std::uint32_t* attributes,
                                  std::int64_t* size, UnixTimes* times) {
    // Example: mode 0100644 gives 0x81A40000 with neither extra bit; a directory with mode 040555
    // gives 0x416D0011, because S_IWUSR is clear and it is a directory.
    if (attributes != nullptr) {
        *attributes = (look.mode << 16) | ((look.mode & S_IWUSR) ? 0 : kAttributeReadOnly) |
                      (S_ISDIR(look.mode) ? kAttributeDirectory : 0);
    }
    // Directories, links, devices and pipes report -1.
    if (size != nullptr) *size = S_ISREG(look.mode) ? look.size : -1;
    if (times != nullptr) *times = {look.access, look.modification, look.modification};
    return zipformat::unix_to_dos_time(look.modification);
}

// The two counters are loaded separately, so a snapshot taken while another thread works may pair
// values from slightly different moments.
FileServiceCounts CurrentFileServiceCounts() {
    return {looks_made.load(std::memory_order_relaxed),
            header_reads_made.load(std::memory_order_relaxed)};
}

void CountHeaderRead() {
    header_reads_made.fetch_add(1, std::memory_order_relaxed);
}

zipformat::DosDateTime filetime(RunSettings& settings, MessageStreams& messages,
                                const std::string& path, std::uint32_t* attributes,
                                std::int64_t* size, UnixTimes* times) {
    // Because the slash is stripped first, "-/" also means standard input.
    if (WithoutSlash(path) == "-") {
        struct stat info {};
        looks_made.fetch_add(1, std::memory_order_relaxed);
        // Only standard input fails the run; a named file that cannot be examined gives zero
        // instead.
        if (fstat(STDIN_FILENO, &info) != 0) FailRun(messages, ErrorCode::LOGIC, "fstat(stdin)");
        return FileTimeOf(LookOf(info), attributes, size, times);
    }
    const std::optional<FileLook> look = LookAtFile(settings.store_symlinks, path);
    // A zero date-time, with every output left as the caller had it.
    if (!look) return {};
    return FileTimeOf(*look, attributes, size, times);
}

void stamp_file_time(const std::string& path, zipformat::DosDateTime dos_time) {
    const std::time_t when = zipformat::dos_to_unix_time(dos_time);
    const utimbuf times{when, when};
    // Access and modification get the same instant, and utime's result is ignored.
    utime(path.c_str(), &times);
}

int file_mode(const std::string& path) {
    struct stat info {};
    // stat follows links here, unlike LookAtFile under -y.
    if (stat(path.c_str(), &info) != 0) return 0;
    return static_cast<int>(info.st_mode);
}

int set_file_mode(const std::string& path, int mode) {
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
    // 0100644 becomes 0644.
    return chmod(path.c_str(), static_cast<mode_t>(mode) & 07777);
}

int ProcessUmask() {
    // Linux tells it in the calling thread's status file (a run on a thread of
    // its own has a mask of its own: platform/start_folder.h); without /proc
    // the mask is taken the old way, which a file made by another thread at
    // that very moment could see as 0.
    if (FileHandle status{std::fopen("/proc/thread-self/status", "re")}) {
        char line[256];
        unsigned mask = 0;
        while (std::fgets(line, sizeof line, status.get()) != nullptr) {
            // The literal "Umask:" prefix makes sscanf match only that line, read as octal. A file
            // without that line falls through to the umask call.
            if (std::sscanf(line, "Umask: %o", &mask) == 1) return static_cast<int>(mask);
        }
    }
    // umask reports the old mask only by installing a new one, so the old mask is put back at
    // once.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<int>(mask);
}

}  // namespace quillbox::archiver
