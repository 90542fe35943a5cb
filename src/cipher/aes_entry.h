// AES encryption of archive members in the WinZip AE-2 form, over OpenSSL's
// libcrypto: keys derived from the password and a per-member salt with
// PBKDF2-HMAC-SHA1, AES in counter mode with a little-endian counter that
// starts at 1, and HMAC-SHA1 over the encrypted bytes, cut to 10 bytes. A
// member's data is salt, password verifier, encrypted bytes, authentication
// code. libcrypto is touched only when a member is encrypted or decrypted,
// so a process that never does pays nothing for it.
//
// Threads: an AesStream belongs to one thread at a time; streams share nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quillbox::cipher {

// Key lengths, by the code the 0x9901 extra field stores for them.
enum class AesStrength : std::uint8_t { Aes128 = 1, Aes192 = 2, Aes256 = 3 };

inline constexpr std::size_t kAesVerifierSize = 2;
inline constexpr std::size_t kAesAuthCodeSize = 10;
inline constexpr std::size_t kAesMaxKeyBytes = 32;
inline constexpr std::size_t kAesMaxSaltBytes = 16;

// True for 1, 2 and 3.
bool IsAesStrength(unsigned code);
std::size_t AesKeyBytes(AesStrength strength);   // 16, 24, 32
std::size_t AesSaltBytes(AesStrength strength);  // 8, 12, 16
// Bytes the encryption adds to a member's data: salt, verifier and authentication code.
std::size_t AesOverheadBytes(AesStrength strength);

// The keys of one member, overwritten when they are let go.
struct AesKeys {
    AesStrength strength = AesStrength::Aes256;
    std::array<unsigned char, kAesMaxKeyBytes> cipher_key{};
    std::array<unsigned char, kAesMaxKeyBytes> mac_key{};
    std::array<unsigned char, kAesVerifierSize> verifier{};

    AesKeys() = default;
    AesKeys(const AesKeys&) = delete;
    AesKeys& operator=(const AesKeys&) = delete;
    ~AesKeys();
};

// Derives the keys and the verifier of `password` with `salt`
// (AesSaltBytes(strength) bytes). False when libcrypto fails.
bool DeriveAesKeys(std::string_view password, const unsigned char* salt, AesStrength strength,
                   AesKeys& keys);

// Fills `bytes` from the kernel's random source; false when it cannot.
bool FillRandom(unsigned char* bytes, std::size_t count);

// The counter-mode stream and the running authentication code of one member.
class AesStream {
   public:
    // Throws std::bad_alloc when libcrypto cannot set up the cipher or the MAC.
    explicit AesStream(const AesKeys& keys);
    ~AesStream();
    AesStream(const AesStream&) = delete;
    AesStream& operator=(const AesStream&) = delete;

    // Encrypts in place and adds the encrypted bytes to the authentication code.
    void Encrypt(unsigned char* data, std::size_t size);
    // Adds the encrypted bytes to the authentication code, then decrypts them in place.
    void Decrypt(unsigned char* data, std::size_t size);
    // The authentication code of all bytes so far; ends the stream.
    std::array<unsigned char, kAesAuthCodeSize> FinishAuthCode();

   private:
    struct State;
    void Crypt(unsigned char* data, std::size_t size);
    void Authenticate(const unsigned char* data, std::size_t size);
    std::unique_ptr<State> state_;
};

// Overwrites `size` bytes at `data` in a way the compiler cannot leave out.
void Cleanse(void* data, std::size_t size);

// Compares authentication codes without stopping at the first difference.
bool SameAuthCode(const unsigned char* a, const unsigned char* b);

}  // namespace quillbox::cipher
