/*
 * Implements a byte stream cipher whose state (i, j and a 256-byte permutation) lives in a buffer
 * owned by the caller. SpritzScheduleKey fills the buffer from a key, and each SpritzCrypt call
 * then XORs bytes with the key stream and stores i and j back for the next call.
 */
#include "cipher/spritz.h"

#include <utility>

namespace quillbox::cipher {
namespace {

constexpr int kIndexI = 0;
constexpr int kIndexJ = 1;
constexpr int kPermutation = 2;

struct CipherState {
    unsigned char* bytes;
    unsigned char& i() { return bytes[kIndexI]; }
    unsigned char& j() { return bytes[kIndexJ]; }
    // Every index into S wraps at 256, which the unsigned char argument does by itself.
    unsigned char& S(unsigned char n) { return bytes[kPermutation + n]; }
};

}  // namespace

void SpritzScheduleKey(unsigned char* state_bytes, const unsigned char* key, int key_length) {
    CipherState state{state_bytes};
    state.i() = 0;
    state.j() = 0;
    for (int n = 0; n < 256; ++n) state.S(n) = static_cast<unsigned char>(n);
    unsigned char a = 0;
    int p = 0;
    for (int n = 0; n < 256; ++n) {
        // a wraps at 256, so S(a) stays in range.
        a = a + state.S(n) + key[p];
        std::swap(state.S(n), state.S(a));
        // The key repeats through all 256 steps: a 5-byte key is read 0 to 4, 0 to 4, and so on.
        // The modulo divides by key_length.
        p = (p + 1) % key_length;
    }
}

void SpritzCrypt(unsigned char* state_bytes, const unsigned char* in, unsigned char* out,
                 int length) {
    CipherState state{state_bytes};
    unsigned char i = state.i();
    unsigned char j = state.j();
    unsigned char k = 0;
    unsigned char z = 0;
    for (int n = 0; n < length; ++n) {
        i = i + 1;
        j = k + state.S(j + state.S(i));
        k = i + k + state.S(j);
        std::swap(state.S(i), state.S(j));
        z = state.S(j + state.S(i + state.S(z + k)));
        out[n] = in[n] ^ state.S(z);
    }
    // Only i and j are kept; S was changed in place inside the loop.
    state.i() = i;
    state.j() = j;
}

}  // namespace quillbox::cipher
