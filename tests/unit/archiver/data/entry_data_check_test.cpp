// Telling which description of an entry's data is its own: the data is read
// from where the input stands, and the input is left there again.
#include "archiver/data/entry_data_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quillbox::archiver {
namespace {

// Makes raw deflate data with negative window bits, so there is no zlib header or trailer. This is
// the form method 8 stores in a ZIP entry.
std::string Deflated(const std::string& text) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Sizing the buffer by deflateBound lets the one deflate call with Z_FINISH end the stream and
    // return Z_STREAM_END. The string is then cut to total_out.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// CRC-32 over the bytes, started from 0.
std::uint32_t Crc(const std::string& text) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Each DataValues holds a CRC, a compressed size and an uncompressed size. MatchingDescription
// must name the index of the single candidate that the bytes at the input's position bear out, or
// give none when no candidate fits or more than one does.
TEST(EntryDataCheck, TheDataPicksTheOneDescriptionThatFitsIt) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of the entry\n";
    const std::string deflated = Deflated(text);
    const std::uint64_t size = deflated.size();
    const DataValues right{Crc(text), size, text.size()};
    const DataValues wrong_crc{Crc(text) ^ 1, size, text.size()};
    // Claims 7 compressed bytes more than the stream holds. The check then has to read into the
    // bytes that follow, which are not part of the stream.
    const DataValues too_long{Crc(text), size + 7, text.size()};
    const DataValues stored_right{Crc(text), text.size(), text.size()};
    // Fits only the first 100 bytes of the text. In "stored, both fit a part" both this and
    // stored_right describe bytes the file really holds, so the answer is none rather than a
    // guess.
    const DataValues stored_short{Crc(text.substr(0, 100)), 100, 100};
    const DataValues stored_wrong{Crc("something else"), 100, 100};
    struct Case {
        const char* what;
        std::string data;  // what follows the header in the file
        std::uint16_t method;
        bool encrypted;
        std::vector<DataValues> candidates;
        std::optional<std::size_t> expected;
    };
    // Follows the data with bytes that start like a local header, so a check reading past the
    // data's true end meets other bytes, not the end of the file.
    const std::string next_entry = "PK\3\4 and whatever follows";
    const Case cases[] = {
        {"deflated, the second fits", deflated + next_entry, 8, false, {too_long, right}, 1},
        {"deflated, a wrong CRC", deflated + next_entry, 8, false, {wrong_crc, right}, 1},
        {"deflated, neither fits", deflated + next_entry, 8, false, {wrong_crc, too_long}, {}},
        {"deflated, both alike", deflated, 8, false, {right, right}, 0},
        {"deflated, cut short", deflated.substr(0, size / 2), 8, false, {right}, {}},
        {"stored, the first fits", text + next_entry, 0, false, {stored_right, stored_wrong}, 0},
        {"stored, both fit a part", text, 0, false, {stored_right, stored_short}, {}},
        {"stored, cut short", text.substr(0, 50), 0, false, {stored_right, stored_short}, {}},
        {"encrypted", deflated, 8, true, {too_long, right}, {}},
        {"another method", deflated, 12, false, {too_long, right}, {}},
    };
    for (const Case& c : cases) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const std::string header = "a local header";
        std::fwrite(header.data(), 1, header.size(), file);
        std::fwrite(c.data.data(), 1, c.data.size(), file);
        // The input stands just after the pretend header, where a reader would be after reading a
        // local header.
        ASSERT_EQ(std::fseek(file, static_cast<long>(header.size()), SEEK_SET), 0);
        bool readable = false;
        EXPECT_EQ(MatchingDescription(file, c.method, c.encrypted, c.candidates, readable),
                  c.expected)
            << c.what;
        // readable stays true in every case, even for data cut short: a description that does not
        // fit is no read failure.
        EXPECT_TRUE(readable) << c.what;
        // Whatever the check read, the input must be back at the end of the header.
        EXPECT_EQ(std::ftell(file), static_cast<long>(header.size())) << c.what;
        std::fclose(file);
    }
}

}  // namespace
}  // namespace quillbox::archiver
