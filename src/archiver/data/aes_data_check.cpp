/*
 * Checks an AES entry's stored data against its authentication code. CheckAesData finds the 0x9901
 * block, takes the key strength from it and remembers the input position. CheckAt then reads the
 * salt and verifier, derives the keys from the password and compares the verifier. It runs the
 * encrypted bytes through the AES stream only so the stream computes the code, then compares that
 * with the stored code. The input is sought back to the remembered position whatever the verdict.
 */
#include "archiver/data/aes_data_check.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cipher/aes_entry.h"
#include "zipformat/extra_fields.h"

namespace quillbox::archiver {
namespace {

namespace zf = zipformat;
constexpr std::size_t kBlockBytes = 128 * 1024;

bool ReadAll(std::FILE* input, unsigned char* bytes, std::size_t size) {
    return std::fread(bytes, 1, size, input) == size;
}

AesDataVerdict CheckAt(std::FILE* input, cipher::AesStrength strength,
                       std::uint64_t compressed_size, const std::string& password) {
    const std::size_t salt_bytes = cipher::AesSaltBytes(strength);
    // Data shorter than the strength's fixed overhead cannot be whole, so it is cut short before
    // anything is read.
    if (compressed_size < cipher::AesOverheadBytes(strength)) return AesDataVerdict::CutShort;
    std::array<unsigned char, cipher::kAesMaxSaltBytes + cipher::kAesVerifierSize> header{};
    if (!ReadAll(input, header.data(), salt_bytes + cipher::kAesVerifierSize)) {
        return AesDataVerdict::CutShort;
    }
    cipher::AesKeys keys;
    // A key derivation failure is reported as std::bad_alloc.
    if (!cipher::DeriveAesKeys(password, header.data(), strength, keys)) throw std::bad_alloc();
    if (std::memcmp(header.data() + salt_bytes, keys.verifier.data(), cipher::kAesVerifierSize)) {
        return AesDataVerdict::WrongPassword;
    }
    cipher::AesStream stream(keys);
    std::vector<unsigned char> block(kBlockBytes);
    std::uint64_t left = compressed_size - cipher::AesOverheadBytes(strength);
    while (left > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockBytes));
        if (!ReadAll(input, block.data(), want)) return AesDataVerdict::CutShort;
        stream.Decrypt(block.data(), want);  // only the code it feeds is wanted
        left -= want;
    }
    // The buffer held decrypted bytes, so it is wiped before being freed.
    cipher::Cleanse(block.data(), block.size());
    std::array<unsigned char, cipher::kAesAuthCodeSize> stored{};
    if (!ReadAll(input, stored.data(), stored.size())) return AesDataVerdict::CutShort;
    return cipher::SameAuthCode(stream.FinishAuthCode().data(), stored.data())
               ? AesDataVerdict::Authentic
               : AesDataVerdict::Altered;
}

}  // namespace

AesDataVerdict CheckAesData(std::FILE* input, std::string_view extra_field,
                            std::uint64_t compressed_size, const std::string& password) {
    const std::optional<zf::ExtraBlock> block = zf::FindExtraBlock(extra_field, zf::kAesExtraId);
    if (!block) return AesDataVerdict::NotAes;
    const zf::Decoded<zf::AesInfo> info = zf::DecodeAesExtra(block->data);
    if (!info || !cipher::IsAesStrength(info->strength)) return AesDataVerdict::NotAes;
    const off_t start = ftello(input);
    // A position that cannot be told could not be restored afterwards, so nothing is read.
    if (start < 0) return AesDataVerdict::CutShort;
    const AesDataVerdict verdict =
        CheckAt(input, static_cast<cipher::AesStrength>(info->strength), compressed_size, password);
    // A short read leaves the stream's end-of-file or error flag set, and it is cleared before the
    // position is restored. A failed seek back turns any verdict into CutShort.
    std::clearerr(input);
    if (fseeko(input, start, SEEK_SET) != 0) return AesDataVerdict::CutShort;
    return verdict;
}

}  // namespace quillbox::archiver
