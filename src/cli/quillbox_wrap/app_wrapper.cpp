/*
 * Builds an application by copying a runtime into a hidden file beside OUTPUT and growing that
 * file's archive in place. WrapApplication checks the folder and the runtime, finds and stages the
 * requested packages, and creates a PendingOutput. It copies the runtime into it and runs the
 * archiver in-process, from inside the application folder, over the names MemberLister gives.
 * Staged packages follow the same way. The result is read back and renamed over OUTPUT only when
 * it mounts and holds main.tcl. Changing folders with WorkingFolder is needed because the listed
 * names are relative. The pending_output global is shared with the signal handler.
 */
#include "cli/quillbox_wrap/app_wrapper.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "archiver/run.h"
#include "cli/quillbox_wrap/appended_archive.h"
#include "cli/quillbox_wrap/package_finder.h"
#include "cli/quillbox_wrap/package_stage.h"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;

// Where a signal finds the file being written, to remove it before the process ends.
char pending_output[PATH_MAX];

// Only unlink, signal and raise are used here. The default action is restored before the signal is
// raised again, so the process still ends the way that signal would have ended it.
void RemovePendingOutputAndDie(int signal_number) {
    if (pending_output[0] != '\0') unlink(pending_output);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Reports one line on standard error as `program: text`.
class Reporter {
   public:
    explicit Reporter(std::string program) : program_(std::move(program)) {}
    // Returns 1 so that callers can write `return reporter.Fail(...)` and hand back a failing exit
    // status in one step.
    int Fail(const std::string& text) const {
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), text.c_str());
        return 1;
    }
    void Note(const std::string& text) const {
        std::fprintf(stderr, "%s: note: %s\n", program_.c_str(), text.c_str());
    }
    const std::string& program() const { return program_; }

   private:
    std::string program_;
};

std::string SystemError(int error_number) {
    return std::strerror(error_number);
}

// The output while it is written: a hidden file beside OUTPUT, removed unless it
// was renamed over OUTPUT. A signal that ends the process removes it too.
class PendingOutput {
   public:
    // Creates the file; on failure `error` is set and the object holds nothing.
    PendingOutput(const fs::path& output, std::string& error) {
        // The name stays in OUTPUT's own folder, so the final rename never crosses file systems.
        // For example, /tmp/app gives /tmp/.app.wrap-XXXXXX, and mkstemp replaces the six X's in
        // this buffer in place.
        std::string pattern =
            (output.parent_path() / ("." + output.filename().string() + ".wrap-XXXXXX")).string();
        // A size below PATH_MAX leaves room for the terminating NUL when the name is copied into
        // pending_output further down.
        if (pattern.size() >= sizeof pending_output) {
            error = "the output's name is too long";
            return;
        }
        fd_ = mkstemp(pattern.data());
        if (fd_ < 0) {
            error = "cannot write " + output.string() + ": " + SystemError(errno);
            return;
        }
        // path_ is set only once the file exists, so the destructor never unlinks a name this
        // object did not create. The global is filled before the handlers are installed, so a
        // signal that arrives after that finds the name.
        path_ = pattern;
        std::memcpy(pending_output, path_.c_str(), path_.size() + 1);
        // Value-initialised, so the handler runs with an empty mask and no flags.
        struct sigaction action {};
        action.sa_handler = RemovePendingOutputAndDie;
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            sigaction(signal_number, &action, nullptr);
        }
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    // A committed object has an empty path_, so only an unfinished file is removed here.
    ~PendingOutput() {
        CloseFile();
        if (!path_.empty()) {
            unlink(path_.c_str());
            pending_output[0] = '\0';
        }
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Can be called more than once: fd_ is set to -1 after the first close.
    void CloseFile() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // Renames the finished file over `output`; false with errno set when that fails.
    bool Commit(const fs::path& output) {
        // Clearing path_ and the global after the rename means neither the destructor nor a later
        // signal touches the name any more.
        if (rename(path_.c_str(), output.c_str()) != 0) return false;
        path_.clear();
        pending_output[0] = '\0';
        return true;
    }

   private:
    int fd_ = -1;
    std::string path_;
};

// Copies the whole file `source` to `destination_fd`; false with errno set on failure.
bool CopyFileInto(const std::string& source, int destination_fd) {
    // Null offsets make copy_file_range use and advance both descriptors' own offsets, up to 1 GiB
    // per call. A result of 0 means the source is exhausted.
    const int source_fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (source_fd < 0) return false;
    bool copied = true;
    for (;;) {
        const ssize_t moved =
            copy_file_range(source_fd, nullptr, destination_fd, nullptr, 1 << 30, 0);
        if (moved == 0) break;
        if (moved > 0) continue;
        // For these three errors, the buffered loop goes on from the offsets where the kernel copy
        // stopped. That holds even when some earlier calls succeeded.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL) {
            copied = false;
            break;
        }
        // Between file systems that cannot copy in the kernel: through a buffer.
        char buffer[1 << 16];
        ssize_t got;
        while ((got = read(source_fd, buffer, sizeof buffer)) > 0) {
            // A short write counts as a failure.
            if (write(destination_fd, buffer, static_cast<std::size_t>(got)) != got) {
                copied = false;
                break;
            }
        }
        if (got < 0) copied = false;
        break;
    }
    // close could overwrite errno, so the value is kept for the caller's message.
    const int saved = errno;
    close(source_fd);
    errno = saved;
    return copied;
}

// The identity of a file on disk, to recognise it under any name.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// Returns an empty list when the folder cannot be opened. std::sort on std::string gives byte
// order of the names.
std::vector<std::string> SortedChildren(const std::string& folder) {
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return names;
    while (const dirent* item = readdir(directory)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
            names.emplace_back(item->d_name);
        }
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

// Lists the members to add from the application folder, relative to it: each
// folder (with a final '/') before what it holds, in byte order of names.
// Links are followed; a folder already being walked, the files in `left_out`
// and anything that is neither file nor folder are passed over.
class MemberLister {
   public:
    // The reporter is held by reference, so it must outlive the lister.
    MemberLister(const Reporter& reporter, std::vector<FileIdentity> left_out)
        : reporter_(reporter), left_out_(std::move(left_out)) {}

    // Moves names_ out, so List is meant to be called once.
    std::vector<std::string> List() {
        Walk("", ".");
        return std::move(names_);
    }

   private:
    // `prefix` is the relative name with its final '/', and `folder` is the path to open. The root
    // starts as "" and ".". stat follows links, so a link to a folder is walked as a folder.
    // walking_ holds the identities of the folders on the current path.
    void Walk(const std::string& prefix, const std::string& folder) {
        for (const std::string& child : SortedChildren(folder)) {
            const std::string name = prefix + child;
            struct stat status {};
            // For example, a dangling link fails here; it is noted and skipped.
            if (stat(name.c_str(), &status) != 0) {
                reporter_.Note(name + " left out: " + SystemError(errno));
                continue;
            }
            const FileIdentity identity{status.st_dev, status.st_ino};
            // Tested before the type, so a left-out folder, such as the stage's, is skipped
            // together with everything below it.
            if (std::find(left_out_.begin(), left_out_.end(), identity) != left_out_.end()) {
                continue;
            }
            if (S_ISREG(status.st_mode)) {
                names_.push_back(name);
            } else if (S_ISDIR(status.st_mode)) {
                if (std::find(walking_.begin(), walking_.end(), identity) != walking_.end()) {
                    reporter_.Note(name + " left out: it links back to a folder around it");
                    continue;
                }
                // The folder's entry is pushed before the recursion, which puts each folder ahead
                // of its contents.
                names_.push_back(name + "/");
                walking_.push_back(identity);
                Walk(name + "/", name);
                walking_.pop_back();
            } else {
                reporter_.Note(name + " left out: neither a file nor a folder");
            }
        }
    }

    const Reporter& reporter_;
    std::vector<FileIdentity> left_out_;
    std::vector<FileIdentity> walking_;
    std::vector<std::string> names_;
};

// Changes into a folder for the lifetime of the object, then back.
class WorkingFolder {
   public:
    // The old folder is opened before chdir so that fchdir can return to it. If that open fails,
    // chdir is never tried, thanks to &&. previous_ is declared before entered_, which gives the
    // order these initialisers need.
    explicit WorkingFolder(const std::string& folder)
        : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          entered_(previous_ >= 0 && chdir(folder.c_str()) == 0) {}
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    // A failing fchdir is ignored; the descriptor is closed either way.
    ~WorkingFolder() {
        if (previous_ < 0) return;
        if (entered_) (void)fchdir(previous_);
        close(previous_);
    }
    bool entered() const { return entered_; }

   private:
    int previous_;
    bool entered_;
};

// The Unreadable message reads errno, so this must be called right after ReadAppendedArchive,
// before anything else changes errno. Mountable gives "".
std::string RuntimeProblem(const std::string& runtime, ArchiveCheck check) {
    switch (check) {
        case ArchiveCheck::Unreadable:
            return "cannot read the runtime " + runtime + ": " + SystemError(errno);
        case ArchiveCheck::NotAProgram:
            return runtime + " is not a quillbox runtime: it is not a program";
        case ArchiveCheck::NoArchive:
            return runtime +
                   " is not a quillbox runtime: no archive follows the program "
                   "(quillbox-bare is the runtime before its archive is added)";
        case ArchiveCheck::OffsetsRelative:
            return runtime +
                   ": the offsets of its archive count from the archive's start, so it cannot "
                   "mount it; quillbox-zip -A " +
                   runtime + " corrects them";
        case ArchiveCheck::Mountable:
            break;
    }
    return "";
}

// Checks the application folder; returns the problem, or "" when it can be wrapped.
std::string AppFolderProblem(const std::string& folder) {
    // stat follows links, so a linked folder or a linked main.tcl is accepted; main.tcl has to
    // resolve to a regular file.
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) return folder + ": " + SystemError(errno);
    if (!S_ISDIR(status.st_mode)) return folder + " is not a folder";
    const std::string main_script = (fs::path(folder) / "main.tcl").string();
    if (stat(main_script.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return folder + " has no main.tcl: an application starts with its main.tcl";
    }
    return "";
}

// Compares path components, not characters. With folder /a/b, the path /a/b/out gives true,
// /a/bc/out stops at "bc" and gives false, and /a/b itself gives false because no component is
// left over.
bool IsInside(const fs::path& path, const fs::path& folder) {
    const auto [folder_end, path_at] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end() && path_at != path.end();
}

// Runs the archiver over the temporary output, growing its archive with `names`.
int AddMembers(const std::string& program, const std::string& archive,
               const std::vector<std::string>& names, const std::vector<std::string>& patterns) {
    // Builds a command line exactly as the archiver expects it, with `program` as argv[0] and the
    // exclusions before the archive. The archiver runs in this process, so names resolve against
    // the current working folder. stdout is flushed so earlier buffered lines come before its live
    // messages.
    std::vector<std::string> words{program, "-g", "-q"};
    for (const std::string& pattern : patterns) words.push_back("--exclude=" + pattern);
    words.push_back(archive);
    words.push_back("--");  // names that begin with '-' are names
    words.insert(words.end(), names.begin(), names.end());
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    std::fflush(stdout);
    return archiver::RunArchiver(static_cast<int>(words.size()), argv.data(),
                                 archiver::MessageMode::Live);
}

// Finds the requested packages; reports each one that cannot be bundled and returns false
// when there is any.
bool FindRequestedPackages(const WrapRequest& request, const Reporter& reporter,
                           PackageFindings& findings) {
    // With no packages, the package paths are not checked at all. The first path that is not a
    // folder ends the search. Otherwise every problem FindPackages reports is printed.
    if (request.packages.empty()) return true;
    for (const std::string& folder : request.package_paths) {
        struct stat status {};
        if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            reporter.Fail("--package-path " + folder + " is not a folder");
            return false;
        }
    }
    findings = FindPackages(request.packages, request.package_paths);
    for (const std::string& problem : findings.problems) reporter.Fail(problem);
    return findings.problems.empty();
}

// Grows the archive with the bundled packages, under the names they have in `stage`.
int AddStagedPackages(const std::string& program, const std::string& archive,
                      const PackageStage& stage, const Reporter& reporter) {
    // Lists the stage with nothing left out and adds no exclusions, so every staged file goes in
    // under its name relative to the stage's folder.
    const WorkingFolder inside(stage.folder());
    if (!inside.entered()) {
        return reporter.Fail("cannot enter " + stage.folder() + ": " + SystemError(errno));
    }
    return AddMembers(program, archive, MemberLister(reporter, {}).List(), {});
}

// Says on standard output what went into the application for each requested package.
void ReportBundled(const Reporter& reporter, const PackageFindings& findings) {
    // Writes to standard output, unlike Reporter's messages, which go to standard error.
    for (const BundledPackage& package : findings.packages) {
        std::string line =
            "bundled " + package.name + " " + package.version + " in " + package.destination;
        if (package.requested != package.name) line += " (required by " + package.requested + ")";
        std::printf("%s: %s\n", reporter.program().c_str(), line.c_str());
    }
    for (const std::string& name : findings.already_in_runtime) {
        std::printf("%s: %s is part of the runtime already: nothing to bundle\n",
                    reporter.program().c_str(), name.c_str());
    }
}

}  // namespace

// Reads the /proc link of the running program. When that fails, the bare name "quillbox" is
// returned.
std::string DefaultRuntimePath() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return "quillbox";
    return (self.parent_path() / "quillbox").string();
}

int WrapApplication(const WrapRequest& request, const std::string& program) {
    const Reporter reporter(program);
    // Every check up to the PendingOutput is made before anything is created on disk.
    if (const std::string problem = AppFolderProblem(request.app_folder); !problem.empty()) {
        return reporter.Fail(problem);
    }
    const std::string runtime = request.runtime.value_or(DefaultRuntimePath());
    if (const ArchiveCheck check = ReadAppendedArchive(runtime).check;
        check != ArchiveCheck::Mountable) {
        return reporter.Fail(RuntimeProblem(runtime, check));
    }

    // Normalised and absolute, so the pending file's name and the final rename do not depend on
    // the folder changes made later.
    const fs::path output = fs::absolute(request.output).lexically_normal();
    struct stat output_status {};
    // The old OUTPUT's identity is kept so it can be left out when it lies inside the application
    // folder.
    const bool output_exists = stat(output.c_str(), &output_status) == 0;
    if (output_exists && S_ISDIR(output_status.st_mode)) {
        return reporter.Fail("cannot write " + request.output + ": it is a folder");
    }
    PackageFindings packages;
    if (!FindRequestedPackages(request, reporter, packages)) {
        return reporter.Fail(request.output + " is not written");
    }
    std::string error;
    PackageStage stage(packages.units, request.output, request.app_folder, error);
    if (!error.empty()) {
        return reporter.Fail(error + "; " + request.output + " is not written");
    }
    // From here on, every return removes the pending file through the destructor, leaving OUTPUT
    // untouched.
    PendingOutput pending(output, error);
    if (!error.empty()) return reporter.Fail(error);

    // umask can only be read by setting it, so it is restored at once. With a mask of 022, the
    // file gets 0755, as a newly created executable would.
    const mode_t mask = umask(0);
    umask(mask);
    if (!CopyFileInto(runtime, pending.fd()) || fchmod(pending.fd(), 0777 & ~mask) != 0) {
        return reporter.Fail("cannot write " + request.output + ": " + SystemError(errno));
    }
    struct stat pending_status {};
    // The identity is taken before closing; it keeps the pending file out of the members when
    // OUTPUT lies inside the application folder.
    fstat(pending.fd(), &pending_status);
    // Closed because the archiver reopens the file by its name.
    pending.CloseFile();

    std::error_code path_error;
    const fs::path app_folder = fs::canonical(request.app_folder, path_error);
    const fs::path output_folder = fs::canonical(output.parent_path(), path_error);
    if (!path_error && IsInside(output_folder / output.filename(), app_folder)) {
        reporter.Note(request.output + " is inside " + request.app_folder +
                      ": it is left out of the application");
    }
    // These files and the stage's folder are left out by identity, whatever name they are reached
    // under.
    std::vector<FileIdentity> left_out{{pending_status.st_dev, pending_status.st_ino}};
    if (output_exists) left_out.push_back({output_status.st_dev, output_status.st_ino});
    struct stat stage_status {};
    if (stat(stage.folder().c_str(), &stage_status) == 0) {
        left_out.push_back({stage_status.st_dev, stage_status.st_ino});
    }

    // Ending the block returns to the starting folder before the stage's folder is entered, so a
    // relative folder name is resolved from where the program started.
    int code;
    {
        const WorkingFolder inside(request.app_folder);
        if (!inside.entered()) {
            return reporter.Fail("cannot enter " + request.app_folder + ": " + SystemError(errno));
        }
        const std::vector<std::string> names = MemberLister(reporter, left_out).List();
        code = AddMembers(program, pending.path(), names, request.exclude_patterns);
    }
    // Staged packages are added only after the application's own members succeeded.
    if (code == 0 && !packages.units.empty()) {
        code = AddStagedPackages(program, pending.path(), stage, reporter);
    }
    // The archiver's non-zero code becomes the exit status.
    if (code != 0) {
        reporter.Fail("the archive could not be completed (quillbox-zip code " +
                      std::to_string(code) + "); " + request.output + " is not written");
        return code;
    }
    // Read back to confirm that the grown archive still has offsets counted from the file's start.
    const AppendedArchive written = ReadAppendedArchive(pending.path());
    if (written.check != ArchiveCheck::Mountable) {
        return reporter.Fail("the written archive cannot be mounted; " + request.output +
                             " is not written");
    }
    // Checked only when the names could be decoded. An exclusion pattern can drop main.tcl even
    // though AppFolderProblem found it.
    if (written.names_known && std::find(written.member_names.begin(), written.member_names.end(),
                                         "main.tcl") == written.member_names.end()) {
        return reporter.Fail("main.tcl is left out by -x, so the application could not start; " +
                             request.output + " is not written");
    }
    // If the rename fails, OUTPUT stays as it was and the destructor removes the pending file.
    if (!pending.Commit(output)) {
        return reporter.Fail("cannot write " + request.output + ": " + SystemError(errno));
    }
    // Reported only after the output is in place.
    ReportBundled(reporter, packages);
    return 0;
}

}  // namespace quillbox::cli
