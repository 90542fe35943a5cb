// Which CRC and sizes an old entry's data really has, for a copy whose local
// and central headers disagree: the data is read (and inflated) once, and
// each description is held against what it holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace quillbox::archiver {

// What a header or data descriptor says of an entry's data.
struct DataValues {
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;

    bool operator==(const DataValues&) const = default;
};

// Reads the data that starts at the position of `input` (stored or deflated,
// by `method`) and returns the index of the one description among
// `candidates` that it matches: the CRC of what it holds, its compressed
// size, where a deflated stream ends, and its uncompressed size. None when
// no one description matches alone, or the data cannot be read that way (an
// encrypted entry, another method). Reads no further than the largest
// compressed size and puts `input` back where it was; false in `readable`
// when that fails.
std::optional<std::size_t> MatchingDescription(std::FILE* input, std::uint16_t method,
                                               bool encrypted,
                                               const std::vector<DataValues>& candidates,
                                               bool& readable);

}  // namespace quillbox::archiver
