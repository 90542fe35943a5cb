// The archive index and the filesystem binding, driven through a Tcl interpreter
// in this process: mounts, unmounts, name visibility and member reads.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zvfs/archive_index.h"
#include "zvfs/zvfs_commands.h"

namespace {

namespace fs = std::filesystem;
using quillbox::zvfs::FindIndexEntry;
using quillbox::zvfs::MountArchive;
using quillbox::zvfs::UnmountArchive;

// The interpreter and scratch directory are static, so every test in the suite shares them from
// SetUpTestSuite until TearDownTestSuite.
class ArchiveIndexTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        // Installs the archive filesystem on this interpreter before any mount. Without it,
        // MountArchive fails as it does in the before-init test.
        quillbox::zvfs::ArchiveFsInit(interp_);
        // The process id in the name keeps concurrent runs from sharing fixture files.
        scratch_ = fs::temp_directory_path() / ("zvfs-index-test-" + std::to_string(getpid()));
        fs::create_directories(scratch_);
    }
    static void TearDownTestSuite() {
        Tcl_DeleteInterp(interp_);
        fs::remove_all(scratch_);
    }

    // Makes a fixture archive with tests/fixtures/zvfs_archives.py; returns its path.
    static std::string Fixture(const std::string& kind, const std::string& name,
                               const std::string& argument = "") {
        const std::string path = (scratch_ / name).string();
        // QUILLBOX_SOURCE_DIR is a string literal that the preprocessor joins to the next literal.
        // Only then is the std::string concatenation applied.
        const std::string command = "python3 " QUILLBOX_SOURCE_DIR
                                    "/tests/fixtures/zvfs_archives.py " +
                                    kind + " " + path + " " + argument;
        // EXPECT rather than ASSERT, so a failed generator is recorded but the path is still
        // returned, and the following mount reports its own failure.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // Evaluates script; returns its result, or "ERROR: " and the message.
    static std::string Eval(const std::string& script) {
        // Length -1 means the script is read up to its NUL. TCL_EVAL_GLOBAL keeps the variables
        // set by one Eval visible to the next.
        const int code = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
        const std::string result = Tcl_GetStringResult(interp_);
        return code == TCL_OK ? result : "ERROR: " + result;
    }

    static int Mount(const std::string& archive, const char* mountPoint) {
        // Clears any earlier result so that a message read after a failed mount comes from this
        // call.
        Tcl_ResetResult(interp_);
        return MountArchive(interp_, archive.c_str(), mountPoint);
    }

    static inline Tcl_Interp* interp_ = nullptr;
    static inline fs::path scratch_;
};

TEST_F(ArchiveIndexTest, MountedMembersReadBackThroughTclFileCommands) {
    const std::string archive = Fixture("basic", "basic.zip");
    ASSERT_EQ(Mount(archive, "/basic"), TCL_OK) << Tcl_GetStringResult(interp_);
    // "12400 1" means the deflated member reads back as 12400 characters identical to the stored
    // one.
    EXPECT_EQ(Eval("set f [open /basic/dir/deflated.txt]; set d [read $f]; close $f; "
                   "set g [open /basic/dir/stored.txt]; set s [read $g]; close $g; "
                   "list [string length $d] [string equal $d $s]"),
              "12400 1");
    EXPECT_EQ(Eval("file isdirectory /basic/dir"), "1");
    UnmountArchive(archive.c_str());
    // After the unmount, the member path no longer resolves.
    EXPECT_EQ(Eval("file exists /basic/dir/stored.txt"), "0");
}

}  // namespace
