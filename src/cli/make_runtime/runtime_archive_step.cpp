#include "cli/make_runtime/runtime_archive_step.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;

// What went wrong, as the step reports it.
class StepFailure {
   public:
    explicit StepFailure(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }

   private:
    std::string text_;
};

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw StepFailure("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWhole(const fs::path& path, const std::string& text) {
    fs::remove(path);  // a link to the host's file must not be written through
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw StepFailure("cannot write " + path.string());
}

// Copies the library folder `source` to `target`; links to folders and dangling
// links (such as Debian's tk8.6/demos) are left out, links to files are copied
// as the files they name.
void CopyLibrary(const fs::path& source, const fs::path& target) {
    fs::create_directory(target);
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        const fs::path name = entry.path().filename();
        if (entry.is_symlink() && (entry.is_directory() || !entry.exists())) continue;
        if (entry.is_directory()) {
            CopyLibrary(entry.path(), target / name);
        } else if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), target / name);
        }
    }
}

// Applies the edits of the list to the staged members.
void ApplyEdits(const fs::path& staging, const fs::path& list) {
    const fs::path folder = list.parent_path();
    std::istringstream lines(ReadWhole(list));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string member, old_file, new_file;
        if (!(words >> member) || member[0] == '#') continue;
        if (!(words >> old_file >> new_file)) throw StepFailure("bad edit line: " + line);
        std::string text = ReadWhole(staging / member);
        const std::string old_text = ReadWhole(folder / old_file);
        const std::size_t at = text.find(old_text);
        if (at == std::string::npos || text.find(old_text, at + 1) != std::string::npos) {
            throw StepFailure(member + ": the text of " + old_file +
                              " is not there exactly once, cannot adapt it");
        }
        text.replace(at, old_text.size(), ReadWhole(folder / new_file));
        WriteWhole(staging / member, text);
    }
}

// Every folder (with a final '/') and file below `root`, relative to it.
void ListMembers(const fs::path& root, const fs::path& folder, std::vector<std::string>& names) {
    names.push_back(fs::relative(folder, root).string() + "/");
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) {
            ListMembers(root, entry.path(), names);
        } else {
            names.push_back(fs::relative(entry.path(), root).string());
        }
    }
}

void SetTime(const std::string& path, std::time_t time) {
    const timespec times[2] = {{time, 0}, {time, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw StepFailure("cannot set the time of " + path + ": " + std::strerror(errno));
    }
}

// Runs quillbox-zip with `words` in the current folder; fails the step unless it succeeds.
void RunArchiver(const std::string& program, const std::vector<std::string>& words) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw StepFailure("cannot run " + program);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw StepFailure("quillbox-zip failed (status " + std::to_string(status) +
                          ") while making the runtime's archive");
    }
}

// Appends the whole file `source` to `target`.
void AppendFile(const fs::path& source, const fs::path& target) {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::app);
    out << in.rdbuf();
    if (!in || !out.flush()) throw StepFailure("cannot append " + source.string());
}

void Make(const RuntimeArchiveStep& step) {
    umask(022);              // members keep the modes of the copied files
    setenv("TZ", "UTC", 1);  // member times are written as local times
    const fs::path staging = fs::absolute(step.staging);
    const fs::path output = fs::absolute(step.output);
    const fs::path bare = fs::absolute(step.bare);
    const std::string zip = fs::absolute(step.quillbox_zip).string();
    fs::remove_all(staging);
    fs::create_directories(staging);
    CopyLibrary(step.tcl_library, staging / "tcl8.6");
    CopyLibrary(step.tk_library, staging / "tk8.6");
    ApplyEdits(staging, fs::absolute(step.edits_list));
    std::vector<std::string> names;
    ListMembers(staging, staging / "tcl8.6", names);
    ListMembers(staging, staging / "tk8.6", names);
    std::sort(names.begin(), names.end());
    for (const std::string& script : step.startup_scripts) {
        const fs::path name = fs::path(script).filename();
        fs::copy_file(script, staging / name);
        names.push_back(name.string());
    }
    fs::current_path(staging);
    for (const std::string& name : names) SetTime(name, step.member_time);

    // The first member is written as an archive of its own and put behind the
    // executable; the rest are added in place (-g), while -A moves the first
    // member's offset by the executable's length. So every offset counts from
    // the start of the file, and the executable is copied only once.
    const fs::path seed = staging / ".seed.zip";
    const fs::path partial = output.string() + ".partial";
    RunArchiver(zip, {"-q", "-X", seed.string(), names.front()});
    fs::copy_file(bare, partial, fs::copy_options::overwrite_existing);
    AppendFile(seed, partial);
    std::vector<std::string> words{
        "-q", "-A", "-g", "-X", "-n", ".tcl:.tm:tclIndex", partial.string()};
    words.insert(words.end(), names.begin() + 1, names.end());
    RunArchiver(zip, words);
    fs::permissions(partial, fs::perms(0755));
    fs::rename(partial, output);
}

}  // namespace

std::string MakeRuntime(const RuntimeArchiveStep& step) {
    try {
        Make(step);
        return "";
    } catch (const StepFailure& failure) {
        return failure.text();
    } catch (const fs::filesystem_error& failure) {
        return failure.what();
    }
}

}  // namespace quillbox::cli
