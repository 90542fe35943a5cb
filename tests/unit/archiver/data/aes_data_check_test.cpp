// AES entry data checked against its authentication code: the verdict for
// whole data, a wrong password, a flipped byte and data cut short, and the
// input left where it was.
#include "archiver/data/aes_data_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cipher/aes_entry.h"
#include "zipformat/extra_fields.h"

namespace {

using namespace quillbox;
using archiver::AesDataVerdict;

// An AES-256 entry's data as it is stored, for `password`.
std::vector<unsigned char> EntryData(const std::string& password) {
    // Sixteen random bytes go to key derivation and are kept at the front, followed by the two
    // verifier bytes the keys give. The encrypted body and the authentication code come after, so
    // the layout is 18 lead bytes, 200000 body bytes, then the code.
    std::vector<unsigned char> data(16 + 2);
    EXPECT_TRUE(cipher::FillRandom(data.data(), 16));
    cipher::AesKeys keys;
    EXPECT_TRUE(cipher::DeriveAesKeys(password, data.data(), cipher::AesStrength::Aes256, keys));
    data[16] = keys.verifier[0];
    data[17] = keys.verifier[1];
    std::vector<unsigned char> body(200000);
    // The body is a repeating 0..250 pattern, so each run encrypts the same plain bytes under a
    // fresh random prefix.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i % 251);
    cipher::AesStream stream(keys);
    stream.Encrypt(body.data(), body.size());
    data.insert(data.end(), body.begin(), body.end());
    // The code is taken only after the whole body has passed through the stream, so it covers all
    // 200000 encrypted bytes.
    const auto code = stream.FinishAuthCode();
    data.insert(data.end(), code.begin(), code.end());
    return data;
}

TEST(AesDataCheck, VerdictsAndTheInputPutBack) {
    const std::vector<unsigned char> whole = EntryData("right");
    std::string extra;
    zipformat::AppendAesExtra(extra, {2, 3, 0});
    struct Case {
        const char* what;
        std::size_t flip;  // offset of a byte to change, or whole.size() for none
        std::uint64_t size_cut;
        const char* password;
        const char* extra;
        AesDataVerdict verdict;
    };
    // As a flip offset, `none` is one past the end, so nothing is changed. `none - 1` is the last
    // byte of the authentication code.
    const std::size_t none = whole.size();
    const Case cases[] = {
        {"whole", none, 0, "right", "aes", AesDataVerdict::Authentic},
        {"wrong password", none, 0, "wrong", "aes", AesDataVerdict::WrongPassword},
        {"flipped data byte", 5000, 0, "right", "aes", AesDataVerdict::Altered},
        {"flipped code byte", none - 1, 0, "right", "aes", AesDataVerdict::Altered},
        {"cut short", none, 100, "right", "aes", AesDataVerdict::CutShort},
        {"no 0x9901 block", none, 0, "right", "", AesDataVerdict::NotAes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> data = whole;
        // XOR with 0x40 changes a single bit. Offset 5000 lies inside the encrypted body, which
        // starts at 18.
        if (c.flip < data.size()) data[c.flip] ^= 0x40;
        // Bytes are dropped from the end, yet the check below is still told whole.size(). Cutting
        // 100 bytes must therefore read as CutShort, not Altered.
        data.resize(data.size() - c.size_cut);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        // Four lead bytes put the entry data at offset 4. The check must read from the stream's
        // current position and leave it there again, which the ftell expectation checks.
        std::fputs("lead", file);
        std::fwrite(data.data(), 1, data.size(), file);
        std::fseek(file, 4, SEEK_SET);
        // An empty extra field holds no AES block, so the verdict is NotAes.
        const std::string field = std::string(c.extra) == "aes" ? extra : "";
        EXPECT_EQ(archiver::CheckAesData(file, field, whole.size(), c.password), c.verdict);
        EXPECT_EQ(std::ftell(file), 4);
        std::fclose(file);
    }
}

}  // namespace
