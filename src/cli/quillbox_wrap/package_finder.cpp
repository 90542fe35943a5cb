/*
 * Finds a tclsh on PATH and runs the embedded trace script in it, passing the requested names,
 * "--", and the extra search folders. Everything the child prints on standard output and error
 * comes back through one pipe. Lines that start with the trace prefix are decoded from hex into
 * fields, which fill PackageFindings. Every other line is kept apart. Any requested name that no
 * trace line answered gets a problem built from the way tclsh ended and the last 2000 characters
 * of that other output.
 */
#include "cli/quillbox_wrap/package_finder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include "cli/quillbox_wrap/package_trace_script.h"

// Handed to posix_spawn so that tclsh runs with this process's environment, DISPLAY included.
extern char** environ;

namespace quillbox::cli {
namespace {

// Includes the tab, so a line that starts with the prefix but has no tab after it counts as
// ordinary output.
constexpr char kTracePrefix[] = "quillbox-wrap-trace\t";

// A file descriptor, closed when the object goes.
class Descriptor {
   public:
    // Close resets fd_ to -1, so calling Close and then running the destructor never closes the
    // same number twice.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    // Copying is deleted so that two objects can never close one descriptor.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Close(); }
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

   private:
    int fd_;
};

// What the traced tclsh printed and how it ended.
struct TraceRun {
    // Interleaved because RunTrace points descriptors 1 and 2 of the child at the same pipe.
    std::string output;   // standard output and error, interleaved
    std::string failure;  // why it could not run or did not end normally; "" otherwise
};

// stat follows symbolic links, so a link to an executable regular file counts. X_OK is checked for
// this process's own permissions.
bool IsExecutable(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// Runs `tclsh` on the trace script (handed over as a memory file, so nothing is written to
// disk) with `arguments`, and collects everything it prints.
TraceRun RunTrace(const std::string& tclsh, const std::vector<std::string>& arguments) {
    // Flags 0 leave the memory file open across exec. The child can then open it by the /dev/fd
    // path in its argument list.
    const Descriptor script(memfd_create("quillbox-wrap-trace.tcl", 0));
    const std::size_t size = std::strlen(kPackageTraceScript);
    // A short write counts as failure, just as an error does.
    if (script.get() < 0 ||
        write(script.get(), kPackageTraceScript, size) != static_cast<ssize_t>(size)) {
        return {"", std::string("cannot hand the trace script over: ") + std::strerror(errno)};
    }
    int pipe_ends[2];
    // Close-on-exec keeps the pipe's own numbers out of tclsh. The copies that dup2 makes on 1 and
    // 2 do not carry the flag, so the child keeps those.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return {"", std::string("cannot start ") + tclsh + ": " + std::strerror(errno)};
    }
    Descriptor read_end(pipe_ends[0]);
    Descriptor write_end(pipe_ends[1]);

    // For names {tdom} and folders {/opt/tcl} the child runs as: tclsh /dev/fd/N tdom -- /opt/tcl.
    std::vector<std::string> words{tclsh, "/dev/fd/" + std::to_string(script.get())};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into `words`, which must stay alive until posix_spawn returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a script that reads input gets end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
    pid_t child = 0;
    // posix_spawn does not search PATH, so tclsh must be a path such as FindTclsh returns. It
    // reports failure through its return value, not through errno.
    const int spawned = posix_spawn(&child, tclsh.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return {"", "cannot start " + tclsh + ": " + std::strerror(spawned)};
    }
    // The parent's write end must be closed before reading. Otherwise read never sees end of file
    // and the loop waits forever.
    write_end.Close();

    TraceRun run;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(read_end.get(), buffer, sizeof buffer);
        if (got > 0) {
            run.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    // Retries only on EINTR. If waitpid fails for another reason, status stays 0 and is taken as a
    // normal exit.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Only death by a signal is recorded. A non-zero exit status is not, but names it left
    // unanswered are still reported by FindPackages.
    if (WIFSIGNALED(status)) {
        run.failure = tclsh + " was ended by signal " + std::to_string(WTERMSIG(status)) +
                      " while loading the packages";
    }
    return run;
}

// Each pair of hex digits must be consumed entirely by strtol, so "41" gives 'A'. An odd length or
// a bad pair rejects the whole field, and an empty field decodes to an empty string.
std::optional<std::string> DecodeHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string text;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(at, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return std::nullopt;
        text.push_back(static_cast<char>(value));
    }
    return text;
}

// The fields of one trace line, or none when the line is something else the tclsh printed.
std::optional<std::vector<std::string>> TraceFields(const std::string& line) {
    // rfind with position 0 only tests whether the line starts with the prefix.
    if (line.rfind(kTracePrefix, 0) != 0) return std::nullopt;
    std::vector<std::string> fields;
    std::istringstream rest(line.substr(std::strlen(kTracePrefix)));
    std::string hex;
    // If any one field fails to decode, the whole line is treated as other output.
    while (std::getline(rest, hex, '\t')) {
        std::optional<std::string> field = DecodeHex(hex);
        if (!field) return std::nullopt;
        fields.push_back(std::move(*field));
    }
    return fields;
}

// Fills `findings` from the trace's lines; returns the lines that were not the trace's, which
// say what went wrong when a package gave no answer.
std::string ReadTrace(const std::string& output, PackageFindings& findings,
                      std::vector<std::string>& answered) {
    // Reports for several requested names can repeat a destination. The map merges those into one
    // unit and flags a second, different source for the same destination.
    std::map<std::string, std::size_t> unit_at;  // destination -> index in findings.units
    std::string other;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::optional<std::vector<std::string>> fields = TraceFields(line);
        // An empty field list means the line held only the prefix.
        if (!fields || fields->empty()) {
            other += line + "\n";
            continue;
        }
        const std::vector<std::string>& f = *fields;
        const std::string& kind = f[0];
        // Fields are: kind, "folder" or "module", source, destination.
        if (kind == "unit" && f.size() == 4) {
            if (unit_at.count(f[3]) == 0) {
                unit_at[f[3]] = findings.units.size();
                // The values go into the PackageUnit members in declaration order: source,
                // destination, is_module, no extra files, empty index addition.
                findings.units.push_back({f[2], f[3], f[1] == "module", {}, ""});
            } else if (findings.units[unit_at[f[3]]].source != f[2]) {
                findings.problems.push_back("two package folders would both be " + f[3] + ": " +
                                            findings.units[unit_at[f[3]]].source + " and " + f[2]);
            }
        } else if (kind == "extra" && f.size() == 3 && unit_at.count(f[1]) != 0) {
            std::vector<std::string>& extras = findings.units[unit_at[f[1]]].extra_files;
            if (std::find(extras.begin(), extras.end(), f[2]) == extras.end()) {
                extras.push_back(f[2]);
            }
        } else if (kind == "index" && f.size() == 3 && unit_at.count(f[1]) != 0) {
            // A later index line for the same destination replaces the earlier text.
            findings.units[unit_at[f[1]]].index_addition = f[2];
        } else if (kind == "bundled" && f.size() == 5) {
            findings.packages.push_back({f[1], f[2], f[3], f[4]});
            // The requested name (field 3), not the loaded package's own name, is what counts as
            // answered.
            answered.push_back(f[3]);
        } else if (kind == "own" && f.size() == 2) {
            findings.already_in_runtime.push_back(f[1]);
            answered.push_back(f[1]);
        } else if (kind == "error" && f.size() == 3) {
            findings.problems.push_back("package " + f[1] + ": " + f[2]);
            answered.push_back(f[1]);
        } else {
            // Lines of a known kind with the wrong field count, or naming an unknown destination,
            // end up here as well.
            other += line + "\n";
        }
    }
    return other;
}

}  // namespace

// Searches every PATH folder for tclsh8.6 before it looks for tclsh anywhere. An empty PATH entry
// means the current folder, and an unset PATH means /usr/bin:/bin.
std::string FindTclsh() {
    const char* path = std::getenv("PATH");
    for (const char* program : {"tclsh8.6", "tclsh"}) {
        // Rebuilt for each program so that each pass walks PATH from its start.
        std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
            if (IsExecutable(candidate)) return candidate;
        }
    }
    return "";
}

PackageFindings FindPackages(const std::vector<std::string>& names,
                             const std::vector<std::string>& search_folders) {
    PackageFindings findings;
    const std::string tclsh = FindTclsh();
    if (tclsh.empty()) {
        for (const std::string& name : names) {
            findings.problems.push_back("package " + name +
                                        ": no tclsh8.6 (or tclsh) on PATH to load it with; "
                                        "Debian's tcl8.6 package has one");
        }
        return findings;
    }
    // This layout matches the script's own split of its arguments at the first "--".
    std::vector<std::string> arguments = names;
    arguments.push_back("--");
    arguments.insert(arguments.end(), search_folders.begin(), search_folders.end());
    const TraceRun run = RunTrace(tclsh, arguments);
    std::vector<std::string> answered;
    std::string other = ReadTrace(run.output, findings, answered);
    // Keeps only the last 2000 characters, marked with a leading "...".
    if (other.size() > 2000) other = "..." + other.substr(other.size() - 2000);
    for (const std::string& name : names) {
        // A name counts as answered by a bundled line that gives it as the requester, an own line,
        // or an error line.
        if (std::find(answered.begin(), answered.end(), name) != answered.end()) continue;
        std::string why = run.failure.empty() ? tclsh + " ended before it was loaded" : run.failure;
        if (!other.empty()) why += ":\n" + other;
        findings.problems.push_back("package " + name + ": " + why);
    }
    return findings;
}

}  // namespace quillbox::cli
