// What a run asks of the file system, counted by the platform layer: each
// file and folder is looked at once, whatever the run does with it, and an
// update checks the entries it keeps without a read of the archive for each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../io/archive_tools.h"
#include "archiver/platform/file_info.h"
#include "run_fixture.h"
#include "support/archiver_run.h"
#include "support/folders.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::CurrentFolder;
using test_support::Quoted;
using test_support::RunAlone;
using test_support::ScratchDir;
using test_support::Shell;
using test_support::WriteFile;

constexpr int kFolders = 6;
constexpr int kFilesPerFolder = 50;
// Every file and folder of the tree, "tree" itself included.
constexpr std::uint64_t kItems = 1 + kFolders + kFolders * kFilesPerFolder;

void MakeTree(const fs::path& root) {
    for (int folder = 0; folder < kFolders; ++folder) {
        fs::create_directories(root / ("tree/d" + std::to_string(folder)));
        for (int file = 0; file < kFilesPerFolder; ++file) {
            WriteFile(root / ("tree/d" + std::to_string(folder) + "/f" + std::to_string(file)),
                      std::string(100 + 37 * file, static_cast<char>('a' + folder)));
        }
    }
    Shell("touch -d '2026-01-02 03:04:05' $(find " + Quoted((root / "tree").string()) + ")");
}

struct Case {
    const char* what;
    bool creates;  // else the run finds an archive of the tree with one file changed
    std::vector<std::string> words;
};

TEST(FileRequests, EachFileIsLookedAtOnceAndKeptEntriesCostNoReadEach) {
    const std::vector<Case> cases = {
        {"create, one thread", true, {"--threads", "1", "-r", "a.zip", "tree"}},
        {"create, two threads", true, {"--threads", "2", "-r", "a.zip", "tree"}},
        {"create, stored", true, {"--threads", "2", "-r", "-0", "a.zip", "tree"}},
        {"update of one file", false, {"-u", "-r", "a.zip", "tree"}},
        {"freshen by stored names", false, {"-f", "a.zip"}},
        {"file sync", false, {"-FS", "-r", "a.zip", "tree"}},
    };
    for (const Case& one : cases) {
        ScratchDir dir("file-requests");
        MakeTree(dir.path());
        const CurrentFolder in_dir(dir.path());
        if (!one.creates) {
            ASSERT_EQ(RunAlone({"-r", "a.zip", "tree"}, "quillbox-zip").code, 0);
            Shell("touch " + Quoted((dir.path() / "tree/d3/f7").string()));
        }
        const FileServiceCounts before = CurrentFileServiceCounts();
        const auto [code, messages] = RunAlone(one.words, "quillbox-zip");
        ASSERT_EQ(code, 0) << one.what << "\n" << messages;
        const FileServiceCounts after = CurrentFileServiceCounts();
        EXPECT_LE(after.looks - before.looks, kItems + 1) << one.what;
        // One mapping of the old archive serves every kept entry.
        EXPECT_LE(after.header_reads - before.header_reads, 1u) << one.what;
    }
}

}  // namespace
}  // namespace quillbox::archiver
