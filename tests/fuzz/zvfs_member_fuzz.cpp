// Fuzz target: the archive filesystem's member reader on its own. The input's
// first 20 bytes are what the index would know of a member (little-endian:
// local header offset u16, compressed and uncompressed size u32, CRC-32 u32,
// flags u16, method u16, two spare bytes); the rest is the archive file.
// Promise: a member either fails with a fault or reads with exactly its
// recorded size and CRC-32.
#include <tcl.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "zvfs/archive_file.h"
#include "zvfs/member_reader.h"

namespace {

using quillbox::fuzz::Require;
namespace zvfs = quillbox::zvfs;

constexpr std::size_t kEntryBytes = 20;

std::uint32_t Little(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes; i-- > 0;) value = (value << 8) | p[i];
    return value;
}

zvfs::IndexEntry EntryOf(const std::uint8_t* p) {
    zvfs::IndexEntry entry{};
    entry.localHeaderOffset = Little(p, 2);
    entry.compressedSize = Little(p + 2, 4);
    entry.uncompressedSize = Little(p + 6, 4);
    entry.crc32 = Little(p + 10, 4);
    entry.flags = static_cast<std::uint16_t>(Little(p + 14, 2));
    entry.method = static_cast<std::uint16_t>(Little(p + 16, 2));
    return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool tcl_ready = (Tcl_FindExecutable(nullptr), true);
    static const quillbox::fuzz::ScratchFile file("zvfs-member.zip");
    if (!tcl_ready || size < kEntryBytes) return 0;
    const zvfs::IndexEntry entry = EntryOf(data);
    zvfs::ArchiveFile archive(nullptr, file.Hold(data + kEntryBytes, size - kEntryBytes).c_str());
    Require(static_cast<bool>(archive), "the archive file opens");
    zvfs::MemberContent content;
    if (zvfs::ReadMember(archive, entry, content) != zvfs::MemberFault::NoFault) {
        Require(content.data == nullptr && content.size == 0, "a failed read leaves no content");
        return 0;
    }
    Require(content.size == entry.uncompressedSize, "a member reads with its size");
    const auto* bytes = reinterpret_cast<const Bytef*>(content.data.get());
    Require(crc32(0, bytes, static_cast<uInt>(content.size)) == entry.crc32,
            "a member reads with its CRC-32");
    return 0;
}
