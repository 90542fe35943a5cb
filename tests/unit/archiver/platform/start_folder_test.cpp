// A thread with a current folder of its own: the folder captured on the
// starting thread, unmoved by that thread's later changes, and moving no
// other thread when it changes its own.
#include "archiver/platform/start_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// Puts the test process's folder back whatever the test did to it.
class KeepCurrentFolder {
   public:
    KeepCurrentFolder() : saved_(fs::current_path()) {}
    ~KeepCurrentFolder() { fs::current_path(saved_); }

   private:
    fs::path saved_;
};

TEST(StartFolder, AThreadKeepsTheFolderOfItsStartAndMovesNoOtherThread) {
    KeepCurrentFolder keep;
    ScratchDir started{"quillbox-started"}, moved{"quillbox-moved"}, own{"quillbox-own"};
    fs::current_path(started.path());
    std::optional<StartFolder> folder;
    folder.emplace();
    fs::current_path(moved.path());

    bool entered = false;
    fs::path seen_on_thread, seen_after_own_move;
    std::thread([&] {
        entered = folder->EnterOnThisThread();
        seen_on_thread = fs::current_path();
        fs::current_path(own.path());
        seen_after_own_move = fs::current_path();
    }).join();

    ASSERT_TRUE(entered);
    EXPECT_TRUE(fs::equivalent(seen_on_thread, started.path()));
    EXPECT_TRUE(fs::equivalent(seen_after_own_move, own.path()));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), moved.path()))
        << "the thread's own moves leave the starting thread where it was";
}

TEST(StartFolder, AFolderRenamedAfterTheStartIsStillTheOneEntered) {
    KeepCurrentFolder keep;
    ScratchDir scratch{"quillbox-renamed"};
    fs::create_directory(scratch.path() / "before");
    fs::current_path(scratch.path() / "before");
    const StartFolder folder;
    fs::current_path(scratch.path());
    fs::rename(scratch.path() / "before", scratch.path() / "after");

    fs::path seen_on_thread;
    std::thread([&] {
        if (folder.EnterOnThisThread()) seen_on_thread = fs::current_path();
    }).join();
    ASSERT_FALSE(seen_on_thread.empty());
    EXPECT_TRUE(fs::equivalent(seen_on_thread, scratch.path() / "after"));
}

}  // namespace
}  // namespace quillbox::archiver
