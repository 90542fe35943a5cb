// The spritz stream cipher: a Spritz variant keyed with RC4's schedule. Its whole state is
// kSpritzStateSize bytes that the caller owns, so states on different threads never meet.
#pragma once

namespace quillbox::cipher {

// Byte 0 holds i, byte 1 holds j, bytes 2..257 the permutation S.
inline constexpr int kSpritzStateSize = 258;

// Fills `state` from the key's `key_length` bytes with RC4's key schedule; the key must not be
// empty.
void SpritzScheduleKey(unsigned char* state, const unsigned char* key, int key_length);

// XORs `length` bytes of `in` with the key stream into `out` (which may be `in`), advancing i, j
// and S. k and z start from 0 on every call, so how a message is split into calls matters.
void SpritzCrypt(unsigned char* state, const unsigned char* in, unsigned char* out, int length);

}  // namespace quillbox::cipher
