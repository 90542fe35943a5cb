// The temporary archive of a run, and its removal when the run fails: the
// cleanup RunArchiver does where it catches the failure (EndFailedRun).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archiver/report/messages.h"
#include "archiver/run.h"
#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::FailureCode;
using test_support::RunFixture;
using test_support::ScratchDir;
using test_support::WriteFile;

// Each test gets the inherited run state plus a scratch folder to hold the archive files it makes.
class TempArchiveTest : public RunFixture {
   protected:
    ScratchDir scratch_dir_{"quillbox-temp-archive"};
    // This binds to the path of scratch_dir_, so it relies on scratch_dir_ being declared first
    // and therefore built first.
    const fs::path& scratch_ = scratch_dir_.path();
};

TEST_F(TempArchiveTest, FailedRunRemovesTheTemporaryArchive) {
    const fs::path temp = scratch_ / "ziAB12CD";
    run.archive.archive_path = (scratch_ / "a.zip").string();
    run.archive.temp_archive_path = temp.string();
    // The open stream and the partial bytes below give EndFailedRun a live temporary archive to
    // close and remove.
    run.archive.output_stream = std::fopen(temp.c_str(), "wb");
    ASSERT_NE(run.archive.output_stream, nullptr);
    std::fputs("PK partial", run.archive.output_stream);
    // FailureCode turns the failure that FailRun reports into its code, which is then passed on to
    // EndFailedRun.
    const int code = FailureCode([&] { FailRun(run.messages, ErrorCode::ABORT, "aborting"); });
    EXPECT_EQ(EndFailedRun(run, static_cast<ErrorCode>(code)), ErrorCode::ABORT);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(run.archive.output_stream, nullptr);
    EXPECT_EQ(run.archive.temp_archive_path, std::nullopt);
}

TEST_F(TempArchiveTest, FailedRunNeverRemovesAnArchiveWrittenInPlace) {
    const fs::path archive = scratch_ / "a.zip";
    WriteFile(archive, "PK old archive");
    run.settings.grow_in_place = 1;
    run.archive.archive_path = archive.string();
    // With grow_in_place set, the temporary path is the archive itself, so removing it on failure
    // would also remove the old archive.
    run.archive.temp_archive_path = archive.string();
    // Mode "r+b" opens the existing archive without truncating it, so its old bytes are still
    // there for the check below.
    run.archive.output_stream = std::fopen(archive.c_str(), "r+b");
    ASSERT_NE(run.archive.output_stream, nullptr);
    const int code = FailureCode([&] { FailRun(run.messages, ErrorCode::WRITE, "a.zip"); });
    EXPECT_EQ(EndFailedRun(run, static_cast<ErrorCode>(code)), ErrorCode::WRITE);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_EQ(run.archive.output_stream, nullptr);
}

}  // namespace
}  // namespace quillbox::archiver
