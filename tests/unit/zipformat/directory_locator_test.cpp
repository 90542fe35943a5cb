// Finding the end records of an archive: the archive's own where its comment
// holds another archive, the Zip64 values where they disagree with the end
// record's, and, for the archiver's loose search, an end record with bytes
// after it or a comment cut short.
#include "zipformat/directory_locator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "zipformat/records.h"

namespace {

namespace zf = quillbox::zipformat;

// One stored member, its central directory and its end records, as a writer
// lays them out; `adjust` edits the end records before they are written.
struct Layout {
    std::string bytes;
    std::uint64_t directory_start = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t end_record_at = 0;
};

Layout OneMemberArchive(const std::string& name, const std::string& data, bool zip64,
                        const std::string& comment,
                        void (*adjust)(zf::EndRecord&, zf::Zip64EndRecord&) = nullptr) {
    Layout layout;
    zf::LocalHeader local;
    local.version_needed = 10;
    local.compressed_size = local.uncompressed_size = static_cast<std::uint32_t>(data.size());
    local.name = name;
    EXPECT_EQ(zf::Fault::NoFault, zf::AppendLocalHeader(layout.bytes, local));
    layout.bytes += data;
    layout.directory_start = layout.bytes.size();
    zf::CentralHeader central;
    central.version_needed = 10;
    central.compressed_size = central.uncompressed_size = local.compressed_size;
    central.name = name;
    EXPECT_EQ(zf::Fault::NoFault, zf::AppendCentralHeader(layout.bytes, central));
    layout.directory_size = layout.bytes.size() - layout.directory_start;

    zf::EndRecord end;
    end.entries_on_disk = end.total_entries = 1;
    end.directory_size = static_cast<std::uint32_t>(layout.directory_size);
    end.directory_offset = static_cast<std::uint32_t>(layout.directory_start);
    end.comment = comment;
    zf::Zip64EndRecord end64;
    end64.entries_on_disk = end64.total_entries = 1;
    end64.directory_size = layout.directory_size;
    end64.directory_offset = layout.directory_start;
    if (adjust != nullptr) adjust(end, end64);
    if (zip64) {
        zf::Zip64EndLocator locator;
        locator.record_offset = layout.bytes.size();
        zf::AppendZip64EndRecord(layout.bytes, end64);
        zf::AppendZip64EndLocator(layout.bytes, locator);
    }
    layout.end_record_at = layout.bytes.size();
    EXPECT_EQ(zf::Fault::NoFault, zf::AppendEndRecord(layout.bytes, end));
    return layout;
}

std::optional<zf::EndRecords> Find(const std::string& file, std::uint64_t loose = 0) {
    return zf::FindEndRecords(
        file.size(),
        [&file](std::uint64_t offset, char* buffer, std::size_t length) -> std::int64_t {
            if (offset >= file.size()) return 0;
            const std::size_t got = std::min<std::size_t>(length, file.size() - offset);
            std::memcpy(buffer, file.data() + offset, got);
            return static_cast<std::int64_t>(got);
        },
        loose);
}

TEST(DirectoryLocator, AnArchiveInsideTheCommentIsNotTakenForTheArchive) {
    const std::string inner = OneMemberArchive("inner.txt", "inside the comment", false, "").bytes;
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "Zip64 end records" : "end record only");
        const Layout outer = OneMemberArchive("outer.txt", "the archive itself", zip64, inner);
        const std::optional<zf::EndRecords> found = Find(outer.bytes);
        ASSERT_TRUE(found);
        EXPECT_EQ(outer.end_record_at, found->end_record_at);
        EXPECT_EQ(inner, found->comment);
        const zf::DirectoryLocation location = found->Location();
        EXPECT_EQ(outer.directory_start, location.recorded_offset);
        EXPECT_EQ(outer.directory_size, location.size);
        EXPECT_EQ(0u, location.UncountedPrefix());
        EXPECT_EQ(zip64, found->zip64.has_value());
    }
    // Without a directory that checks out anywhere, the last record is kept.
    Layout damaged = OneMemberArchive("outer.txt", "the archive itself", false, inner);
    damaged.bytes[damaged.directory_start] = 'X';
    const std::size_t inner_directory = damaged.end_record_at + 22 + inner.find("PK\1\2");
    damaged.bytes[inner_directory] = 'X';
    const std::optional<zf::EndRecords> last = Find(damaged.bytes);
    ASSERT_TRUE(last);
    EXPECT_EQ(damaged.bytes.size() - 22, last->end_record_at);
}

// Member data may hold bytes that read as the end record of an empty archive whose
// comment runs exactly to the end of the file; the record whose directory is found wins.
TEST(DirectoryLocator, AnEmptyArchiveInTheDataDoesNotHideTheArchive) {
    // The member "a.txt" (a 35-byte local header) holds the fake record's 22 bytes and
    // 4 more; its central header (51 bytes) and the real end record (22) follow.
    const std::size_t comment_to_the_end = 4 + 51 + 22;
    zf::EndRecord empty;
    const std::string comment(comment_to_the_end, 'c');
    empty.comment = comment;
    std::string data;
    ASSERT_EQ(zf::Fault::NoFault, zf::AppendEndRecord(data, empty));
    data.resize(22);  // the fixed part only: the rest of the file is its comment
    data += "1234";
    const Layout layout = OneMemberArchive("a.txt", data, false, "");
    ASSERT_EQ(35u + 22 + comment_to_the_end, layout.bytes.size());
    const std::optional<zf::EndRecords> found = Find(layout.bytes);
    ASSERT_TRUE(found);
    EXPECT_EQ(layout.end_record_at, found->end_record_at);
    EXPECT_EQ(1u, found->Location().total_entries);
}

TEST(DirectoryLocator, Zip64ValuesWinAndDisagreementIsTold) {
    struct Case {
        const char* what;
        void (*adjust)(zf::EndRecord&, zf::Zip64EndRecord&);
        bool disagree;
    };
    const Case cases[] = {
        {"the same values", nullptr, false},
        {"escape values",
         [](zf::EndRecord& end, zf::Zip64EndRecord&) {
             end.total_entries = end.entries_on_disk = zf::kEscape16;
             end.directory_size = end.directory_offset = zf::kEscape32;
         },
         false},
        {"the end record counts no entry",
         [](zf::EndRecord& end, zf::Zip64EndRecord&) {
             end.total_entries = end.entries_on_disk = 0;
         },
         true},
        {"the Zip64 record counts no entry",
         [](zf::EndRecord&, zf::Zip64EndRecord& end64) {
             end64.total_entries = end64.entries_on_disk = 0;
         },
         true},
        {"another directory size",
         [](zf::EndRecord& end, zf::Zip64EndRecord&) { end.directory_size += 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Layout layout = OneMemberArchive("a.txt", "data", true, "", c.adjust);
        const std::optional<zf::EndRecords> found = Find(layout.bytes);
        ASSERT_TRUE(found);
        ASSERT_TRUE(found->zip64);
        EXPECT_EQ(c.disagree, found->Disagree());
        EXPECT_EQ(layout.directory_size, found->Location().size);
        EXPECT_EQ(layout.end_record_at - 20 - 56, found->Location().end);
    }
}

TEST(DirectoryLocator, OnlyTheLooseSearchTakesARecordThatDoesNotReachTheEnd) {
    const Layout layout = OneMemberArchive("a.txt", "data", false, "note");
    const std::string followed = layout.bytes + "trailing bytes";
    EXPECT_FALSE(Find(followed));
    const std::optional<zf::EndRecords> loose = Find(followed, 0x20000);
    ASSERT_TRUE(loose);
    EXPECT_EQ(layout.end_record_at, loose->end_record_at);
    EXPECT_FALSE(loose->cut_short);
    EXPECT_EQ("note", loose->comment);

    // A comment cut off keeps what the file holds of it; a record cut off is cut short.
    const std::string cut = layout.bytes.substr(0, layout.bytes.size() - 2);
    EXPECT_FALSE(Find(cut));
    const std::optional<zf::EndRecords> comment_cut = Find(cut, 0x20000);
    ASSERT_TRUE(comment_cut);
    EXPECT_FALSE(comment_cut->cut_short);
    EXPECT_EQ("no", comment_cut->comment);
    EXPECT_EQ(layout.end_record_at, comment_cut->end_record_at);
    const std::string record_cut = layout.bytes.substr(0, layout.end_record_at + 10);
    const std::optional<zf::EndRecords> cut_short = Find(record_cut, 0x20000);
    ASSERT_TRUE(cut_short);
    EXPECT_TRUE(cut_short->cut_short);

    // An end record that members follow lies in a member's data (an archive stored in
    // another): the loose search passes over it.
    const Layout outer = OneMemberArchive("inner.zip", layout.bytes, false, "");
    const std::string no_outer_end = outer.bytes.substr(0, outer.end_record_at);
    EXPECT_FALSE(Find(no_outer_end, 0x20000));

    EXPECT_FALSE(Find(std::string(5000, 'x'), 0x20000));
}

}  // namespace
