// Traditional PKWARE archive encryption ("ZipCrypto"), shared by the archive
// filesystem (decrypting members it reads) and the archiver (encrypting members
// it writes). The key state is an object its caller owns: one per member being
// processed, so that members can be encrypted or decrypted on several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillbox::cipher {

// Length of an encryption header in front of each encrypted member's data.
inline constexpr std::size_t kEncryptionHeaderSize = 12;
// Buffer size BuiltinPassword needs: 13 characters and the terminating NUL.
inline constexpr std::size_t kBuiltinPasswordBufferSize = 14;

// The three keys of one member's encryption, at their initial values.
struct KeyState {
    std::uint32_t k0 = 0x12345678;
    std::uint32_t k1 = 0x23456789;
    std::uint32_t k2 = 0x34567890;
};

// Writes the built-in password (13 characters and a NUL) into buffer, which must
// hold kBuiltinPasswordBufferSize bytes, and returns buffer.
char* BuiltinPassword(char* buffer);

// Advances keys by one plain-text byte.
void update_keys(KeyState& keys, int c);

// Returns the next key-stream byte; keys are not changed.
int decrypt_byte(const KeyState& keys);

// Resets keys to their initial values and feeds them the NUL-terminated password.
void InitKeys(KeyState& keys, const char* password);

// Decrypts one byte with the running keys and advances them; returns the plain byte.
unsigned char DecryptByte(KeyState& keys, unsigned char c);

// Encrypts one byte with the running keys and advances them; returns the cipher byte.
unsigned char EncryptByte(KeyState& keys, unsigned char p);

// Decrypts length bytes in place, in order, continuing the running keys.
void DecryptInPlace(KeyState& keys, unsigned char* data, std::size_t length);

// Encrypts length bytes in place, in order, continuing the running keys: the data
// that follows a header made by EncryptHeader.
void EncryptInPlace(KeyState& keys, unsigned char* data, std::size_t length);

// Makes one member's encryption header for password and check value: ten random
// bytes, then bits 16-23 and 24-31 of check, all encrypted so that a reader who
// runs InitKeys with the same password decrypts them in order. Leaves keys ready
// to encrypt the member's data with EncryptInPlace. The C library's generator,
// which supplies the random bytes, is seeded once per process.
std::array<unsigned char, kEncryptionHeaderSize> EncryptHeader(KeyState& keys, const char* password,
                                                               std::uint32_t check);

}  // namespace quillbox::cipher
