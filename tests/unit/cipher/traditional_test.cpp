// Traditional ZIP encryption: key schedule, known answers and round trips.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/traditional.h"

namespace {

using namespace quillbox::cipher;

std::vector<unsigned char> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// An independent model of the cipher, written from its definition: the CRC-32 step computed
// bit by bit from the reflected polynomial, the three keys and the key-stream byte.
class ReferenceKeys {
   public:
    explicit ReferenceKeys(const std::string& password) {
        for (const char c : password) Update(static_cast<unsigned char>(c));
    }

    // Returns the cipher byte of p and advances the keys with p.
    unsigned char Encrypt(unsigned char p) {
        const std::uint32_t t = (k2_ & 0xFFFF) | 2;
        const auto stream = static_cast<unsigned char>((t * (t ^ 1)) >> 8);
        Update(p);
        return static_cast<unsigned char>(p ^ stream);
    }

   private:
    static std::uint32_t Crc(std::uint32_t key, unsigned char byte) {
        std::uint32_t c = (key ^ byte) & 0xFF;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        return (key >> 8) ^ c;
    }
    void Update(unsigned char c) {
        k0_ = Crc(k0_, c);
        k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
        k2_ = Crc(k2_, static_cast<unsigned char>(k1_ >> 24));
    }

    std::uint32_t k0_ = 0x12345678;
    std::uint32_t k1_ = 0x23456789;
    std::uint32_t k2_ = 0x34567890;
};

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
    // after this one the test chooses the seed and knows the random bytes.
    KeyState keys;
    EncryptHeader(keys, "pw", 0);
    std::srand(42);
    std::array<unsigned char, 10> random{};
    for (unsigned char& r : random) r = static_cast<unsigned char>((std::rand() >> 7) & 0xFF);
    std::srand(42);
    const std::array<unsigned char, kEncryptionHeaderSize> header =
        EncryptHeader(keys, "secret", 0xA1B2C3D4);

    // Once under a throw-away run of the keys, then under the keys a reader starts with.
    ReferenceKeys first("secret");
    ReferenceKeys reader("secret");
    std::array<unsigned char, kEncryptionHeaderSize> expected{};
    for (std::size_t i = 0; i < random.size(); ++i) {
        expected[i] = reader.Encrypt(first.Encrypt(random[i]));
    }
    expected[10] = reader.Encrypt(0xB2);
    expected[11] = reader.Encrypt(0xA1);
    EXPECT_EQ(header, expected);

    // The keys run on from the header into the member's data.
    std::vector<unsigned char> data = Bytes("member data after the header");
    std::vector<unsigned char> expected_data = data;
    for (unsigned char& byte : expected_data) byte = reader.Encrypt(byte);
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
