#include "archiver/select/scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "archiver/select/archive_selection.h"
#include "archiver/select/found_files.h"
#include "archiver/select/internal_names.h"

namespace quillbox::archiver {
namespace {

// The directories being walked, outermost first, by device and inode.
using WalkStack = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

bool ScanPath(RunState& run, const std::string& path, WalkStack& walk);

// Offers every entry of the open directory under `prefix`.
void ScanDirectoryEntries(RunState& run, DIR* directory, const std::string& prefix,
                          WalkStack& walk) {
    while (const dirent* item = readdir(directory)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        const std::string child = prefix + item->d_name;
        if (!ScanPath(run, child, walk)) Warn(run.messages, "name not matched: ", child);
    }
}

bool ScanDirectory(RunState& run, const std::string& path, const struct stat& status,
                   WalkStack& walk) {
    const bool recursing = run.settings.recurse_mode != RecurseMode::None;
    const std::pair<std::uint64_t, std::uint64_t> identity{status.st_dev, status.st_ino};
    if (recursing && std::find(walk.begin(), walk.end(), identity) != walk.end()) {
        Warn(run.messages, "skipping directory already being walked (link loop): ", path);
        return true;
    }
    std::string prefix;
    if (path != ".") prefix = path.back() == '/' ? path : path + "/";
    if (path != "." && run.settings.dir_entries) {
        record_found_file(run, prefix);
    }
    if (!recursing) return true;
    // A directory that cannot be read is passed over.
    const DirectoryHandle directory(opendir(path.c_str()));
    if (!directory) return true;
    walk.push_back(identity);
    ScanDirectoryEntries(run, directory.get(), prefix, walk);
    walk.pop_back();
    return true;
}

// Offers the found file `path`; it matched.
bool Record(RunState& run, const std::string& path) {
    record_found_file(run, path);
    return true;
}

bool ScanPath(RunState& run, const std::string& path, WalkStack& walk) {
    if (path == "-") return Record(run, path);
    struct stat status {};
    const int got =
        run.settings.store_symlinks ? lstat(path.c_str(), &status) : stat(path.c_str(), &status);
    if (got != 0)
        return mark_matching_entries(run.settings, run.lists, run.messages,
                                     to_internal_name(run.settings, path));
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) return Record(run, path);
    if (S_ISDIR(status.st_mode)) return ScanDirectory(run, path, status, walk);
    if (S_ISFIFO(status.st_mode)) {
        if (!run.settings.read_fifos) {
            Warn(run.messages, "ignoring FIFO (Named Pipe) - use -FI to read: ", path);
            return true;
        }
        if (run.messages.show_progress) Warn(run.messages, "Reading FIFO (Named Pipe): ", path);
        return Record(run, path);
    }
    Warn(run.messages, "ignoring special file: ", path);
    return true;
}

}  // namespace

bool scan_path(RunState& run, const std::string& path) {
    WalkStack walk;
    return ScanPath(run, path, walk);
}

}  // namespace quillbox::archiver
