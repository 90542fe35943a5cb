// Entry compression: files written through compress_entry into archives that
// the writer finishes, read back by Python's zipfile, unzip and 7-Zip.
#include "archiver/data/compress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "archiver/data/entry_input.h"
#include "archiver/io/archive_tools.h"
#include "archiver/io/split.h"
#include "archiver/io/writer.h"
#include "archiver/run_state.h"
#include "cipher/traditional.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

namespace fs = std::filesystem;
using test_support::FailureCode;
using test_support::Noise;
using test_support::Python;
using test_support::Quoted;
using test_support::ReadFile;
using test_support::ScratchDir;
using test_support::Shell;
using test_support::ShellOutput;
using test_support::StdinFromPipe;
using test_support::WriteFile;

// Larger than a file deflated whole: deflated in blocks, streamed.
constexpr std::size_t kLargeBytes = 8 * 1024 * 1024 + 300 * 1024;

// Numbered lines keep the text highly compressible without being a single repeated byte. The text
// is cut to exactly `size`, so the last line may end mid-word and without a newline.
std::string Compressible(std::size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) {
        text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
    }
    text.resize(size);
    return text;
}

// What Python's zipfile sees of one member.
struct Seen {
    // -1 is never a method zipfile reports. A member that was not found, and so is
    // default-inserted by `seen[name]`, fails any method expectation.
    int method = -1;
    int flags = 0;
    std::string data;
};

// Reads every member with Python's zipfile (CRCs checked), with `password` for encrypted ones.
std::map<std::string, Seen> ReadWithPython(const fs::path& dir, const fs::path& archive,
                                           const std::string& password = "") {
    const fs::path listing = dir / "listing.txt";
    // The script writes one tab-separated line per member: name, compress_type, flag_bits, and the
    // data as hex. zipfile.read checks each member's CRC, so a nonzero exit also covers CRC
    // mismatches.
    const int status = Python(dir,
                              "import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "pwd = sys.argv[3].encode() if len(sys.argv) > 3 else None\n"
                              "with open(sys.argv[2], 'w') as out:\n"
                              "    for i in z.infolist():\n"
                              "        data = z.read(i, pwd=pwd)\n"
                              "        out.write('%s\\t%d\\t%d\\t%s\\n' % (i.filename, "
                              "i.compress_type, i.flag_bits, data.hex()))\n",
                              Quoted(archive.string()) + " " + Quoted(listing.string()) +
                                  (password.empty() ? "" : " " + Quoted(password)));
    // A nonzero status is reported but not fatal. The listing is still parsed, and any missing
    // members then fail their own expectations.
    EXPECT_EQ(0, status) << "zipfile could not read " << archive;
    std::map<std::string, Seen> seen;
    for (const std::string& line : test_support::Lines(ReadFile(listing))) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        // A line that does not split into exactly four fields is skipped, for example a name that
        // itself holds a tab.
        if (fields.size() != 4) continue;
        Seen member{std::stoi(fields[1]), std::stoi(fields[2]), ""};
        // The hex is turned back into bytes two digits at a time. For example, "0a41" becomes
        // "\nA".
        for (std::size_t i = 0; i + 1 < fields[3].size(); i += 2) {
            member.data += static_cast<char>(std::stoi(fields[3].substr(i, 2), nullptr, 16));
        }
        seen[fields[0]] = member;
    }
    return seen;
}

class CompressTest : public test_support::RunFixture {
   protected:
    // The archive is opened "wb+", a regular file, so the default output is seekable and entries
    // get no data descriptors.
    void SetUp() override {
        archive_ = dir_.path() / "out.zip";
        output_ = FileHandle(std::fopen(archive_.c_str(), "wb+"));
        ASSERT_TRUE(output_);
        UseOutput(output_.get());
    }

    void UseOutput(std::FILE* output) {
        run.archive.output_stream = output;
        run.archive.output_seekable = output_can_seek(output);
        // Data descriptors are used only when the writer cannot go back to patch a local header.
        run.archive.use_descriptors = !run.archive.output_seekable;
    }

    fs::path File(const std::string& name, const std::string& data) {
        const fs::path path = dir_.path() / name;
        fs::create_directories(path.parent_path());
        WriteFile(path, data);
        return path;
    }

    // A new entry for the file at `path`, stored under `stored` ("-": standard input).
    static ArchiveEntry EntryFor(const std::string& path, const std::string& stored) {
        ArchiveEntry entry;
        // The stored name is set through SetInternalName, which the test expects to accept it. The
        // display and external names repeat it, and `name` keeps the path that is read.
        EXPECT_TRUE(entry.SetInternalName(stored));
        entry.name = path;
        entry.external_name = entry.display_name = stored;
        return entry;
    }

    // Compresses `path` under `stored`; the entry joins the archive on success.
    ErrorCode Add(const std::string& path, const std::string& stored) {
        ArchiveEntry entry = EntryFor(path, stored);
        const CompressResult result = compress_entry(run, entry);
        // Only entries that compressed without error are kept for the central directory. A failed
        // entry leaves no trace in entries_.
        if (result.ok()) entries_.push_back(entry);
        return result.code;
    }

    // Writes the central directory and the end record; closes the output.
    void Finish() {
        // The central directory starts where the last entry's data ended. Its size is the
        // difference between this start and the offset after the last header.
        const std::uint64_t start = run.archive.write_offset;
        for (ArchiveEntry& entry : entries_) {
            ASSERT_EQ(ErrorCode::OK,
                      write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), entry));
            // Each central header is 46 fixed bytes plus the name and the central extra field.
            // Advancing write_offset by that keeps the end record's size and start offset true.
            run.archive.write_offset += 46 + entry.name_length + entry.central_extra_length;
        }
        ASSERT_EQ(ErrorCode::OK,
                  write_end_records(OutputOf(run), HeaderSettingsOf(run.settings), entries_.size(),
                                    run.archive.write_offset - start, start, ""));
        ASSERT_EQ(0, std::fflush(run.archive.output_stream));
        // The stream pointer is cleared before the handle is released, so `run` never holds a
        // pointer to the file once it is closed.
        run.archive.output_stream = nullptr;
        output_.reset();
    }

    ScratchDir dir_{"compress-test"};
    fs::path archive_;
    FileHandle output_;
    std::vector<ArchiveEntry> entries_;
};

TEST_F(CompressTest, FilesAreStoredOrDeflatedAndEveryReaderAgrees) {
    struct Case {
        std::string name;
        std::string data;
        int method;  // as written
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"one", "x", 0},                                // deflating would grow it
        {"small.c", Compressible(5000), 8},             // read whole, header written once
        {"large.txt", Compressible(kLargeBytes), 8},    // streamed, header rewritten
        {"noise.bin", Noise(4000), 0},                  // incompressible: stored instead
        {"large-noise.bin", Noise(kLargeBytes, 2), 8},  // streamed: stays deflated
        {"mid-noise.bin", Noise(300 * 1024, 3), 0},     // read whole: stored too
        {"kept.zip", Compressible(3000), 0},            // a -n suffix
        {"kept.zips", Compressible(3000), 8},           // not one
        {"exact", Compressible(128 * 1024), 8},         // exactly one block
    };
    // Each case is added in order, with one entry per file. The directory is added afterwards with
    // a trailing slash, so it becomes a directory entry.
    for (const Case& c : cases)
        ASSERT_EQ(ErrorCode::OK, Add(File(c.name, c.data).string(), c.name)) << c.name;
    fs::create_directory(dir_.path() / "dir");
    ASSERT_EQ(ErrorCode::OK, Add((dir_.path() / "dir").string() + "/", "dir/"));
    Finish();

    // The expected messages show that at least one file was reported stored at 0% and the
    // repetitive text was reported deflated by 90% or more.
    const std::string messages = Messages();
    EXPECT_NE(std::string::npos, messages.find(" (stored 0%)\n"));
    EXPECT_NE(std::string::npos, messages.find(" (deflated 9"));  // the repetitive text

    std::map<std::string, Seen> seen = ReadWithPython(dir_.path(), archive_);
    // The +1 is the "dir/" entry.
    ASSERT_EQ(cases.size() + 1, seen.size());
    for (const Case& c : cases) {
        EXPECT_EQ(c.method, seen[c.name].method) << c.name;
        EXPECT_TRUE(seen[c.name].data == c.data) << c.name;
        // Bit 3 of the flags marks a data descriptor. With a seekable output the sizes are patched
        // into the local header instead.
        EXPECT_EQ(0, seen[c.name].flags & 8) << c.name << ": sizes are in the local header";
    }
    EXPECT_EQ(1, seen.count("dir/"));
    // Besides zipfile, unzip and 7-Zip must also test the archive without errors.
    EXPECT_EQ(0, Shell("unzip -t " + Quoted(archive_.string())));
    EXPECT_EQ(0, Shell("7zz t " + Quoted(archive_.string())));
}

TEST_F(CompressTest, PercentagesFollowTheRounding) {
    // Empty input gives 0 rather than dividing by zero. 37 bytes out of 100 saves 63%. Output
    // larger than input gives a negative figure: 12 bytes from 10 is pinned at -19.
    EXPECT_EQ(0, deflate_percent(0, 0));
    EXPECT_EQ(63, deflate_percent(100, 37));
    EXPECT_EQ(-19, deflate_percent(10, 12));
    const unsigned char text[] = "plain text\r\n\t";
    const unsigned char binary[] = {'a', 0x03, 'b'};
    // A block made only of these control bytes is not text, even though tab, LF and CR are
    // accepted inside the `text` block.
    const unsigned char controls[] = {7, 8, 9, 10, 13, 26, 27};
    EXPECT_TRUE(is_text_block(text, sizeof text - 1));
    EXPECT_FALSE(is_text_block(binary, sizeof binary));
    EXPECT_FALSE(is_text_block(controls, sizeof controls));
    // A zero-length block is never classed as text.
    EXPECT_FALSE(is_text_block(text, 0));
}

TEST_F(CompressTest, LineEndsAreConvertedAndTheCrcCoversTheConvertedBytes) {
    struct Case {
        LineEndMode mode;
        std::string name, data, stored;
    };
    // A CR that ends a read chunk: the -ll chunk holds 128 KiB - 1 bytes.
    const std::string before_boundary(128 * 1024 - 2, 'x');
    const std::vector<Case> cases = {
        {LineEndMode::LfToCrLf, "unix.txt", "a\nb\n", "a\r\nb\r\n"},
        {LineEndMode::LfToCrLf, "mixed.txt", "a\r\nb\n", "a\r\r\nb\r\n"},
        {LineEndMode::CrLfToLf, "dos.txt", "a\r\nb\r\n\x1a", "a\nb\n"},
        {LineEndMode::CrLfToLf, "lone-cr.txt",
         "a\rb\x1a"
         "c\r",
         "a\rb\x1a"
         "c\r"},
        {LineEndMode::CrLfToLf, "crlf-across.txt", before_boundary + "\r\nend\r\n",
         before_boundary + "\nend\n"},
        {LineEndMode::CrLfToLf, "cr-at-boundary.txt", before_boundary + "\rz",
         before_boundary + "\rz"},
        {LineEndMode::LfToCrLf, "large.txt", Compressible(kLargeBytes),
         [] {
             // The expected text is built by expanding each LF of the same input, which covers the
             // streamed path for a file larger than one block.
             std::string crlf;
             for (char c : Compressible(kLargeBytes))
                 crlf += c == '\n' ? "\r\n" : std::string(1, c);
             return crlf;
         }()},
    };
    for (const Case& c : cases) {
        // The mode is set per file before its Add. Conversion happens while the file is
        // compressed, not at Finish.
        run.settings.line_end_mode = c.mode;
        ASSERT_EQ(ErrorCode::OK, Add(File(c.name, c.data).string(), c.name)) << c.name;
    }
    // For this file the conversion is refused, so it must round-trip byte for byte with the
    // message below.
    run.settings.line_end_mode = LineEndMode::LfToCrLf;
    std::string binary;  // deflates well, and deflate classes it as binary
    // Bytes 0..4 mixed with LFs compress well but are not text, so LfToCrLf is ignored for this
    // file.
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i % 7 == 0 ? '\n' : i % 5);
    ASSERT_EQ(ErrorCode::OK, Add(File("binary.bin", binary).string(), "binary.bin"));
    Finish();
    EXPECT_NE(std::string::npos, Messages().find("has binary so -l ignored"));

    std::map<std::string, Seen> seen = ReadWithPython(dir_.path(), archive_);
    // zipfile checks the stored CRC against the bytes it extracts, so a match shows the CRC was
    // taken over the converted data.
    for (const Case& c : cases) EXPECT_TRUE(seen[c.name].data == c.stored) << c.name;
    EXPECT_TRUE(seen["binary.bin"].data == binary);
}

TEST_F(CompressTest, EncryptedEntriesOpenWithThePassword) {
    char password[cipher::kBuiltinPasswordBufferSize];
    // BuiltinPassword fills `password` and returns the value the run encrypts with. The same
    // buffer is then handed to zipfile and 7-Zip.
    run.settings.password = cipher::BuiltinPassword(password);
    const std::string small = Compressible(2000), large = Compressible(kLargeBytes),
                      stored = "tiny";
    ASSERT_EQ(ErrorCode::OK, Add(File("small.txt", small).string(), "small.txt"));
    ASSERT_EQ(ErrorCode::OK, Add(File("large.txt", large).string(), "large.txt"));
    ASSERT_EQ(ErrorCode::OK, Add(File("tiny", stored).string(), "tiny"));
    Finish();

    std::map<std::string, Seen> seen = ReadWithPython(dir_.path(), archive_, password);
    EXPECT_TRUE(seen["small.txt"].data == small);
    EXPECT_TRUE(seen["large.txt"].data == large);
    EXPECT_TRUE(seen["tiny"].data == stored);
    // Each member must have both bit 0 (encrypted) and bit 3 (data descriptor) set, even on this
    // seekable output.
    for (const auto& [name, member] : seen) EXPECT_EQ(9, member.flags & 9) << name;
    // 7-Zip's report of a test with a password, merged with its errors, then its exit status.
    const auto test_with = [&](const std::string& word) {
        return ShellOutput("7zz t -p" + Quoted(word) + " " + Quoted(archive_.string()) +
                           " 2>&1; echo status $?");
    };
    const std::string right = test_with(password);
    EXPECT_NE(std::string::npos, right.find("\nEverything is Ok\n\nFiles: 3\n")) << right;
    EXPECT_TRUE(right.ends_with("\nstatus 0\n")) << right;

    // 7-Zip fails each member for the password: its header's check byte ("Wrong password") or,
    // once in 256 headers, the data that follows ("... Wrong password?").
    const std::string wrong = test_with("wrong");
    for (const char* name : {"small.txt", "large.txt", "tiny"}) {
        // The optional "?" accepts both forms of 7-Zip's refusal described above.
        const std::regex refused("\nERROR: [^\n]*Wrong password\\?? : " + std::string(name) + "\n");
        EXPECT_TRUE(std::regex_search(wrong, refused)) << name << "\n" << wrong;
    }
    EXPECT_NE(std::string::npos, wrong.find("\nSub items Errors: 3\n")) << wrong;
    // An exit status of 2 is 7-Zip's report of errors for the three refused members.
    EXPECT_TRUE(wrong.ends_with("\nstatus 2\n")) << wrong;
}

TEST_F(CompressTest, SymbolicLinksAreStoredAsTheirText) {
    // With store_symlinks set, the link itself is archived rather than the file it points to.
    run.settings.store_symlinks = true;
    File("target.txt", "target");
    fs::create_symlink("target.txt", dir_.path() / "link");
    ASSERT_EQ(ErrorCode::OK, Add((dir_.path() / "link").string(), "link"));
    Finish();
    std::map<std::string, Seen> seen = ReadWithPython(dir_.path(), archive_);
    EXPECT_EQ(0, seen["link"].method);
    EXPECT_EQ("target.txt", seen["link"].data);
    // zipinfo's "lrwx" shows that the external attributes carry a symbolic-link mode.
    EXPECT_NE(std::string::npos, ShellOutput("zipinfo " + Quoted(archive_.string())).find("lrwx"));
}

TEST_F(CompressTest, StandardInputIsReadToItsEnd) {
    // The data is large enough to be streamed in blocks, and "tail" makes its size not a whole
    // number of lines.
    const std::string data = Compressible(kLargeBytes) + "tail";
    {
        // Standard input reads from the pipe only inside this scope, so it is restored before
        // Finish and the checks.
        StdinFromPipe input(data);
        ASSERT_EQ(ErrorCode::OK, Add("-", "-"));
    }
    Finish();
    std::map<std::string, Seen> seen = ReadWithPython(dir_.path(), archive_);
    EXPECT_TRUE(seen["-"].data == data);
    EXPECT_EQ(0, Shell("7zz t " + Quoted(archive_.string())));
}

TEST_F(CompressTest, UnseekableOutputGetsDataDescriptors) {
    const fs::path piped = dir_.path() / "piped.zip";
    // A pipe to cat gives an output that cannot seek, while cat still leaves a real file to read
    // back.
    std::FILE* pipe_out = popen(("cat > " + Quoted(piped.string())).c_str(), "w");
    ASSERT_NE(nullptr, pipe_out);
    UseOutput(pipe_out);
    EXPECT_FALSE(run.archive.output_seekable);
    // The writer cannot step back in a pipe, so no local header can be rewritten after its data
    // has been written.
    EXPECT_FALSE(output_can_step_back(pipe_out));
    const std::string small = Compressible(3000), noise = Noise(3000),
                      large = Compressible(kLargeBytes);
    ASSERT_EQ(ErrorCode::OK, Add(File("small.txt", small).string(), "small.txt"));
    ASSERT_EQ(ErrorCode::OK, Add(File("noise.bin", noise).string(), "noise.bin"));
    ASSERT_EQ(ErrorCode::OK, Add(File("large.txt", large).string(), "large.txt"));
    const std::uint64_t start = run.archive.write_offset;
    for (ArchiveEntry& entry : entries_) {
        ASSERT_EQ(ErrorCode::OK,
                  write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), entry));
        run.archive.write_offset += 46 + entry.name_length + entry.central_extra_length;
    }
    const std::uint64_t before_end = run.archive.write_offset;
    ASSERT_EQ(ErrorCode::OK,
              write_end_records(OutputOf(run), HeaderSettingsOf(run.settings), entries_.size(),
                                run.archive.write_offset - start, start, ""));
    EXPECT_EQ(0, pclose(pipe_out));
    run.archive.output_stream = nullptr;

    std::map<std::string, Seen> seen = ReadWithPython(dir_.path(), piped);
    EXPECT_TRUE(seen["small.txt"].data == small);
    // Falling back to stored would mean rewriting data already sent, so incompressible data stays
    // deflated here.
    EXPECT_EQ(8, seen["noise.bin"].method) << "no stored fallback without going back";
    EXPECT_TRUE(seen["noise.bin"].data == noise);
    EXPECT_TRUE(seen["large.txt"].data == large);
    // Every member carries bit 3, so its CRC and sizes follow the data in a descriptor.
    for (const auto& [name, member] : seen) EXPECT_EQ(8, member.flags & 8) << name;
    EXPECT_EQ(0, Shell("unzip -t " + Quoted(piped.string())));
    // The offsets counted match the bytes written; the end record is the last 22.
    EXPECT_EQ(before_end + 22, fs::file_size(piped));

    // Stored data of unknown size cannot go behind a descriptor.
    run.settings.method_choice = MethodChoice::Store;
    std::FILE* again = popen("cat > /dev/null", "w");
    UseOutput(again);
    {
        StdinFromPipe input("stdin data");
        EXPECT_EQ(static_cast<int>(ErrorCode::PARMS), FailureCode([&] { Add("-", "-"); }));
    }
    pclose(again);
    run.archive.output_stream = nullptr;
    EXPECT_NE(std::string::npos,
              Messages().find("zip -0 not supported for I/O on pipes or devices"));
}

TEST_F(CompressTest, HeadersInEarlierSplitsAreRewritten) {
    // The default output is released, because this test writes to the first split's temporary file
    // instead.
    output_.reset();
    const fs::path archive = dir_.path() / "split.zip";
    run.archive.archive_path = run.archive.out_archive_path = archive.string();
    run.settings.split_mode = SplitMode::Split;
    // With 64 KiB splits, the 200000-byte noise file and the headers before it are spread over
    // several split files.
    run.settings.split_size = 65536;
    run.archive.temp_archive_path = (dir_.path() / "ziFIRST").string();
    UseOutput(std::fopen(run.archive.temp_archive_path->c_str(), "wb"));
    const std::string noise = Noise(200000), small_noise = Noise(5000, 3),
                      text = Compressible(kLargeBytes);
    ASSERT_EQ(ErrorCode::OK, Add(File("text.txt", text).string(), "text.txt"));
    ASSERT_EQ(ErrorCode::OK,
              Add(File("noise.bin", noise).string(), "noise.bin"));  // across three splits
    ASSERT_EQ(ErrorCode::OK, Add(File("small.bin", small_noise).string(), "small.bin"));
    const std::uint64_t start = run.archive.write_offset;
    for (ArchiveEntry& entry : entries_) {
        ASSERT_EQ(ErrorCode::OK,
                  write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), entry));
        run.archive.write_offset += 46 + entry.name_length + entry.central_extra_length;
    }
    ASSERT_EQ(ErrorCode::OK,
              write_end_records(OutputOf(run), HeaderSettingsOf(run.settings), entries_.size(),
                                run.archive.write_offset - start, start, ""));
    // InstallSplits runs while the last split is still open. The stream is closed only after it
    // returns, and then renamed to the archive's name.
    InstallSplits(run);
    ASSERT_EQ(0, std::fclose(run.archive.output_stream));
    run.archive.output_stream = nullptr;
    fs::rename(*run.archive.temp_archive_path, archive);
    run.archive.temp_archive_path.reset();

    EXPECT_EQ(0, Shell("7zz t " + Quoted(archive.string())));
    // 7-Zip extracts each member to standard output, so every member's bytes, including those that
    // cross splits, are compared exactly.
    EXPECT_TRUE(noise == ShellOutput("7zz e -so " + Quoted(archive.string()) + " noise.bin"));
    EXPECT_TRUE(small_noise == ShellOutput("7zz e -so " + Quoted(archive.string()) + " small.bin"));
    EXPECT_TRUE(text == ShellOutput("7zz e -so " + Quoted(archive.string()) + " text.txt"));
}

// Reads normally until 200000 bytes were delivered, then fails with EIO.
ssize_t FailingRead(int fd, void* buffer, std::size_t size) {
    // A static count carries over between calls. A call with a null buffer resets it, and each
    // test pass makes one before compressing.
    static std::size_t delivered = 0;
    if (buffer == nullptr) {  // reset
        delivered = 0;
        return 0;
    }
    if (delivered >= 200000) {
        errno = EIO;
        return -1;
    }
    // Each read is capped so that exactly 200000 bytes are delivered in total. The next call then
    // fails with EIO, well before the end of a kLargeBytes file.
    const ssize_t got = read(fd, buffer, std::min<std::size_t>(size, 200000 - delivered));
    if (got > 0) delivered += static_cast<std::size_t>(got);
    return got;
}

TEST_F(CompressTest, AReadErrorAbandonsTheEntryAndLeavesTheCallersEntryAsItWas) {
    ASSERT_EQ(ErrorCode::OK, Add(File("before.txt", "before").string(), "before.txt"));
    const std::uint64_t offset_before = run.archive.write_offset;
    ASSERT_EQ(0, std::fflush(output_.get()));
    const std::uintmax_t size_before = fs::file_size(archive_);

    // An old entry about to be compressed again: its fields must survive the failure.
    ArchiveEntry old_entry =
        EntryFor(File("failing.txt", Compressible(kLargeBytes)).string(), "failing.txt");
    // These fields are filled with values compression would never produce, so any write to them
    // shows up in the comparisons below.
    old_entry.method = 8;
    old_entry.crc = 0x12345678;
    old_entry.compressed_size = 77;
    old_entry.uncompressed_size = 99;
    old_entry.local_offset = 1234;
    old_entry.external_attributes = 0x81A40000;
    ASSERT_TRUE(old_entry.SetCentralExtra(std::string("UT\x05\x00\x01\x01\x02\x03\x04", 9)));
    // A full copy is taken before the attempts, for comparing each field after every failed pass.
    const ArchiveEntry as_read = old_entry;

    // Both the automatic choice and forced Store must abandon the entry the same way.
    for (const MethodChoice choice : {MethodChoice::Automatic, MethodChoice::Store}) {
        run.settings.method_choice = choice;
        // Resetting the counter makes each pass fail at the same point. Without it, the second
        // pass would fail on its first read.
        FailingRead(0, nullptr, 0);
        run.read_input = &FailingRead;
        const CompressResult result = compress_entry(run, old_entry);
        EXPECT_EQ(Unreadable::ReadFailed, result.unreadable);
        EXPECT_EQ(EIO, result.read_errno);
        // The normal read is restored right after the call, so the remaining Adds read real data.
        run.read_input = &read;
        EXPECT_EQ(offset_before, run.archive.write_offset);
        EXPECT_EQ(as_read.crc, old_entry.crc);
        EXPECT_EQ(as_read.method, old_entry.method);
        EXPECT_EQ(as_read.compressed_size, old_entry.compressed_size);
        EXPECT_EQ(as_read.uncompressed_size, old_entry.uncompressed_size);
        EXPECT_EQ(as_read.local_offset, old_entry.local_offset);
        EXPECT_EQ(as_read.external_attributes, old_entry.external_attributes);
        EXPECT_EQ(as_read.central_extra, old_entry.central_extra);
        EXPECT_EQ(as_read.local_extra, old_entry.local_extra);
        EXPECT_EQ(as_read.flags, old_entry.flags);
        ASSERT_EQ(0, std::fflush(output_.get()));
        // Flushing first makes the file size reflect everything written. An unchanged size shows
        // that no partial local header or data was left behind.
        EXPECT_EQ(size_before, fs::file_size(archive_))
            << "the output is back at the entry's start";
    }

    // Files that cannot be examined, or whose kind changed, are refused before anything is written.
    run.settings.method_choice = MethodChoice::Automatic;
    // A directory handed over as a file entry is refused with KindChanged.
    ArchiveEntry directory_as_file = EntryFor(dir_.path().string(), "not-a-dir");
    EXPECT_EQ(Unreadable::KindChanged, compress_entry(run, directory_as_file).unreadable);
    ArchiveEntry missing = EntryFor((dir_.path() / "missing").string(), "missing");
    const CompressResult missing_result = compress_entry(run, missing);
    // A missing path is refused with NotOpened, and the open's errno is reported with it.
    EXPECT_EQ(Unreadable::NotOpened, missing_result.unreadable);
    EXPECT_EQ(ENOENT, missing_result.read_errno);

    // The archive goes on after the abandoned entry.
    const std::string after = Compressible(kLargeBytes);
    ASSERT_EQ(ErrorCode::OK, Add(File("after.txt", after).string(), "after.txt"));
    Finish();
    std::map<std::string, Seen> seen = ReadWithPython(dir_.path(), archive_);
    // Only before.txt and after.txt are members. Neither the failed entry nor the refused ones
    // appear.
    EXPECT_EQ(2u, seen.size());
    EXPECT_EQ("before", seen["before.txt"].data);
    EXPECT_TRUE(seen["after.txt"].data == after);
    EXPECT_EQ(0, Shell("unzip -t " + Quoted(archive_.string())));
}

}  // namespace
}  // namespace quillbox::archiver
