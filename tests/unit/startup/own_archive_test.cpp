// The checks of the runtime's own archive at start: whether anything is appended to the
// program, and the reason given for each archive that cannot start Tcl.
#include "startup/own_archive.h"

#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zvfs/zvfs_commands.h"

namespace {

namespace fs = std::filesystem;

// QUILLBOX_BINARY_DIR comes from the build and is joined to each literal at compile time; the
// tests treat kBare as the program with nothing appended and kRuntime as the program with its
// archive.
const std::string kBare = QUILLBOX_BINARY_DIR "/bare/quillbox-bare";
const std::string kRuntime = QUILLBOX_BINARY_DIR "/quillbox";

class OwnArchiveTest : public ::testing::Test {
   protected:
    // One interpreter with the archive commands and one scratch folder serve the whole suite; the
    // process id in the folder name keeps parallel test programs apart.
    static void SetUpTestSuite() {
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        quillbox::zvfs::ArchiveFsInit(interp_);
        scratch_ = fs::temp_directory_path() / ("own-archive-test-" + std::to_string(getpid()));
        fs::create_directories(scratch_);
    }
    static void TearDownTestSuite() {
        Tcl_DeleteInterp(interp_);
        fs::remove_all(scratch_);
    }

    // Writes the first `length` bytes of `from` followed by `tail` to a scratch file.
    static std::string Copy(const std::string& from, const std::string& name, std::uintmax_t length,
                            const std::string& tail = "") {
        // Reads exactly `length` bytes; if `from` is shorter, the unread rest of `bytes` stays
        // zero.
        const std::string path = (scratch_ / name).string();
        std::ifstream in(from, std::ios::binary);
        std::string bytes(length, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(length));
        std::ofstream(path, std::ios::binary) << bytes << tail;
        return path;
    }

    // Runs a Python script with arguments; the script sees them as sys.argv[1:].
    static void Python(const std::string& script, const std::string& arguments) {
        // The script goes inside single quotes on the shell line, so it cannot contain a single
        // quote; the scripts below use escaped double quotes instead.
        const std::string command = "python3 -c '" + script + "' " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // An empty reason means the archive mounted and holds init.tcl below the mount point.
    static std::string Reason(const std::string& executable, const char* mount_point) {
        return quillbox::startup::MountOwnArchive(interp_, executable.c_str(), mount_point,
                                                  std::string(mount_point) + "/tcl8.6/init.tcl");
    }

    static inline Tcl_Interp* interp_ = nullptr;
    static inline fs::path scratch_;
};

TEST_F(OwnArchiveTest, TellsAppendedBytesFromTheProgramImage) {
    const std::uintmax_t bare_size = fs::file_size(kBare);
    EXPECT_FALSE(quillbox::startup::HasAppendedData(kBare.c_str()));
    EXPECT_TRUE(quillbox::startup::HasAppendedData(kRuntime.c_str()));
    // One byte beyond the bare image counts as appended data; a copy cut one byte short, a 20-byte
    // header and a missing file all count as none.
    EXPECT_TRUE(
        quillbox::startup::HasAppendedData(Copy(kBare, "one-more", bare_size, "x").c_str()));
    // Cut inside the program: no longer the image its headers describe.
    EXPECT_FALSE(quillbox::startup::HasAppendedData(Copy(kBare, "cut", bare_size - 1).c_str()));
    EXPECT_FALSE(quillbox::startup::HasAppendedData(Copy(kBare, "header-only", 20).c_str()));
    EXPECT_FALSE(quillbox::startup::HasAppendedData((scratch_ / "missing").c_str()));
}

TEST_F(OwnArchiveTest, NamesTheReasonAnArchiveCannotStartTcl) {
    const std::uintmax_t runtime_size = fs::file_size(kRuntime);
    const std::string unadjusted = (scratch_ / "unadjusted").string();
    // The zip is built in memory, so its offsets count from its own start; appended after the bare
    // program they fall short by the program's size.
    Python(
        "import io, shutil, sys, zipfile\n"
        "buffer = io.BytesIO()\n"
        "with zipfile.ZipFile(buffer, \"w\") as z: z.writestr(\"tcl8.6/init.tcl\", \"\")\n"
        "shutil.copyfile(sys.argv[1], sys.argv[2])\n"
        "open(sys.argv[2], \"ab\").write(buffer.getvalue())\n",
        kBare + " " + unadjusted);
    const std::string other_archive = (scratch_ / "other").string();
    // Python's append mode on a file that is not a zip adds a new archive at its end; this one
    // holds only main.tcl.
    Python(
        "import shutil, sys, zipfile\n"
        "shutil.copyfile(sys.argv[1], sys.argv[2])\n"
        "with zipfile.ZipFile(sys.argv[2], \"a\") as z: z.writestr(\"main.tcl\", \"\")\n",
        kBare + " " + other_archive);

    // Each call uses a mount point of its own, since all of them share one interpreter.
    EXPECT_EQ(Reason(kBare, "/own-bare"),
              "no archive found: nothing is appended to this executable (it is the runtime's "
              "program without its archive)");
    // Cutting 5000 bytes from the end removes the end-of-central-directory record, which sits last
    // in the file.
    EXPECT_EQ(Reason(Copy(kRuntime, "truncated", runtime_size - 5000), "/own-truncated"),
              "its archive is incomplete: the end of central directory record is missing (was the "
              "file cut short?)");
    // The expected text gives the bare program's size as the bytes the offsets leave out.
    EXPECT_EQ(Reason(unadjusted, "/own-unadjusted"),
              "its archive does not start where its offsets say (they leave out the " +
                  std::to_string(fs::file_size(kBare)) +
                  " bytes in front of it): adjust them with quillbox-zip -A " + unadjusted);
    EXPECT_EQ(Reason(other_archive, "/own-other"),
              "its archive holds no /own-other/tcl8.6/init.tcl, the start of Tcl's script library");
    EXPECT_EQ(Reason(kRuntime, "/own-runtime"), "");
    // For a missing file only the start of the reason is fixed; the rest comes from the failed
    // open.
    EXPECT_EQ(Reason((scratch_ / "missing").string(), "/own-missing")
                  .rfind("cannot mount its archive: couldn't open", 0),
              0u);
}

}  // namespace
