// Traditional PKWARE archive encryption ("ZipCrypto"), shared by the archive
// filesystem (decrypting members it reads) and the archiver (encrypting members
// it writes). There is one key state per process: a member is processed from its
// InitKeys to its last byte before another member's bytes are touched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillbox::cipher {

// Length of an encryption header in front of each encrypted member's data.
inline constexpr std::size_t kEncryptionHeaderSize = 12;
// Buffer size BuiltinPassword needs: 13 characters and the terminating NUL.
inline constexpr std::size_t kBuiltinPasswordBufferSize = 14;

// Writes the built-in password (13 characters and a NUL) into buffer, which must
// hold kBuiltinPasswordBufferSize bytes, and returns buffer.
char* BuiltinPassword(char* buffer);

// Advances the process-wide keys by one plain-text byte.
void update_keys(int c);

// Returns the next key-stream byte; the keys are not changed.
int decrypt_byte();

// Resets the keys to their initial values and feeds them the NUL-terminated password.
void InitKeys(const char* password);

// Decrypts one byte with the running keys and advances them; returns the plain byte.
unsigned char DecryptByte(unsigned char c);

// Encrypts one byte with the running keys and advances them; returns the cipher byte.
unsigned char EncryptByte(unsigned char p);

// Decrypts length bytes in place, in order, continuing the running keys.
void DecryptInPlace(unsigned char* data, std::size_t length);

// Encrypts length bytes in place, in order, continuing the running keys: the data
// that follows a header made by EncryptHeader.
void EncryptInPlace(unsigned char* data, std::size_t length);

// Makes one member's encryption header for password and check value: ten random
// bytes, then bits 16-23 and 24-31 of check, all encrypted so that a reader who
// runs InitKeys with the same password decrypts them in order. Leaves the keys
// ready to encrypt the member's data with EncryptInPlace.
std::array<unsigned char, kEncryptionHeaderSize> EncryptHeader(const char* password,
                                                               std::uint32_t check);

}  // namespace quillbox::cipher
