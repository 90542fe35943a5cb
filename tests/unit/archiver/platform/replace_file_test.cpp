// Installing the new archive: a plain file, no file yet, a symbolic link, a
// file with hard links, another file system, and failures half-way, after
// which both the old and the new content are still there.
#include "archiver/platform/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archiver/report/messages.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::RunFixture;
using test_support::ScratchDir;
using test_support::WriteFile;

// This environment variable carries the tmpfs mount point to the child process. It is set only
// there.
constexpr char kOtherFsVariable[] = "QUILLBOX_TEST_OTHER_FS";

// lstat makes a symbolic link report its own inode. A missing path gives 0.
ino_t Inode(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The names in `dir` that a copy left behind (temporary files start "zi").
int LeftoverTemporaries(const fs::path& dir) {
    // The count covers the whole directory, so a source named "zi..." would count too if it lived
    // there.
    int count = 0;
    for (const auto& item : fs::directory_iterator(dir)) {
        count += item.path().filename().string().rfind("zi", 0) == 0;
    }
    return count;
}

// Every test starts with a source named like a temporary archive ("ziNEW123") in the scratch
// directory, on the same file system as dir_.
class ReplaceFileTest : public RunFixture {
   protected:
    ScratchDir scratch_{"quillbox-replace"};
    const fs::path& dir_ = scratch_.path();
    const fs::path source_ = dir_ / "ziNEW123";
    void SetUp() override { WriteFile(source_, "new archive"); }
};

// On one file system a plain destination is replaced by a single rename. The destination then has
// the source's inode and the source name is gone. A free name is filled the same way.
TEST_F(ReplaceFileTest, RenamesOverAPlainFileOrIntoAFreeName) {
    const fs::path destination = dir_ / "a.zip";
    WriteFile(destination, "old");
    const ino_t new_inode = Inode(source_);
    EXPECT_EQ(replace_file(run.messages, destination, source_), ErrorCode::OK);
    EXPECT_EQ(ReadFile(destination), "new archive");
    EXPECT_EQ(Inode(destination), new_inode) << "one rename, no copy";
    EXPECT_FALSE(fs::exists(source_));

    WriteFile(source_, "second");
    EXPECT_EQ(replace_file(run.messages, dir_ / "fresh.zip", source_), ErrorCode::OK);
    EXPECT_EQ(ReadFile(dir_ / "fresh.zip"), "second");
    EXPECT_FALSE(fs::exists(source_));
}

// The chain link2.zip → link.zip → real/a.zip is followed to its end. The new content lands in
// real/a.zip and both links stay links.
TEST_F(ReplaceFileTest, ReplacesTheTargetOfASymbolicLinkAndKeepsTheLink) {
    fs::create_directory(dir_ / "real");
    WriteFile(dir_ / "real" / "a.zip", "old");
    fs::create_symlink("real/a.zip", dir_ / "link.zip");
    fs::create_symlink("link.zip", dir_ / "link2.zip");
    EXPECT_EQ(replace_file(run.messages, dir_ / "link2.zip", source_), ErrorCode::OK);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link2.zip"));
    EXPECT_EQ(fs::read_symlink(dir_ / "link.zip"), "real/a.zip");
    EXPECT_EQ(ReadFile(dir_ / "real" / "a.zip"), "new archive");
    EXPECT_FALSE(fs::exists(source_));

    // A link to a file that does not exist yet: the file is made where it points.
    WriteFile(source_, "second");
    fs::create_symlink("real/b.zip", dir_ / "dangling.zip");
    EXPECT_EQ(replace_file(run.messages, dir_ / "dangling.zip", source_), ErrorCode::OK);
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.zip"));
    EXPECT_EQ(ReadFile(dir_ / "real" / "b.zip"), "second");
}

// Links that point at each other give CREAT, and the source is left where it was.
TEST_F(ReplaceFileTest, RefusesLinksThatLoop) {
    fs::create_symlink("loop2.zip", dir_ / "loop1.zip");
    fs::create_symlink("loop1.zip", dir_ / "loop2.zip");
    EXPECT_EQ(replace_file(run.messages, dir_ / "loop1.zip", source_), ErrorCode::CREAT);
    EXPECT_EQ(ReadFile(source_), "new archive");
}

// A destination with a second name is overwritten in place to keep its inode. It is cut to the new
// length: 11 bytes, not the old 25.
TEST_F(ReplaceFileTest, CopiesIntoAFileWithHardLinks) {
    const fs::path destination = dir_ / "a.zip";
    WriteFile(destination, "a much longer old archive");
    fs::create_hard_link(destination, dir_ / "other-name.zip");
    const ino_t inode = Inode(destination);
    EXPECT_EQ(replace_file(run.messages, destination, source_), ErrorCode::OK);
    EXPECT_EQ(Inode(destination), inode);
    EXPECT_EQ(ReadFile(dir_ / "other-name.zip"), "new archive") << "no tail of the old content";
    EXPECT_FALSE(fs::exists(source_));
}

// A missing source gives TEMP with a " replace: can't open" message, and the hard-linked
// destination keeps "old".
TEST_F(ReplaceFileTest, AnUnreadableSourceLeavesTheDestination) {
    const fs::path destination = dir_ / "a.zip";
    WriteFile(destination, "old");
    fs::create_hard_link(destination, dir_ / "other-name.zip");
    EXPECT_EQ(replace_file(run.messages, destination, dir_ / "ziGONE"), ErrorCode::TEMP);
    EXPECT_EQ(Messages(), " replace: can't open " + (dir_ / "ziGONE").string() + "\n");
    EXPECT_EQ(ReadFile(destination), "old");
}

// The cases on another file system run in a child process with a small tmpfs
// mounted in a mount namespace of its own: the child is this test program,
// told where the tmpfs is.
TEST(ReplaceFileAcrossFileSystems, RunsInAMountNamespace) {
    // RunCasesOnSmallTmpfs runs the ReplaceFileOnOtherFs cases in a child process with a 64k
    // tmpfs, whose path it passes through kOtherFsVariable.
    test_support::RunCasesOnSmallTmpfs(kOtherFsVariable, "64k", "ReplaceFileOnOtherFs.*");
}

// Runs only in the child above: `tmpfs_` is a 64 KiB file system, the source
// lives on another one.
class ReplaceFileOnOtherFs : public ReplaceFileTest {
   protected:
    // Outside that child the variable is unset and the cases are skipped. The capacity check
    // confirms that tmpfs_ and dir_ are different file systems.
    void SetUp() override {
        const char* mounted = std::getenv(kOtherFsVariable);
        if (mounted == nullptr) GTEST_SKIP() << "runs inside ReplaceFileAcrossFileSystems";
        tmpfs_ = mounted;
        ReplaceFileTest::SetUp();
        ASSERT_NE(fs::space(tmpfs_).capacity, fs::space(dir_).capacity);
    }
    fs::path tmpfs_;
};

// Across file systems the content is copied to a temporary file beside the destination, on the
// tmpfs, and then renamed into place through the link. No "zi" file is left behind.
TEST_F(ReplaceFileOnOtherFs, CopiesBesideTheDestinationThenRenames) {
    const fs::path destination = tmpfs_ / "a.zip";
    WriteFile(destination, "old");
    fs::create_symlink("a.zip", tmpfs_ / "link.zip");
    EXPECT_EQ(replace_file(run.messages, tmpfs_ / "link.zip", source_), ErrorCode::OK);
    EXPECT_EQ(ReadFile(destination), "new archive");
    EXPECT_TRUE(fs::is_symlink(tmpfs_ / "link.zip"));
    EXPECT_FALSE(fs::exists(source_));
    EXPECT_EQ(LeftoverTemporaries(tmpfs_), 0);
    // The tmpfs holds only 64 KiB and is shared by the cases in the child, so each case removes
    // what it wrote.
    fs::remove(destination);
    fs::remove(tmpfs_ / "link.zip");
}

// A 200 KiB source cannot fit on the 64 KiB tmpfs. The copy fails with ENOSPC, reported as WRITE,
// and both the old destination and the source keep their content.
TEST_F(ReplaceFileOnOtherFs, AFullDiskKeepsTheOldAndTheNewArchive) {
    const std::string big(200 * 1024, 'n');
    WriteFile(source_, big);
    const fs::path plain = tmpfs_ / "plain.zip";
    WriteFile(plain, "old plain");
    const Outcome outcome = replace_file(run.messages, plain, source_);
    EXPECT_EQ(outcome, ErrorCode::WRITE);
    EXPECT_EQ(outcome.system.number, ENOSPC) << "the failed write's reason goes to the report";
    EXPECT_EQ(ReadFile(plain), "old plain");
    EXPECT_EQ(ReadFile(source_), big);
    EXPECT_EQ(LeftoverTemporaries(tmpfs_), 0) << "the partial copy is removed";

    // For a destination with hard links the space is reserved before any old byte is overwritten,
    // so ENOSPC leaves "old linked" untouched.
    const fs::path linked = tmpfs_ / "linked.zip";
    WriteFile(linked, "old linked");
    fs::create_hard_link(linked, tmpfs_ / "second-name.zip");
    const Outcome in_place = replace_file(run.messages, linked, source_);
    EXPECT_EQ(in_place, ErrorCode::WRITE);
    EXPECT_EQ(in_place.system.number, ENOSPC) << "the reservation's reason goes to the report";
    EXPECT_EQ(ReadFile(linked), "old linked") << "space is reserved before the old bytes go";
    EXPECT_EQ(ReadFile(source_), big);
}

}  // namespace
}  // namespace quillbox::archiver
