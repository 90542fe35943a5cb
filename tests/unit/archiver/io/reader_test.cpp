// The archive reader on archives made by Python's zipfile, bsdtar and 7-Zip,
// behind prefixes, with Unicode Path fields, and damaged in the ways that
// matter: each damage gives its code and its warning, and nothing is read
// outside the records (the suite also runs under the sanitizers).
#include "archiver/io/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <functional>
#include <string>

#include "archive_tools.h"
#include "archiver/io/entry_fields.h"
#include "archiver/io/entry_tables.h"
#include "archiver/run_state.h"
#include "run_fixture.h"
#include "zipformat/records.h"

namespace quillbox::archiver {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Reads `archive` as the run's archive (written back to `out`, itself by
// default); returns 0, or the code the run failed with.
int ReadArchive(RunState& run, const fs::path& archive,
                const std::optional<fs::path>& out = std::nullopt) {
    // Input and archive path are the same file; output defaults to it too, as when an archive is
    // updated in place.
    run.archive.archive_path = archive.string();
    run.archive.in_archive_path = archive.string();
    run.archive.out_archive_path = out.value_or(archive).string();
    // The caller needs a code of 0 or more only when the run failed. A negative result is mapped
    // to 0, so a return of 0 means the read went through.
    const int failed = FailureCode([&] { read_archive(run); });
    return failed >= 0 ? failed : 0;
}

// Takes exactly 4 bytes of the signature, so only the record's signature is searched for.
std::size_t Find(const std::string& bytes, const char* signature, std::size_t from = 0) {
    return bytes.find(std::string(signature, 4), from);
}

// ZIP fields are little-endian: the low byte goes first.
void Put16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The central directory header signature and the end of central directory record signature.
constexpr char kCentral[] = "PK\1\2";
constexpr char kEnd[] = "PK\5\6";

class ReaderTest : public RunFixture {
   protected:
    // Names convert as in a run, which sets a UTF-8 character locale.
    void SetUp() override { std::setlocale(LC_CTYPE, "C.UTF-8"); }

    ScratchDir dir_{"reader-test"};
    fs::path Path(const std::string& name) const { return dir_.path() / name; }
};

// Python writes a directory entry, stored and deflated data, a name with non-ASCII characters and
// a comment of 65535 bytes, the largest a 16-bit length allows. Its non-seekable stream forces
// data descriptors; force_zip64 forces Zip64 headers on small entries. An empty archive, and
// archives from bsdtar and 7-Zip (one with a password), complete the set.
TEST_F(ReaderTest, ArchivesOfOtherToolsReadAsPythonListsThem) {
    const fs::path tree = Path("tree");
    fs::create_directories(tree / "sub");
    WriteFile(tree / "small.txt", "hello\n");
    WriteFile(tree / "sub" / "big.txt", std::string(200000, 'z'));
    ASSERT_EQ(0, Python(dir_.path(), R"(
import io, sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + '/mixed.zip', 'w') as z:
    z.writestr(zipfile.ZipInfo('dir/'), b'')
    z.writestr('stored.txt', b'plain text', compress_type=zipfile.ZIP_STORED)
    z.writestr('deflated.txt', b'x' * 100000, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('na\u00efve.txt', b'utf-8 name')
    z.comment = b'c' * 65535
class Stream(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
    def seekable(self): return False
with open(d + '/descriptors.zip', 'wb') as f:
    with zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for n in range(3): z.writestr('streamed%d.txt' % n, b'data %d' % n * 50)
with zipfile.ZipFile(d + '/zip64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for n in range(3):
        with z.open('big%d.bin' % n, 'w', force_zip64=True) as w: w.write(b'q' * 5000)
with zipfile.ZipFile(d + '/empty.zip', 'w') as z: pass
)",
                        Quoted(dir_.path().string())));
    ASSERT_EQ(0,
              Shell("cd " + Quoted(tree.string()) + " && bsdtar --format zip -cf ../bsdtar.zip ."));
    ASSERT_EQ(0, Shell("cd " + Quoted(tree.string()) + " && 7zz a -tzip ../7zip.zip . && " +
                       "7zz a -tzip -pSecret9 ../encrypted.zip ."));

    // Each archive is read in its own run, and its check looks at what is particular to that
    // archive.
    struct Case {
        const char* archive;
        std::function<void(RunState&)> check;
    };
    const Case cases[] = {
        {"mixed.zip",
         [](RunState& run) {
             EXPECT_EQ(std::string(65535, 'c'), run.lists.archive_comment.value_or(""));
             const ArchiveEntry* utf8 =
                 find_archive_entry(run.settings, run.lists, "na\xc3\xafve.txt");
             ASSERT_NE(nullptr, utf8);
             EXPECT_EQ("na\xc3\xafve.txt", utf8->utf8_name.value_or(""));
         }},
        {"descriptors.zip",
         [](RunState& run) {
             // Bit 3 means the sizes and CRC follow the data in a descriptor. Python sets it on
             // each entry written through the non-seekable stream.
             for (const ArchiveEntry& entry : run.lists.entry_list) EXPECT_TRUE(entry.flags & 8);
         }},
        {"zip64.zip",
         [](RunState& run) {
             for (const ArchiveEntry& entry : run.lists.entry_list) {
                 ArchiveEntry local;
                 // Reading the local header sets zip64_entry. The size of 5000 must come from the
                 // Zip64 extra field of the local header.
                 ASSERT_EQ(ErrorCode::OK, read_local_header(run, entry, local));
                 EXPECT_TRUE(run.archive.zip64_entry) << entry.display_name;
                 EXPECT_EQ(5000u, local.uncompressed_size);
             }
         }},
        {"bsdtar.zip", [](RunState&) {}},
        {"7zip.zip", [](RunState&) {}},
        {"encrypted.zip",
         [](RunState& run) {
             const ArchiveEntry* entry = find_archive_entry(run.settings, run.lists, "small.txt");
             ASSERT_NE(nullptr, entry);
             // Bit 0 marks the entry as encrypted.
             EXPECT_TRUE(entry->flags & 1);
         }},
        {"empty.zip", [](RunState& run) { EXPECT_TRUE(run.lists.entries_by_name.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        ScratchRun fresh;
        RunState& run = fresh.run;
        const fs::path archive = Path(c.archive);
        ASSERT_EQ(0, ReadArchive(run, archive)) << fresh.Messages();
        EXPECT_TRUE(run.archive.archive_exists);
        // Names, CRCs, sizes and local header offsets must all match what Python reads from the
        // same file.
        EXPECT_EQ(PythonListing(archive), EntryListing(run.lists));
        EXPECT_EQ(run.lists.entry_list.size(), run.counters.entry_count);
        EXPECT_EQ(run.lists.entry_list.size(), run.lists.entries_by_name.size());
        // data_start is set exactly when there is an entry. It is 0 here because nothing comes
        // before the first local header.
        EXPECT_EQ(run.lists.entry_list.empty(), !run.archive.data_start.has_value());
        if (!run.lists.entry_list.empty()) {
            EXPECT_EQ(0u, *run.archive.data_start);
        }
        c.check(run);
        // A sound archive makes the reader say nothing.
        EXPECT_EQ("", fresh.Messages());
    }
}

// 70000 entries overflow the 16-bit counts of the end record, so the count and directory can only
// come from the Zip64 end records.
TEST_F(ReaderTest, MoreThan65535EntriesAreFoundThroughTheZip64EndRecords) {
    const fs::path archive = Path("many.zip");
    ASSERT_EQ(0, Python(dir_.path(), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n in range(70000): z.writestr('d%d/f%05d' % (n % 7, n), b'')
)",
                        Quoted(archive.string())));
    ASSERT_EQ(0, ReadArchive(run, archive)) << Messages();
    ASSERT_EQ(70000u, run.lists.entry_list.size());
    EXPECT_EQ(PythonListing(archive), EntryListing(run.lists));
    const auto by_name = [](const ArchiveEntry* a, const ArchiveEntry* b) {
        return a->external_name < b->external_name;
    };
    // entries_by_name must come out sorted by external_name.
    EXPECT_TRUE(std::is_sorted(run.lists.entries_by_name.begin(), run.lists.entries_by_name.end(),
                               by_name));
    // The first entry, the last entry (69999 % 7 is 6) and one from the middle.
    for (const char* name : {"d0/f00000", "d6/f69999", "d4/f12345"}) {
        const ArchiveEntry* entry = find_archive_entry(run.settings, run.lists, name);
        ASSERT_NE(nullptr, entry) << name;
        EXPECT_EQ(name, entry->external_name);
    }
    // "d4/f1234" is a prefix of the existing "d4/f12345" but names no entry, so only a whole name
    // is a match.
    EXPECT_EQ(nullptr, find_archive_entry(run.settings, run.lists, "d4/f1234"));
}

TEST_F(ReaderTest, PrefixesBeforeTheFirstEntry) {
    // Our own runtime: an executable whose appended archive counts its offsets from
    // the start of the whole file.
    const fs::path runtime = fs::path(QUILLBOX_BINARY_DIR) / "quillbox";
    // The program without its archive: its size is where the runtime's own archive data begins.
    const fs::path bare = fs::path(QUILLBOX_BINARY_DIR) / "bare" / "quillbox-bare";
    ASSERT_EQ(0, ReadArchive(run, runtime)) << Messages();
    EXPECT_EQ(PythonListing(runtime), EntryListing(run.lists));
    // The runtime's offsets already count from the start of the whole file, so the reader finds
    // data_start there without adjusting anything.
    EXPECT_EQ(fs::file_size(bare), run.archive.data_start.value_or(0));

    // An archive simply appended to a program: offsets count from the archive.
    const fs::path plain = Path("plain.zip");
    ASSERT_EQ(0, Python(dir_.path(), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n in range(10): z.writestr('file%d.txt' % n, b'content' * 20)
)",
                        Quoted(plain.string())));
    const std::string program = ReadFile(bare);
    const fs::path prefixed = Path("prefixed.zip");
    // The archive's recorded offsets still count from its own start, so every offset is short by
    // the program's size.
    WriteFile(prefixed, program + ReadFile(plain));
    const std::string off_by =
        "Zip entry offsets appear off by " + std::to_string(program.size()) + " bytes";
    // One pass with -A (adjust_offsets) and one with repair mode alone. Each must find the same
    // adjustment and warn about it.
    for (const bool fix : {false, true}) {
        SCOPED_TRACE(fix ? "-F" : "-A");
        ScratchRun fresh;
        RunState& run = fresh.run;
        // Exactly one of the two settings is on in each pass.
        run.settings.adjust_offsets = !fix;
        if (fix) run.settings.repair_level = RepairLevel::Fix;
        // A separate output path keeps the prefixed input unchanged for the next pass.
        ASSERT_EQ(0, ReadArchive(run, prefixed, Path("fixed.zip"))) << fresh.Messages();
        EXPECT_EQ(static_cast<std::int64_t>(program.size()), run.archive.offset_adjustment);
        EXPECT_NE(std::string::npos, fresh.Messages().find(off_by)) << fresh.Messages();
        // Python reads such a file too, and its offsets, counted from the file's start, are what
        // the entry list must hold.
        EXPECT_EQ(PythonListing(prefixed), EntryListing(run.lists));
        // The first entry's data begins right after the program bytes.
        EXPECT_EQ(program.size(), run.archive.data_start.value_or(0));
    }
    {
        // Without -A too, as other readers read it: the directory ends where the end
        // record begins and the entries lie 4096 bytes after their recorded offsets.
        ScratchRun fresh;
        RunState& run = fresh.run;
        const fs::path text_prefixed = Path("text-prefixed.zip");
        // 4096 bytes of text in front, with neither -A nor repair mode set.
        WriteFile(text_prefixed, std::string(4096, '#') + ReadFile(plain));
        ASSERT_EQ(0, ReadArchive(run, text_prefixed)) << fresh.Messages();
        EXPECT_NE(std::string::npos,
                  fresh.Messages().find("Zip entry offsets appear off by 4096 bytes"));
        EXPECT_EQ(PythonListing(text_prefixed), EntryListing(run.lists));
        EXPECT_EQ(4096u, run.archive.data_start.value_or(0));
    }
    {
        ScratchRun fresh;
        RunState& run = fresh.run;
        run.settings.adjust_offsets = true;
        // An archive without a prefix under -A: the run still succeeds and says no adjustment is
        // needed.
        ASSERT_EQ(0, ReadArchive(run, plain));
        EXPECT_NE(std::string::npos,
                  fresh.Messages().find("Zip entry offsets do not need adjusting"));
    }
}

TEST_F(ReaderTest, UnicodePathFieldsAndTheUnicodePolicies) {
    const fs::path archive = Path("unicode.zip");
    // Each extra field is a Unicode Path block with version 1, the CRC of a stored name and a
    // UTF-8 name. The good entry is right. The stale entry's CRC is of another name than the one
    // stored. The empty entry's UTF-8 name has no bytes.
    ASSERT_EQ(0, Python(dir_.path(), R"(
import struct, sys, zipfile, zlib
def up(stored, utf8, crc=None):
    crc = zlib.crc32(stored) if crc is None else crc
    return struct.pack('<HHBI', 0x7075, 5 + len(utf8), 1, crc) + utf8
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    good = zipfile.ZipInfo('caf_.txt'); good.extra = up(b'caf_.txt', 'caf\u00e9.txt'.encode())
    z.writestr(good, b'good')
    stale = zipfile.ZipInfo('old.txt'); stale.extra = up(b'new.txt', b'new.txt')
    z.writestr(stale, b'stale')
    empty = zipfile.ZipInfo('same.txt'); empty.extra = up(b'same.txt', b'')
    z.writestr(empty, b'same')
)",
                        Quoted(archive.string())));
    {
        // Under the default policy the stale block ends the run with code 3.
        EXPECT_EQ(3, ReadArchive(run, archive));
        const std::string messages = Messages();
        EXPECT_NE(std::string::npos, messages.find("Unicode does not match path:  old.txt"));
        EXPECT_NE(std::string::npos, messages.find("zip error: Zip file structure invalid "
                                                   "(Unicode path error)"));
    }
    {
        ScratchRun fresh;
        RunState& run = fresh.run;
        // Under Warn the stale block is warned about and dropped, and the run goes on.
        run.settings.unicode_policy = UnicodePolicy::Warn;
        ASSERT_EQ(0, ReadArchive(run, archive));
        EXPECT_NE(std::string::npos,
                  fresh.Messages().find("Unicode does not match path - ignoring Unicode: old.txt"));
        const ArchiveEntry* good = find_archive_entry(run.settings, run.lists, "caf\xc3\xa9.txt");
        ASSERT_NE(nullptr, good);
        EXPECT_EQ("caf_.txt", good->internal_name);
        EXPECT_EQ("caf\xc3\xa9.txt", good->utf8_name.value_or(""));
        // The entry can be found by its UTF-8 name and by its stored name, and both lookups give
        // the same entry.
        EXPECT_EQ(good, find_archive_entry(run.settings, run.lists, "caf_.txt"));
        EXPECT_FALSE(find_archive_entry(run.settings, run.lists, "old.txt")->utf8_name.has_value());
        // An empty Unicode name takes the stored name as its UTF-8 name.
        EXPECT_EQ("same.txt",
                  find_archive_entry(run.settings, run.lists, "same.txt")->utf8_name.value_or(""));
        ArchiveEntry local;
        // Python writes the same extra field into the local header, so the local read must give
        // the same UTF-8 name and CRC.
        ASSERT_EQ(ErrorCode::OK, read_local_header(run, *good, local));
        EXPECT_EQ("caf\xc3\xa9.txt", local.utf8_name.value_or(""));
        EXPECT_EQ(good->crc, local.crc);
    }
    // Ignore and No both read silently. Only under No is the UTF-8 name left out, so the lookup by
    // it finds nothing.
    for (const UnicodePolicy policy : {UnicodePolicy::Ignore, UnicodePolicy::No}) {
        ScratchRun fresh;
        RunState& run = fresh.run;
        run.settings.unicode_policy = policy;
        ASSERT_EQ(0, ReadArchive(run, archive));
        EXPECT_EQ("", fresh.Messages());
        EXPECT_EQ(policy == UnicodePolicy::No,
                  find_archive_entry(run.settings, run.lists, "caf\xc3\xa9.txt") == nullptr);
    }
}

TEST_F(ReaderTest, DamagedArchivesEndWithTheirCodeAndWarning) {
    const fs::path base = Path("base.zip");
    ASSERT_EQ(0, Python(dir_.path(), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    a = zipfile.ZipInfo('a.txt'); a.extra = b'\x99\x99\x04\x00abcd'
    z.writestr(a, b'first')
    z.writestr('b.txt', b'second')
)",
                        Quoted(base.string())));
    const std::string good = ReadFile(base);
    const std::size_t central = Find(good, kCentral);
    // The end of central directory record: entry count at +10, directory offset at +16, comment
    // length at +20.
    const std::size_t end = Find(good, kEnd);
    ASSERT_NE(std::string::npos, central);
    // 46 is the fixed size of a central header, so this is the start of the first entry's extra
    // field. The first block's header ID sits here and its data length at +2.
    const std::size_t extra_at = central + 46 + 5;  // after the name "a.txt"

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        int code;
        const char* warning;  // part of the messages; nullptr: the reader says nothing
        std::size_t entries;
        bool fix = false;
    };
    // Name length is at +28 of the central header, compressed size at +20 and uncompressed size at
    // +24. Each case changes one field of the sound archive.
    const Case cases[] = {
        {"no archive at all", [](std::string& b) { b = std::string(5000, 'x'); }, 3,
         "missing end signature--probably not a zip file", 0},
        // Other readers take the comment the file holds; so does the reader.
        {"comment cut off", [&](std::string& b) { Put16(b, end + 20, 100); }, 0, nullptr, 2},
        {"zero-length name", [&](std::string& b) { Put16(b, central + 28, 0); }, 3,
         "zero-length name for entry #1", 0},
        {"zero-length name under -F", [&](std::string& b) { Put16(b, central + 28, 0); }, 3,
         "skipping this entry...", 1, true},
        {"name runs past the end of the file",
         [&](std::string& b) { Put16(b, central + 28, 0xFFFF); }, 2,
         "        zip warning: error reading entry:  unexpected end of file", 0},
        {"wrong entry count", [&](std::string& b) { Put16(b, end + 10, 3); }, 3,
         "expected 3 entries but found 2", 2},
        {"directory offset inside the entries", [&](std::string& b) { Put32(b, end + 16, 0); }, 3,
         "unexpected signature on disk 0 at 0", 0},
        {"extra block longer than its field", [&](std::string& b) { Put16(b, extra_at + 2, 0xFF); },
         0, "extra field block runs past the end of its field", 2},
        {"Zip64 block too short for its values",
         [&](std::string& b) {
             // Changing the block's ID to 0x0001 makes it a Zip64 block. Both sizes of 0xFFFFFFFF
             // then require two 8-byte values, more than the block's 4 bytes hold.
             Put16(b, extra_at, 0x0001);
             Put32(b, central + 20, 0xFFFFFFFF);
             Put32(b, central + 24, 0xFFFFFFFF);
         },
         3, "Zip64 extra field too short for its values: a.txt", 0},
        {"Unicode Path block shorter than its header",
         [&](std::string& b) { Put16(b, extra_at, 0x7075); }, 0,
         "Unicode Path Extra Field too short - skipping: a.txt", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchRun fresh;
        RunState& run = fresh.run;
        std::string bytes = good;
        c.damage(bytes);
        const fs::path damaged = Path("damaged.zip");
        WriteFile(damaged, bytes);
        if (c.fix) run.settings.repair_level = RepairLevel::Fix;
        // In repair mode the output goes elsewhere, so the damaged input is only read.
        EXPECT_EQ(c.code, ReadArchive(run, damaged, c.fix ? Path("out.zip") : damaged));
        if (c.warning == nullptr) {
            EXPECT_EQ("", fresh.Messages());
        } else {
            EXPECT_NE(std::string::npos, fresh.Messages().find(c.warning)) << fresh.Messages();
        }
        EXPECT_EQ(c.entries, run.lists.entry_list.size());
        EXPECT_EQ(c.entries, run.lists.entries_by_name.size());
        // Even a read that fails must close its input.
        EXPECT_FALSE(run.archive.input_stream) << "the input is left open";
    }
}

// Archives whose end records Python's zipfile writes with Zip64 end records
// (it does so when an archive has more entries than its limit says).
constexpr char kEndRecordsProgram[] = R"(
import io, os, struct, sys, zipfile
def archive(members, zip64, comment=b''):
    out = io.BytesIO()
    saved = zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP_FILECOUNT_LIMIT = 0 if zip64 else saved
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in members: z.writestr(name, data)
        z.comment = comment
    zipfile.ZIP_FILECOUNT_LIMIT = saved
    return out.getvalue()
def write(name, data):
    with open(os.path.join(sys.argv[1], name), 'wb') as f: f.write(data)
def counts(data, entries):
    end = data.rfind(b'PK\x05\x06')
    return data[:end + 8] + struct.pack('<HH', entries, entries) + data[end + 12:]
one = archive([('kept.txt', b'kept ' * 300)], True)
write('end-says-none.zip', counts(one, 0))
zip64 = one.find(b'PK\x06\x06')
none_in_zip64 = one[:zip64 + 24] + struct.pack('<QQ', 0, 0) + one[zip64 + 40:]
write('zip64-says-none.zip', none_in_zip64)
inner = archive([('kept.txt', b'other contents of the same size!' * 40)], False)
for zip64 in (True, False):
    write('comment-%d.zip' % zip64, archive([('kept.txt', b'x' * 1280)], zip64, inner))
    write('plain-%d.zip' % zip64, archive([('kept.txt', b'x' * 1280)], zip64))
)";

// In one file the end record counts 0 entries; in the other the Zip64 end record does. Either way
// the disagreement is warned about, and the one entry is found by the directory's size.
TEST_F(ReaderTest, EndRecordsThatDisagreeAreReadByTheDirectorysSize) {
    ASSERT_EQ(0, Python(dir_.path(), kEndRecordsProgram, Quoted(dir_.path().string())));
    for (const char* name : {"end-says-none.zip", "zip64-says-none.zip"}) {
        SCOPED_TRACE(name);
        ScratchRun fresh;
        RunState& run = fresh.run;
        ASSERT_EQ(0, ReadArchive(run, Path(name))) << fresh.Messages();
        ASSERT_EQ(1u, run.lists.entry_list.size());
        EXPECT_EQ("kept.txt", run.lists.entry_list.front().internal_name);
        EXPECT_NE(std::string::npos,
                  fresh.Messages().find("zip warning: Zip64 EOCDR and EOCDR disagree - reading "
                                        "central directory by its size"))
            << fresh.Messages();
    }
}

TEST_F(ReaderTest, AnArchiveInsideTheCommentIsNotTakenForTheArchive) {
    ASSERT_EQ(0, Python(dir_.path(), kEndRecordsProgram, Quoted(dir_.path().string())));
    for (const bool zip64 : {true, false}) {
        SCOPED_TRACE(zip64 ? "Zip64 end records" : "end record only");
        ScratchRun fresh;
        RunState& run = fresh.run;
        const std::string suffix = zip64 ? "-1.zip" : "-0.zip";
        ASSERT_EQ(0, ReadArchive(run, Path("comment" + suffix))) << fresh.Messages();
        // The entries are those of the archive without the comment, down to the offsets.
        EXPECT_EQ(PythonListing(Path("plain" + suffix)), EntryListing(run.lists));
        // The comment is exactly the bytes by which the two files differ, which is all of the
        // inner archive.
        EXPECT_EQ(
            ReadFile(Path("comment" + suffix)).size() - ReadFile(Path("plain" + suffix)).size(),
            run.lists.archive_comment.value_or("").size());
        for (const ArchiveEntry& entry : run.lists.entry_list) {
            ArchiveEntry local;
            // Each offset must lead to a local header whose CRC matches, so the entries point into
            // the outer archive.
            ASSERT_EQ(ErrorCode::OK, read_local_header(run, entry, local));
            EXPECT_EQ(entry.crc, local.crc);
        }
        EXPECT_EQ("", fresh.Messages());
    }
}

TEST_F(ReaderTest, LocalHeadersAreReadAndComparedWithTheCentralDirectory) {
    const fs::path archive = Path("local.zip");
    ASSERT_EQ(0, Python(dir_.path(), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('one.txt', b'1' * 1000)
    z.writestr('two.txt', b'2' * 1000)
)",
                        Quoted(archive.string())));
    std::string bytes = ReadFile(archive);
    const std::size_t second = Find(bytes, "PK\3\4", 1);
    // A local header's CRC lies at +14 after its signature. Only the second entry's CRC is
    // changed, so the central directory still holds the true one.
    Put32(bytes, second + 14, 0x12345678);  // the second local header's CRC
    WriteFile(archive, bytes);
    // The reader does not check local headers here: the changed CRC raises nothing until the local
    // header is read.
    ASSERT_EQ(0, ReadArchive(run, archive));
    ArchiveEntry local;
    ASSERT_EQ(ErrorCode::OK, read_local_header(run, run.lists.entry_list.front(), local));
    EXPECT_EQ("one.txt", local.internal_name);
    EXPECT_EQ(8, local.method);
    EXPECT_EQ(run.lists.entry_list.front().compressed_size, local.compressed_size);
    EXPECT_EQ("", Messages());
    ASSERT_EQ(ErrorCode::OK, read_local_header(run, run.lists.entry_list.back(), local));
    // A mismatch is warned about but still returns OK.
    EXPECT_NE(std::string::npos, Messages().find("Local Entry CRC does not match CD: two.txt"));

    ArchiveEntry misplaced = run.lists.entry_list.back();
    // Three bytes off there is no local header signature, so the read fails with FORM.
    misplaced.local_offset += 3;
    EXPECT_EQ(ErrorCode::FORM, read_local_header(run, misplaced, local));
    EXPECT_NE(std::string::npos, Messages().find("Did not find entry for two.txt"));
}

// A local header with bit 3 may leave its CRC as 0 for the data descriptor behind the data,
// signed (bsdtar) or not: that is no mismatch with the central directory. (Whether the
// descriptor's CRC is the data's is the copy's to check.)
TEST_F(ReaderTest, AHeaderThatLeavesItsCrcToADescriptorIsNoMismatch) {
    WriteFile(Path("text.txt"), std::string(3000, 't'));
    ASSERT_EQ(0, Shell("cd " + Quoted(dir_.path().string()) +
                       " && bsdtar --format zip -cf bsdtar.zip text.txt"));
    // Built by hand: the local header has bit 3 and a CRC of 0, and the descriptor after the data
    // has no signature. The central directory holds the real CRC.
    ASSERT_EQ(0, Python(dir_.path(), R"(
import struct, sys, zlib
data, name = b'descriptor without its signature\n', b'plain.txt'
crc = zlib.crc32(data)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 8, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
body = local + data + struct.pack('<III', crc, len(data), len(data))
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 8, 0, 0, 0x21, crc, len(data),
                      len(data), len(name), 0, 0, 0, 0, 0, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(body), 0)
open(sys.argv[1], 'wb').write(body + central + end)
)",
                        Quoted(Path("unsigned.zip").string())));
    for (const char* archive : {"bsdtar.zip", "unsigned.zip"}) {
        SCOPED_TRACE(archive);
        ScratchRun fresh;
        ASSERT_EQ(0, ReadArchive(fresh.run, Path(archive)));
        const ArchiveEntry& entry = fresh.run.lists.entry_list.front();
        ASSERT_EQ(zipformat::kFlagDataDescriptor, entry.flags & zipformat::kFlagDataDescriptor);
        // The local header's CRC field, at +14 of the first header, is all zeros in both archives.
        ASSERT_EQ(std::string(4, '\0'), ReadFile(Path(archive)).substr(14, 4))
            << "the local header's CRC";
        ArchiveEntry local;
        ASSERT_EQ(ErrorCode::OK, read_local_header(fresh.run, entry, local));
        EXPECT_EQ("", fresh.Messages());
    }
}

TEST_F(ReaderTest, OnlyAMissingFileIsANewArchive) {
    const fs::path missing = Path("missing.zip");
    // A missing archive is no error when writing in place. The run starts a new archive with no
    // entries.
    EXPECT_EQ(0, ReadArchive(run, missing));
    EXPECT_FALSE(run.archive.archive_exists);
    EXPECT_TRUE(run.lists.entry_list.empty());

    // With another output path, a missing input is an error with code 18.
    EXPECT_EQ(18, ReadArchive(run, missing, Path("other.zip")));
    EXPECT_NE(std::string::npos, Messages().find("No .zip file found"));

    // A path that exists but cannot be opened: the run ends instead of writing over it.
    WriteFile(Path("file"), "not a directory");
    // A path through a regular file and a symlink that points to itself both exist but cannot be
    // opened. The run must end with code 18 instead of writing a new archive over them.
    for (const fs::path& unreadable : {Path("file") / "archive.zip", Path("loop.zip")}) {
        ScratchRun fresh;
        RunState& run = fresh.run;
        std::error_code ignored;
        // The error_code overload keeps the second iteration from throwing once the link already
        // exists.
        fs::create_symlink("loop.zip", Path("loop.zip"), ignored);
        EXPECT_EQ(18, ReadArchive(run, unreadable));
        EXPECT_NE(std::string::npos,
                  fresh.Messages().find("zip error: File not found or no read permission (" +
                                        unreadable.string() + ")"))
            << fresh.Messages();
    }

    // A directory, and a file without a byte, are named for what they are, not taken for
    // damaged archives.
    fs::create_directories(Path("folder.d"));
    WriteFile(Path("empty.zip"), "");
    const struct {
        fs::path archive;
        int code;
        std::string said;
    } not_archives[] = {
        {Path("folder.d"), 18,
         Path("folder.d").string() + " is a directory, not a zip archive\n"
                                     "zip I/O error: Is a directory"},
        {Path("empty.zip"), 3, Path("empty.zip").string() + " is an empty file, not a zip archive"},
    };
    for (const auto& c : not_archives) {
        ScratchRun fresh;
        EXPECT_EQ(c.code, ReadArchive(fresh.run, c.archive));
        EXPECT_NE(std::string::npos, fresh.Messages().find(c.said)) << fresh.Messages();
        // Neither a directory nor an empty file may be reported as a missing end signature.
        EXPECT_EQ(std::string::npos, fresh.Messages().find("missing end signature"))
            << fresh.Messages();
        EXPECT_FALSE(fresh.run.archive.input_stream);
    }
}

TEST_F(ReaderTest, EntryDiagnosticsNameWhatIsUnusual) {
    ArchiveEntry entry;
    entry.display_name = "odd.bin";
    entry.SetVersionMadeBy(0x1F3F);  // 6.3 on system type 31
    entry.version_needed = 63;
    // Bit 0 is the encryption flag; bit 14 is one the warning reports as undefined.
    entry.flags = entry.local_flags = 0x4001;
    entry.method = 12;
    entry.disk_number = 2;
    entry.internal_attributes = 7;
    // Each unusual field of the entry raises its own warning naming the entry, and every one of
    // them must appear.
    entry_diagnostics(run.settings, run.messages, entry);
    const std::string expected[] = {
        "made by version 6.3 on system type 31: odd.bin",
        "needs unzip 6.3 on system type 0: odd.bin",
        "undefined bits used in flags = 0x4001: odd.bin",
        "unknown compression method 12: odd.bin",
        "starts on disk 2: odd.bin",
        "unknown internal attributes = 0x0007: odd.bin",
    };
    const std::string messages = Messages();
    for (const std::string& warning : expected) {
        EXPECT_NE(std::string::npos, messages.find("zip warning: " + warning)) << warning;
    }
    // A UTF-8 name flag is no undefined bit; an ordinary entry gives no warning.
    ScratchRun fresh;
    RunState& run = fresh.run;
    ArchiveEntry plain;
    plain.SetVersionMadeBy(0x031E);
    plain.version_needed = 20;
    // 0x0800 is the UTF-8 name flag. With version 2.0 needed, Unix as host and method 8, nothing
    // calls for a warning.
    plain.flags = 0x0800;
    plain.method = 8;
    entry_diagnostics(run.settings, run.messages, plain);
    EXPECT_EQ("", fresh.Messages());
}

}  // namespace
}  // namespace quillbox::archiver
