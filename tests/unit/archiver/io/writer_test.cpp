// The record writer: records checked byte for byte against the format's
// tables (plain, Zip64, data descriptor, Unix extra fields, Unicode Path),
// the Zip64 decisions, the end records, the extra-field merge, and whole
// archives written through it that unzip, Python's zipfile, bsdtar and 7-Zip
// accept and that our reader reads back.
#include "archiver/io/writer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "archive_tools.h"
#include "archiver/io/entry_tables.h"
#include "archiver/io/extra_field_edit.h"
#include "archiver/io/reader.h"
#include "archiver/io/split.h"
#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Little-endian bytes written out by hand, independent of the record codec.
struct Bytes {
    // Accumulates the expected record bytes; each helper appends to it and returns *this, so a
    // whole header can be built in one chained expression.
    std::string s;
    // The comma operator appends one byte and then yields *this; values above 255 are cut to their
    // low 8 bits by the char cast.
    Bytes& u8(unsigned v) { return s.push_back(static_cast<char>(v)), *this; }
    // Little-endian order puts the low byte first, so u16(0x4b50) appends 0x50 then 0x4b.
    Bytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    // Writes the low 16 bits before the high 16, which keeps the whole value little-endian.
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Writes the low 32-bit half before the high half; u64(kFiveGiB) therefore appends four bytes
    // of 0 followed by 5, 0, 0, 0.
    Bytes& u64(std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    // Appends the text as it is, with no length prefix; each record writes its own length field
    // before the name.
    Bytes& str(std::string_view text) { return s.append(text), *this; }
};

// Packs the date into the high 16 bits and the time into the low 16. The records below write
// kDosTime & 0xFFFF before kDosTime >> 16, which matches the header order of time first, then
// date.
constexpr std::uint32_t kDosTime = (44u << 9 | 6u << 5 | 15u) << 16 | (12u << 11 | 30u << 5);
// 5 << 30 = 5368709120 is above 0xFFFFFFFF, so a size this large cannot fit a 32-bit field and
// needs Zip64.
constexpr std::uint64_t kFiveGiB = 5ULL << 30;
// The high byte 3 is the Unix host code and the low byte 0x1E is 30, so this is version 3.0 made
// on Unix.
constexpr std::uint16_t kMadeByUnix = 0x031E;

// Computes the standard zlib CRC-32 from a starting value of 0, which is the value stored in ZIP
// headers and descriptors.
std::uint32_t Crc(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Produces the bytes that a method-8 entry stores.
std::string RawDeflate(const std::string& data) {
    z_stream stream{};
    // A window of -15 makes zlib emit raw deflate data, with no zlib header and no Adler trailer,
    // which is the form ZIP stores.
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized by deflateBound, so a single Z_FINISH call has room to finish the whole
    // stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Shrinks the buffer to the bytes actually produced; the rest of the deflateBound allowance
    // was only headroom.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Builds an entry whose sizes both equal `size`. Deflate (method 8) gets version_needed 20 and
// every other method gets 10.
ArchiveEntry NewEntry(const std::string& name, std::uint64_t size, std::uint16_t method = 0) {
    ArchiveEntry entry;
    EXPECT_TRUE(entry.SetInternalName(name));
    entry.name = entry.external_name = entry.display_name = name;
    entry.SetVersionMadeBy(kMadeByUnix);
    entry.version_needed = method == 8 ? 20 : 10;
    entry.method = method;
    entry.dos_time = zipformat::DosDateTime::FromPacked(kDosTime);
    entry.uncompressed_size = entry.compressed_size = size;
    // The Unix mode sits in the high 16 bits of the external attributes; 0100644 is a regular file
    // with rw-r--r-- permissions.
    entry.external_attributes = 0100644u << 16;
    return entry;
}

// Each test writes records into a scratch stream that serves as the run's archive output, then
// compares what was written byte for byte.
class WriterTest : public RunFixture {
   protected:
    void SetUp() override {
        // Fixes the character-type locale, so name handling does not depend on the LC_CTYPE of the
        // environment.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        output_ = OpenScratchStream();
        // Every writer call reaches output_ through OutputOf(run).
        run.archive.output_stream = output_.get();
    }
    // What has been written to the output so far, from `from`.
    std::string Written(std::size_t from = 0) { return ReadStream(output_.get()).substr(from); }

    FileHandle output_;
};

// A 5-byte stored entry needs no Zip64 or extra data, so each of its three records has only fixed
// fields, a name and the comment.
TEST_F(WriterTest, PlainEntryRecordsMatchTheTables) {
    ArchiveEntry entry = NewEntry("a.txt", 5);
    entry.crc = Crc("hello");
    const LocalHeaderWritten written =
        putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry, PutMode::Write);
    ASSERT_EQ(ErrorCode::OK, written.result);
    // Field order is: signature, version needed 10, flags 0, method 0, time, date, CRC, compressed
    // size, uncompressed size, name length 5, extra length 0, then the name.
    const std::string local = Bytes()
                                  .u32(0x04034b50)
                                  .u16(10)
                                  .u16(0)
                                  .u16(0)
                                  .u16(kDosTime & 0xFFFF)
                                  .u16(kDosTime >> 16)
                                  .u32(entry.crc)
                                  .u32(5)
                                  .u32(5)
                                  .u16(5)
                                  .u16(0)
                                  .str("a.txt")
                                  .s;
    EXPECT_EQ(local, Written());
    // Both sizes fit in 32 bits, so no Zip64 field is written.
    EXPECT_FALSE(written.zip64);

    // The central header follows the local header directly in the same stream.
    ASSERT_EQ(ErrorCode::OK,
              write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), entry));
    // After the sizes come the name length, extra length, comment length, starting disk and
    // internal attributes, all 0 apart from the name length; then the Unix mode and a local header
    // offset of 0, because the entry starts the stream.
    const std::string central = Bytes()
                                    .u32(0x02014b50)
                                    .u16(kMadeByUnix)
                                    .u16(10)
                                    .u16(0)
                                    .u16(0)
                                    .u16(kDosTime & 0xFFFF)
                                    .u16(kDosTime >> 16)
                                    .u32(entry.crc)
                                    .u32(5)
                                    .u32(5)
                                    .u16(5)
                                    .u16(0)
                                    .u16(0)
                                    .u16(0)
                                    .u16(0)
                                    .u32(0100644u << 16)
                                    .u32(0)
                                    .str("a.txt")
                                    .s;
    EXPECT_EQ(central, Written(local.size()));

    // Passes 1 entry, the central directory's size, its offset (which equals local.size(), since
    // it starts right after the local header), and the archive comment.
    ASSERT_EQ(ErrorCode::OK, write_end_records(OutputOf(run), HeaderSettingsOf(run.settings), 1,
                                               central.size(), local.size(), "note"));
    // Disk numbers are 0 and both entry counts are 1; the comment length of 4 is followed by the
    // comment itself.
    const std::string end = Bytes()
                                .u32(0x06054b50)
                                .u16(0)
                                .u16(0)
                                .u16(1)
                                .u16(1)
                                .u32(static_cast<std::uint32_t>(central.size()))
                                .u32(static_cast<std::uint32_t>(local.size()))
                                .u16(4)
                                .str("note")
                                .s;
    EXPECT_EQ(end, Written(local.size() + central.size()));
}

// This entry has 5 GiB of data and 10 more bytes once compressed. It carries a data descriptor and
// a stale Zip64 block, so it tests Zip64 in the local header, the descriptor and the central
// header together.
TEST_F(WriterTest, Zip64EntryRecordsMatchTheTables) {
    ArchiveEntry entry = NewEntry("big.bin", kFiveGiB, 8);
    entry.compressed_size = kFiveGiB + 10;
    // Bit 3 means the CRC and the sizes follow the data in a descriptor.
    entry.flags = entry.local_flags = 0x0008;
    // An old 8-byte Zip64 block gives way to a 16-byte one at the end of the field.
    ASSERT_TRUE(entry.SetLocalExtra(Bytes().u16(1).u16(8).u64(7).u16(0xCAFE).u16(1).u8(9).s));
    const LocalHeaderWritten written =
        putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry, PutMode::Write);
    ASSERT_EQ(ErrorCode::OK, written.result);
    EXPECT_TRUE(written.zip64);
    // In the local field, the uncompressed size comes before the compressed size.
    const std::string zip64 = Bytes().u16(1).u16(16).u64(kFiveGiB).u64(kFiveGiB + 10).s;
    // Version 45 is required for Zip64. The CRC is 0 because the descriptor carries it, and both
    // 32-bit sizes are 0xFFFFFFFF to point readers to the Zip64 field. Extra length 25 is 5 bytes
    // for the kept 0xCAFE block plus 4 + 16 for the new Zip64 block.
    const std::string local = Bytes()
                                  .u32(0x04034b50)
                                  .u16(45)
                                  .u16(8)
                                  .u16(8)
                                  .u16(kDosTime & 0xFFFF)
                                  .u16(kDosTime >> 16)
                                  .u32(0)
                                  .u32(0xFFFFFFFF)
                                  .u32(0xFFFFFFFF)
                                  .u16(7)
                                  .u16(25)
                                  .str("big.bin")
                                  .u16(0xCAFE)
                                  .u16(1)
                                  .u8(9)
                                  .str(zip64)
                                  .s;
    EXPECT_EQ(local, Written());

    // The 24 bytes are a 4-byte signature, a 4-byte CRC and two 8-byte sizes, because the local
    // header has a Zip64 field.
    ASSERT_EQ(24u, DataDescriptorSize(entry));
    ASSERT_EQ(ErrorCode::OK, write_data_descriptor(OutputOf(run), entry));
    // The descriptor puts the compressed size first, which is the reverse of the Zip64 field's
    // order.
    const std::string descriptor =
        Bytes().u32(0x08074b50).u32(0).u64(kFiveGiB + 10).u64(kFiveGiB).s;
    EXPECT_EQ(descriptor, Written(local.size()));

    // 2^32 does not fit in 32 bits, so the central Zip64 field also gets the offset, which makes
    // it 24 bytes long (extra length 28).
    entry.local_offset = 0x1'0000'0000ULL;
    ASSERT_EQ(ErrorCode::OK,
              write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), entry));
    const std::string central_zip64 =
        Bytes().u16(1).u16(24).u64(kFiveGiB).u64(kFiveGiB + 10).u64(0x1'0000'0000ULL).s;
    const std::string central = Bytes()
                                    .u32(0x02014b50)
                                    .u16(kMadeByUnix)
                                    .u16(45)
                                    .u16(8)
                                    .u16(8)
                                    .u16(kDosTime & 0xFFFF)
                                    .u16(kDosTime >> 16)
                                    .u32(0)
                                    .u32(0xFFFFFFFF)
                                    .u32(0xFFFFFFFF)
                                    .u16(7)
                                    .u16(28)
                                    .u16(0)
                                    .u16(0)
                                    .u16(0)
                                    .u32(0100644u << 16)
                                    .u32(0xFFFFFFFF)
                                    .str("big.bin")
                                    .str(central_zip64)
                                    .s;
    EXPECT_EQ(central, Written(local.size() + descriptor.size()));
}

// Zip64Policy::Never must not write Zip64, so an entry that needs it fails. putlocal fails the run
// with code 6, while write_central_header returns BIG with a warning.
TEST_F(WriterTest, LargeEntriesUnderFz_FailTheRun) {
    run.settings.zip64_policy = Zip64Policy::Never;
    ArchiveEntry entry = NewEntry("big.bin", kFiveGiB);
    EXPECT_EQ(6, FailureCode([&] {
                  putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry, PutMode::Write);
              }));
    EXPECT_NE(std::string::npos, Messages().find("Entry too big:big.bin"));
    EXPECT_NE(std::string::npos,
              Messages().find("(Large entry support disabled with -fz- but needed)"));
    EXPECT_EQ(ErrorCode::BIG,
              write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), entry));
    EXPECT_NE(std::string::npos,
              Messages().find("zip warning: Large entry support disabled using -fz- but needed"));

    // Compression that grew past 4 GiB without a Zip64 field announced.
    run.settings.zip64_policy = Zip64Policy::Automatic;
    // Grown is written first at 100 bytes, so its local header reserves no Zip64 field.
    ArchiveEntry grown = NewEntry("grown.bin", 100);
    const LocalHeaderWritten first =
        putlocal(OutputOf(run), HeaderSettingsOf(run.settings), grown, PutMode::Write);
    ASSERT_EQ(ErrorCode::OK, first.result);
    // The rewrite is handed `first`, and there the header has no room for the 64-bit sizes, which
    // ends the run with code 6.
    grown.compressed_size = kFiveGiB;
    EXPECT_EQ(6, FailureCode([&] {
                  putlocal(OutputOf(run), HeaderSettingsOf(run.settings), grown, first);
              }));
    EXPECT_NE(std::string::npos,
              Messages().find("Poor compression resulted in unexpectedly large"));
}

// A standard-input entry of unknown size reserves a Zip64 field on its first write. When the
// header is rewritten with the real sizes, it must keep the same length.
TEST_F(WriterTest, StandardInputEntryKeepsItsZip64FieldWithRealSizes) {
    ArchiveEntry entry = NewEntry("-", 0, 8);
    const LocalHeaderWritten first_write =
        putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry, PutMode::Write);
    ASSERT_EQ(ErrorCode::OK, first_write.result);
    const std::string first = Written();
    EXPECT_TRUE(first_write.zip64);
    // The reserved Zip64 field raises version_needed to 45 on the first write.
    EXPECT_EQ(45, entry.version_needed);
    entry.uncompressed_size = 1000;
    entry.compressed_size = 20;
    entry.crc = 0xDEADBEEF;
    // Rewinding to the header lets the rewrite overwrite it in place.
    ASSERT_EQ(0, std::fseek(output_.get(), 0, SEEK_SET));
    const LocalHeaderWritten rewrite =
        putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry, first_write);
    ASSERT_EQ(ErrorCode::OK, rewrite.result);
    const std::string rewritten = Written();
    // An equal length proves the header was rewritten in place, so the deflated data after it
    // stays where it was.
    ASSERT_EQ(first.size(), rewritten.size());
    // The real sizes fit in 32 bits, so zip64 is reported false and the version drops to 20 for
    // deflate, even though the field itself stays.
    EXPECT_FALSE(rewrite.zip64);
    EXPECT_EQ(20, entry.version_needed);
    // The 32-bit fields now hold the real compressed size 20 and uncompressed size 1000, and the
    // kept 16-byte Zip64 field repeats them. Extra length 20 is 4 + 16.
    const std::string expected = Bytes()
                                     .u32(0x04034b50)
                                     .u16(20)
                                     .u16(0)
                                     .u16(8)
                                     .u16(kDosTime & 0xFFFF)
                                     .u16(kDosTime >> 16)
                                     .u32(0xDEADBEEF)
                                     .u32(20)
                                     .u32(1000)
                                     .u16(1)
                                     .u16(20)
                                     .str("-")
                                     .u16(1)
                                     .u16(16)
                                     .u64(1000)
                                     .u64(20)
                                     .s;
    EXPECT_EQ(expected, rewritten);
    // The local header has a Zip64 field, so its descriptor has 64-bit sizes.
    EXPECT_EQ(24u, DataDescriptorSize(entry));
}

TEST_F(WriterTest, UnixExtraFieldsAndUnicodePathBlocks) {
    // 0x5455 is the extended timestamp block. Flags 3 announce two times, so the local copy holds
    // both, 1 + 4 + 4 = 9 bytes.
    const std::string local_ut = Bytes().u16(0x5455).u16(9).u8(3).u32(1700000000).u32(1700000001).s;
    // The central copy keeps the same flags but holds only the first time, which makes 5 bytes.
    const std::string central_ut = Bytes().u16(0x5455).u16(5).u8(3).u32(1700000000).s;
    // In the 0x7875 Unix owner block, version 1 is followed by a 4-byte uid of 1000 and a 4-byte
    // gid of 100, 11 bytes in all.
    const std::string ux = Bytes().u16(0x7875).u16(11).u8(1).u8(4).u32(1000).u8(4).u32(100).s;
    ArchiveEntry entry = NewEntry("caf#U00e9.txt", 4);
    entry.utf8_name = "caf\xc3\xa9.txt";
    ASSERT_TRUE(entry.SetLocalExtra(local_ut + ux));
    ASSERT_TRUE(entry.SetCentralExtra(central_ut + ux));
    // The 0x7075 Unicode Path block holds version 1, the CRC of the name stored in the header, and
    // the 9-byte UTF-8 name (é takes two bytes), so its size is 5 + 9.
    const std::string up =
        Bytes().u16(0x7075).u16(5 + 9).u8(1).u32(Crc("caf#U00e9.txt")).str("caf\xc3\xa9.txt").s;
    const LocalHeaderWritten escaped =
        putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry, PutMode::Write);
    ASSERT_EQ(ErrorCode::OK, escaped.result);
    // The writer appends the Unicode Path block after the existing blocks and leaves them
    // unchanged.
    EXPECT_EQ(local_ut + ux + up, entry.local_extra);
    // Outside a UTF-8 locale, the header keeps the escaped name, so bit 11 (UTF-8 name) stays
    // clear.
    EXPECT_EQ(0, entry.local_flags & 0x0800);
    ASSERT_EQ(ErrorCode::OK,
              write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), entry));
    EXPECT_EQ(central_ut + ux + up, entry.central_extra);
    const std::string written = Written();
    EXPECT_NE(std::string::npos, written.find("caf#U00e9.txt" + local_ut + ux + up));
    EXPECT_NE(std::string::npos, written.find("caf#U00e9.txt" + central_ut + ux + up));
    EXPECT_EQ(escaped.name_growth, 0) << "stored names are as long as name_length";

    // In a UTF-8 locale the local header stores the UTF-8 name with flag bit 11,
    // and the central header follows the flag.
    ScratchRun fresh;
    // A fresh run with its own settings is pointed at the same output stream, so the new records
    // follow the earlier ones.
    RunState& run = fresh.run;
    run.archive.output_stream = output_.get();
    run.settings.utf8_locale = true;
    ArchiveEntry utf8 = NewEntry("cafe.txt", 4);
    utf8.utf8_name = "caf\xc3\xa9.txt";
    // Remembers where these records begin in the shared stream, so offsets below can be counted
    // from the new local header.
    const long start = std::ftell(output_.get());
    const LocalHeaderWritten stored_utf8 =
        putlocal(OutputOf(run), HeaderSettingsOf(run.settings), utf8, PutMode::Write);
    ASSERT_EQ(ErrorCode::OK, stored_utf8.result);
    ASSERT_EQ(ErrorCode::OK,
              write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), utf8));
    EXPECT_EQ(0x0800, utf8.flags & 0x0800);
    EXPECT_EQ(0x0800, utf8.local_flags & 0x0800);
    const std::string records = Written(static_cast<std::size_t>(start));
    // At offset 26 of the local header, the name length is 9 and the extra length is 0, followed
    // by the UTF-8 name.
    EXPECT_EQ(Bytes().u16(9).u16(0).str("caf\xc3\xa9.txt").s, records.substr(26, 13));
    // Each header stores 9 bytes of name where name_length counts 8.
    EXPECT_EQ(9 - 8, stored_utf8.name_growth);
    // The local header is 30 fixed bytes plus 9 bytes of name and no extra data. The central
    // header begins right after it.
    const std::size_t central_at = 30 + 9;
    // Offset 28 of the central header is its name length, and offset 46 is where its name starts.
    EXPECT_EQ(Bytes().u16(9).s, records.substr(central_at + 28, 2));
    EXPECT_EQ("caf\xc3\xa9.txt", records.substr(central_at + 46, 9));
}

// Walks the points where the end record's 16-bit entry counts stop being enough, and the forced
// case, to check when a Zip64 end record and locator are written ahead of the plain end record.
TEST_F(WriterTest, EndRecordsAndTheirZip64Forms) {
    struct Case {
        const char* what;
        std::uint64_t headers;
        bool force;
        bool zip64;
    };
    const Case cases[] = {
        {"65534 headers", 65534, false, false},
        {"65535 headers: the count holds the escape value", 65535, false, true},
        {"65536 headers", 65536, false, true},
        {"-fz", 3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchRun fresh;
        RunState& run = fresh.run;
        FileHandle out = OpenScratchStream();
        run.archive.output_stream = out.get();
        run.settings.zip64_policy = c.force ? Zip64Policy::Force : Zip64Policy::Automatic;
        // The central directory starts on disk 0 at offset 1000 and is 4000 bytes long.
        // split_bytes 5000 is where the Zip64 end record begins, so the locator must point at
        // 5000.
        run.split.central_start_disk = 0;
        run.split.central_start_offset = 1000;
        run.split.central_count_disk = run.split.central_count_total = c.headers;
        run.split.split_bytes = 5000;
        ASSERT_EQ(ErrorCode::OK, write_end_records(OutputOf(run), HeaderSettingsOf(run.settings),
                                                   c.headers, 4000, 1000, ""));
        const std::string end = ReadStream(out.get());
        // Counts above 0xFFFE are written as 0xFFFF; for example, 65536 becomes 0xFFFF and the
        // true count goes in the Zip64 record.
        const std::uint16_t count = c.headers > 0xFFFE ? 0xFFFF : c.headers;
        // With -fz, the offset field is 0xFFFFFFFF while the size field keeps 4000.
        const std::string end_record = Bytes()
                                           .u32(0x06054b50)
                                           .u16(0)
                                           .u16(0)
                                           .u16(count)
                                           .u16(count)
                                           .u32(4000)
                                           .u32(c.force ? 0xFFFFFFFF : 1000)
                                           .u16(0)
                                           .s;
        if (!c.zip64) {
            EXPECT_EQ(end_record, end);
            continue;
        }
        // The size field of 44 counts the record's 56 bytes minus the 12 bytes of signature and
        // size. Made-by is 0x031F and version needed is 45, followed by the disk numbers, both
        // counts, the size and the offset. The locator then gives disk 0, offset 5000 and 1 disk
        // in total.
        const std::string zip64 = Bytes()
                                      .u32(0x06064b50)
                                      .u64(44)
                                      .u16(0x031F)
                                      .u16(45)
                                      .u32(0)
                                      .u32(0)
                                      .u64(c.headers)
                                      .u64(c.headers)
                                      .u64(4000)
                                      .u64(1000)
                                      .u32(0x07064b50)
                                      .u32(0)
                                      .u64(5000)
                                      .u32(1)
                                      .s;
        EXPECT_EQ(zip64 + end_record, end);
    }
    // No central header at all: the directory starts on disk 0, where the records are.
    ScratchRun fresh;
    RunState& run = fresh.run;
    FileHandle out = OpenScratchStream();
    run.archive.output_stream = out.get();
    ASSERT_EQ(ErrorCode::OK,
              write_end_records(OutputOf(run), HeaderSettingsOf(run.settings), 0, 0, 0, ""));
    EXPECT_EQ(Bytes().u32(0x06054b50).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u16(0).s,
              ReadStream(out.get()));
    EXPECT_EQ(0, run.split.central_start_disk);
}

// The old blocks are merged with new ones. The expected outputs show that an old block is dropped
// when the new field has a block with the same id, the survivors keep their order, and the new
// field is appended at the end.
TEST_F(WriterTest, ExtraFieldMergeKeepsTheNewFieldAndFitsIn65535Bytes) {
    // Builds a block with the given id and `size` copies of `fill` as its data.
    const auto block = [](std::uint16_t id, std::size_t size, char fill) {
        return Bytes().u16(id).u16(static_cast<unsigned>(size)).str(std::string(size, fill)).s;
    };
    const std::string merged =
        copy_new_extra_fields(block(1, 2, 'a') + block(2, 2, 'b') + block(3, 2, 'c'),
                              block(2, 4, 'B') + block(4, 1, 'd'));
    // Old block 2 is replaced by the new block 2, so the kept blocks are 1 and 3, followed by the
    // new field.
    EXPECT_EQ(block(1, 2, 'a') + block(3, 2, 'c') + block(2, 4, 'B') + block(4, 1, 'd'), merged);
    // With an empty old field, the result is exactly the new field.
    EXPECT_EQ(block(9, 3, 'n'), copy_new_extra_fields("", block(9, 3, 'n')));

    const std::string new_field = block(7, 30000, 'n');
    const std::string kept = copy_new_extra_fields(
        block(5, 20000, 'x') + block(6, 20000, 'y') + block(8, 100, 'z'), new_field);
    // Blocks 5 and 8 are kept and block 6 is dropped: 20004 + 104 + 30004 = 50112 bytes, while
    // keeping block 6 as well would reach 70116, above the 65535 a 16-bit length can hold.
    EXPECT_EQ(block(5, 20000, 'x') + block(8, 100, 'z') + new_field, kept);
    EXPECT_LE(kept.size(), 65535u);

    // An old field whose last block runs past its end: that block is never read.
    const std::string overrun = block(1, 2, 'a') + Bytes().u16(3).u16(500).str("cc").s;
    EXPECT_EQ(block(1, 2, 'a') + block(4, 1, 'd'),
              copy_new_extra_fields(overrun, block(4, 1, 'd')));
}

// ---- whole archives ----

struct Member {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    // When set, the entry is written with flag bit 3 and a data descriptor after its data, instead
    // of having its header rewritten.
    bool descriptor = false;
    // When set, this is the UTF-8 name that the Unicode Path block carries and that readers list.
    std::optional<std::string> utf8_name;
};

// Writes `members` as an archive through the writer, as the update pass will:
// local header, data, the header rewritten in place (or a data descriptor),
// then the central directory and the end records.
void WriteArchive(RunState& run, const std::vector<Member>& members, const std::string& comment) {
    std::vector<ArchiveEntry> entries;
    for (const Member& member : members) {
        // Deflated members store raw deflate data, and the sizes in the header count these stored
        // bytes.
        const std::string stored = member.method == 8 ? RawDeflate(member.data) : member.data;
        ArchiveEntry entry = NewEntry(member.name, member.data.size(), member.method);
        entry.utf8_name = member.utf8_name;
        // Names ending in '/' are directories. They get mode 040755 and the MS-DOS directory
        // attribute 0x10 in the low byte.
        if (member.name.back() == '/') entry.external_attributes = (040755u << 16) | 0x10;
        // Offsets are taken within the current split (split_bytes), and the disk is the split
        // being written, so split archives get offsets relative to their own disk.
        entry.local_offset = run.split.split_bytes;
        entry.disk_number = run.counters.output_disk;
        // A descriptor member goes out with sizes 0 and no CRC; its real values are written only
        // after the data.
        if (member.descriptor) {
            entry.flags = entry.local_flags = 0x0008;
            entry.uncompressed_size = entry.compressed_size = 0;
        } else {
            entry.crc = Crc(member.data);
            entry.compressed_size = stored.size();
        }
        // Saved before the data is written, because writing data can move the output on to another
        // split.
        std::FILE* header_file = run.archive.output_stream;
        const LocalHeaderWritten first =
            putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry, PutMode::Write);
        ASSERT_EQ(ErrorCode::OK, first.result);
        // Offset of the local header, which is where the later rewrite seeks back to.
        const std::uint64_t header_offset = first.offset;
        // Empty members, such as the directory, write no data at all.
        if (!stored.empty())
            split_write(OutputOf(run), stored.data(), 1, stored.size(), RecordKind::Data);
        // The real CRC and sizes are known only once the data is written, and both the descriptor
        // and the rewrite use them.
        entry.crc = Crc(member.data);
        entry.compressed_size = stored.size();
        entry.uncompressed_size = member.data.size();
        if (member.descriptor) {
            ASSERT_EQ(ErrorCode::OK, write_data_descriptor(OutputOf(run), entry));
        } else {
            std::FILE* file =
                run.split.pending_local_file ? run.split.pending_local_file : header_file;
            // Remembers the end of the data, so the next member is written after it and not after
            // the rewritten header.
            const long end = std::ftell(run.archive.output_stream);
            ASSERT_EQ(0, std::fseek(file, static_cast<long>(header_offset), SEEK_SET));
            ASSERT_EQ(ErrorCode::OK,
                      putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry, first).result);
            if (run.archive.output_stream) std::fseek(run.archive.output_stream, end, SEEK_SET);
        }
        entries.push_back(std::move(entry));
    }
    // The central directory begins at the total bytes written so far, split_bytes_before +
    // split_bytes.
    const std::uint64_t start = run.split.split_bytes_before + run.split.split_bytes;
    for (ArchiveEntry& entry : entries)
        ASSERT_EQ(ErrorCode::OK,
                  write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), entry));
    // The central directory's size is the number of bytes the central headers added.
    const std::uint64_t size = run.split.split_bytes_before + run.split.split_bytes - start;
    ASSERT_EQ(ErrorCode::OK, write_end_records(OutputOf(run), HeaderSettingsOf(run.settings),
                                               entries.size(), size, start, comment));
}

// The members cover a directory, stored and deflated files, poorly compressible data, two
// descriptor entries (one of them "-") and a Unicode Path entry.
std::vector<Member> SampleMembers() {
    std::string text;
    // 2000 short numbered lines make text that deflates well.
    for (int line = 0; line < 2000; ++line) text += "line " + std::to_string(line) + "\n";
    std::string noise;
    // Keeping only the low byte of (i * 7919) >> 3 gives 100000 varied bytes that deflate
    // compresses less well.
    for (int i = 0; i < 100000; ++i) noise += static_cast<char>((i * 7919) >> 3);
    return {
        {"dir/", "", 0, false, std::nullopt},
        {"dir/stored.txt", "stored content\n", 0, false, std::nullopt},
        {"dir/deflated.txt", text, 8, false, std::nullopt},
        {"noise.bin", noise, 8, false, std::nullopt},
        {"streamed.txt", text + text, 8, true, std::nullopt},
        {"-", "from standard input\n", 8, true, std::nullopt},
        {"caf#U00e9.txt", "unicode path", 0, false, "caf\xc3\xa9.txt"},  // last: see below
    };
}

class WholeArchiveTest : public RunFixture {
   protected:
    // Fixes the character-type locale, as WriterTest does, so UTF-8 names are handled the same way
    // in every run.
    void SetUp() override { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    ScratchDir dir_{"writer-test"};

    // Every independent reader accepts the archive and sees the members' bytes.
    void CheckWithOtherReaders(const fs::path& archive, const std::vector<Member>& members,
                               bool with_unzip) {
        // The archive path is quoted for the shell commands below.
        const std::string path = Quoted(archive.string());
        if (with_unzip) {
            EXPECT_EQ(0, Shell("unzip -t " + path));
        }
        EXPECT_EQ(0, Shell("7zz t " + path));
        EXPECT_EQ(0, Shell("bsdtar -tf " + path));
        // testzip returns None when every member's CRC checks, so the script exits with 0 only for
        // an archive that is sound.
        EXPECT_EQ(0, Shell("python3 -c 'import sys, zipfile\n"
                           "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                           path));
        for (const Member& member : members) {
            // Directories and the "-" member are skipped when comparing extracted bytes.
            if (member.name.back() == '/' || member.name == "-") continue;
            // bsdtar extracts by the UTF-8 name when there is one, because that is the name it
            // lists for the member.
            EXPECT_EQ(member.data, ShellOutput("bsdtar -xOf " + path + " " +
                                               Quoted(member.utf8_name.value_or(member.name))))
                << member.name;
        }
    }
};

TEST_F(WholeArchiveTest, ArchivesWrittenThroughTheWriterPassEveryReader) {
    for (const Zip64Policy policy : {Zip64Policy::Automatic, Zip64Policy::Force}) {
        // unzip 6.0 as Debian ships it refuses, as "overlapped components", an
        // archive that holds a Unicode Path field and an entry with a 16-byte
        // data descriptor (here streamed.txt), in nearly every order of the two
        // and even when one entry has both, though every record is where its
        // offsets and lengths say and 7-Zip, bsdtar and Python read it. Entries
        // with 24-byte descriptors do not trouble it (-fz gives every entry one),
        // so it tests the default archive without the Unicode Path entry.
        for (const bool unicode_path : {true, false}) {
            // Each pass writes a fresh archive and checks it, once with the Unicode Path entry and
            // once without it, under both Zip64 policies.
            SCOPED_TRACE(policy == Zip64Policy::Force ? "-fz" : "default");
            SCOPED_TRACE(unicode_path ? "with a Unicode Path entry" : "without it");
            ScratchRun fresh;
            RunState& run = fresh.run;
            const fs::path archive = dir_.path() / "written.zip";
            FileHandle out(std::fopen(archive.c_str(), "wb+"));
            ASSERT_TRUE(out);
            run.archive.output_stream = out.get();
            run.settings.zip64_policy = policy;
            std::vector<Member> members = SampleMembers();
            // The Unicode Path member is last in SampleMembers, so pop_back removes exactly that
            // member.
            if (!unicode_path) members.pop_back();
            WriteArchive(run, members, "archive comment");
            // The file is closed and flushed before any outside tool reads it.
            out.reset();
            run.archive.output_stream = nullptr;
            // unzip is left out only for the default policy combined with the Unicode Path entry.
            CheckWithOtherReaders(archive, members, !unicode_path || policy == Zip64Policy::Force);

            ScratchRun reread;
            RunState& reread_run = reread.run;
            reread_run.archive.archive_path = reread_run.archive.in_archive_path =
                reread_run.archive.out_archive_path = archive.string();
            // read_archive must finish with FailureCode reporting -1; if it does not, the run's
            // messages are printed.
            ASSERT_EQ(-1, FailureCode([&] { read_archive(reread_run); })) << reread.Messages();
            // Our reader's listing must match the entries that Python's zipfile sees.
            EXPECT_EQ(PythonListing(archive), EntryListing(reread_run.lists));
            EXPECT_EQ("archive comment", reread_run.lists.archive_comment.value_or(""));
            if (!unicode_path) continue;
            // Looking up the entry by its UTF-8 name must find the one whose stored internal name
            // is the escaped form.
            const ArchiveEntry* unicode =
                find_archive_entry(reread_run.settings, reread_run.lists, "caf\xc3\xa9.txt");
            ASSERT_NE(nullptr, unicode);
            EXPECT_EQ("caf#U00e9.txt", unicode->internal_name);
        }
    }
}

// A 65536-byte split size spreads the sample archive over several files. The test then checks the
// layout on disk, 7-Zip's reading of it, our reader, and a prompt for a missing split.
TEST_F(WholeArchiveTest, SplitArchivesAreReadBy7ZipAndOurReader) {
    const fs::path archive = dir_.path() / "split.zip";
    run.archive.archive_path = run.archive.out_archive_path = archive.string();
    run.settings.split_mode = SplitMode::Split;
    run.settings.split_size = 65536;
    // The first split is the run's temporary archive, as the update pass opens it.
    run.archive.temp_archive_path = (dir_.path() / "ziFIRST").string();
    run.archive.output_stream = std::fopen(run.archive.temp_archive_path->c_str(), "wb");
    ASSERT_NE(nullptr, run.archive.output_stream);
    std::vector<Member> members = SampleMembers();
    std::string noise;
    // The top byte of i * 2654435761 gives 150000 bytes of noise. Stored uncompressed, it is
    // larger than a single 65536-byte split, so its data must cross a split boundary.
    for (int i = 0; i < 150000; ++i) noise += static_cast<char>((i * 2654435761u) >> 24);
    members.push_back({"more-noise.bin", noise, 0, false, std::nullopt});
    // A descriptor entry after the large member checks that records on the last split are still
    // found.
    members.push_back({"after.txt", "after the big one", 8, true, std::nullopt});
    WriteArchive(run, members, "");
    InstallSplits(run);
    std::fclose(run.archive.output_stream);
    run.archive.output_stream = nullptr;
    // The last split becomes split.zip, and the earlier splits are named .z01 and .z02.
    fs::rename(*run.archive.temp_archive_path, archive);
    run.archive.temp_archive_path.reset();
    for (const char* split : {"split.z01", "split.z02"}) {
        ASSERT_TRUE(fs::exists(dir_.path() / split)) << split;
        // No split may be larger than the split size.
        EXPECT_LE(fs::file_size(dir_.path() / split), 65536u) << split;
    }
    EXPECT_EQ(0, Shell("7zz t " + Quoted(archive.string())));
    // Extracting the member that crosses a split boundary must return its exact bytes.
    EXPECT_EQ(noise, ShellOutput("7zz e -so " + Quoted(archive.string()) + " more-noise.bin"));

    {
        ScratchRun reread;
        RunState& run = reread.run;
        run.archive.archive_path = run.archive.in_archive_path = archive.string();
        run.archive.out_archive_path = (dir_.path() / "other.zip").string();
        ASSERT_EQ(-1, FailureCode([&] { read_archive(run); })) << reread.Messages();
        // Our reader must list one entry for each member, in the order they were written.
        ASSERT_EQ(members.size(), run.lists.entry_list.size());
        std::uint64_t last_disk = 0;
        auto member = members.begin();
        for (const ArchiveEntry& entry : run.lists.entry_list) {
            EXPECT_EQ(member->utf8_name.value_or(member->name),
                      entry.utf8_name.value_or(entry.internal_name));
            EXPECT_EQ(member->data.size(), entry.uncompressed_size);
            EXPECT_EQ(Crc(member->data), entry.crc);
            // Entries were written in order, so their disk numbers must never decrease.
            EXPECT_GE(entry.disk_number, last_disk);
            last_disk = entry.disk_number;
            ++member;
        }
        // Entries reach disk 2, and with the final .zip that makes 3 disks in all.
        EXPECT_EQ(2u, last_disk);
        EXPECT_EQ(3u, run.split.input_disk_count);
        ArchiveEntry local;
        // Reading the local header of the last entry means reaching the final disk and finding the
        // header at the offset stored in the central directory.
        ASSERT_EQ(ErrorCode::OK, read_local_header(run, run.lists.entry_list.back(), local));
        EXPECT_EQ("after.txt", local.internal_name);
    }
    {
        // A split that is missing reaches the prompt when an entry on it is read;
        // the user quits.
        ScratchRun missing;
        RunState& run = missing.run;
        // With split.z01 renamed, the central directory, which is in split.zip, can still be read.
        // Only an entry on disk 0 needs the missing file.
        fs::rename(dir_.path() / "split.z01", dir_.path() / "moved.z01");
        run.archive.archive_path = run.archive.in_archive_path = archive.string();
        run.archive.out_archive_path = (dir_.path() / "other.zip").string();
        ASSERT_EQ(-1, FailureCode([&] { read_archive(run); })) << missing.Messages();
        const ArchiveEntry* on_first_disk =
            find_archive_entry(run.settings, run.lists, "dir/stored.txt");
        ASSERT_NE(nullptr, on_first_disk);
        ASSERT_EQ(0u, on_first_disk->disk_number);
        // The prompt reads its answer from standard input, and "q" quits, so reading the header
        // returns ABORT.
        StdinFromText answers("q\n");
        ArchiveEntry local;
        EXPECT_EQ(ErrorCode::ABORT, read_local_header(run, *on_first_disk, local));
        const std::string messages = missing.Messages();
        // The message names the exact path of the split that was expected.
        EXPECT_NE(std::string::npos,
                  messages.find("Could not find:\n  " + (dir_.path() / "split.z01").string()));
    }
}

}  // namespace
}  // namespace quillbox::archiver
