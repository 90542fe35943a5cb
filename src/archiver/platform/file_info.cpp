// File information on Unix.
#include "archiver/platform/file_info.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <ctime>

#include "archiver/report/messages.h"
#include "common/file_handle.h"

namespace quillbox::archiver {

std::string WithoutSlash(const std::string& path) {
    if (path.empty() || path.back() != '/') return path;
    return path.substr(0, path.size() - 1);
}

zipformat::DosDateTime filetime(RunSettings& settings, MessageStreams& messages,
                                const std::string& path, std::uint32_t* attributes,
                                std::int64_t* size, UnixTimes* times) {
    const std::string name = FailOnMemoryExhaustion("filetime", [&] { return WithoutSlash(path); });
    struct stat info {};
    if (name == "-") {
        if (fstat(STDIN_FILENO, &info) != 0) FailRun(messages, ErrorCode::LOGIC, "fstat(stdin)");
    } else {
        const int result =
            settings.store_symlinks ? lstat(name.c_str(), &info) : stat(name.c_str(), &info);
        if (result != 0) return {};
    }
    if (attributes != nullptr) {
        *attributes = (static_cast<std::uint32_t>(info.st_mode) << 16) |
                      ((info.st_mode & S_IWUSR) ? 0 : kAttributeReadOnly) |
                      (S_ISDIR(info.st_mode) ? kAttributeDirectory : 0);
    }
    if (size != nullptr) *size = S_ISREG(info.st_mode) ? info.st_size : -1;
    if (times != nullptr) *times = {info.st_atime, info.st_mtime, info.st_mtime};
    return zipformat::unix_to_dos_time(info.st_mtime);
}

void stamp_file_time(const std::string& path, zipformat::DosDateTime dos_time) {
    const std::time_t when = zipformat::dos_to_unix_time(dos_time);
    const utimbuf times{when, when};
    utime(path.c_str(), &times);
}

int file_mode(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return static_cast<int>(info.st_mode);
}

int set_file_mode(const std::string& path, int mode) {
    return chmod(path.c_str(), static_cast<mode_t>(mode) & 07777);
}

int process_umask() {
    // Linux tells it in the process's status file; without /proc the mask is
    // taken the old way, which a file made by another thread at that very
    // moment could see as 0.
    if (FileHandle status{std::fopen("/proc/self/status", "re")}) {
        char line[256];
        unsigned mask = 0;
        while (std::fgets(line, sizeof line, status.get()) != nullptr) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) return static_cast<int>(mask);
        }
    }
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<int>(mask);
}

}  // namespace quillbox::archiver
