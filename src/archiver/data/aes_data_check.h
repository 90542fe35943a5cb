// Checking AES-encrypted entry data against its authentication code without
// decrypting it, for runs that copy entries and know the password.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quillbox::archiver {

enum class AesDataVerdict {
    Authentic,      // the password matches and the data its authentication code
    WrongPassword,  // the verifier says the entry was encrypted with another password
    Altered,        // the data does not match its authentication code
    CutShort,       // the data ends before compressed_size bytes, or cannot be read
    NotAes,         // the extra field holds no usable 0x9901 block
};

// Checks the AES entry data at the input's position: compressed_size bytes of
// salt, verifier, encrypted data and authentication code, the key length from
// the 0x9901 block of `extra_field`. The input is put back where it was.
AesDataVerdict CheckAesData(std::FILE* input, std::string_view extra_field,
                            std::uint64_t compressed_size, const std::string& password);

}  // namespace quillbox::archiver
