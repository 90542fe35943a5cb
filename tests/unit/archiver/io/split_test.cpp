// The split layer: split names, records divided or moved whole between
// splits, the counters of the central directory, splits installed only at the
// end and removed after a failure, copying across input splits, and the
// prompts answered on standard input.
#include "archiver/io/split.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archiver/platform/replace_file.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "archiver/update/temp_archive.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::FailureCode;
using test_support::ReadFile;
using test_support::RunFixture;
using test_support::ScratchDir;
using test_support::StdinFromText;
using test_support::WriteFile;

// Split size used by every split-mode case below. The worked byte counts in those cases (65506,
// 65494, 42 and so on) all follow from 65536.
constexpr std::uint64_t kSplitSize = 65536;

// Names in `dir` that are temporary files of a run.
std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) {
        const std::string name = item.path().filename().string();
        // rfind with position 0 is a prefix test. It matches the "zi" names that mkstemp produces
        // from the OpenOutput template. Cases assert an empty result to show that installing or
        // discarding left no temporary behind.
        if (name.rfind("zi", 0) == 0) names.push_back(name);
    }
    return names;
}

// Each case gets its own scratch directory, and all three archive paths start as a.zip there.
// Split names such as a.z01 are therefore derived next to it.
class SplitTest : public RunFixture {
   protected:
    ScratchDir scratch_{"quillbox-split"};
    // Relies on declaration order: scratch_ is constructed before dir_ binds to its path and
    // before archive_ is built from dir_. Moving these members would bind to an unconstructed
    // object.
    const fs::path& dir_ = scratch_.path();
    const std::string archive_ = (dir_ / "a.zip").string();

    void SetUp() override {
        run.archive.archive_path = archive_;
        run.archive.out_archive_path = archive_;
        run.archive.in_archive_path = archive_;
    }
    // Runs the same cleanup as a failed run. A case that stops before installing still has its
    // splits and temporaries removed by the end of the case.
    ~SplitTest() override {
        DiscardTempArchive(run.archive, run.split, run.counters, run.messages);
    }

    // Opens the first temporary output as the update pass does.
    void OpenOutput() {
        // mkstemp rewrites the six X characters in place, so the string must stay writable and be
        // read back afterwards as the real temporary name.
        std::string path = (dir_ / "ziXXXXXX").string();
        const int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0);
        // fdopen wraps the descriptor, so closing the stream later also closes the descriptor.
        run.archive.output_stream = fdopen(fd, "wb");
        run.archive.temp_archive_path = path;
    }
    void Split(SplitMode mode) {
        run.settings.split_mode = mode;
        run.settings.split_size = kSplitSize;
    }
    // Writes `bytes` bytes of `fill` as a record of `kind` and keeps them in `written_`.
    void Write(std::size_t bytes, RecordKind kind, char fill = 'd') {
        const std::string record(bytes, fill);
        // Called like fwrite with an item size of 1, so the return value is the byte count. It
        // must equal the full record length.
        EXPECT_EQ(split_write(OutputOf(run), record.data(), 1, record.size(), kind), bytes);
        written_ += record;
    }
    // The last split is installed as the archive itself, as the update pass does.
    void Finish() {
        // The stream is closed and cleared before installing, so nothing later sees a closed
        // handle.
        std::fclose(run.archive.output_stream);
        run.archive.output_stream = nullptr;
        // Earlier splits are moved to their numbered names first. Then the remaining temporary,
        // the last split, replaces the archive itself. Clearing the path keeps the destructor's
        // cleanup away from the installed file.
        InstallSplits(run);
        ASSERT_EQ(replace_file(run.messages, archive_, *run.archive.temp_archive_path),
                  ErrorCode::OK);
        run.archive.temp_archive_path.reset();
    }
    std::uint64_t Size(const std::string& suffix) { return fs::file_size(dir_ / ("a." + suffix)); }
    std::string written_;
};

// Disk numbers start at 0, so disk n is named z followed by n+1. The number is padded to two
// digits and grows wider past 99; disk 99 gives z100.
TEST_F(SplitTest, NamesSplitsAfterTheArchive) {
    const struct {
        std::uint64_t disk;
        const char* name;
    } cases[] = {{0, "/x/a.z01"},
                 {8, "/x/a.z09"},
                 {9, "/x/a.z10"},
                 {99, "/x/a.z100"},
                 {99998, "/x/a.z99999"}};
    for (const auto& c : cases)
        EXPECT_EQ(SplitPath(run.messages, "/x/a.zip", c.disk), c.name) << c.disk;
    // Disk 99999 would need the suffix z100000, which is past the limit. The call fails with BIG
    // and reports why.
    EXPECT_EQ(FailureCode([&] { SplitPath(run.messages, "/x/a.zip", 99999); }),
              static_cast<int>(ErrorCode::BIG));
    EXPECT_NE(Messages().find("More than 99999 splits needed"), std::string::npos);

    // With three input disks, disks 0 and 1 are z01 and z02. Disk 2, the last, is read from the
    // archive name itself.
    run.split.input_disk_count = 3;
    EXPECT_EQ(input_split_path(run.split, run.messages, "/x/a.zip", 1), "/x/a.z02");
    EXPECT_EQ(input_split_path(run.split, run.messages, "/x/a.zip", 2), "/x/a.zip")
        << "the last disk is the archive";
}

// Trace: 30 header bytes plus 65506 data bytes fill split 0, and the other 34494 go to split 1.
// Adding 31000 brings split 1 to 65494. A 50-byte header does not fit the 42 remaining bytes, so
// it opens split 2. In split 2, 65 central headers of 1000 bytes reach 65050. The 66th would pass
// 65536, so it starts split 3.
TEST_F(SplitTest, DividesDataMovesHeadersWholeAndCountsTheCentralDirectory) {
    Split(SplitMode::Split);
    OpenOutput();
    Write(30, RecordKind::LocalHeader, 'L');
    Write(100000, RecordKind::Data);  // 65506 bytes fill split 0, the rest starts split 1
    EXPECT_EQ(run.counters.output_disk, 1u);
    EXPECT_EQ(run.split.entry_bytes, 100000u);
    // entry_bytes counts only the data of the entry, not its 30-byte header. split_bytes_before is
    // the total of earlier splits, here one full split.
    EXPECT_EQ(run.split.split_bytes_before, kSplitSize);
    // Split 0 holds the local header and stays open until it is rewritten.
    ASSERT_NE(run.split.pending_local_file, nullptr);
    EXPECT_EQ(run.split.pending_local_disk, 0u);
    EXPECT_EQ(run.split.pending_local_offset, 0u);
    // Rewrites the first byte of the held-open split and mirrors it in written_. The final
    // comparison then proves the rewrite reached the installed a.z01.
    std::fseek(run.split.pending_local_file, 0, SEEK_SET);
    std::fwrite("R", 1, 1, run.split.pending_local_file);
    written_[0] = 'R';
    // Closing the pending split clears the pointer but does not install it. The split stays a
    // temporary until InstallSplits.
    close_split(OutputOf(run), run.split.pending_local_disk, run.split.pending_local_file,
                *run.split.pending_local_temp_path);
    EXPECT_EQ(run.split.pending_local_file, nullptr);
    EXPECT_FALSE(fs::exists(dir_ / "a.z01")) << "installed only at the end";

    Write(31000, RecordKind::Data);           // split 1 now holds 65494 bytes
    Write(50, RecordKind::LocalHeader, 'H');  // 42 bytes of room: the header starts split 2
    EXPECT_EQ(run.counters.output_disk, 2u);
    EXPECT_EQ(run.split.pending_local_disk, 2u);
    EXPECT_EQ(run.split.pending_local_offset, 0u);
    for (int i = 0; i < 66; ++i) Write(1000, RecordKind::CentralHeader, 'C');
    // The central directory starts on disk 2 at offset 50, right after the header that moved
    // there. The per-disk count is 1 because only the 66th header is on disk 3.
    EXPECT_EQ(run.split.central_start_disk, 2);
    EXPECT_EQ(run.split.central_start_offset, 50u);
    EXPECT_EQ(run.counters.output_disk, 3u) << "the 66th central header starts split 3";
    EXPECT_EQ(run.split.central_count_disk, 1u);
    EXPECT_EQ(run.split.central_count_total, 66u);
    Write(70000, RecordKind::OtherHeader, 'E');  // bigger than a split: whole, in a fresh one
    EXPECT_EQ(run.counters.output_disk, 4u);
    // A header larger than the split size is not divided. The whole 70000 bytes go into split 4,
    // which becomes a.zip.
    EXPECT_EQ(run.split.split_bytes, 70000u);
    Finish();

    EXPECT_EQ(Size("z01"), kSplitSize);
    EXPECT_EQ(Size("z02"), 65494u);
    EXPECT_EQ(Size("z03"), 50u + 65000u);
    EXPECT_EQ(Size("z04"), 1000u);
    EXPECT_EQ(Size("zip"), 70000u);
    std::string joined;
    for (const char* suffix : {"z01", "z02", "z03", "z04", "zip"}) {
        joined += ReadFile(dir_ / (std::string("a.") + suffix));
    }
    // Joining the splits in order must give back every byte written, including the rewritten first
    // byte.
    EXPECT_EQ(joined, written_);
    EXPECT_TRUE(Temporaries(dir_).empty());
}

// 65526 bytes leave exactly 10. A 10-byte request still fits, since the limit is inclusive. A
// 22-byte request opens split 1 before the header is written, so its recorded position is offset 0
// of the new split.
TEST_F(SplitTest, MakesRoomForAHeaderBeforeItsPositionIsRecorded) {
    Split(SplitMode::Split);
    OpenOutput();
    Write(kSplitSize - 10, RecordKind::Data);
    MakeRoomForHeader(OutputOf(run), 10);
    EXPECT_EQ(run.counters.output_disk, 0u) << "10 bytes still fit";
    MakeRoomForHeader(OutputOf(run), 22);
    EXPECT_EQ(run.counters.output_disk, 1u);
    EXPECT_EQ(run.split.split_bytes, 0u);
    Write(22, RecordKind::OtherHeader, 'E');
    EXPECT_EQ(run.counters.output_disk, 1u);
    Finish();
    // Split 0 is closed short at 65526 bytes; nothing pads it to the split size.
    EXPECT_EQ(Size("z01"), kSplitSize - 10);
    EXPECT_EQ(Size("zip"), 22u);
}

TEST_F(SplitTest, AFailedRunRemovesItsSplitsAndLeavesOlderOnes) {
    WriteFile(dir_ / "a.z01", "older split");
    WriteFile(dir_ / "a.zip", "older archive");
    Split(SplitMode::Split);
    OpenOutput();
    // 196609 bytes fill splits 0 to 2 at 65536 each and leave 1 byte in split 3.
    Write(3 * kSplitSize + 1, RecordKind::Data);  // more than a split, into an empty one
    EXPECT_EQ(run.counters.output_disk, 3u);
    EXPECT_EQ(run.split.split_bytes, 1u);
    DiscardTempArchive(run.archive, run.split, run.counters,
                       run.messages);  // the cleanup of a failed run
    // The pre-existing a.z01 and a.zip keep their contents. This run's splits were never
    // installed, so discarding only removes its temporaries.
    EXPECT_EQ(ReadFile(dir_ / "a.z01"), "older split");
    EXPECT_EQ(ReadFile(dir_ / "a.zip"), "older archive");
    EXPECT_FALSE(fs::exists(dir_ / "a.z02"));
    EXPECT_TRUE(Temporaries(dir_).empty());
}

TEST_F(SplitTest, PauseModeAsksWhereEachSplitGoesAndInstallsItAtOnce) {
    fs::create_directory(dir_ / "sub");
    Split(SplitMode::SplitWithPause);
    run.settings.split_bell = true;
    OpenOutput();
    // First answer: the sub directory. The empty line then accepts it, since the prompt repeats
    // after "Writing to" until ENTER is pressed alone.
    StdinFromText answers(dir_.string() + "/sub/\n\n");
    Write(30, RecordKind::LocalHeader);
    // 30 + 65636 bytes fill split 0 and leave 130 bytes for split 1. Those 130 bytes become
    // sub/a.zip once installed.
    Write(kSplitSize + 100, RecordKind::Data);
    EXPECT_EQ(ReadFile(dir_ / "a.z01").size(), kSplitSize) << "a full split is installed at once";
    EXPECT_EQ(*run.archive.out_archive_path, (dir_ / "sub" / "a.zip").string());
    // The bell comes from split_bell. The prompt offers the directory of the current output path,
    // then echoes the chosen one and asks again.
    EXPECT_EQ(Messages(), "\a\nOpening disk 2\nHit ENTER to write to default path of\n  " +
                              dir_.string() +
                              "/\nor enter a new directory path (. for cur dir) and hit ENTER\n"
                              "\nPath (or hit ENTER to continue): Writing to:\n  " +
                              dir_.string() + "/sub/\n\nPath (or hit ENTER to continue): ");
    std::fclose(run.archive.output_stream);
    run.archive.output_stream = nullptr;
    InstallSplits(run);
    ASSERT_EQ(
        replace_file(run.messages, *run.archive.out_archive_path, *run.archive.temp_archive_path),
        ErrorCode::OK);
    run.archive.temp_archive_path.reset();
    EXPECT_EQ(fs::file_size(dir_ / "sub" / "a.zip"), 130u);
    EXPECT_TRUE(Temporaries(dir_).empty());
    EXPECT_TRUE(Temporaries(dir_ / "sub").empty());
}

// A full medium in pause mode runs in a child process with a small tmpfs
// mounted in a mount namespace of its own: the child is this test program,
// told where the tmpfs is.
constexpr char kSmallFsVariable[] = "QUILLBOX_TEST_SMALL_FS";

TEST(SplitOnAFullMedium, RunsInAMountNamespace) {
    // Runs the SplitOnSmallFs cases in a child on a 100k tmpfs. The mount path is passed through
    // the environment variable.
    test_support::RunCasesOnSmallTmpfs(kSmallFsVariable, "100k", "SplitOnSmallFs.*");
}

class SplitOnSmallFs : public SplitTest {
   protected:
    void SetUp() override {
        const char* mounted = std::getenv(kSmallFsVariable);
        // Outside the child the variable is unset, so these cases run only through the launcher
        // above.
        if (mounted == nullptr) GTEST_SKIP() << "runs inside SplitOnAFullMedium";
        small_ = mounted;
        SplitTest::SetUp();
    }
    fs::path small_;
};

TEST_F(SplitOnSmallFs, WritesTheWholeRecordAgainWhereTheUserSays) {
    WriteFile(small_ / "filler", std::string(60000, 'f'));  // leaves about 40 KiB
    Split(SplitMode::SplitWithPause);
    OpenOutput();
    // Answer pairs: the first prompt picks the small medium and confirms it. After the write fails
    // there, the second prompt picks the scratch directory and confirms.
    StdinFromText answers(small_.string() + "/\n\n" + dir_.string() + "/\n\n");
    Write(kSplitSize, RecordKind::Data);
    // Writing this record first fills split 0, which is installed at once in the scratch
    // directory. The record then goes to a new split on the small medium and runs out of room
    // there.
    Write(50000, RecordKind::Data);  // does not fit on the small medium
    EXPECT_NE(Messages().find("zip warning: Not enough room on disk\n"), std::string::npos);
    EXPECT_TRUE(Temporaries(small_).empty()) << "the partial split is removed";
    std::fclose(run.archive.output_stream);
    run.archive.output_stream = nullptr;
    InstallSplits(run);
    ASSERT_EQ(
        replace_file(run.messages, *run.archive.out_archive_path, *run.archive.temp_archive_path),
        ErrorCode::OK);
    run.archive.temp_archive_path.reset();
    EXPECT_EQ(ReadFile(dir_ / "a.z01") + ReadFile(dir_ / "a.zip"), written_);
    // After the retry, split_bytes counts the 50000-byte record once. The failed attempt on the
    // small medium is not added.
    EXPECT_EQ(run.split.split_bytes, 50000u);
}

// "." and a name without '/' both give a bare relative name. A directory path is prefixed to the
// name. A later answer replaces an earlier one, and an empty line or end of input keeps the
// current path.
TEST_F(SplitTest, OutputDirectoryAnswers) {
    const struct {
        std::string answer;
        std::string out_path;
    } cases[] = {
        {"\n", archive_},
        {"", archive_},  // end of input
        {".\n\n", "a.zip"},
        {"elsewhere\n\n", "a.zip"},  // no '/': the current directory
        {"/media/disk2/\n\n", "/media/disk2/a.zip"},
        {"/media/x\n/media/y/\n\n", "/media/y/a.zip"},
    };
    for (const auto& c : cases) {
        // ask_for_output_split_dir changes the path, so it is reset before each case.
        run.archive.out_archive_path = archive_;
        StdinFromText answers(c.answer);
        ask_for_output_split_dir(run.archive, run.messages, 1);
        EXPECT_EQ(*run.archive.out_archive_path, c.out_path) << c.answer;
    }
}

// Three input disks of 20000, 30000 and 100 bytes. Reading starts on a.z01, and copies go to
// out.zip, so the copied bytes can be checked against all_.
class InputSplitTest : public SplitTest {
   protected:
    void SetUp() override {
        SplitTest::SetUp();
        run.split.input_disk_count = 3;
        WriteFile(dir_ / "a.z01", std::string(20000, '1'));
        WriteFile(dir_ / "a.z02", std::string(30000, '2'));
        WriteFile(dir_ / "a.zip", std::string(100, '3'));
        run.archive.input_stream = FileHandle(std::fopen((dir_ / "a.z01").c_str(), "rb"));
        // Copies go to a plain output.
        std::string path = (dir_ / "out.zip").string();
        run.archive.output_stream = std::fopen(path.c_str(), "wb");
        run.archive.temp_archive_path = path;
    }
    std::string Output() {
        // Output is buffered, so it is flushed before the file is read back.
        std::fflush(run.archive.output_stream);
        return ReadFile(dir_ / "out.zip");
    }
    const std::string all_ =
        std::string(20000, '1') + std::string(30000, '2') + std::string(100, '3');
};

TEST_F(InputSplitTest, CopiesAcrossSplitsAndReportsAnEarlyEnd) {
    // Copying 25000 bytes takes all 20000 of a.z01 and 5000 of a.z02, leaving input on disk 1.
    EXPECT_EQ(split_copy(run, 25000), ErrorCode::OK);
    EXPECT_EQ(run.counters.input_disk, 1u);
    EXPECT_EQ(split_copy(run, 25000), ErrorCode::OK) << "to the end of this split";
    EXPECT_EQ(Output(), all_.substr(0, 50000));
    // Only 100 bytes remain in a.zip. Asking for 101 copies those 100 and then returns EOF_.
    EXPECT_EQ(split_copy(run, 101), ErrorCode::EOF_) << "the last split ends one byte early";
    EXPECT_EQ(Output(), all_);
}

TEST_F(InputSplitTest, AsksForAMissingSplitAndLooksForLaterOnesThere) {
    fs::create_directory(dir_ / "moved");
    fs::rename(dir_ / "a.z02", dir_ / "moved" / "a.z02");
    fs::rename(dir_ / "a.zip", dir_ / "moved" / "a.zip");
    // Answers: c to change the path, the moved directory, then ENTER to continue. a.zip is later
    // found in that same directory without another prompt, which updates in_archive_path.
    StdinFromText answers("c\n" + (dir_ / "moved").string() + "/\n\n");
    EXPECT_EQ(split_copy(run, all_.size()), ErrorCode::OK);
    EXPECT_EQ(Output(), all_);
    EXPECT_EQ(*run.archive.in_archive_path, (dir_ / "moved" / "a.zip").string());
    const std::string moved = (dir_ / "moved" / "a.z02").string();
    EXPECT_EQ(Messages(),
              "\n\nCould not find:\n  " + dir_.string() +
                  "/a.z02\n"
                  "\nHit c      (change path to where this split file is)"
                  "\n    q      (abort archive - quit)"
                  "\n or ENTER  (try reading this split again): "
                  "\nEnter path where this split is (ENTER = same dir, . = current dir)\n: "
                  "Found:  " +
                  moved +
                  "\n"
                  "\nHit c      (change path to where this split file is)"
                  "\n    q      (abort archive - quit)"
                  "\n or ENTER  (continue with this split): "
                  "\nFound:  " +
                  moved + "\n");
}

TEST_F(InputSplitTest, QuittingAtAMissingSplitEndsTheCopy) {
    fs::remove(dir_ / "a.z02");
    StdinFromText answers("q\n");
    EXPECT_EQ(split_copy(run, all_.size()), ErrorCode::ABORT);
    EXPECT_NE(Messages().find("zip warning: could not find split: " + dir_.string() + "/a.z02"),
              std::string::npos);
}

// Each case asks for disk 1, which is missing. Answers not offered at the current repair level are
// ignored and the prompt repeats, so each case that needs to stop ends with q.
TEST_F(InputSplitTest, MissingSplitAnswers) {
    fs::remove(dir_ / "a.z02");
    const std::string missing = (dir_ / "a.z02").string();
    const struct {
        RepairLevel repair;
        std::string answers;
        SplitAnswer result;
        std::uint64_t skipped_disk;
    } cases[] = {
        {RepairLevel::None, "q\n", SplitAnswer::Quit, 0},
        {RepairLevel::None, "Q\n", SplitAnswer::Quit, 0},
        {RepairLevel::None, "", SplitAnswer::Quit, 0},        // nobody to answer
        {RepairLevel::None, "s\nq\n", SplitAnswer::Quit, 0},  // s is not offered without -F
        {RepairLevel::None, "e\nz\nq\n", SplitAnswer::Quit, 0},
        {RepairLevel::Fix, "s\n", SplitAnswer::Skip, 2},
        {RepairLevel::FixFix, "e\n", SplitAnswer::EndArchive, 0},
        {RepairLevel::None, "\nq\n", SplitAnswer::Quit, 0},  // ENTER: still missing
    };
    for (const auto& c : cases) {
        run.settings.repair_level = c.repair;
        // ask_for_input_split changes these fields, so they are reset before every case.
        run.split.skipped_disk = 0;
        run.counters.input_disk = 1;
        StdinFromText answers(c.answers);
        EXPECT_EQ(ask_for_input_split(run, 1), c.result) << c.answers;
        EXPECT_EQ(run.split.skipped_disk, c.skipped_disk) << c.answers;
    }
    // The split appears before ENTER is pressed.
    WriteFile(missing, "back");
    StdinFromText answers("\n");
    run.settings.repair_level = RepairLevel::None;
    // An ENTER after the file reappears finds it and returns Found.
    EXPECT_EQ(ask_for_input_split(run, 1), SplitAnswer::Found);
    // -FF z: this disk is taken as the last one, the archive itself.
    fs::remove(missing);
    run.settings.repair_level = RepairLevel::FixFix;
    StdinFromText last("z\n");
    EXPECT_EQ(ask_for_input_split(run, 1), SplitAnswer::Found);
    // z at FixFix takes disk 1 as the last, so only disks 0 and 1 remain and the count becomes 2.
    EXPECT_EQ(run.split.input_disk_count, 2u);
}

}  // namespace
}  // namespace quillbox::archiver
