/*
 * Implements the traditional PKWARE member encryption on three 32-bit keys, advanced one
 * plain-text byte at a time through zlib's CRC-32 table and a multiplier step. Each key-stream
 * byte comes from the low 16 bits of k2. Encryption and decryption both feed the plain byte to the
 * keys, so a writer and a reader that start from the same password stay in step. EncryptHeader
 * seeds the keys and produces the 12 header bytes that come before the member's data.
 */
#include "cipher/traditional.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace quillbox::cipher {
namespace {

// The standard CRC-32 table (reflected polynomial 0xEDB88320), zlib's own.
const z_crc_t* CrcTable() {
    static const z_crc_t* const kTable = get_crc_table();
    return kTable;
}

inline std::uint32_t Crc32Step(const z_crc_t* table, std::uint32_t crc, unsigned char byte) {
    return (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
}

inline void Update(const z_crc_t* table, KeyState& keys, unsigned char c) {
    keys.k0 = Crc32Step(table, keys.k0, c);
    // A linear congruential step on k1, mixed with the low byte of k0.
    keys.k1 = (keys.k1 + (keys.k0 & 0xFF)) * 134775813u + 1;
    keys.k2 = Crc32Step(table, keys.k2, static_cast<unsigned char>(keys.k1 >> 24));
}

inline unsigned char StreamByte(const KeyState& keys) {
    // Setting bit 1 keeps t nonzero and even.
    const std::uint32_t t = (keys.k2 & 0xFFFF) | 2;
    return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
}

}  // namespace

char* BuiltinPassword(char* buffer) {
#include "builtin_password.inc"
    return buffer;
}

void update_keys(KeyState& keys, int c) {
    Update(CrcTable(), keys, static_cast<unsigned char>(c));
}

int decrypt_byte(const KeyState& keys) {
    return StreamByte(keys);
}

// With an empty password, the keys stay at their initial values.
void InitKeys(KeyState& keys, const char* password) {
    keys = KeyState{};
    for (const char* p = password; *p != '\0'; ++p)
        update_keys(keys, static_cast<unsigned char>(*p));
}

unsigned char DecryptByte(KeyState& keys, unsigned char c) {
    const auto plain = static_cast<unsigned char>(c ^ StreamByte(keys));
    Update(CrcTable(), keys, plain);
    return plain;
}

unsigned char EncryptByte(KeyState& keys, unsigned char p) {
    // The stream byte is read before the keys advance on the plain byte.
    const unsigned char stream = StreamByte(keys);
    Update(CrcTable(), keys, p);
    return static_cast<unsigned char>(p ^ stream);
}

void DecryptInPlace(KeyState& keys, unsigned char* data, std::size_t length) {
    const z_crc_t* table = CrcTable();
    // Works on a local copy, which is written back only after the whole buffer is done.
    KeyState running = keys;
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<unsigned char>(data[i] ^ StreamByte(running));
        Update(table, running, data[i]);
    }
    keys = running;
}

void EncryptInPlace(KeyState& keys, unsigned char* data, std::size_t length) {
    const z_crc_t* table = CrcTable();
    KeyState running = keys;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char stream = StreamByte(running);
        Update(table, running, data[i]);
        data[i] = static_cast<unsigned char>(data[i] ^ stream);
    }
    keys = running;
}

std::array<unsigned char, kEncryptionHeaderSize> EncryptHeader(KeyState& keys, const char* password,
                                                               std::uint32_t check) {
    static std::once_flag seeded;
    std::call_once(seeded, [] {
        std::srand(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::time(nullptr)));
    });
    std::array<unsigned char, kEncryptionHeaderSize> header{};
    // The random bytes are encrypted twice: once under a throw-away run of the
    // keys, then under the keys a reader starts with.
    InitKeys(keys, password);
    // Bits 7 to 14 of each rand() value. The cipher bytes from this throw-away pass become the
    // plain bytes of the second pass, and those are what a reader recovers.
    for (std::size_t i = 0; i < 10; ++i) {
        header[i] = EncryptByte(keys, static_cast<unsigned char>((std::rand() >> 7) & 0xFF));
    }
    InitKeys(keys, password);
    EncryptInPlace(keys, header.data(), 10);
    // For check 0xAABBCCDD, the bytes are 0xBB and then 0xAA.
    header[10] = EncryptByte(keys, static_cast<unsigned char>((check >> 16) & 0xFF));
    header[11] = EncryptByte(keys, static_cast<unsigned char>((check >> 24) & 0xFF));
    return header;
}

}  // namespace quillbox::cipher
