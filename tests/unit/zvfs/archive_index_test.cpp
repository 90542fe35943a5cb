// The archive index and the filesystem binding, driven through a Tcl interpreter
// in this process: mounts, unmounts, name visibility and member reads.
#include "zvfs/archive_index.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "../../fuzz/tcl_error_code.h"
#include "zvfs/member_reader.h"
#include "zvfs/zvfs_commands.h"

namespace {

namespace fs = std::filesystem;
using quillbox::fuzz::ErrorCodeKind;
using quillbox::zvfs::FindIndexEntry;
using quillbox::zvfs::MountArchive;
using quillbox::zvfs::UnmountArchive;

class ArchiveIndexTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        quillbox::zvfs::ArchiveFsInit(interp_);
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
        const std::string command = "python3 " QUILLBOX_SOURCE_DIR
                                    "/tests/fixtures/zvfs_archives.py " +
                                    kind + " " + path + " " + argument;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // Evaluates script; returns its result, or "ERROR: " and the message.
    static std::string Eval(const std::string& script) {
        const int code = Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
        const std::string result = Tcl_GetStringResult(interp_);
        return code == TCL_OK ? result : "ERROR: " + result;
    }

    static int Mount(const std::string& archive, const char* mount_point) {
        Tcl_ResetResult(interp_);
        return MountArchive(interp_, archive.c_str(), mount_point);
    }

    static inline Tcl_Interp* interp_ = nullptr;
    static inline fs::path scratch_;
};

TEST_F(ArchiveIndexTest, MountedMembersReadBackThroughTclFileCommands) {
    const std::string archive = Fixture("basic", "basic.zip");
    ASSERT_EQ(Mount(archive, "/basic"), TCL_OK) << Tcl_GetStringResult(interp_);
    EXPECT_EQ(Eval("set f [open /basic/dir/deflated.txt]; set d [read $f]; close $f; "
                   "set g [open /basic/dir/stored.txt]; set s [read $g]; close $g; "
                   "list [string length $d] [string equal $d $s]"),
              "12400 1");
    EXPECT_EQ(Eval("file isdirectory /basic/dir"), "1");
    UnmountArchive(archive.c_str());
    EXPECT_EQ(Eval("file exists /basic/dir/stored.txt"), "0");
}

// Returns the content of the member at path, read through Tcl's open and read.
std::string ReadMember(const std::string& path) {
    return "set f [open " + path + "]; set d [read $f]; close $f; set d";
}

TEST_F(ArchiveIndexTest, NewestMountProvidesSharedNamesUntilUnmounted) {
    const std::string a = Fixture("shared", "a.zip", "A");
    const std::string b = Fixture("shared", "b.zip", "B");
    ASSERT_EQ(Mount(a, "/s"), TCL_OK);
    // Within one archive the member that comes last in the directory wins.
    EXPECT_EQ(Eval(ReadMember("/s/x.txt")), "A second\n");
    ASSERT_EQ(Mount(b, "/s"), TCL_OK);
    EXPECT_EQ(Eval(ReadMember("/s/x.txt")), "B second\n");
    EXPECT_EQ(Eval("list [file exists /s/only-A.txt] [file exists /s/only-B.txt]"), "1 1");
    UnmountArchive(b.c_str());
    EXPECT_EQ(Eval(ReadMember("/s/x.txt")), "A second\n");
    EXPECT_EQ(Eval("file exists /s/only-B.txt"), "0");

    // Unmounting the older archive leaves the newer one's entries visible.
    ASSERT_EQ(Mount(b, "/s"), TCL_OK);
    UnmountArchive(a.c_str());
    EXPECT_EQ(Eval(ReadMember("/s/x.txt")), "B second\n");
    EXPECT_EQ(Eval("file exists /s/only-A.txt"), "0");
    ASSERT_NE(FindIndexEntry("/s/x.txt"), nullptr);
    EXPECT_EQ(std::string(FindIndexEntry("/s/x.txt")->archive->archivePath), b);
    UnmountArchive(b.c_str());
    EXPECT_EQ(FindIndexEntry("/s/x.txt"), nullptr);
    EXPECT_EQ(FindIndexEntry("/s/only-B.txt"), nullptr);
}

TEST_F(ArchiveIndexTest, EntriesRecordDirectoriesDepthAndSizes) {
    const std::string archive = Fixture("basic", "entries.zip");
    ASSERT_EQ(Mount(archive, "/m"), TCL_OK);
    const auto* directory = FindIndexEntry("/m/dir");
    const auto* file = FindIndexEntry("/m/dir/deflated.txt");
    ASSERT_TRUE(directory && file);
    EXPECT_TRUE(directory->isDirectory);
    EXPECT_EQ(directory->depth, 2);
    EXPECT_FALSE(file->isDirectory);
    EXPECT_EQ(file->depth, 3);
    EXPECT_EQ(file->uncompressedSize, 12400u);
    EXPECT_LT(file->compressedSize, file->uncompressedSize);
    // A folder that only member paths name is a directory too, and so is the mount point.
    for (const char* implied : {"/m/nodirentry", "/m"}) {
        const auto* entry = FindIndexEntry(implied);
        ASSERT_NE(entry, nullptr) << implied;
        EXPECT_TRUE(entry->isDirectory && entry->implied) << implied;
    }
    EXPECT_FALSE(directory->implied);
    EXPECT_EQ(FindIndexEntry("/m/nodirentry/file"), nullptr);
    // Lookups take the canonical form of the path.
    EXPECT_EQ(FindIndexEntry("/m/dir/sub/../deflated.txt"), file);
    EXPECT_EQ(FindIndexEntry("/m//dir/./deflated.txt/"), file);
    UnmountArchive(archive.c_str());
}

TEST_F(ArchiveIndexTest, RelativePathsJoinTclsCurrentDirectory) {
    const std::string archive = Fixture("basic", "relative.zip");
    ASSERT_EQ(Mount(archive, "/r"), TCL_OK);
    ASSERT_EQ(Eval("cd /r/dir"), "");
    EXPECT_EQ(quillbox::zvfs::MakeAbsolutePath("sub/../stored.txt"), "/r/dir/stored.txt");
    EXPECT_NE(FindIndexEntry("stored.txt"), nullptr);
    EXPECT_NE(FindIndexEntry("../top.txt"), nullptr);
    ASSERT_EQ(Eval("cd " + scratch_.string()), "");
    EXPECT_EQ(FindIndexEntry("stored.txt"), nullptr);
    UnmountArchive(archive.c_str());
}

TEST_F(ArchiveIndexTest, RelativeMountPointGivesPathsNoAbsoluteLookupFinds) {
    const std::string archive = Fixture("basic", "relmount.zip");
    ASSERT_EQ(Mount(archive, "rel"), TCL_OK);
    EXPECT_EQ(Eval("zvfs::list -glob rel/top*"), "rel/top.txt");
    EXPECT_EQ(FindIndexEntry("/rel/top.txt"), nullptr);
    EXPECT_EQ(Eval("zvfs::mount " + archive), "rel");
    UnmountArchive(archive.c_str());
}

TEST_F(ArchiveIndexTest, BadRecordKeepsTheMembersBeforeIt) {
    const std::string archive = Fixture("hostile", "bad-record.zip", "bad-second-record");
    EXPECT_EQ(Mount(archive, "/bad"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp_), "ill-formed central directory entry");
    EXPECT_NE(FindIndexEntry("/bad/m.txt"), nullptr);
    EXPECT_EQ(FindIndexEntry("/bad/s.txt"), nullptr);
    EXPECT_EQ(Mount(archive, "/elsewhere"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp_), "already mounted at /bad");
    UnmountArchive(archive.c_str());
    EXPECT_EQ(FindIndexEntry("/bad/m.txt"), nullptr);
}

// (A 22-byte empty archive and the mount failures' messages and error codes are in
// tests/tcl/zvfs.test.)
TEST_F(ArchiveIndexTest, NamesUpTo1023BytesAreMembers) {
    const std::string names = Fixture("longname", "longname.zip");
    ASSERT_EQ(Mount(names, "/long"), TCL_OK);
    EXPECT_NE(FindIndexEntry("/long/before.txt"), nullptr);
    EXPECT_NE(FindIndexEntry("/long/after.txt"), nullptr);
    EXPECT_NE(FindIndexEntry(("/long/" + std::string(1023, 'n')).c_str()), nullptr);
    EXPECT_EQ(FindIndexEntry(("/long/" + std::string(1024, 'n')).c_str()), nullptr);
    UnmountArchive(names.c_str());
}

TEST_F(ArchiveIndexTest, NamesOfDotsAreMembersUnlessTheyNameTheMountPoint) {
    const std::string archive = Fixture("dot-names", "dot-names.zip");
    for (const char* mount_point : {"/dots", ""}) {
        ASSERT_EQ(Mount(archive, mount_point), TCL_OK) << Tcl_GetStringResult(interp_);
        const std::string m = mount_point;
        EXPECT_EQ(Eval(ReadMember(m + "/...")), "...\n") << m;
        EXPECT_EQ(Eval(ReadMember(m + "/..../x.txt")), "..../x.txt\n") << m;
        EXPECT_EQ(Eval(ReadMember(m + "/b.txt")), "./b.txt\n") << m;
        const auto* directory = FindIndexEntry((m + "/....").c_str());
        ASSERT_NE(directory, nullptr) << m;
        EXPECT_TRUE(directory->isDirectory);
        // "/", ".", "./", "..", "a/.." and the empty name name the mount point itself, which
        // is a directory of no archive's (the root stays the native one's).
        const auto* root = FindIndexEntry(m.empty() ? "/" : m.c_str());
        EXPECT_TRUE(m.empty() ? root == nullptr : root->implied) << m;
        EXPECT_EQ(Eval("lsort [zvfs::list -glob {" + m + "/*}]"),
                  m + "/... " + m + "/.... " + m + "/..../x.txt " + m + "/..hidden " + m + "/b.txt")
            << m;
        UnmountArchive(archive.c_str());
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The contents of an archive's members by full path: every member with that
// path, the ones that later members hide included.
using MemberContents = std::map<std::string, std::set<std::string>>;

// Reads every member of the archive mounted from path straight from the index,
// hidden ones included; a member that does not read is left out.
MemberContents ContentsOfMounted(const std::string& path) {
    MemberContents contents;
    quillbox::zvfs::ForEachMountedArchive([&](const quillbox::zvfs::MountedArchive& archive) {
        if (archive.archivePath != path) return;
        for (const auto* entry = archive.firstEntry; entry; entry = entry->nextInArchive) {
            quillbox::zvfs::MemberContent content;
            if (entry->isDirectory || quillbox::zvfs::ReadMember(*archive.file, *entry, content) !=
                                          quillbox::zvfs::MemberFault::NoFault) {
                continue;
            }
            contents[entry->fullPath].insert(std::string(content.data.get(), content.size));
        }
    });
    return contents;
}

// Mounts the untouched archive at /fuzz and returns what its members hold.
MemberContents OriginalContents(Tcl_Interp* interp, const std::string& path,
                                const std::string& bytes) {
    WriteFile(path, bytes);
    Tcl_ResetResult(interp);
    EXPECT_EQ(MountArchive(interp, path.c_str(), "/fuzz"), TCL_OK) << Tcl_GetStringResult(interp);
    MemberContents contents = ContentsOfMounted(path);
    UnmountArchive(path.c_str());
    EXPECT_FALSE(contents.empty());
    return contents;
}

// Reads the member at path through Tcl's open and read: its bytes, or nothing
// with `kind` set to the first element of the failure's error code.
std::optional<std::string> ReadThroughTcl(Tcl_Interp* interp, const std::string& path,
                                          std::string& kind) {
    Tcl_SetVar2(interp, "fuzzPath", nullptr, path.c_str(), TCL_GLOBAL_ONLY);
    if (Tcl_EvalEx(interp, "set f [open $fuzzPath rb]; try {read $f} finally {close $f}", -1,
                   TCL_EVAL_GLOBAL) != TCL_OK) {
        kind = ErrorCodeKind(interp);
        return std::nullopt;
    }
    int length = 0;
    const unsigned char* data = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp), &length);
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

// True when content is what some original member held: one of the same path's
// when the damaged archive still names an original path, else any member's
// (damage to a name leaves the data it points to as it was).
bool IsOriginalContent(const MemberContents& originals, const std::string& path,
                       const std::string& content) {
    if (const auto same_path = originals.find(path); same_path != originals.end()) {
        return same_path->second.count(content) > 0;
    }
    for (const auto& [name, contents] : originals) {
        if (contents.count(content) > 0) return true;
    }
    return false;
}

// Mounts bytes, a damaged form of an archive whose members held `originals`,
// at /fuzz and reads every member it lists. Each outcome is one of two: the
// mount fails with an error code starting ZVFS, or it mounts (a bad record
// keeps the members before it, with such an error code); and each member listed
// opens with exactly an original member's bytes or fails with a ZVFS error
// code. `label` names the damage in failure messages.
void ExpectOriginalBytesOrZvfsError(Tcl_Interp* interp, const std::string& path,
                                    const std::string& bytes, const MemberContents& originals,
                                    const std::string& label) {
    WriteFile(path, bytes);
    Tcl_ResetResult(interp);
    if (MountArchive(interp, path.c_str(), "/fuzz") != TCL_OK) {
        EXPECT_EQ(ErrorCodeKind(interp), "ZVFS") << label << ": " << Tcl_GetStringResult(interp);
    }
    ASSERT_EQ(Tcl_EvalEx(interp, "zvfs::list /fuzz/*", -1, TCL_EVAL_GLOBAL), TCL_OK) << label;
    Tcl_Obj* listed = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(listed);
    int count = 0;
    Tcl_Obj** paths = nullptr;
    Tcl_ListObjGetElements(nullptr, listed, &count, &paths);
    for (int i = 0; i < count; ++i) {
        const std::string member = Tcl_GetString(paths[i]);
        const quillbox::zvfs::IndexEntry* entry = FindIndexEntry(member.c_str());
        if (entry == nullptr || entry->isDirectory) continue;
        std::string kind;
        if (const std::optional<std::string> content = ReadThroughTcl(interp, member, kind)) {
            EXPECT_TRUE(IsOriginalContent(originals, member, *content))
                << label << ": " << member << " opened with bytes no member held";
        } else {
            EXPECT_EQ(kind, "ZVFS")
                << label << ": " << member << ": " << Tcl_GetStringResult(interp);
        }
    }
    Tcl_DecrRefCount(listed);
    UnmountArchive(path.c_str());
}

TEST_F(ArchiveIndexTest, EveryTruncationReadsOriginalBytesOrFailsWithZvfsCode) {
    const std::string original = ReadFile(Fixture("shared", "cut-source.zip", "C"));
    const std::string path = (scratch_ / "cut.zip").string();
    const MemberContents originals = OriginalContents(interp_, path, original);
    for (std::size_t length = 0; length <= original.size(); ++length) {
        ExpectOriginalBytesOrZvfsError(interp_, path, original.substr(0, length), originals,
                                       "cut at " + std::to_string(length));
    }
    EXPECT_EQ(FindIndexEntry("/fuzz/x.txt"), nullptr);
}

TEST_F(ArchiveIndexTest, CorruptedBytesReadOriginalBytesOrFailWithZvfsCode) {
    const std::string original = ReadFile(Fixture("basic", "fuzz-source.zip"));
    const std::string path = (scratch_ / "fuzz.zip").string();
    const MemberContents originals = OriginalContents(interp_, path, original);
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> position(0, original.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = original;
        const int changes = 1 + round % 8;
        for (int i = 0; i < changes; ++i) {
            // Most changes hit the records at the end, where sizes and offsets live.
            const std::size_t at =
                round % 2 ? position(random) : original.size() - 1 - position(random) % 1200;
            bytes[at] = static_cast<char>(byte(random));
        }
        ExpectOriginalBytesOrZvfsError(interp_, path, bytes, originals,
                                       "round " + std::to_string(round));
    }
    EXPECT_EQ(FindIndexEntry("/fuzz/top.txt"), nullptr);
}

}  // namespace
