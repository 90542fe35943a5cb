// The archiver at the edges of the format and of the machine: more entries
// than 16 bits can count, a file over 4 GiB (to a file and to a pipe), a
// full disk, an interrupted run, -FS and -DF runs that leave entries out,
// and an archive grown in place that comes out shorter or fails. Every
// archive is checked by the independent readers, and a run that fails leaves
// the old archive byte for byte as it was, with no temporary file beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "../../child_process.h"
#include "../io/archive_tools.h"
#include "run_fixture.h"
#include "support/archiver_run.h"
#include "support/folders.h"
#include "support/text.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::Child;
using test_support::Contains;
using test_support::CurrentScratchDir;
using test_support::Python;
using test_support::Quoted;
using test_support::ReadersAccept;
using test_support::ReadFile;
using test_support::RunOutcome;
using test_support::RunWith;
using test_support::Shell;
using test_support::ShellOutput;
using test_support::WriteFile;

const std::string kZipProgram = std::string(QUILLBOX_BINARY_DIR) + "/quillbox-zip";
constexpr char kSmallFsVariable[] = "QUILLBOX_TEST_LIMITS_FS";

// Runs quillbox-zip through the shell; returns its exit status.
int ZipProgram(const std::string& arguments) {
    return Shell(Quoted(kZipProgram) + " " + arguments);
}

void SetTime(const fs::path& path, time_t when) {
    const struct utimbuf times { when, when };
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Names in `dir` that start like a temporary archive.
std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) {
        const std::string name = item.path().filename().string();
        if (name.rfind("zi", 0) == 0) names.push_back(name);
    }
    return names;
}

// Bytes that do not compress: a fixed pseudo-random sequence.
std::string Noise(std::size_t size) {
    std::string noise(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& c : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return noise;
}

// The records of an archive read byte by byte. The end: the end record's
// two entry counts, the Zip64 end record and locator when they stand in front
// of it (whether both are well formed, and the entry total), and how many bytes
// follow the end record and its comment. With an entry name (argv[2]) also
// that entry's real uncompressed size; for its central header the version
// needed, the compressed and uncompressed size fields (the escape value or
// "fits") and whether the Zip64 block holds the real sizes it needs; the same
// for its local header, whose Zip64 block holds both real sizes ("sizes"),
// other values (shown) or is missing ("none"); and its data descriptor when flag bit 3 is set:
// how far it reaches (to the next record) and whether its CRC and 64-bit
// sizes agree with the central header.
const char kLayoutScript[] = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
def blocks(extra):
    found, at = {}, 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack('<HH', extra[at:at + 4])
        found[tag] = extra[at + 4:at + 4 + size]
        at += 4 + size
    return found
def shown(field):
    return hex(field) if field == 0xFFFFFFFF else 'fits'
end = data.rfind(b'PK\x05\x06')
_, _, on_disk, count, _, cd_start, comment = struct.unpack('<HHHHIIH', data[end + 4:end + 22])
print('end', hex(on_disk), hex(count))
locator = data[end - 20:end]
if locator[:4] == b'PK\x06\x07':
    where = struct.unpack('<Q', locator[8:16])[0]
    record = data[where:where + 56]
    count, cd_start = struct.unpack('<Q', record[32:40])[0], struct.unpack('<Q', record[48:56])[0]
    print('zip64', record[:4] == b'PK\x06\x06' and where + 56 == end - 20, count)
print('after end', len(data) - (end + 22 + comment))
if len(sys.argv) > 2:
    at, offsets = cd_start, []
    for _ in range(count):
        fields = struct.unpack('<IHHHHHHIIIHHHHHII', data[at:at + 46])
        need, flags, crc, csize, usize, n, e, c, offset = [fields[k] for k in (2, 3, 7, 8, 9, 10, 11, 12, 16)]
        zip64 = blocks(data[at + 46 + n:at + 46 + n + e]).get(1, b'')
        values = list(struct.unpack('<%dQ' % (len(zip64) // 8), zip64[:len(zip64) // 8 * 8]))
        real_usize = values.pop(0) if usize == 0xFFFFFFFF else usize
        real_csize = values.pop(0) if csize == 0xFFFFFFFF else csize
        offset = values.pop(0) if offset == 0xFFFFFFFF else offset
        offsets.append(offset)
        if data[at + 46:at + 46 + n] == sys.argv[2].encode():
            entry = (need, flags, crc, csize, usize, zip64, real_csize, real_usize, offset)
        at += 46 + n + e + c
    need, flags, crc, csize, usize, zip64, real_csize, real_usize, offset = entry
    both = struct.pack('<QQ', real_usize, real_csize)
    print('size', real_usize)
    print('central', need, shown(csize), shown(usize), zip64 == both[:len(zip64)])
    need, _, _, _, _, _, csize, usize, n, e = struct.unpack('<HHHHHIIIHH', data[offset + 4:offset + 30])
    block = blocks(data[offset + 30 + n:offset + 30 + n + e]).get(1)
    named = {None: 'none', both: 'sizes'}
    print('local', need, shown(csize), shown(usize), named.get(block) or '%d,%d' % struct.unpack('<QQ', block))
    if flags & 8:
        at = offset + 30 + n + e + real_csize
        following = min(o for o in offsets + [cd_start] if o > offset)
        sig, dcrc, dcsize, dusize = struct.unpack('<4sIQQ', data[at:at + 24])
        print('descriptor', following - at, sig == b'PK\x07\x08' and dcrc == crc and (dcsize, dusize) == (real_csize, real_usize))
)";

// Prints the layout of `archive` (see kLayoutScript), of entry `name` too when given.
std::string Layout(const std::string& archive, const std::string& name = "") {
    WriteFile("layout.py", kLayoutScript);
    return ShellOutput("python3 layout.py " + Quoted(archive) +
                       (name.empty() ? "" : " " + Quoted(name)) + " 2>&1");
}

// "name CRC size" per entry, in archive order, as Python's zipfile reads them.
std::string Listing(const std::string& archive) {
    return ShellOutput(
        "python3 -c 'import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename, i.CRC, i.file_size)' " +
        Quoted(archive));
}

// Every test works in a scratch folder that is the current directory.
class LimitsTest : public ::testing::Test {
   protected:
    CurrentScratchDir scratch_{"limits"};
};

TEST_F(LimitsTest, MoreEntriesThanSixteenBitsCanCount) {
    // 65600 files and their folder; every 5000th holds its own name, the rest are empty.
    constexpr int kFiles = 65600;
    fs::create_directory("many");
    char name[32];
    for (int i = 0; i < kFiles; ++i) {
        std::snprintf(name, sizeof name, "many/f%05d", i);
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        const bool named = i % 5000 == 0;
        const bool written = !named || write(fd, name, 11) == 11;
        close(fd);
        ASSERT_TRUE(written) << name;
    }
    ASSERT_EQ(ZipProgram("-q -r many.zip many"), 0);
    EXPECT_EQ(Layout("many.zip"), "end 0xffff 0xffff\nzip64 True 65601\nafter end 0\n");
    EXPECT_EQ(Shell("unzip -tq many.zip"), 0);
    EXPECT_EQ(Shell("7zz t many.zip"), 0);
    EXPECT_EQ(ShellOutput("bsdtar -tf many.zip | wc -l"), "65601\n");
    EXPECT_EQ(Python(".",
                     "import zipfile\n"
                     "z = zipfile.ZipFile('many.zip')\n"
                     "assert len(z.infolist()) == 65601\n"
                     "for i in range(0, 65600, 5000):\n"
                     "    name = 'many/f%05d' % i\n"
                     "    assert z.read(name) == name.encode(), name\n"
                     "assert z.read('many/f65599') == b''\n"),
              0);

    // An update of one file and a deletion of one entry keep every other entry.
    const std::string before = Listing("many.zip");
    WriteFile("many/f12345", "changed\n");
    SetTime("many/f12345", std::time(nullptr) + 3600);
    ASSERT_EQ(ZipProgram("-q -u many.zip many/f12345"), 0);
    const std::string updated = Listing("many.zip");
    std::string expected = before;
    const std::string old_line = "many/f12345 0 0\n";
    ASSERT_NE(expected.find(old_line), std::string::npos);
    // 1864167084 is the CRC-32 of "changed\n".
    expected.replace(expected.find(old_line), old_line.size(), "many/f12345 1864167084 8\n");
    EXPECT_TRUE(updated == expected) << "the update changed more than one entry";

    ASSERT_EQ(ZipProgram("-q -d many.zip many/f00007"), 0);
    const std::string deleted_line = "many/f00007 0 0\n";
    expected.erase(expected.find(deleted_line), deleted_line.size());
    EXPECT_TRUE(Listing("many.zip") == expected) << "the deletion changed more than one entry";
    EXPECT_EQ(Layout("many.zip"), "end 0xffff 0xffff\nzip64 True 65600\nafter end 0\n");
    EXPECT_EQ(Shell("unzip -tq many.zip"), 0);
}

TEST_F(LimitsTest, FileOverFourGiBToAFileAndToAPipe) {
    // 4 GiB and 8 KiB, all of it a hole but a line at each end.
    constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 8192;
    const std::string head = "head of the big file\n", tail = "tail of the big file\n";
    {
        const int fd = open("big.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const bool written =
            pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            ftruncate(fd, static_cast<off_t>(kSize)) == 0 &&
            pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kSize - tail.size())) ==
                static_cast<ssize_t>(tail.size());
        close(fd);
        if (!written) GTEST_SKIP() << "no room here for a file of 4 GiB, even a sparse one";
        struct stat status {};
        ASSERT_EQ(stat("big.bin", &status), 0);
        if (static_cast<std::uint64_t>(status.st_blocks) * 512 >= kSize / 2) {
            GTEST_SKIP() << "the file system here keeps no holes: the big file takes its 4 GiB";
        }
    }
    const std::string size_line = "size " + std::to_string(kSize) + "\n";
    // Both real sizes in the local Zip64 block; the compressed size fits in
    // the central header, whose Zip64 block holds the uncompressed size.
    ASSERT_EQ(ZipProgram("-1 -q big.zip big.bin"), 0);
    EXPECT_EQ(Layout("big.zip", "big.bin"),
              "end 0x1 0x1\nzip64 True 1\nafter end 0\n" + size_line +
                  "central 45 fits 0xffffffff True\nlocal 45 0xffffffff 0xffffffff sizes\n");
    EXPECT_EQ(Shell("unzip -tq big.zip"), 0);
    EXPECT_EQ(Shell("7zz t big.zip"), 0);
    // Python reads it through, checking the CRC at the end.
    const char kStreamingRead[] =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]).open('big.bin') as f:\n"
        "    first = f.read(1 << 20)\n"
        "    size, last = len(first), first\n"
        "    while chunk := f.read(1 << 24):\n"
        "        size, last = size + len(chunk), chunk\n"
        "print(size, first[:21] + last[-21:])\n";
    const std::string read_back =
        std::to_string(kSize) + " b'head of the big file\\ntail of the big file\\n'\n";
    WriteFile("read.py", kStreamingRead);
    EXPECT_EQ(ShellOutput("python3 read.py big.zip 2>&1"), read_back);
    fs::remove("big.zip");

    // To a pipe the sizes follow the data, in a descriptor of 24 bytes; the
    // local Zip64 block holds what was known before: the file's size.
    ASSERT_EQ(Shell("sh -c " + Quoted(Quoted(kZipProgram) + " -1 -q - big.bin | cat > piped.zip")),
              0);
    const std::string piped = Layout("piped.zip", "big.bin");
    EXPECT_TRUE(Contains(piped, "central 45 fits 0xffffffff True\nlocal 45 0xffffffff 0xffffffff " +
                                    std::to_string(kSize) + ",0\ndescriptor 24 True\n"))
        << piped;
    EXPECT_EQ(Shell("7zz t piped.zip"), 0);
    EXPECT_EQ(Shell("bsdtar -tf piped.zip"), 0);
    EXPECT_EQ(ShellOutput("python3 -c \"import zipfile;"
                          "print(zipfile.ZipFile('piped.zip').getinfo('big.bin').file_size)\""),
              std::to_string(kSize) + "\n");
}

TEST_F(LimitsTest, InterruptedRunKeepsTheOldArchive) {
    WriteFile("kept.txt", "kept\n");
    ASSERT_EQ(ZipProgram("-q old.zip kept.txt"), 0);
    const std::string before = ReadFile("old.zip");
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    // The input's writer stays open: the run waits for more input when the
    // signal comes, which it must not sleep through.
    const struct {
        int signal_number;
        bool from_fifo;  // -FI with a named pipe, else "-" from standard input
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}, {SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.from_fifo ? " -FI" : " -"));
        Child child(kZipProgram, c.from_fifo ? std::vector<std::string>{"-FI", "old.zip", "fifo"}
                                             : std::vector<std::string>{"old.zip", "-"});
        ASSERT_TRUE(child.Started());
        const std::string adding = c.from_fifo ? "  adding: fifo" : "  adding: -";
        ASSERT_TRUE(Contains(child.ReadOutputUntil(adding), adding));
        // Opening the named pipe waits until the run has opened it too.
        const std::string some = Noise(1000);
        Child::Result result;
        if (c.from_fifo) {
            const int writer = open("fifo", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            EXPECT_EQ(write(writer, some.data(), some.size()), 1000);
            kill(child.Pid(), c.signal_number);
            result = child.Finish();
            close(writer);
        } else {
            child.Write(some);
            kill(child.Pid(), c.signal_number);
            result = child.Finish(/*keep_input_open=*/true);
        }
        EXPECT_EQ(result.status, 9);
        EXPECT_TRUE(Contains(result.out, "\nzip error: Interrupted (aborting)\n")) << result.out;
        EXPECT_TRUE(ReadFile("old.zip") == before);
        EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
    }
}

// An entry that is named but whose file is gone is not written by -FS or
// -DF; -c asks for its comment all the same, yet the central directory must
// not describe bytes that are not there.
TEST_F(LimitsTest, SyncAndDiffRunsListOnlyTheEntriesTheyWrote) {
    fs::create_directory("d");
    for (const char* name : {"d/a", "d/b", "d/c"}) WriteFile(name, name);
    ASSERT_EQ(ZipProgram("-q s.zip d/a d/b d/c"), 0);
    fs::remove("d/b");
    WriteFile("d/c", "changed\n");
    SetTime("d/c", std::time(nullptr) + 3600);
    const struct {
        std::string arguments;
        std::string archive;
        std::string entries;  // "name comment" per entry
    } cases[] = {
        // d/a is unchanged and left out; d/b takes "one", d/c "two".
        {"-DF -c s.zip d/a d/b d/c -O diff.zip", "diff.zip", "d/c b'two'\n"},
        // d/a is copied with "one", d/b takes "two", d/c is updated with "three".
        {"-FS -c s.zip d/a d/b d/c", "s.zip", "d/a b'one'\nd/c b'three'\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(
            Shell("printf 'one\\ntwo\\nthree\\n' | " + Quoted(kZipProgram) + " -q " + c.arguments),
            0)
            << c.arguments;
        EXPECT_EQ(ShellOutput("python3 -c 'import sys, zipfile\n"
                              "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                              "    print(i.filename, i.comment)' " +
                              c.archive),
                  c.entries)
            << c.arguments;
        EXPECT_TRUE(ReadersAccept(c.archive)) << c.arguments;
    }
}

// -g writes over the old central directory: a run whose archive comes out
// shorter cuts the file after the new end record, and a run that fails puts
// the old central directory back, byte for byte.
TEST_F(LimitsTest, ArchiveGrownInPlaceEndsAtItsEndRecord) {
    WriteFile("a.txt", "a\n");
    std::string comment;
    for (int i = 0; i < 60; ++i) comment += "a long archive comment ";
    ASSERT_EQ(Shell("printf '%s\\n.\\n' " + Quoted(comment) + " | " + Quoted(kZipProgram) +
                    " -q -z g.zip a.txt"),
              0);
    const std::string before = ReadFile("g.zip");
    WriteFile("e", "");
    ASSERT_EQ(Shell("printf 'new\\n.\\n' | " + Quoted(kZipProgram) + " -q -g -z g.zip e"), 0);
    const std::string grown = ReadFile("g.zip");
    EXPECT_LT(grown.size(), before.size());
    EXPECT_EQ(Layout("g.zip"), "end 0x2 0x2\nafter end 0\n");
    EXPECT_EQ(ShellOutput("unzip -z g.zip | tail -n 1"), "new\n");
    EXPECT_TRUE(ReadersAccept("g.zip"));
    const std::size_t new_entry = static_cast<std::size_t>(std::stoul(
        ShellOutput("python3 -c \"import "
                    "zipfile;print(zipfile.ZipFile('g.zip').getinfo('e').header_offset)\"")));
    EXPECT_EQ(grown.substr(0, new_entry), before.substr(0, new_entry));

    // A failed test after the new entry went in gives the archive back.
    WriteFile("f", "f\n");
    EXPECT_EQ(
        Shell("printf 'x\\n.\\n' | " + Quoted(kZipProgram) + " -q -g -z -T -TT false g.zip f"), 8);
    EXPECT_TRUE(ReadFile("g.zip") == grown);
}

// The full-disk cases run in a child process with a small tmpfs mounted in a
// mount namespace of its own: the child is this test program, told where the
// tmpfs is.
TEST(LimitsOnAFullDisk, RunsInAMountNamespace) {
    test_support::RunCasesOnSmallTmpfs(kSmallFsVariable, "1m", "LimitsOnSmallFs.*");
}

// Runs only in the child above: `small_` is a tmpfs of 1 MiB, the current
// directory (with the files to add) lies on another file system.
class LimitsOnSmallFs : public LimitsTest {
   protected:
    void SetUp() override {
        const char* mounted = std::getenv(kSmallFsVariable);
        if (mounted == nullptr) GTEST_SKIP() << "runs inside LimitsOnAFullDisk";
        small_ = mounted;
    }
    fs::path small_;
};

TEST_F(LimitsOnSmallFs, FailedWritesKeepTheOldArchive) {
    RunState run;
    WriteFile("noise.bin", Noise(3 << 20));
    WriteFile("small.txt", "small\n");
    const std::string archive = (small_ / "a.zip").string();
    const std::string failure =
        "zip I/O error: No space left on device\n"
        "zip error: Output file write failure (write error on zip file)\n";
    const RunOutcome created = RunWith(run, {archive, "noise.bin"});
    EXPECT_EQ(created.code, 14);
    EXPECT_TRUE(Contains(created.text, failure)) << created.text;
    EXPECT_TRUE(fs::is_empty(small_)) << "neither archive nor temporary file";

    ASSERT_EQ(RunWith(run, {archive, "small.txt"}).code, 0);
    const std::string before = ReadFile(archive);
    for (const bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "-g" : "through a temporary file");
        const RunOutcome updated =
            grow ? RunWith(run, {"-g", "-lf", "grow.log", archive, "noise.bin"})
                 : RunWith(run, {archive, "noise.bin"});
        EXPECT_EQ(updated.code, 14);
        EXPECT_TRUE(Contains(updated.text, failure)) << updated.text;
        const std::string restoring =
            "attempting to restore " + archive + " to its previous state\n";
        EXPECT_EQ(Contains(updated.text, restoring), grow);
        if (grow) {
            EXPECT_TRUE(Contains(ReadFile("grow.log"), restoring));
        }
        EXPECT_TRUE(ReadFile(archive) == before);
        EXPECT_EQ(Temporaries(small_), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quillbox::archiver
