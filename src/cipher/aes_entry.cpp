/*
 * Encrypts and decrypts archive members with AES in counter mode and signs them with HMAC-SHA1, on
 * top of libcrypto. DeriveAesKeys stretches the password and the member's salt into an AesKeys,
 * which an AesStream takes at construction to set up an AES block cipher and an HMAC context. The
 * stream then makes its key stream in runs of 256 blocks by encrypting successive counter values,
 * XORs the member's bytes with it, and feeds the encrypted bytes to the HMAC. FinishAuthCode is
 * called last, once all data has passed through.
 */
#include "cipher/aes_entry.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace quillbox::cipher {
namespace {

constexpr std::size_t kBlockBytes = 16;
// Every derivation uses this count; changing it yields other keys, so members written before would
// no longer decrypt or verify.
constexpr int kKeyIterations = 1000;
// Key stream made per call into libcrypto: enough blocks that AES-NI runs
// them interleaved, few enough to stay in the first-level cache.
constexpr std::size_t kStreamBlocks = 256;

// Returns AES in ECB mode, used only as a raw block function on the counter blocks that Refill
// builds. Any value that is not Aes128 or Aes192 falls through to AES-256.
const EVP_CIPHER* BlockCipher(AesStrength strength) {
    switch (strength) {
        case AesStrength::Aes128:
            return EVP_aes_128_ecb();
        case AesStrength::Aes192:
            return EVP_aes_192_ecb();
        case AesStrength::Aes256:
            break;
    }
    return EVP_aes_256_ecb();
}

// HMAC as libcrypto provides it, looked up once per process at its first use.
EVP_MAC* Hmac() {
    // A failed fetch leaves this null for the rest of the process, and every AesStream constructed
    // after that throws std::bad_alloc.
    static EVP_MAC* const kHmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    return kHmac;
}

}  // namespace

bool IsAesStrength(unsigned code) {
    return code >= 1 && code <= 3;
}

std::size_t AesKeyBytes(AesStrength strength) {
    // Tied to the enum's numbers: Aes192 = 2 gives 8 + 16 = 24.
    return 8 + 8 * static_cast<std::size_t>(strength);
}

std::size_t AesSaltBytes(AesStrength strength) {
    return 4 + 4 * static_cast<std::size_t>(strength);
}

std::size_t AesOverheadBytes(AesStrength strength) {
    // For Aes256: 16 salt + 2 verifier + 10 code = 28 bytes.
    return AesSaltBytes(strength) + kAesVerifierSize + kAesAuthCodeSize;
}

AesKeys::~AesKeys() {
    // Both whole arrays are wiped, including the bytes past a 16- or 24-byte key that were never
    // used.
    OPENSSL_cleanse(cipher_key.data(), cipher_key.size());
    OPENSSL_cleanse(mac_key.data(), mac_key.size());
}

bool DeriveAesKeys(std::string_view password, const unsigned char* salt, AesStrength strength,
                   AesKeys& keys) {
    const std::size_t key_bytes = AesKeyBytes(strength);
    // Sized for the largest strength (2 * 32 + 2 = 66 bytes); Aes128 asks for only 34. The output
    // is laid out as cipher key, MAC key, verifier.
    std::array<unsigned char, 2 * kAesMaxKeyBytes + kAesVerifierSize> derived{};
    const int length = static_cast<int>(2 * key_bytes + kAesVerifierSize);
    const bool ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                                      static_cast<int>(AesSaltBytes(strength)), kKeyIterations,
                                      EVP_sha1(), length, derived.data()) == 1;
    if (ok) {
        keys.strength = strength;
        std::memcpy(keys.cipher_key.data(), derived.data(), key_bytes);
        std::memcpy(keys.mac_key.data(), derived.data() + key_bytes, key_bytes);
        std::memcpy(keys.verifier.data(), derived.data() + 2 * key_bytes, kAesVerifierSize);
    }
    // Wiped whether or not the derivation succeeded.
    OPENSSL_cleanse(derived.data(), derived.size());
    return ok;
}

bool FillRandom(unsigned char* bytes, std::size_t count) {
    // getrandom may return fewer bytes than asked, so the loop asks again for the rest. An
    // interrupted call is retried; any other error returns false, leaving the bytes already filled
    // as they are.
    while (count > 0) {
        const ssize_t got = getrandom(bytes, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// Kept behind a pointer so that the header needs no libcrypto declarations.
struct AesStream::State {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    // Starts at 0 and is incremented before each block is written, so the first block encrypted is
    // counter 1.
    std::uint64_t counter_low = 0;  // the 128-bit block counter, little-endian
    std::uint64_t counter_high = 0;
    std::array<unsigned char, kStreamBlocks * kBlockBytes> counters{};
    std::array<unsigned char, kStreamBlocks * kBlockBytes> stream{};
    std::size_t stream_used = 0;  // key-stream bytes of `stream` already applied
    std::size_t stream_size = 0;

    ~State() {
        EVP_CIPHER_CTX_free(cipher);
        EVP_MAC_CTX_free(mac);
        OPENSSL_cleanse(stream.data(), stream.size());
    }

    // Makes the next key-stream stretch: the encrypted counters that follow.
    void Refill() {
        // The first call writes counters 1 to 256 and the second 257 to 512; a wrap of the low
        // word carries into the high word.
        for (std::size_t block = 0; block < kStreamBlocks; ++block) {
            if (++counter_low == 0) ++counter_high;
            unsigned char* bytes = counters.data() + block * kBlockBytes;
            for (int i = 0; i < 8; ++i) {
                bytes[i] = static_cast<unsigned char>(counter_low >> (8 * i));
                bytes[8 + i] = static_cast<unsigned char>(counter_high >> (8 * i));
            }
        }
        int out = 0;
        (void)EVP_EncryptUpdate(cipher, stream.data(), &out, counters.data(),
                                static_cast<int>(counters.size()));
        stream_size = static_cast<std::size_t>(out);
        stream_used = 0;
    }
};

// If any step throws, state_ is already constructed, so the State destructor frees whichever
// contexts were made.
AesStream::AesStream(const AesKeys& keys) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.cipher = EVP_CIPHER_CTX_new();
    EVP_MAC* const hmac = Hmac();
    if (hmac != nullptr) state.mac = EVP_MAC_CTX_new(hmac);
    if (state.cipher == nullptr || state.mac == nullptr) throw std::bad_alloc();
    if (EVP_EncryptInit_ex(state.cipher, BlockCipher(keys.strength), nullptr,
                           keys.cipher_key.data(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    // With padding off, EncryptUpdate returns all 4096 bytes at once instead of holding back a
    // block.
    EVP_CIPHER_CTX_set_padding(state.cipher, 0);
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a non-const char pointer;
    // the length 0 has it measure the string.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    // The MAC key uses only the strength's key length, not the array's full 32 bytes.
    if (EVP_MAC_init(state.mac, keys.mac_key.data(), AesKeyBytes(keys.strength), params) != 1) {
        throw std::bad_alloc();
    }
}

AesStream::~AesStream() = default;

// Unused key stream carries over between calls, so the result does not depend on how a member's
// data is split into calls. Because the operation is an XOR, the same function both encrypts and
// decrypts.
void AesStream::Crypt(unsigned char* data, std::size_t size) {
    State& state = *state_;
    while (size > 0) {
        if (state.stream_used == state.stream_size) state.Refill();
        const std::size_t take = std::min(size, state.stream_size - state.stream_used);
        const unsigned char* key = state.stream.data() + state.stream_used;
        for (std::size_t i = 0; i < take; ++i) data[i] ^= key[i];
        state.stream_used += take;
        data += take;
        size -= take;
    }
}

void AesStream::Authenticate(const unsigned char* data, std::size_t size) {
    (void)EVP_MAC_update(state_->mac, data, size);
}

void AesStream::Encrypt(unsigned char* data, std::size_t size) {
    // The MAC covers encrypted bytes, so encryption comes first here and authentication comes
    // first in Decrypt.
    Crypt(data, size);
    Authenticate(data, size);
}

void AesStream::Decrypt(unsigned char* data, std::size_t size) {
    Authenticate(data, size);
    Crypt(data, size);
}

std::array<unsigned char, kAesAuthCodeSize> AesStream::FinishAuthCode() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> full{};
    std::size_t length = 0;
    (void)EVP_MAC_final(state_->mac, full.data(), &length, full.size());
    std::array<unsigned char, kAesAuthCodeSize> code{};
    // Keeps the first 10 bytes of the 20-byte HMAC-SHA1.
    std::memcpy(code.data(), full.data(), code.size());
    return code;
}

void Cleanse(void* data, std::size_t size) {
    OPENSSL_cleanse(data, size);
}

bool SameAuthCode(const unsigned char* a, const unsigned char* b) {
    return CRYPTO_memcmp(a, b, kAesAuthCodeSize) == 0;
}

}  // namespace quillbox::cipher
