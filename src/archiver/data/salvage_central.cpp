/*
 * Scans the whole file at `path` in 1 MiB blocks for the central header signature and decodes a
 * full header at each match, recording its CRC and sizes under its name. When a 32-bit size field
 * holds the Zip64 escape value, the size is taken from the Zip64 extra block instead. A header
 * that cannot be read whole, fails to decode, has an empty name or lacks a needed Zip64 block is
 * skipped silently. Consecutive blocks overlap by three bytes, so a signature split across a block
 * boundary is still found.
 */
#include "archiver/data/salvage_central.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/file_descriptor.h"
#include "common/le_fields.h"
#include "zipformat/extra_fields.h"
#include "zipformat/records.h"

namespace quillbox::archiver {
namespace {

namespace zf = zipformat;

constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kSignatureBytes = 4;

// Fills all of `buffer` from `offset`, retrying after EINTR and short reads; false when the file
// ends first or a read fails.
bool ReadAt(int fd, std::string& buffer, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = pread(fd, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The CRC and sizes of the central header at `offset`, when one decodes whole there.
void TakeHeaderAt(int fd, std::uint64_t offset, CentralDescriptions& found) {
    // The fixed part is read first because it holds the lengths of the name, extra field and
    // comment that size the second read.
    std::string record(zf::central_header::kFixedSize, '\0');
    if (!ReadAt(fd, record, offset)) return;
    const auto* fixed = reinterpret_cast<const unsigned char*>(record.data());
    const std::size_t rest = le::Get16(fixed + zf::central_header::kNameLength) +
                             le::Get16(fixed + zf::central_header::kExtraLength) +
                             le::Get16(fixed + zf::central_header::kCommentLength);
    record.resize(zf::central_header::kFixedSize + rest);
    if (!ReadAt(fd, record, offset)) return;
    const auto header = zf::DecodeCentralHeader(record);
    if (!header || header->name.empty()) return;
    DataValues values{header->crc32, header->compressed_size, header->uncompressed_size};
    // Only the two size escapes are asked for.
    const zf::Zip64Escapes escapes{header->uncompressed_size == zf::kEscape32,
                                   header->compressed_size == zf::kEscape32, false, false};
    if (escapes.uncompressed_size || escapes.compressed_size) {
        const auto block = zf::FindExtraBlock(header->extra, zf::kZip64ExtraId);
        if (!block) return;
        const auto zip64 = zf::DecodeZip64Extra(block->data, escapes);
        if (!zip64) return;
        values.uncompressed_size = zip64->uncompressed_size.value_or(values.uncompressed_size);
        values.compressed_size = zip64->compressed_size.value_or(values.compressed_size);
    }
    found[std::string(header->name)].push_back(values);
}

}  // namespace

CentralDescriptions FindCentralDescriptions(const std::string& path) {
    CentralDescriptions found;
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return found;
    std::string block(kBlockBytes, '\0');
    std::uint64_t at = 0;
    for (;;) {
        const ssize_t got = pread(file.get(), block.data(), block.size(), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // Fewer than four bytes cannot hold a signature; a read error also ends the scan.
        if (got < static_cast<ssize_t>(kSignatureBytes)) break;
        const std::string_view bytes(block.data(), static_cast<std::size_t>(got));
        // A match inside member data is decoded like any other and counts only if it decodes
        // whole.
        for (std::size_t i = bytes.find("PK\x01\x02"); i != std::string_view::npos;
             i = bytes.find("PK\x01\x02", i + 1)) {
            TakeHeaderAt(file.get(), at + i, found);
        }
        // A short read means the file ended within this block.
        if (static_cast<std::size_t>(got) < block.size()) break;
        // A signature across two blocks is found in the next one.
        at += static_cast<std::uint64_t>(got) - (kSignatureBytes - 1);
    }
    return found;
}

}  // namespace quillbox::archiver
