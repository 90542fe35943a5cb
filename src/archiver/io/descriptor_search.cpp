#include "archiver/io/descriptor_search.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "archiver/io/split.h"
#include "archiver/platform/signals.h"
#include "archiver/report/messages.h"
#include "common/le_fields.h"
#include "zipformat/records.h"

namespace quillbox::archiver {
namespace {

namespace zf = zipformat;

constexpr std::size_t kBlockBytes = 16384;
constexpr unsigned char kSignature[4] = {0x50, 0x4B, 0x07, 0x08};
constexpr std::size_t kSignatureBytes = sizeof kSignature;

// The first place in [from, to) where the descriptor signature starts, or
// `to`; a signature cut off at `to` is not found.
const unsigned char* FindSignature(const unsigned char* from, const unsigned char* to) {
    while (to - from >= static_cast<std::ptrdiff_t>(kSignatureBytes)) {
        const void* p = std::memchr(from, kSignature[0], static_cast<std::size_t>(to - from));
        if (p == nullptr) return to;
        const auto* at = static_cast<const unsigned char*>(p);
        if (to - at < static_cast<std::ptrdiff_t>(kSignatureBytes)) return to;
        if (std::memcmp(at, kSignature, kSignatureBytes) == 0) return at;
        from = at + 1;
    }
    return to;
}

struct Descriptor {
    std::uint32_t crc;
    std::uint64_t compressed_size;
    std::uint64_t uncompressed_size;
};

// Reads the descriptor that starts (with its signature) at `at`.
Descriptor DecodeDescriptor(const unsigned char* at, bool zip64) {
    Descriptor descriptor{le::Get32(at + 4), 0, 0};
    if (zip64) {
        descriptor.compressed_size = le::Get64(at + 8);
        descriptor.uncompressed_size = le::Get64(at + 16);
    } else {
        descriptor.compressed_size = le::Get32(at + 8);
        descriptor.uncompressed_size = le::Get32(at + 12);
    }
    return descriptor;
}

}  // namespace

DescriptorSearch CopyToDataDescriptor(RunState& run, bool zip64_descriptor) {
    std::FILE* input = run.archive.input_stream.get();
    const off_t start = ftello(input);
    if (start < 0) return {ErrorCode::READ};
    const std::size_t descriptor_bytes =
        zip64_descriptor ? zf::data_descriptor::kSize64 : zf::data_descriptor::kSize32;
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(kBlockBytes + descriptor_bytes);
    } catch (const std::bad_alloc&) {
        return {ErrorCode::MEM};
    }
    // buffer[0, held) are bytes read but not yet copied; they start `copied`
    // bytes after the data's start.
    std::size_t held = 0;
    std::uint64_t copied = 0;
    bool input_ended = false;
    const auto copy_out = [&](std::size_t count) {
        if (count != 0 &&
            split_write(OutputOf(run), buffer.data(), 1, count, RecordKind::Data) != count) {
            return false;
        }
        std::memmove(buffer.data(), buffer.data() + count, held - count);
        held -= count;
        copied += count;
        return true;
    };
    for (;;) {
        AbortIfSignalled(run.messages);
        if (!input_ended && held < buffer.size()) {
            const std::size_t got =
                std::fread(buffer.data() + held, 1, buffer.size() - held, input);
            held += got;
            if (got == 0) input_ended = true;
            if (std::ferror(input)) return {ErrorCode::READ};
        }
        const unsigned char* begin = buffer.data();
        const unsigned char* at = FindSignature(begin, begin + held);
        const std::size_t before = static_cast<std::size_t>(at - begin);
        if (at == begin + held) {
            // A signature may start in the last three bytes: they wait for the next block.
            const std::size_t keep = input_ended ? 0 : std::min(held, kSignatureBytes - 1);
            if (!copy_out(held - keep)) return {ErrorCode::TEMP};
            if (input_ended) return {ErrorCode::READ};
            continue;
        }
        if (!copy_out(before)) return {ErrorCode::TEMP};
        if (held < descriptor_bytes) {
            if (!input_ended) continue;  // the rest of the descriptor is still to come
            if (!copy_out(held)) return {ErrorCode::TEMP};
            return {ErrorCode::READ};
        }
        const Descriptor descriptor = DecodeDescriptor(buffer.data(), zip64_descriptor);
        if (descriptor.compressed_size == copied) {
            const off_t after = start + static_cast<off_t>(copied + descriptor_bytes);
            if (fseeko(input, after, SEEK_SET) != 0) return {ErrorCode::READ};
            return {ErrorCode::OK, descriptor.crc, descriptor.compressed_size,
                    descriptor.uncompressed_size};
        }
        // The entry's own data happened to hold the signature.
        if (!copy_out(kSignatureBytes)) return {ErrorCode::TEMP};
    }
}

}  // namespace quillbox::archiver
