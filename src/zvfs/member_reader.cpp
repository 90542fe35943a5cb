#include "zvfs/member_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "cipher/traditional.h"
#include "zipformat/records.h"

namespace quillbox::zvfs {
namespace {

namespace zf = zipformat;

// Compressed data is read in blocks of this size.
constexpr std::size_t kInputBlockSize = 256 * 1024;
// DEFLATE cannot expand one byte of compressed data into more than 1032 bytes.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

using Buffer = std::unique_ptr<char[], TclFree>;

// Returns a Tcl-allocated buffer of size bytes (at least one), or null when
// memory is short.
Buffer AllocateBuffer(std::size_t size) {
    if (size >= UINT_MAX) return nullptr;
    return Buffer(Tcl_AttemptAlloc(static_cast<unsigned>(std::max<std::size_t>(size, 1))));
}

// Where and how a member's data is stored.
struct MemberLayout {
    Tcl_WideInt data_offset = 0;     // first byte after the local header
    std::uint64_t payload_size = 0;  // compressed bytes after any encryption header
    bool encrypted = false;
    bool deflated = false;
    cipher::KeyState keys;  // running keys of an encrypted member
};

// Reads the local header and checks that the member's data lies within the file
// and that its declared size is plausible for how it is stored.
MemberFault ReadLayout(ArchiveFile& file, const IndexEntry& entry, MemberLayout& layout) {
    char fixed[zf::local_header::kFixedSize];
    Tcl_WideInt got = file.ReadAt(entry.localHeaderOffset, fixed, sizeof fixed);
    if (got < 0) return MemberFault::kReadError;
    const zf::Decoded<std::size_t> header_size =
        zf::LocalHeaderRecordSize(std::string_view(fixed, static_cast<std::size_t>(got)));
    if (!header_size) return MemberFault::kLocalHeaderMismatch;
    std::string bytes(*header_size, '\0');
    got = file.ReadAt(entry.localHeaderOffset, bytes.data(), bytes.size());
    if (got < 0) return MemberFault::kReadError;
    const zf::Decoded<zf::LocalHeader> header =
        zf::DecodeLocalHeader(std::string_view(bytes.data(), static_cast<std::size_t>(got)));
    if (!header) return MemberFault::kLocalHeaderMismatch;
    if (header->method != zf::kMethodStored && header->method != zf::kMethodDeflated) {
        return MemberFault::kUnsupportedMethod;
    }
    layout.encrypted = (header->flags & zf::kFlagEncrypted) != 0;
    layout.deflated = header->method == zf::kMethodDeflated;
    layout.data_offset = static_cast<Tcl_WideInt>(entry.localHeaderOffset) +
                         static_cast<Tcl_WideInt>(header->RecordSize());

    const Tcl_WideInt file_size = file.Size();
    if (file_size < 0) return MemberFault::kReadError;
    if (layout.data_offset + static_cast<Tcl_WideInt>(entry.compressedSize) > file_size) {
        return MemberFault::kBeyondArchiveEnd;
    }
    const std::uint64_t header_bytes = layout.encrypted ? cipher::kEncryptionHeaderSize : 0;
    if (entry.compressedSize < header_bytes) return MemberFault::kCutShort;
    layout.payload_size = entry.compressedSize - header_bytes;
    if (!layout.deflated && entry.uncompressedSize > layout.payload_size) {
        return MemberFault::kCutShort;
    }
    if (layout.deflated &&
        entry.uncompressedSize > layout.payload_size * kMaxDeflateRatio + kMaxDeflateRatio) {
        return MemberFault::kImplausibleSize;
    }
    return MemberFault::kNone;
}

// Reads length bytes from the file's current position, decrypting them when the
// member is encrypted.
MemberFault ReadPayload(ArchiveFile& file, MemberLayout& layout, char* buffer, std::size_t length) {
    const Tcl_WideInt got = file.Read(buffer, length);
    if (got < 0) return MemberFault::kReadError;
    if (static_cast<std::size_t>(got) < length) return MemberFault::kCutShort;
    if (layout.encrypted) {
        cipher::DecryptInPlace(layout.keys, reinterpret_cast<unsigned char*>(buffer), length);
    }
    return MemberFault::kNone;
}

// Sets the keys up for an encrypted member and consumes its encryption header.
MemberFault StartDecryption(ArchiveFile& file, MemberLayout& layout) {
    char password[cipher::kBuiltinPasswordBufferSize];
    cipher::InitKeys(layout.keys, cipher::BuiltinPassword(password));
    std::memset(password, 0, sizeof password);
    // The check bytes are not compared: a wrong password shows as wrong bytes or
    // as data that fails to inflate.
    char header[cipher::kEncryptionHeaderSize];
    return ReadPayload(file, layout, header, sizeof header);
}

// Owns an inflate stream for raw DEFLATE data.
class Inflater {
   public:
    Inflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    bool ready() const { return ready_; }
    z_stream& stream() { return stream_; }

   private:
    z_stream stream_{};
    bool ready_ = false;
};

// Inflates the member's payload, read block by block, into output until output
// is full.
MemberFault InflatePayload(ArchiveFile& file, MemberLayout& layout, char* output,
                           std::size_t output_size) {
    Inflater inflater;
    if (!inflater.ready()) return MemberFault::kTooLargeForMemory;
    std::uint64_t remaining = layout.payload_size;
    const Buffer input = AllocateBuffer(std::min<std::uint64_t>(remaining, kInputBlockSize));
    if (!input) return MemberFault::kTooLargeForMemory;

    z_stream& stream = inflater.stream();
    stream.next_out = reinterpret_cast<Bytef*>(output);
    stream.avail_out = static_cast<uInt>(output_size);
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            if (remaining == 0) return MemberFault::kCutShort;
            const auto block =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kInputBlockSize));
            const MemberFault fault = ReadPayload(file, layout, input.get(), block);
            if (fault != MemberFault::kNone) return fault;
            remaining -= block;
            stream.next_in = reinterpret_cast<Bytef*>(input.get());
            stream.avail_in = static_cast<uInt>(block);
        }
        // Z_FINISH: the output buffer holds the whole member, so zlib needs no sliding window
        // of its own (no 32 KiB allocation and copy per member).
        const int status = inflate(&stream, Z_FINISH);
        if (status == Z_STREAM_END) {
            return stream.avail_out == 0 ? MemberFault::kNone : MemberFault::kCutShort;
        }
        if (status == Z_MEM_ERROR) return MemberFault::kTooLargeForMemory;
        if (status != Z_OK && status != Z_BUF_ERROR) return MemberFault::kCorruptData;
    }
    return MemberFault::kNone;
}

}  // namespace

const char* MemberFaultText(MemberFault fault) {
    switch (fault) {
        case MemberFault::kNone:
            return "";
        case MemberFault::kLocalHeaderMismatch:
            return "local header mismatch: ";
        case MemberFault::kUnsupportedMethod:
            return "unsupported compression method: ";
        case MemberFault::kBeyondArchiveEnd:
            return "member data extends past the end of the archive: ";
        case MemberFault::kImplausibleSize:
            return "declared size larger than the member's data can hold: ";
        case MemberFault::kTooLargeForMemory:
            return "not enough memory to read member: ";
        case MemberFault::kReadError:
            return "error reading archive: ";
        case MemberFault::kCutShort:
            return "member data cut short: ";
        case MemberFault::kCorruptData:
            return "corrupt compressed data: ";
    }
    return "";
}

bool MemberFaultNamesPath(MemberFault fault) {
    return fault != MemberFault::kNone && fault != MemberFault::kLocalHeaderMismatch;
}

int MemberFaultErrno(MemberFault fault) {
    switch (fault) {
        case MemberFault::kNone:
            return 0;
        case MemberFault::kUnsupportedMethod:
            return ENOTSUP;
        case MemberFault::kTooLargeForMemory:
            return ENOMEM;
        default:
            return EIO;
    }
}

MemberFault ReadMember(ArchiveFile& file, const IndexEntry& entry, MemberContent& content) {
    MemberLayout layout;
    MemberFault fault = ReadLayout(file, entry, layout);
    if (fault != MemberFault::kNone) return fault;
    const std::size_t size = entry.uncompressedSize;
    if (size == 0) return MemberFault::kNone;
    Buffer data = AllocateBuffer(size);
    if (!data) return MemberFault::kTooLargeForMemory;
    if (!file.Seek(layout.data_offset)) return MemberFault::kReadError;
    fault = layout.encrypted ? StartDecryption(file, layout) : MemberFault::kNone;
    if (fault == MemberFault::kNone) {
        fault = layout.deflated ? InflatePayload(file, layout, data.get(), size)
                                : ReadPayload(file, layout, data.get(), size);
    }
    if (fault != MemberFault::kNone) return fault;
    content.data = std::move(data);
    content.size = size;
    return MemberFault::kNone;
}

}  // namespace quillbox::zvfs
