// The temporary files of a run: marked and locked while the run lives, so
// that the next run removes those a dead run left, never a live run's, never
// one left on purpose, and nothing that only looks like one.
#include "archiver/platform/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;
using test_support::WriteFile;

std::string Directory(const ScratchDir& scratch) {
    return scratch.path().string() + "/";
}

bool Marked(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_ISVTX) != 0;
}

// Whether another open of `path` could take a lock on it now.
bool Lockable(const std::string& path) {
    FileDescriptor probe(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return probe && fcntl(probe.get(), F_OFD_SETLK, &lock) == 0;
}

// Makes a temporary file as a run does; returns its name.
std::string Create(const ScratchDir& scratch, std::vector<HeldTempFile>& held) {
    std::string path;
    const int fd = CreateTempFile(Directory(scratch), path, held);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, "PK", 2), 2);
    close(fd);
    return path;
}

TEST(TempFilesTest, ALiveRunsFileStaysAndADeadRunsIsRemoved) {
    ScratchDir scratch("temp-files");
    std::vector<HeldTempFile> held;
    const std::string path = Create(scratch, held);
    EXPECT_EQ(fs::path(path).parent_path(), scratch.path());
    EXPECT_TRUE(Marked(path));
    EXPECT_FALSE(Lockable(path));
    RemoveDeadRunTempFiles(Directory(scratch));
    EXPECT_TRUE(fs::exists(path));
    held.clear();  // what the kernel does when the run's process dies
    RemoveDeadRunTempFiles(Directory(scratch));
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempFilesTest, AFileLeftOnPurposeLosesTheMarkAndStays) {
    ScratchDir scratch("temp-files");
    std::vector<HeldTempFile> held;
    const std::string left = Create(scratch, held);
    const std::string dead = Create(scratch, held);
    FinishTempFile(held, left);
    EXPECT_FALSE(Marked(left));
    EXPECT_TRUE(Lockable(left));
    EXPECT_FALSE(Lockable(dead));
    held.clear();
    RemoveDeadRunTempFiles(Directory(scratch));
    EXPECT_TRUE(fs::exists(left));
    EXPECT_FALSE(fs::exists(dead));
}

TEST(TempFilesTest, OnlyAMarkedUnlockedFileNamedAsARunNamesItIsRemoved) {
    ScratchDir scratch("temp-files");
    const fs::path dir = scratch.path();
    struct Case {
        std::string name;
        bool marked;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"ziAb12Cd", true, true},  {"zipfiles", false, false},  // a user's file
        {"zi12345", true, false},  {"zi1234567", true, false}, {"zi12_456", true, false},
        {"Zi123456", true, false}, {"xziA1b2c3", true, false},
    };
    for (const Case& c : cases) {
        WriteFile(dir / c.name, "PK");
        if (c.marked) fs::permissions(dir / c.name, fs::perms::sticky_bit, fs::perm_options::add);
    }
    // A marked file with a second name, and a link to a marked file, stay too.
    WriteFile(dir / "other", "PK");
    fs::permissions(dir / "other", fs::perms::sticky_bit, fs::perm_options::add);
    fs::create_hard_link(dir / "other", dir / "ziHardLk");
    WriteFile(dir / "target", "PK");
    fs::permissions(dir / "target", fs::perms::sticky_bit, fs::perm_options::add);
    fs::create_symlink(dir / "target", dir / "ziSymLnk");
    fs::create_directory(dir / "ziFolder");

    RemoveDeadRunTempFiles(Directory(scratch));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir / "ziHardLk"));
    EXPECT_TRUE(fs::exists(dir / "target"));
    EXPECT_TRUE(fs::is_symlink(dir / "ziSymLnk"));
    EXPECT_TRUE(fs::is_directory(dir / "ziFolder"));
}

TEST(TempFilesTest, FinishedSplitsBeyondAFewDozenWaitUnmarked) {
    ScratchDir scratch("temp-files");
    std::vector<HeldTempFile> held;
    std::vector<std::string> waiting;
    for (int i = 0; i < 100; ++i) {
        waiting.push_back(Create(scratch, held));
        KeepWaitingTempFile(held, waiting.back());
    }
    EXPECT_LT(held.size(), 100u);
    EXPECT_GT(held.size(), 10u);
    for (const std::string& path : waiting) {
        // Each is marked and locked, or neither: never marked and free to take.
        EXPECT_EQ(Marked(path), !Lockable(path)) << path;
    }
}

}  // namespace
}  // namespace quillbox::archiver
