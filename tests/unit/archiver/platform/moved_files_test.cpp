// The deletion of moved files and their directories (-m).
#include "archiver/platform/moved_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::RunFixture;
using test_support::ScratchDir;

// Add creates the file or directory on disk and appends a matching entry to run.lists.entry_list.
// A name ending in '/' means a directory.
class MovedInputsTest : public RunFixture {
   protected:
    // Creates `name` under the scratch directory and an entry for it.
    void Add(const std::string& name, EntryMark mark = EntryMark::Selected, bool create = true) {
        const fs::path path = scratch_ / name;
        // name.back() requires a non-empty name.
        const bool directory = name.back() == '/';
        if (create && directory) fs::create_directories(path);
        if (create && !directory) {
            fs::create_directories(path.parent_path());
            std::ofstream(path) << name;
        }
        ArchiveEntry entry;
        // name holds the full path on disk, which is what the warnings print. internal_name holds
        // the relative form.
        entry.name = (scratch_ / name).string();
        entry.internal_name = name;
        entry.mark = mark;
        run.lists.entry_list.push_back(entry);
    }
    ScratchDir scratch_dir_{"quillbox-moved"};
    const fs::path& scratch_ = scratch_dir_.path();
};

// Only Selected entries are deleted: f1 and f2 go first, then b once it is empty. c and kept are
// NotSelected, and a, although selected, survives because c still lives in it.
TEST_F(MovedInputsTest, RemovesFilesThenTheirDirectoriesDeepestFirst) {
    Add("a/");
    Add("a/b/");
    Add("a/b/f1");
    Add("a/f2");
    Add("a/c/", EntryMark::NotSelected);
    Add("a/c/kept", EntryMark::NotSelected);
    EXPECT_EQ(delete_moved_inputs(run.settings, run.lists, run.messages), ErrorCode::OK);
    EXPECT_FALSE(fs::exists(scratch_ / "a" / "b"));
    EXPECT_FALSE(fs::exists(scratch_ / "a" / "f2"));
    EXPECT_TRUE(fs::exists(scratch_ / "a" / "c" / "kept"));
    EXPECT_TRUE(fs::exists(scratch_ / "a")) << "a still holds c";
}

// With no directory entries, b is still removed once its moved files are gone. a held no moved
// file directly, so it stays.
TEST_F(MovedInputsTest, WithoutDirectoryEntriesRemovesTheFilesDirectory) {
    run.settings.dir_entries = 0;
    Add("a/b/f1");
    Add("a/b/f2");
    EXPECT_EQ(delete_moved_inputs(run.settings, run.lists, run.messages), ErrorCode::OK);
    EXPECT_FALSE(fs::exists(scratch_ / "a" / "b"));
    EXPECT_TRUE(fs::exists(scratch_ / "a")) << "no moved file lived directly in a";
}

// At verbosity 1 each deletion is announced. A file that cannot be deleted only causes a warning,
// and the result stays OK.
TEST_F(MovedInputsTest, WarnsAboutFilesThatCannotBeDeleted) {
    run.messages.verbosity = 1;
    Add("gone", EntryMark::Selected, false);
    EXPECT_EQ(delete_moved_inputs(run.settings, run.lists, run.messages), ErrorCode::OK);
    const std::string path = (scratch_ / "gone").string();
    EXPECT_EQ(Messages(), "zip diagnostic: deleting file " + path +
                              "\n        zip warning: error deleting " + path + "\n");
}

}  // namespace
}  // namespace quillbox::archiver
