#include "archiver/select/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "archiver/platform/file_info.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "archiver/select/archive_selection.h"
#include "archiver/select/found_files.h"
#include "archiver/select/internal_names.h"

namespace quillbox::archiver {
namespace {

// The directories being walked, outermost first, by device and inode.
using WalkStack = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The names in an open directory, read from the kernel in large pieces. The
// C library's directory streams would look at each directory once more.
class DirectoryNames {
   public:
    explicit DirectoryNames(int fd) : fd_(fd) {}
    ~DirectoryNames() { close(fd_); }
    DirectoryNames(const DirectoryNames&) = delete;
    DirectoryNames& operator=(const DirectoryNames&) = delete;

    int fd() const { return fd_; }

    // The next entry, or nullptr at the end (or when the directory cannot be
    // read further). It stays valid until the next call.
    const struct dirent64* Next() {
        if (at_ == used_) {
            const ssize_t got = getdents64(fd_, buffer_.data(), buffer_.size());
            if (got <= 0) return nullptr;
            used_ = static_cast<std::size_t>(got);
            at_ = 0;
        }
        const auto* item = reinterpret_cast<const struct dirent64*>(buffer_.data() + at_);
        at_ += item->d_reclen;
        return item;
    }

   private:
    static constexpr std::size_t kBufferBytes = 32 * 1024;
    int fd_;
    std::vector<char> buffer_ = std::vector<char>(kBufferBytes);
    std::size_t used_ = 0;
    std::size_t at_ = 0;
};

// Where a path is found: its name within the directory open as `at`
// (AT_FDCWD for a name given on the command line), and the type the
// directory read told (DT_UNKNOWN when none).
struct Place {
    int at = AT_FDCWD;
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
};

bool ScanPath(RunState& run, const std::string& path, const Place& place, WalkStack& walk);

// Offers every entry of the open directory under `prefix`.
void ScanDirectoryEntries(RunState& run, DirectoryNames& directory, const std::string& prefix,
                          WalkStack& walk) {
    const int at = directory.fd();
    while (const struct dirent64* item = directory.Next()) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        const std::string child = prefix + item->d_name;
        if (!ScanPath(run, child, Place{at, item->d_name, item->d_type}, walk)) {
            Warn(run.messages, "name not matched: ", child);
        }
    }
}

bool ScanDirectory(RunState& run, const std::string& path, const Place& place, const FileLook& look,
                   WalkStack& walk) {
    const bool recursing = run.settings.recurse_mode != RecurseMode::None;
    const std::pair<std::uint64_t, std::uint64_t> identity{look.device, look.inode};
    if (recursing && std::find(walk.begin(), walk.end(), identity) != walk.end()) {
        Warn(run.messages, "skipping directory already being walked (link loop): ", path);
        return true;
    }
    std::string prefix;
    if (path != ".") prefix = path.back() == '/' ? path : path + "/";
    if (path != "." && run.settings.dir_entries) {
        record_found_file(run, prefix, &look);
    }
    if (!recursing) return true;
    // A directory that cannot be read is passed over. It is opened where it
    // was found, so that no path is walked again from the top for each name.
    const int fd = openat(place.at, place.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    DirectoryNames directory(fd);
    walk.push_back(identity);
    ScanDirectoryEntries(run, directory, prefix, walk);
    walk.pop_back();
    return true;
}

// Offers the found file `path`; it matched.
bool Record(RunState& run, const std::string& path, const FileLook* look) {
    record_found_file(run, path, look);
    return true;
}

bool IgnoreFifo(RunState& run, const std::string& path) {
    Warn(run.messages, "ignoring FIFO (Named Pipe) - use -FI to read: ", path);
    return true;
}

bool IgnoreSpecialFile(RunState& run, const std::string& path) {
    Warn(run.messages, "ignoring special file: ", path);
    return true;
}

bool ScanPath(RunState& run, const std::string& path, const Place& place, WalkStack& walk) {
    if (path == "-") return Record(run, path, nullptr);
    // What the directory read tells is enough to pass over a special file.
    const bool fifos = run.settings.read_fifos;
    if (place.type == DT_FIFO && !fifos) return IgnoreFifo(run, path);
    if (place.type == DT_CHR || place.type == DT_BLK || place.type == DT_SOCK) {
        return IgnoreSpecialFile(run, path);
    }
    const std::optional<FileLook> look =
        LookAtFile(run.settings.store_symlinks, place.name, place.at);
    if (!look) {
        return MarkMatchingEntries(run.settings, run.lists, run.messages,
                                   to_internal_name(run.settings, path));
    }
    if (S_ISREG(look->mode) || S_ISLNK(look->mode)) return Record(run, path, &*look);
    if (S_ISDIR(look->mode)) return ScanDirectory(run, path, place, *look, walk);
    if (S_ISFIFO(look->mode)) {
        if (!fifos) return IgnoreFifo(run, path);
        if (run.messages.show_progress) Warn(run.messages, "Reading FIFO (Named Pipe): ", path);
        return Record(run, path, &*look);
    }
    return IgnoreSpecialFile(run, path);
}

}  // namespace

bool scan_path(RunState& run, const std::string& path) {
    WalkStack walk;
    return ScanPath(run, path, Place{AT_FDCWD, path.c_str(), DT_UNKNOWN}, walk);
}

}  // namespace quillbox::archiver
