// AES members: members another program encrypted decrypt and authenticate,
// and our own encryption reads back, across key-stream stretches.
#include "cipher/aes_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quillbox::cipher;

// Reads two hex digits per byte from the start, so "0a1" gives the single byte 0x0a: a trailing
// odd digit is dropped, and a pair that is not hex makes std::stoi throw.
std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Member data as 7-Zip wrote it (stored, "hello hello hello\n"): salt,
// verifier, encrypted bytes, authentication code.
struct KnownMember {
    AesStrength strength;
    const char* password;
    const char* data_hex;
};

const KnownMember kKnownMembers[] = {
    {AesStrength::Aes128, "pw",
     "f78a1737c9cff08662e73e9368df933813be4edb917e90b4e554a6c34e542507569366e6d228"},
    {AesStrength::Aes192, "Secret",
     "de142207b36a466c52c135d9780d9bd52ec22ad2b00e278051d727a8e3ee184139ddf79e4aed75543e38"},
    {AesStrength::Aes256, "Secret",
     "f191ad206c7f0b0e9bfdf3afd713468eb3f6540df01ba1f1e782358d1ca47c1b7a839e9e6abb0f4d05ea2c83"
     "821c"},
};

TEST(AesEntry, DecryptsAndAuthenticatesMembersOfAnotherWriter) {
    for (const KnownMember& member : kKnownMembers) {
        // Tags each iteration's failures with the strength's enum value, since all three members
        // run in one test.
        SCOPED_TRACE(static_cast<int>(member.strength));
        std::vector<unsigned char> data = FromHex(member.data_hex);
        const std::size_t salt = AesSaltBytes(member.strength);
        // Each member holds exactly 18 text bytes besides its salt, verifier and code, so the
        // offsets used below land on the stored verifier and code.
        ASSERT_EQ(data.size(), AesOverheadBytes(member.strength) + 18);
        AesKeys keys;
        // The salt is read from the front of the data; the verifier derived from it must match the
        // stored bytes right after the salt.
        ASSERT_TRUE(DeriveAesKeys(member.password, data.data(), member.strength, keys));
        EXPECT_EQ(std::memcmp(keys.verifier.data(), data.data() + salt, kAesVerifierSize), 0);

        unsigned char* body = data.data() + salt + kAesVerifierSize;
        // One stream carries its position across calls, so decrypting 7 and then 11 bytes must
        // give the same text as one call over all 18.
        AesStream stream(keys);
        stream.Decrypt(body, 7);  // in pieces that do not fall on block edges
        stream.Decrypt(body + 7, 11);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(body), 18), "hello hello hello\n");
        // The code the stream finishes with must match the one stored right after the 18 text
        // bytes.
        EXPECT_TRUE(SameAuthCode(stream.FinishAuthCode().data(), body + 18));

        AesKeys wrong;
        // "secret" differs from every password used above, so its verifier must not match, though
        // the derivation itself still succeeds.
        ASSERT_TRUE(DeriveAesKeys("secret", data.data(), member.strength, wrong));
        EXPECT_NE(std::memcmp(wrong.verifier.data(), data.data() + salt, kAesVerifierSize), 0);
    }
}

TEST(AesEntry, EncryptionReadsBackAndTheCodeCatchesAFlippedByte) {
    // The pattern i * 7, wrapping at 256, keeps the plaintext varied; the writer splits it 5000 +
    // 65000 while the reader takes it whole, so both ways must give the same bytes and the same
    // code.
    std::vector<unsigned char> plain(70000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
    std::array<unsigned char, kAesMaxSaltBytes> salt{};
    ASSERT_TRUE(FillRandom(salt.data(), salt.size()));
    AesKeys keys;
    ASSERT_TRUE(DeriveAesKeys("pass word", salt.data(), AesStrength::Aes256, keys));

    std::vector<unsigned char> data = plain;
    AesStream writer(keys);
    writer.Encrypt(data.data(), 5000);
    writer.Encrypt(data.data() + 5000, data.size() - 5000);
    const auto code = writer.FinishAuthCode();
    EXPECT_NE(data, plain);

    std::vector<unsigned char> copy = data;
    AesStream reader(keys);
    reader.Decrypt(copy.data(), copy.size());
    EXPECT_EQ(copy, plain);
    EXPECT_TRUE(SameAuthCode(reader.FinishAuthCode().data(), code.data()));

    // Flipping one bit deep in the ciphertext and decrypting with a fresh stream from the same
    // keys must change the finished code.
    data[40000] ^= 1;
    AesStream tampered(keys);
    tampered.Decrypt(data.data(), data.size());
    EXPECT_FALSE(SameAuthCode(tampered.FinishAuthCode().data(), code.data()));
}

TEST(AesEntry, SaltsDiffer) {
    std::array<unsigned char, kAesMaxSaltBytes> first{}, second{};
    // Two fills must differ, so a source that repeats its output fails here.
    ASSERT_TRUE(FillRandom(first.data(), first.size()));
    ASSERT_TRUE(FillRandom(second.data(), second.size()));
    EXPECT_NE(first, second);
}

}  // namespace
