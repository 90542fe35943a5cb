// Little-endian field access for archive records. Every record codec reads and
// writes its integers through these, so byte order lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillbox::le {

inline std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t Get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

inline void Put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void Put64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Appending forms, for records built up in a byte string.
inline void Append16(std::string& out, std::uint16_t v) {
    unsigned char b[2];
    Put16(b, v);
    out.append(reinterpret_cast<char*>(b), 2);
}

inline void Append32(std::string& out, std::uint32_t v) {
    unsigned char b[4];
    Put32(b, v);
    out.append(reinterpret_cast<char*>(b), 4);
}

inline void Append64(std::string& out, std::uint64_t v) {
    unsigned char b[8];
    Put64(b, v);
    out.append(reinterpret_cast<char*>(b), 8);
}

inline bool HasSignature(const unsigned char* p, std::uint32_t signature) {
    return Get32(p) == signature;
}

}  // namespace quillbox::le
