// Which CRC and sizes an old entry's data really has, for a copy whose local
// and central headers disagree: the data is read (and inflated) once, and
// each description is held against what it holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/run_state.h"

namespace quillbox::archiver {

// What a header or data descriptor says of an entry's data.
struct DataValues {
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;

    bool operator==(const DataValues&) const = default;
};

// The CRC and sizes an entry records, and records new ones in it.
inline DataValues ValuesOf(const ArchiveEntry& entry) {
    return {entry.crc, entry.compressed_size, entry.uncompressed_size};
}
inline void SetValues(ArchiveEntry& entry, const DataValues& values) {
    entry.crc = values.crc;
    entry.compressed_size = values.compressed_size;
    entry.uncompressed_size = values.uncompressed_size;
}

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

// What a repair learns of a member's data before it copies it.
enum class DataVerdict {
    Whole,       // one description fits the data: its bytes are those the member was made of
    Damaged,     // none does: the data (or every description of it) was damaged
    NotChecked,  // the data cannot be checked (encrypted, or a method not read here)
};

// What lets a repair check an encrypted member: the password the user gave
// (none, or the built-in one: encrypted data stays unchecked) and the member's
// extra field, whose 0x9901 block says how its AES data is laid out.
struct MemberKey {
    const std::string* password = nullptr;
    std::string_view extra_field;
};

// The key a repair run has for a member with `extra_field`: the password of -P,
// never the built-in one, which checks nothing a user chose.
MemberKey RepairKey(const RunSettings& settings, std::string_view extra_field);

struct DataCheck {
    DataVerdict verdict = DataVerdict::NotChecked;
    std::size_t match = 0;   // Whole: the index of the description the data has
    std::string why;         // Damaged, NotChecked: said in the warning about the member
    bool cut_short = false;  // Damaged: the file ended first (split data goes on in the next)
};

// The check every repair makes before a member goes into its output (-F and
// -FF alike). An AES member (method 99) is held against its authentication
// code when `key` has the password, its data taking the first description
// whose compressed size makes the code match; any other encrypted member
// comes back NotChecked. Reads
// the data at the position of `input` against the `candidates` that the
// member's headers and descriptor give, as MatchingDescription does, but
// settles what that leaves open: a description that says the member holds
// data wins over one of no data at all (which any data begins with), and data
// that no description fits is Damaged. Puts `input` back where it was; false
// in `readable` when that fails.
DataCheck CheckMemberData(std::FILE* input, std::uint16_t method, bool encrypted,
                          const std::vector<DataValues>& candidates, bool& readable,
                          const MemberKey& key = {});

}  // namespace quillbox::archiver
