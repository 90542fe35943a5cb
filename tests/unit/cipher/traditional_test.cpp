// Traditional ZIP encryption: key schedule, known answers and round trips.
#include "cipher/traditional.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quillbox::cipher;

std::vector<unsigned char> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(TraditionalCipher, EmptyPasswordKeepsInitialKeys) {
    KeyState keys;
    update_keys(keys, 'x');
    InitKeys(keys, "");
    // t = 0x7890 | 2; ((t * (t ^ 1)) >> 8) & 0xFF
    EXPECT_EQ(decrypt_byte(keys), 0xAB);
    EXPECT_EQ(decrypt_byte(keys), 0xAB) << "decrypt_byte must not advance the keys";
}

TEST(TraditionalCipher, KeyStatesRunIndependently) {
    // Two members processed interleaved, as on two threads, decrypt as if processed alone.
    const std::vector<unsigned char> plain = Bytes("interleaved member content");
    std::vector<unsigned char> first = plain;
    std::vector<unsigned char> second = plain;
    KeyState encrypt_first;
    KeyState encrypt_second;
    InitKeys(encrypt_first, "one");
    InitKeys(encrypt_second, "two");
    for (std::size_t i = 0; i < plain.size(); ++i) {
        first[i] = EncryptByte(encrypt_first, first[i]);
        second[i] = EncryptByte(encrypt_second, second[i]);
    }
    KeyState decrypt_first;
    KeyState decrypt_second;
    InitKeys(decrypt_first, "one");
    InitKeys(decrypt_second, "two");
    for (std::size_t i = 0; i < plain.size(); ++i) {
        first[i] = DecryptByte(decrypt_first, first[i]);
        second[i] = DecryptByte(decrypt_second, second[i]);
    }
    EXPECT_EQ(first, plain);
    EXPECT_EQ(second, plain);
}

// A stored member encrypted by 7-Zip with the password "open sesame": its
// 12-byte header (check byte = high byte of the CRC 0x3497789e) and its data.
TEST(TraditionalCipher, DecryptsMemberEncryptedByAnotherArchiver) {
    std::vector<unsigned char> member = {0x53, 0x88, 0x32, 0x26, 0x94, 0xc6, 0xa0, 0xd8, 0xd1,
                                         0xda, 0x06, 0xc2, 0x39, 0xee, 0x6e, 0xf5, 0xfa, 0xce,
                                         0x7c, 0x82, 0x59, 0x0d, 0xb4, 0x55, 0x6f, 0x9a, 0xb6,
                                         0x86, 0x07, 0x9c, 0x06, 0x9a, 0x25, 0x0e};
    KeyState keys;
    InitKeys(keys, "open sesame");
    DecryptInPlace(keys, member.data(), member.size());
    EXPECT_EQ(member[11], 0x34);
    EXPECT_EQ(std::string(member.begin() + 12, member.end()), "quillbox known answer\n");
}

TEST(TraditionalCipher, HeaderAndDataRoundTrip) {
    for (const std::size_t length : {0u, 1u, 11u, 12u, 13u, 4096u}) {
        std::vector<unsigned char> plain(length);
        for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);
        const std::uint32_t check = 0xA1B2C3D4;

        KeyState keys;
        std::array<unsigned char, kEncryptionHeaderSize> header = EncryptHeader(keys, "pw", check);
        std::vector<unsigned char> data = plain;
        EncryptInPlace(keys, data.data(), data.size());
        if (length >= 16) {
            EXPECT_NE(data, plain);
        }

        KeyState reader;
        InitKeys(reader, "pw");
        DecryptInPlace(reader, header.data(), header.size());
        DecryptInPlace(reader, data.data(), data.size());
        EXPECT_EQ(header[10], 0xB2) << "length " << length;
        EXPECT_EQ(header[11], 0xA1) << "length " << length;
        EXPECT_EQ(data, plain) << "length " << length;
    }
}

TEST(TraditionalCipher, WrongPasswordGivesOtherBytes) {
    const std::vector<unsigned char> plain = Bytes("some member content");
    std::vector<unsigned char> data = plain;
    KeyState keys;
    InitKeys(keys, "right");
    EncryptInPlace(keys, data.data(), data.size());
    InitKeys(keys, "wrong");
    DecryptInPlace(keys, data.data(), data.size());
    EXPECT_NE(data, plain);
}

TEST(TraditionalCipher, HeadersDifferInRandomBytesButAgreeInCheckBytes) {
    KeyState keys;
    std::array<unsigned char, kEncryptionHeaderSize> first = EncryptHeader(keys, "pw", 0x12340000);
    std::array<unsigned char, kEncryptionHeaderSize> second = EncryptHeader(keys, "pw", 0x12340000);
    EXPECT_NE(std::memcmp(first.data(), second.data(), 10), 0);
    for (auto* header : {&first, &second}) {
        InitKeys(keys, "pw");
        DecryptInPlace(keys, header->data(), header->size());
        EXPECT_EQ((*header)[10], 0x34);
        EXPECT_EQ((*header)[11], 0x12);
    }
}

TEST(TraditionalCipher, HeaderIsRandomBytesEncryptedTwiceThenTheCheckBytes) {
    // The first header of the process seeds the C library's generator; later ones do not, so
    // after this one the test chooses the seed. With glibc's generator seeded with 42 the ten
    // random bytes are 7C 88 80 16 CA 6B 7F 5B 4D 6A. Python's zipfile decrypter, run over the
    // bytes below with "secret", gives B4 A9 A0 10 B9 50 F3 02 1A 56 B2 A1: the check bytes of
    // 0xA1B2C3D4 last, and the random bytes again when the first ten are decrypted once more.
    KeyState keys;
    EncryptHeader(keys, "pw", 0);
    std::srand(42);
    const std::array<unsigned char, kEncryptionHeaderSize> header =
        EncryptHeader(keys, "secret", 0xA1B2C3D4);
    const std::array<unsigned char, kEncryptionHeaderSize> expected = {
        0x7C, 0x18, 0xDE, 0x96, 0xFF, 0x84, 0x20, 0x17, 0xD9, 0x7D, 0x0F, 0x4E};
    EXPECT_EQ(header, expected);

    // The keys run on from the header into the member's data; the same decrypter, continued
    // past the header, reads these bytes back as the text.
    std::vector<unsigned char> data = Bytes("member data after the header");
    const std::vector<unsigned char> expected_data = {
        0xD7, 0xA3, 0x99, 0x33, 0xEF, 0x58, 0x41, 0x01, 0x50, 0x75, 0x1A, 0x34, 0x2A, 0xE6,
        0x28, 0x2C, 0xCC, 0x22, 0x22, 0xBB, 0xC6, 0x01, 0xA6, 0xB2, 0x21, 0xF1, 0x83, 0x30};
    EncryptInPlace(keys, data.data(), data.size());
    EXPECT_EQ(data, expected_data);
}

TEST(TraditionalCipher, BuiltinPasswordIsThirteenCharacters) {
    char buffer[kBuiltinPasswordBufferSize];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(BuiltinPassword(buffer), buffer);
    EXPECT_EQ(std::strlen(buffer), 13u);
}

}  // namespace
