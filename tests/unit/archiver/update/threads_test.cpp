// The number of threads changes when the work is done, never its result: the
// archive's bytes and every message are those of a one-thread run, and
// faults end entries and runs as they do there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../io/archive_tools.h"
#include "archiver/data/deflate_pool.h"
#include "archiver/data/entry_input.h"
#include "run_fixture.h"
#include "support/archiver_run.h"
#include "support/folders.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::CurrentFolder;
using test_support::Noise;
using test_support::Quoted;
using test_support::ReadFile;
using test_support::RunOn;
using test_support::RunOutcome;
using test_support::ScratchDir;
using test_support::Shell;
using test_support::ShellOutput;
using test_support::WriteFile;

constexpr std::size_t kBlock = 128 * 1024;       // a deflate block of a large file
constexpr std::size_t kWhole = 8 * 1024 * 1024;  // files below are deflated whole

std::string Text(std::size_t size, int seed) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += "entry " + std::to_string(line * seed % 9973) + " keeps its place in line\n";
    }
    text.resize(size);
    return text;
}

// A tree with every kind of file the paths treat apart, with fixed times.
void MakeTree(const fs::path& root) {
    fs::create_directories(root / "tree/empty_dir");
    fs::create_directories(root / "tree/many");
    WriteFile(root / "tree/empty.txt", "");
    WriteFile(root / "tree/small.txt", Text(5000, 3));
    WriteFile(root / "tree/one_block.txt", Text(kBlock, 5));
    WriteFile(root / "tree/many_blocks.txt", Text(kWhole + 7 * kBlock + 123, 7));
    WriteFile(root / "tree/noise.bin", Noise(300000, 1));
    WriteFile(root / "tree/big_noise.bin", Noise(kWhole + 3 * kBlock, 2));
    WriteFile(root / "tree/crlf.txt", "a\r\nb\r\n" + Text(70000, 11));
    for (int i = 0; i < 40; ++i) {
        WriteFile(root / ("tree/many/f" + std::to_string(i) + ".tcl"), Text(100 + i * 997, i + 1));
    }
    fs::create_symlink("small.txt", root / "tree/link.txt");
}

// Gives every file and folder of the tree the same access and modification
// time. A run's first read of a file then moves its access time (relatime),
// so an archive whose extra fields took the time after reading would differ
// from one that took it before.
void SetTimes(const fs::path& root) {
    Shell("touch -h -d '2026-01-02 03:04:05' $(find " + Quoted((root / "tree").string()) + ")");
}

struct Outcome {
    int code;
    std::string messages;
    std::string archive;
};

// Runs the archiver in `root` over `words`, then `archive` and `names`,
// reading files through `read_input`, its deflate jobs failing where `job_fault` says.
Outcome RunWith(const fs::path& root, const std::string& archive, std::vector<std::string> words,
                const std::string& names = "tree", InputReadFunction read_input = &::read,
                DeflateJobFault job_fault = nullptr) {
    words.push_back(archive);
    words.push_back(names);
    const auto run = std::make_unique<RunState>();
    run->read_input = read_input;
    run->deflate_job_fault = job_fault;
    const CurrentFolder in_root(root);
    const RunOutcome outcome = RunOn(*run, words, "quillbox-zip");
    return {outcome.code, outcome.text, fs::exists(root / archive) ? ReadFile(root / archive) : ""};
}

TEST(Threads, TheArchiveAndTheMessagesAreThoseOfOneThread) {
    ScratchDir dir("threads");
    MakeTree(dir.path());
    const std::vector<std::vector<std::string>> option_sets = {{"-r", "-dd", "-ds", "64k"},
                                                               {"-r", "-l", "-v"},
                                                               {"-r", "-0"},
                                                               {"-r", "-9", "-X", "-D"},
                                                               {"-r", "-y"}};
    for (const auto& options : option_sets) {
        std::vector<std::string> words = options;
        words.insert(words.begin(), {"--threads", "1"});
        SetTimes(dir.path());
        const Outcome one = RunWith(dir.path(), "one.zip", words);
        ASSERT_EQ(one.code, 0) << one.messages;
        for (const char* threads : {"2", "4"}) {
            words[1] = threads;
            const std::string name = std::string("t") + threads + ".zip";
            SetTimes(dir.path());
            const Outcome many = RunWith(dir.path(), name, words);
            EXPECT_EQ(many.code, 0);
            EXPECT_EQ(test_support::Lines(many.messages), test_support::Lines(one.messages))
                << options[1] << " threads " << threads;
            EXPECT_TRUE(many.archive == one.archive) << options[1] << " threads " << threads;
        }
    }
    // Every reader takes the archive of many threads.
    const std::string archive = Quoted((dir.path() / "t4.zip").string());
    EXPECT_EQ(Shell("unzip -tq " + archive), 0);
    EXPECT_EQ(Shell("bsdtar -xOf " + archive), 0);
    EXPECT_EQ(Shell("7zz t " + archive), 0);
    EXPECT_EQ(
        Shell("python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() "
              "is not None)' " +
              archive),
        0);
}

TEST(Threads, EncryptedEntriesHoldTheSameContents) {
    ScratchDir dir("threads");
    MakeTree(dir.path());
    const Outcome one = RunWith(dir.path(), "one.zip", {"--threads", "1", "-r", "-P", "secret"});
    const Outcome four = RunWith(dir.path(), "four.zip", {"--threads", "4", "-r", "-P", "secret"});
    ASSERT_EQ(one.code, 0);
    ASSERT_EQ(four.code, 0);
    EXPECT_EQ(test_support::Lines(four.messages), test_support::Lines(one.messages));
    // Every entry's name and decrypted contents, in archive order.
    const auto contents = [&](const char* name) {
        const std::string archive = Quoted((dir.path() / name).string());
        return ShellOutput("unzip -Z1 " + archive + " && unzip -P secret -p " + archive +
                           " | sha1sum");
    };
    const std::string from_one = contents("one.zip");
    EXPECT_NE(from_one.find("tree/many_blocks.txt"), std::string::npos);
    EXPECT_EQ(contents("four.zip"), from_one);
}

// Reads of the files of these sizes fail part-way: one read whole, one in blocks.
constexpr off_t kFailingWhole = 3 * kBlock + 77;
constexpr off_t kFailingBlocks = kWhole + 3 * kBlock + 77;
ssize_t FailTwoFiles(int fd, void* buffer, std::size_t size) {
    struct stat info {};
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (fstat(fd, &info) == 0 &&
        ((info.st_size == kFailingWhole && at > 0) ||
         (info.st_size == kFailingBlocks && at > static_cast<off_t>(kWhole + kBlock)))) {
        errno = EIO;
        return -1;
    }
    return read(fd, buffer, size);
}

TEST(Threads, AReadErrorEndsTheEntryAsOnOneThread) {
    ScratchDir dir("threads");
    MakeTree(dir.path());
    WriteFile(dir.path() / "tree/failing.txt", Text(kFailingWhole, 13));
    WriteFile(dir.path() / "tree/failing_blocks.txt", Text(kFailingBlocks, 17));
    SetTimes(dir.path());
    const Outcome one =
        RunWith(dir.path(), "one.zip", {"--threads", "1", "-r"}, "tree", &FailTwoFiles);
    SetTimes(dir.path());
    const Outcome two =
        RunWith(dir.path(), "two.zip", {"--threads", "2", "-r"}, "tree", &FailTwoFiles);
    EXPECT_EQ(one.code, 18);
    EXPECT_EQ(two.code, 18);
    EXPECT_NE(one.messages.find("could not open for reading: tree/failing.txt"), std::string::npos)
        << one.messages;
    EXPECT_NE(one.messages.find("could not open for reading: tree/failing_blocks.txt"),
              std::string::npos);
    EXPECT_EQ(test_support::Lines(two.messages), test_support::Lines(one.messages));
    EXPECT_TRUE(two.archive == one.archive);
    EXPECT_EQ(Shell("unzip -tq " + Quoted((dir.path() / "two.zip").string())), 0);
}

// Reads of the file whose size is kInterruptedSize raise SIGINT once
// blocks of it are with the workers.
constexpr off_t kInterruptedSize = 40 * kBlock + 5;
ssize_t InterruptDuringOneFile(int fd, void* buffer, std::size_t size) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size == kInterruptedSize &&
        lseek(fd, 0, SEEK_CUR) >= static_cast<off_t>(20 * kBlock)) {
        std::raise(SIGINT);
    }
    return read(fd, buffer, size);
}

// Runs over the tree on four threads, reading through `read_input`, its
// deflate jobs failing where `job_fault` says; expects the run to end with
// `code` and leave the archive of an earlier run as it was, with no temporary
// archive behind.
void ExpectFailureKeepsOldArchive(const fs::path& root, int code, InputReadFunction read_input,
                                  DeflateJobFault job_fault = nullptr) {
    const Outcome first = RunWith(root, "a.zip", {"--threads", "1"}, "tree/small.txt");
    ASSERT_EQ(first.code, 0);
    const Outcome failed =
        RunWith(root, "a.zip", {"--threads", "4", "-r"}, "tree", read_input, job_fault);
    EXPECT_EQ(failed.code, code) << failed.messages;
    EXPECT_TRUE(failed.archive == first.archive);
    int temporaries = 0;
    for (const auto& item : fs::directory_iterator(root)) {
        temporaries += item.path().filename().string().rfind("zi", 0) == 0;
    }
    EXPECT_EQ(temporaries, 0);
}

TEST(Threads, AnInterruptStopsEveryThreadAndKeepsTheOldArchive) {
    ScratchDir dir("threads");
    MakeTree(dir.path());
    WriteFile(dir.path() / "tree/interrupted.txt", Text(kInterruptedSize, 19));
    ExpectFailureKeepsOldArchive(dir.path(), 9, &InterruptDuringOneFile);
}

// The deflate jobs of the file of this size find no memory.
constexpr std::size_t kStarvedSize = 5 * kBlock + 3;
bool StarveOneFile(const DeflateJob& job) {
    return job.input.size() == kStarvedSize;
}

TEST(Threads, MemoryRunningOutInAWorkerFailsTheRunAndKeepsTheOldArchive) {
    ScratchDir dir("threads");
    MakeTree(dir.path());
    WriteFile(dir.path() / "tree/starved.txt", Text(kStarvedSize, 23));
    ExpectFailureKeepsOldArchive(dir.path(), 4, &::read, &StarveOneFile);
}

}  // namespace
}  // namespace quillbox::archiver
