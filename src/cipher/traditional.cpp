#include "cipher/traditional.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>

namespace quillbox::cipher {
namespace {

constexpr std::uint32_t kInitialKey0 = 0x12345678;
constexpr std::uint32_t kInitialKey1 = 0x23456789;
constexpr std::uint32_t kInitialKey2 = 0x34567890;

// The process-wide key state and the count of headers made (the C library's
// generator is seeded on the first one).
struct KeyState {
    std::uint32_t k0 = kInitialKey0;
    std::uint32_t k1 = kInitialKey1;
    std::uint32_t k2 = kInitialKey2;
    unsigned long headersMade = 0;
};
KeyState keys;

// The standard CRC-32 table (reflected polynomial 0xEDB88320), zlib's own.
const z_crc_t* CrcTable() {
    static const z_crc_t* const table = get_crc_table();
    return table;
}

std::uint32_t Crc32Step(std::uint32_t crc, unsigned char byte) {
    return (crc >> 8) ^ CrcTable()[(crc ^ byte) & 0xFF];
}

}  // namespace

char* BuiltinPassword(char* buffer) {
#include "builtin_password.inc"
    return buffer;
}

void update_keys(int c) {
    keys.k0 = Crc32Step(keys.k0, static_cast<unsigned char>(c));
    keys.k1 = (keys.k1 + (keys.k0 & 0xFF)) * 134775813u + 1;
    keys.k2 = Crc32Step(keys.k2, static_cast<unsigned char>(keys.k1 >> 24));
}

int decrypt_byte() {
    const std::uint32_t t = (keys.k2 & 0xFFFF) | 2;
    return static_cast<int>(((t * (t ^ 1)) >> 8) & 0xFF);
}

void InitKeys(const char* password) {
    keys.k0 = kInitialKey0;
    keys.k1 = kInitialKey1;
    keys.k2 = kInitialKey2;
    for (const char* p = password; *p != '\0'; ++p) update_keys(static_cast<unsigned char>(*p));
}

unsigned char DecryptByte(unsigned char c) {
    const auto plain = static_cast<unsigned char>(c ^ decrypt_byte());
    update_keys(plain);
    return plain;
}

unsigned char EncryptByte(unsigned char p) {
    const int stream = decrypt_byte();
    update_keys(p);
    return static_cast<unsigned char>(p ^ stream);
}

void DecryptInPlace(unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) data[i] = DecryptByte(data[i]);
}

void EncryptInPlace(unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) data[i] = EncryptByte(data[i]);
}

std::array<unsigned char, kEncryptionHeaderSize> EncryptHeader(const char* password,
                                                               std::uint32_t check) {
    if (keys.headersMade++ == 0) {
        std::srand(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::time(nullptr)));
    }
    std::array<unsigned char, kEncryptionHeaderSize> header{};
    // The random bytes are encrypted twice: once under a throw-away run of the
    // keys, then under the keys a reader starts with.
    InitKeys(password);
    for (std::size_t i = 0; i < 10; ++i) {
        header[i] = EncryptByte(static_cast<unsigned char>((std::rand() >> 7) & 0xFF));
    }
    InitKeys(password);
    EncryptInPlace(header.data(), 10);
    header[10] = EncryptByte(static_cast<unsigned char>((check >> 16) & 0xFF));
    header[11] = EncryptByte(static_cast<unsigned char>((check >> 24) & 0xFF));
    return header;
}

}  // namespace quillbox::cipher
