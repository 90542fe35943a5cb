// Traditional ZIP encryption: key schedule, known answers and round trips.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/traditional.h"

namespace {

using namespace quillbox::cipher;

// Returns the bytes of `text` as unsigned chars, one per character, with no terminator.
std::vector<unsigned char> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(TraditionalCipher, EmptyPasswordKeepsInitialKeys) {
    // With an empty password the keys stay at their starting values, so decrypt_byte gives one
    // fixed byte; calling it twice shows that reading it changes no key state.
    InitKeys("");
    // t = 0x7890 | 2; ((t * (t ^ 1)) >> 8) & 0xFF
    EXPECT_EQ(decrypt_byte(), 0xAB);
    EXPECT_EQ(decrypt_byte(), 0xAB) << "decrypt_byte must not advance the keys";
}

// A stored member encrypted by 7-Zip with the password "open sesame": its
// 12-byte header (check byte = high byte of the CRC 0x3497789e) and its data.
TEST(TraditionalCipher, DecryptsMemberEncryptedByAnotherArchiver) {
    // 34 bytes: the 12-byte encryption header, then the 22 bytes of the stored text.
    std::vector<unsigned char> member = {0x53, 0x88, 0x32, 0x26, 0x94, 0xc6, 0xa0, 0xd8, 0xd1,
                                         0xda, 0x06, 0xc2, 0x39, 0xee, 0x6e, 0xf5, 0xfa, 0xce,
                                         0x7c, 0x82, 0x59, 0x0d, 0xb4, 0x55, 0x6f, 0x9a, 0xb6,
                                         0x86, 0x07, 0x9c, 0x06, 0x9a, 0x25, 0x0e};
    InitKeys("open sesame");
    // Header and data go through one call because the key state the header leaves is the state the
    // data is decrypted with.
    DecryptInPlace(member.data(), member.size());
    // Byte 11 of the decrypted header is the check byte.
    EXPECT_EQ(member[11], 0x34);
    EXPECT_EQ(std::string(member.begin() + 12, member.end()), "quillbox known answer\n");
}

TEST(TraditionalCipher, HeaderAndDataRoundTrip) {
    // Lengths on either side of the 12-byte header, plus an empty buffer and a large one.
    for (const std::size_t length : {0u, 1u, 11u, 12u, 13u, 4096u}) {
        std::vector<unsigned char> plain(length);
        for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);
        const std::uint32_t check = 0xA1B2C3D4;

        // EncryptHeader sets up the keys from "pw" itself, and EncryptInPlace continues from the
        // state it leaves, so no InitKeys comes between them; decryption repeats the same order
        // from one InitKeys.
        std::array<unsigned char, kEncryptionHeaderSize> header = EncryptHeader("pw", check);
        std::vector<unsigned char> data = plain;
        EncryptInPlace(data.data(), data.size());
        // Only the 4096-byte case among these lengths is checked for change; an empty buffer
        // always compares equal.
        if (length >= 16) {
            EXPECT_NE(data, plain);
        }

        InitKeys("pw");
        DecryptInPlace(header.data(), header.size());
        DecryptInPlace(data.data(), data.size());
        // Bytes 10 and 11 are the check's two high bytes, low one first: 0xA1B2C3D4 gives 0xB2
        // then 0xA1.
        EXPECT_EQ(header[10], 0xB2) << "length " << length;
        EXPECT_EQ(header[11], 0xA1) << "length " << length;
        EXPECT_EQ(data, plain) << "length " << length;
    }
}

TEST(TraditionalCipher, WrongPasswordGivesOtherBytes) {
    const std::vector<unsigned char> plain = Bytes("some member content");
    std::vector<unsigned char> data = plain;
    InitKeys("right");
    EncryptInPlace(data.data(), data.size());
    // Only the keys differ from the encrypting side, so any difference in the output comes from
    // the password.
    InitKeys("wrong");
    DecryptInPlace(data.data(), data.size());
    EXPECT_NE(data, plain);
}

TEST(TraditionalCipher, HeadersDifferInRandomBytesButAgreeInCheckBytes) {
    std::array<unsigned char, kEncryptionHeaderSize> first = EncryptHeader("pw", 0x12340000);
    std::array<unsigned char, kEncryptionHeaderSize> second = EncryptHeader("pw", 0x12340000);
    // Only the first 10 bytes are compared; bytes 10 and 11 carry the check and match in both
    // headers.
    EXPECT_NE(std::memcmp(first.data(), second.data(), 10), 0);
    for (auto* header : {&first, &second}) {
        InitKeys("pw");
        DecryptInPlace(header->data(), header->size());
        // 0x12340000 gives check bytes 0x34 then 0x12, whatever the random bytes were.
        EXPECT_EQ((*header)[10], 0x34);
        EXPECT_EQ((*header)[11], 0x12);
    }
}

TEST(TraditionalCipher, BuiltinPasswordIsThirteenCharacters) {
    char buffer[kBuiltinPasswordBufferSize];
    // Filling the buffer with 'x' means a length of 13 can only come from a terminator that
    // BuiltinPassword wrote.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(BuiltinPassword(buffer), buffer);
    EXPECT_EQ(std::strlen(buffer), 13u);
}

}  // namespace
