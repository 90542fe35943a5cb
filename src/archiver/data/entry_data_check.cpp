#include "archiver/data/entry_data_check.h"

#include <sys/types.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archiver/data/aes_data_check.h"
#include "zipformat/extra_fields.h"
#include "zipformat/records.h"

namespace quillbox::archiver {
namespace {

using zipformat::kMethodDeflated;
using zipformat::kMethodStored;

constexpr std::size_t kBlockBytes = 1 << 16;

std::uint32_t Crc(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}

// What reading the data showed beyond which descriptions it matches.
struct ReadNotes {
    bool cut_short = false;    // the file ended before the longest description's data
    std::string stream_fault;  // deflated data that does not inflate: zlib's word for why
};

// Stored data holds itself: a description matches when its compressed size
// equals its uncompressed size and the CRC of that many bytes is its CRC.
std::vector<bool> CheckStored(std::FILE* input, const std::vector<DataValues>& candidates,
                              std::uint64_t limit, ReadNotes& notes) {
    std::vector<bool> matches(candidates.size(), false);
    std::vector<unsigned char> block(kBlockBytes);
    std::uint32_t crc = 0;
    std::uint64_t done = 0;
    const auto check_ends_at = [&](std::uint64_t at) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const DataValues& c = candidates[i];
            if (c.compressed_size == at && c.uncompressed_size == at && c.crc == crc) {
                matches[i] = true;
            }
        }
    };
    check_ends_at(0);
    while (done < limit) {
        // Stop at the next size a description names, to check it there.
        std::uint64_t next = limit;
        for (const DataValues& c : candidates) {
            if (c.compressed_size > done) next = std::min(next, c.compressed_size);
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(next - done, block.size()));
        const std::size_t got = std::fread(block.data(), 1, want, input);
        crc = Crc(crc, block.data(), got);
        done += got;
        if (got != want) {
            notes.cut_short = true;
            break;
        }
        check_ends_at(done);
    }
    return matches;
}

// Deflated data ends where its stream ends: that gives the compressed size,
// and the stream the uncompressed size and CRC.
std::vector<bool> CheckDeflated(std::FILE* input, const std::vector<DataValues>& candidates,
                                std::uint64_t limit, ReadNotes& notes) {
    std::vector<bool> matches(candidates.size(), false);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return matches;
    std::vector<unsigned char> in(kBlockBytes), out(kBlockBytes);
    std::uint32_t crc = 0;
    std::uint64_t read = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(limit - read, in.size()));
            const std::size_t got = want == 0 ? 0 : std::fread(in.data(), 1, want, input);
            if (got == 0) {
                notes.cut_short = want != 0;
                break;
            }
            read += got;
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        crc = Crc(crc, out.data(), out.size() - stream.avail_out);
        if (status == Z_BUF_ERROR) status = Z_OK;  // more input wanted
    }
    if (status == Z_STREAM_END) {
        const DataValues found{crc, stream.total_in, stream.total_out};
        for (std::size_t i = 0; i < candidates.size(); ++i) matches[i] = candidates[i] == found;
    } else if (status != Z_OK) {
        notes.stream_fault = stream.msg != nullptr ? stream.msg : "inflate failed";
    }
    inflateEnd(&stream);
    return matches;
}

}  // namespace

bool Checkable(std::uint16_t method, bool encrypted) {
    return !encrypted && (method == kMethodStored || method == kMethodDeflated);
}

// Which candidates the data at the input's position matches; the input is put
// back after, with false in `readable` when that fails.
std::vector<bool> ReadAgainst(std::FILE* input, std::uint16_t method,
                              const std::vector<DataValues>& candidates, ReadNotes& notes,
                              bool& readable) {
    const off_t start = ftello(input);
    if (start < 0) {
        readable = false;
        return std::vector<bool>(candidates.size(), false);
    }
    std::uint64_t limit = 0;
    for (const DataValues& c : candidates) limit = std::max(limit, c.compressed_size);
    const std::vector<bool> matches = method == kMethodStored
                                          ? CheckStored(input, candidates, limit, notes)
                                          : CheckDeflated(input, candidates, limit, notes);
    std::clearerr(input);
    readable = fseeko(input, start, SEEK_SET) == 0;
    return matches;
}

// An empty member's deflated data takes two bytes: what counts is what it holds.
bool HoldsData(const DataValues& values) {
    return values.uncompressed_size != 0;
}

std::optional<std::size_t> MatchingDescription(std::FILE* input, std::uint16_t method,
                                               bool encrypted,
                                               const std::vector<DataValues>& candidates,
                                               bool& readable) {
    readable = true;
    if (!Checkable(method, encrypted) || candidates.empty()) return std::nullopt;
    ReadNotes notes;
    const std::vector<bool> matches = ReadAgainst(input, method, candidates, notes, readable);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!matches[i]) continue;
        // Two descriptions that both match are the same one.
        if (found && !(candidates[*found] == candidates[i])) return std::nullopt;
        if (!found) found = i;
    }
    return found;
}

namespace {

// An AES member's data is whole under the first description whose compressed
// size its authentication code holds to; the password fails or passes alike
// under each, as the verifier sits at the start of the data.
DataCheck CheckAesMember(std::FILE* input, const std::vector<DataValues>& candidates,
                         const MemberKey& key, bool& readable) {
    const off_t start = ftello(input);
    AesDataVerdict verdict = AesDataVerdict::NotAes;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        verdict =
            CheckAesData(input, key.extra_field, candidates[i].compressed_size, *key.password);
        if (verdict == AesDataVerdict::Authentic) return {DataVerdict::Whole, i, ""};
        if (verdict == AesDataVerdict::WrongPassword || verdict == AesDataVerdict::NotAes) break;
    }
    // The check puts the input back unless reading failed outright.
    readable = start >= 0 && ftello(input) == start;
    switch (verdict) {
        case AesDataVerdict::WrongPassword:
            return {DataVerdict::Damaged, 0, "its AES password is not the one given"};
        case AesDataVerdict::Altered:
            return {DataVerdict::Damaged, 0, "its data does not match its authentication code"};
        case AesDataVerdict::CutShort:
            return {DataVerdict::Damaged, 0, "its AES data is cut short", true};
        default:
            return {DataVerdict::NotChecked, 0,
                    "encrypted, with no usable AES extra field, its data is not checked"};
    }
}

}  // namespace

MemberKey RepairKey(const RunSettings& settings, std::string_view extra_field) {
    if (!settings.password || settings.builtin_password) return {nullptr, extra_field};
    return {&*settings.password, extra_field};
}

DataCheck CheckMemberData(std::FILE* input, std::uint16_t method, bool encrypted,
                          const std::vector<DataValues>& candidates, bool& readable,
                          const MemberKey& key) {
    readable = true;
    if (encrypted && method == zipformat::kMethodAes && key.password != nullptr) {
        return CheckAesMember(input, candidates, key, readable);
    }
    if (encrypted) return {DataVerdict::NotChecked, 0, "encrypted, its data is not checked"};
    if (!Checkable(method, encrypted)) {
        return {DataVerdict::NotChecked, 0,
                "compression method " + std::to_string(method) + ", its data is not checked"};
    }
    ReadNotes notes;
    const std::vector<bool> matches = ReadAgainst(input, method, candidates, notes, readable);
    // Data described as empty is whole only when nothing says the member holds more.
    std::optional<std::size_t> empty, full;
    bool claims_data = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        claims_data = claims_data || HoldsData(candidates[i]);
        if (!matches[i]) continue;
        std::optional<std::size_t>& slot = HoldsData(candidates[i]) ? full : empty;
        if (!slot) slot = i;
    }
    if (full) return {DataVerdict::Whole, *full, ""};
    if (empty && !claims_data) return {DataVerdict::Whole, *empty, ""};
    std::string why = "its data does not match its CRC and sizes";
    if (!notes.stream_fault.empty()) {
        why = "its deflated data is damaged (" + notes.stream_fault + ")";
    } else if (notes.cut_short) {
        why = "its data is cut short";
    }
    return {DataVerdict::Damaged, 0, why, notes.cut_short};
}

}  // namespace quillbox::archiver
