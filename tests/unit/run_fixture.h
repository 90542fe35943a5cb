// Scaffolding shared by the archiver's unit tests: reading a file back,
// writing files and scripts, the code a failed step ended with, a run object
// whose messages go to scratch streams, and environment variables set for the
// life of one object (scratch folders, standard streams and text checks:
// support/). Every resource is released by its owner's destructor, so a test
// that stops at a failed assertion leaves nothing behind.
#pragma once

#include <fnmatch.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "common/file_handle.h"
#include "support/folders.h"
#include "support/standard_streams.h"
#include "support/text.h"

namespace quillbox::test_support {

// Returns the bytes of the file at `path` (empty when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes `text` to `path`; a fixture that cannot be written fails the test
// instead of leaving the case without the file it is about.
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.flush();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Writes an executable shell script.
inline void WriteScript(const std::filesystem::path& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Returns the code that `step` failed the run with, or -1 when it returned.
template <class Step>
int FailureCode(Step step) {
    try {
        step();
    } catch (const archiver::RunFailure& failure) {
        return static_cast<int>(failure.code);
    }
    return -1;
}

// A run object of its own whose messages go to a scratch stream; a second
// scratch stream is at hand for tests that log. The run dies before the
// streams it refers to.
class ScratchRun {
   public:
    ScratchRun() { run.messages.message_stream = message_file_.get(); }
    ScratchRun(const ScratchRun&) = delete;
    ScratchRun& operator=(const ScratchRun&) = delete;

    std::FILE* message_stream() const { return message_file_.get(); }
    std::FILE* log_stream() const { return log_file_.get(); }
    // Return what was written to each stream so far.
    std::string Messages() const { return ReadStream(message_stream()); }
    std::string Log() const { return ReadStream(log_stream()); }

   private:
    FileHandle message_file_ = OpenScratchStream();
    FileHandle log_file_ = OpenScratchStream();

   public:
    archiver::RunState run;
};

// Fixture: every test has a run of its own (see ScratchRun); `messages_` is
// the run's message stream, `log_` a scratch stream a test may log to.
class RunFixture : public ::testing::Test, protected ScratchRun {
   protected:
    std::FILE* const messages_ = message_stream();
    std::FILE* const log_ = log_stream();
};

// Sets environment variable `name` to `value`, or unsets it for none, while
// it lives; the variable's earlier state returns when it dies.
class ScopedEnvironment {
   public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* earlier = std::getenv(name_.c_str())) earlier_ = earlier;
        Apply(value);
    }
    ~ScopedEnvironment() { Apply(earlier_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

   private:
    void Apply(const std::optional<std::string>& value) const {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> earlier_;
};

// Returns the number of this program's tests whose full names match `pattern`,
// a glob ("Suite.*") as --gtest_filter takes one.
inline int CountTestsMatching(const std::string& pattern) {
    const ::testing::UnitTest& program = *::testing::UnitTest::GetInstance();
    int count = 0;
    for (int s = 0; s < program.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *program.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(t)->name();
            if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) ++count;
        }
    }
    return count;
}

// Returns how many lines of a test program's output begin with `marker`.
inline int CountLinesStartingWith(const std::string& output, const std::string& marker) {
    int count = 0;
    for (const std::string& line : Lines(output)) count += line.rfind(marker, 0) == 0;
    return count;
}

// Runs the cases of this test program that `gtest_filter` (one glob,
// "Suite.*") selects in a child process with a tmpfs of `size` ("64k", "1m")
// mounted in a mount namespace of its own; the child finds the mount point in
// environment variable `variable`. Fails unless the child ran every selected
// case and each passed (none skipped), showing the child's output. Skips where
// mount namespaces are not available. The selected cases skip themselves
// outside the child and are kept out of ctest (CMakeLists.txt finds them by
// the filter given here).
inline void RunCasesOnSmallTmpfs(const char* variable, const std::string& size,
                                 const std::string& gtest_filter) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no mount namespaces here";
    }
    const int expected = CountTestsMatching(gtest_filter);
    ASSERT_GT(expected, 0) << "no case of this program matches " << gtest_filter;
    ScratchDir mount_point{"quillbox-tmpfs"};
    ScratchDir report{"quillbox-child"};
    const std::filesystem::path output_path = report.path() / "output";
    ScopedEnvironment tmpfs(variable, mount_point.path().string());
    const std::string command =
        "unshare -m sh -c 'mount -t tmpfs -o size=" + size + " quillbox-test \"$1\" && exec " +
        "\"$2\" --gtest_filter=" + gtest_filter + "' sh " + mount_point.path().string() + " " +
        std::filesystem::read_symlink("/proc/self/exe").string() + " >" + output_path.string() +
        " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = ReadFile(output_path);
    ASSERT_TRUE(WIFEXITED(status)) << command << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << command << "\n" << output;
    EXPECT_EQ(CountLinesStartingWith(output, "[       OK ] "), expected)
        << "cases passed in the child of " << expected << " selected\n"
        << output;
    EXPECT_EQ(CountLinesStartingWith(output, "[  SKIPPED ] "), 0) << "cases skipped in the child\n"
                                                                  << output;
}

// What this machine lacks to run a program as the user nobody in the group nogroup (to whom a
// mode of 000 means unreadable, as it never does for root), or nothing when it lacks nothing.
inline std::optional<std::string> MissingForRunsAsNobody() {
    if (geteuid() != 0) return "only root can run a program as the user nobody";
    if (getpwnam("nobody") == nullptr) return "no user nobody";
    if (getgrnam("nogroup") == nullptr) return "no group nogroup";
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return "no setpriv";
    return std::nullopt;
}

}  // namespace quillbox::test_support
