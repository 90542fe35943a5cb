#include "zvfs/member_reader.h"

#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cipher/traditional.h"
#include "zipformat/extra_fields.h"
#include "zipformat/records.h"
#include "zvfs/aes_member.h"
#include "zvfs/huge_pages.h"

namespace quillbox::zvfs {
namespace {

namespace zf = zipformat;

// DEFLATE cannot expand one byte of compressed data into more than 1032 bytes.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

using Buffer = std::unique_ptr<char[], FreeDeleter>;

// Returns a buffer of size bytes (at least one), or null when memory is short.
Buffer AllocateBuffer(std::uint64_t size) {
    if (size >= SIZE_MAX) return nullptr;
    Buffer buffer(static_cast<char*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1)));
    if (buffer) AdviseHugePages(buffer.get(), static_cast<std::size_t>(size));
    return buffer;
}

// The most a decoded member may take: half the machine's memory, so that one
// member cannot make the process the system's victim.
std::uint64_t MaxMemberSize() {
    static const std::uint64_t kLimit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 31;
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
    }();
    return kLimit;
}

// A decompressor serves one caller at a time: each thread that reads members has its own.
libdeflate_decompressor* Decompressor() {
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local const std::unique_ptr<libdeflate_decompressor, Free> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

// Where and how a member's data is stored.
struct MemberLayout {
    std::uint64_t data_offset = 0;     // first byte after the local header
    std::uint64_t payload_offset = 0;  // first byte after any encryption header
    std::uint64_t payload_size = 0;    // compressed bytes after any encryption header
    bool encrypted = false;            // traditional encryption
    bool deflated = false;
    bool aes = false;
    AesMemberPlan aes_plan;
};

// Reads the local header and checks that the member's data lies within the file
// and that its declared size is plausible for how it is stored.
MemberFault ReadLayout(ArchiveFile& file, const IndexEntry& entry, MemberLayout& layout) {
    char fixed[zf::local_header::kFixedSize];
    const std::int64_t got = file.ReadAt(entry.localHeaderOffset, fixed, sizeof fixed);
    if (got < 0) return MemberFault::ReadError;
    const zf::Decoded<std::size_t> header_size =
        zf::LocalHeaderRecordSize(std::string_view(fixed, static_cast<std::size_t>(got)));
    if (!header_size) return MemberFault::LocalHeaderMismatch;
    std::uint16_t method = entry.method;
    layout.aes = method == zf::kMethodAes;
    if (layout.aes) {
        const MemberFault fault = ReadAesPlan(file, entry, *header_size, layout.aes_plan);
        if (fault != MemberFault::NoFault) return fault;
        method = layout.aes_plan.method;
    }
    if (method != zf::kMethodStored && method != zf::kMethodDeflated) {
        return MemberFault::UnsupportedMethod;
    }
    layout.encrypted = !layout.aes && (entry.flags & zf::kFlagEncrypted) != 0;
    layout.deflated = method == zf::kMethodDeflated;
    layout.data_offset = entry.localHeaderOffset + *header_size;
    if (layout.data_offset > file.size() ||
        entry.compressedSize > file.size() - layout.data_offset) {
        return MemberFault::BeyondArchiveEnd;
    }
    const std::uint64_t header_bytes = layout.aes         ? layout.aes_plan.header_bytes
                                       : layout.encrypted ? cipher::kEncryptionHeaderSize
                                                          : 0;
    const std::uint64_t trailer_bytes = layout.aes ? cipher::kAesAuthCodeSize : 0;
    if (entry.compressedSize < header_bytes + trailer_bytes) return MemberFault::CutShort;
    layout.payload_offset = layout.data_offset + header_bytes;
    layout.payload_size = entry.compressedSize - header_bytes - trailer_bytes;
    if (!layout.deflated && entry.uncompressedSize > layout.payload_size) {
        return MemberFault::CutShort;
    }
    if (layout.deflated &&
        entry.uncompressedSize > layout.payload_size * kMaxDeflateRatio + kMaxDeflateRatio) {
        return MemberFault::ImplausibleSize;
    }
    if (entry.uncompressedSize > MaxMemberSize()) return MemberFault::TooLargeForMemory;
    return MemberFault::NoFault;
}

// Reads length bytes at offset into buffer.
MemberFault ReadExactly(ArchiveFile& file, std::uint64_t offset, char* buffer,
                        std::uint64_t length) {
    const std::int64_t got = file.ReadAt(offset, buffer, static_cast<std::size_t>(length));
    if (got < 0) return MemberFault::ReadError;
    return static_cast<std::uint64_t>(got) < length ? MemberFault::CutShort : MemberFault::NoFault;
}

// Returns the byte that the last byte of a member's decrypted encryption header must
// equal: the high byte of the CRC-32, or of the MS-DOS time for a member written with a
// data descriptor, whose writer did not know the CRC when it made the header.
unsigned char PasswordCheckByte(const IndexEntry& entry) {
    if ((entry.flags & zf::kFlagDataDescriptor) != 0) {
        return static_cast<unsigned char>(entry.dos_date_time.time >> 8);
    }
    return static_cast<unsigned char>(entry.crc32 >> 24);
}

// Reads and decrypts an encrypted member's header with the mount's password, or
// the built-in one when it has none, and compares its check byte, so that a member
// encrypted with another password is named as such before any of its data is
// decoded. Leaves keys ready for the member's data.
MemberFault CheckPassword(ArchiveFile& file, const IndexEntry& entry, const MemberLayout& layout,
                          const MountPassword* mount_password, cipher::KeyState& keys) {
    unsigned char header[cipher::kEncryptionHeaderSize];
    const MemberFault fault =
        ReadExactly(file, layout.data_offset, reinterpret_cast<char*>(header), sizeof header);
    if (fault != MemberFault::NoFault) return fault;
    if (mount_password != nullptr) {
        cipher::InitKeys(keys, mount_password->text().c_str());
    } else {
        char password[cipher::kBuiltinPasswordBufferSize];
        cipher::InitKeys(keys, cipher::BuiltinPassword(password));
        cipher::Cleanse(password, sizeof password);
    }
    cipher::DecryptInPlace(keys, header, sizeof header);
    return header[sizeof header - 1] == PasswordCheckByte(entry) ? MemberFault::NoFault
                                                                 : MemberFault::WrongPassword;
}

// Returns a buffer for size bytes of compressed input, at most kKeptInputSize. Members are
// decoded one at a time on each thread, so one buffer per thread, kept between opens, serves
// them all: that spares each open the allocation and first touch of fresh memory.
constexpr std::uint64_t kKeptInputSize = 64 << 20;
char* KeptInput(std::uint64_t size) {
    thread_local Buffer kept;
    thread_local std::uint64_t kept_size = 0;
    if (size > kept_size) {
        kept = AllocateBuffer(size);
        kept_size = kept ? size : 0;
    }
    return kept.get();
}

// Decodes the member's stored or compressed bytes into output, which holds its
// whole uncompressed size. An encrypted member's data is decrypted with keys or
// aes, which its checked header left ready.
MemberFault Decode(ArchiveFile& file, const IndexEntry& entry, const MemberLayout& layout,
                   cipher::KeyState& keys, cipher::AesStream* aes, char* output) {
    const std::uint64_t size = entry.uncompressedSize;
    if (!layout.encrypted && !layout.aes && !layout.deflated) {
        return ReadExactly(file, layout.payload_offset, output, size);
    }
    Buffer oversized;
    if (layout.payload_size > kKeptInputSize) oversized = AllocateBuffer(layout.payload_size);
    char no_input = 0;  // an empty AES member has an authentication code but no data
    char* input = layout.payload_size == 0               ? &no_input
                  : layout.payload_size > kKeptInputSize ? oversized.get()
                                                         : KeptInput(layout.payload_size);
    if (input == nullptr) return MemberFault::TooLargeForMemory;
    const MemberFault fault = ReadExactly(file, layout.payload_offset, input, layout.payload_size);
    if (fault != MemberFault::NoFault) return fault;
    if (layout.encrypted) {
        cipher::DecryptInPlace(keys, reinterpret_cast<unsigned char*>(input),
                               static_cast<std::size_t>(layout.payload_size));
    }
    if (aes != nullptr) {
        const MemberFault checked =
            DecryptAesPayload(file, layout.payload_offset + layout.payload_size, *aes, input,
                              static_cast<std::size_t>(layout.payload_size));
        if (checked != MemberFault::NoFault) return checked;
    }
    if (!layout.deflated) {
        std::memcpy(output, input, static_cast<std::size_t>(size));
        return MemberFault::NoFault;
    }
    switch (libdeflate_deflate_decompress(Decompressor(), input,
                                          static_cast<std::size_t>(layout.payload_size), output,
                                          static_cast<std::size_t>(size), nullptr)) {
        case LIBDEFLATE_SUCCESS:
            return MemberFault::NoFault;
        case LIBDEFLATE_SHORT_OUTPUT:
            return MemberFault::CutShort;
        default:
            return MemberFault::CorruptData;
    }
}

}  // namespace

std::string MemberFaultMessage(MemberFault fault, const IndexEntry& entry, const char* path) {
    switch (fault) {
        case MemberFault::NoFault:
            return "";
        case MemberFault::LocalHeaderMismatch:
            return std::string("local header mismatch: ") + path;
        case MemberFault::UnsupportedMethod:
            return "unsupported compression method " + std::to_string(entry.method) + ": " + path;
        case MemberFault::BeyondArchiveEnd:
            return std::string("member data extends past the end of the archive: ") + path;
        case MemberFault::ImplausibleSize:
            return std::string("declared size larger than the member's data can hold: ") + path;
        case MemberFault::TooLargeForMemory:
            return "member too large for memory (" + std::to_string(entry.uncompressedSize) +
                   " bytes): " + path;
        case MemberFault::ReadError:
            return std::string("error reading archive: ") + path;
        case MemberFault::CutShort:
            return std::string("member data cut short: ") + path;
        case MemberFault::CorruptData:
            return std::string("corrupt compressed data: ") + path;
        case MemberFault::WrongPassword:
            return std::string("encrypted with another password: ") + path;
        case MemberFault::NoPassword:
            return std::string("encrypted, and its archive was mounted without a password: ") +
                   path;
        case MemberFault::AuthFailed:
            return std::string("authentication code mismatch, member damaged or altered: ") + path;
        case MemberFault::ChecksumMismatch:
            return std::string((entry.flags & zf::kFlagEncrypted) != 0
                                   ? "checksum mismatch, member damaged or encrypted with another "
                                     "password: "
                                   : "checksum mismatch, member damaged: ") +
                   path;
    }
    return "";
}

const char* MemberFaultKind(MemberFault fault) {
    switch (fault) {
        case MemberFault::NoFault:
            return "NONE";
        case MemberFault::LocalHeaderMismatch:
            return "LOCALHEADER";
        case MemberFault::UnsupportedMethod:
            return "METHOD";
        case MemberFault::BeyondArchiveEnd:
        case MemberFault::CutShort:
            return "TRUNCATED";
        case MemberFault::ImplausibleSize:
            return "SIZE";
        case MemberFault::TooLargeForMemory:
            return "TOOLARGE";
        case MemberFault::ReadError:
            return "IO";
        case MemberFault::CorruptData:
            return "CORRUPT";
        case MemberFault::WrongPassword:
        case MemberFault::NoPassword:
            return "PASSWORD";
        case MemberFault::AuthFailed:
            return "AUTH";
        case MemberFault::ChecksumMismatch:
            return "CRC";
    }
    return "NONE";
}

int MemberFaultErrno(MemberFault fault) {
    switch (fault) {
        case MemberFault::NoFault:
            return 0;
        case MemberFault::UnsupportedMethod:
            return ENOTSUP;
        case MemberFault::TooLargeForMemory:
            return ENOMEM;
        case MemberFault::WrongPassword:
        case MemberFault::NoPassword:
            return EACCES;
        default:
            return EIO;
    }
}

MemberFault ReadMember(ArchiveFile& file, const IndexEntry& entry, MemberContent& content) {
    // A directory that only member paths imply has no data of its own.
    if (entry.implied) return MemberFault::NoFault;
    MemberLayout layout;
    MemberFault fault = ReadLayout(file, entry, layout);
    if (fault != MemberFault::NoFault) return fault;
    cipher::KeyState keys;
    std::unique_ptr<cipher::AesStream> aes;
    if (layout.encrypted || layout.aes) {
        // An entry read on its own, outside any mount, has no password.
        const std::shared_ptr<const MountPassword> password =
            entry.archive != nullptr ? MountPasswordOf(*entry.archive) : nullptr;
        fault = layout.aes
                    ? StartAesMember(file, layout.data_offset, layout.aes_plan, password.get(), aes)
                    : CheckPassword(file, entry, layout, password.get(), keys);
        if (fault != MemberFault::NoFault) return fault;
    }
    const std::uint64_t size = entry.uncompressedSize;
    Buffer data;
    if (size > 0 || aes) {  // an empty AES member still has its authentication code checked
        data = AllocateBuffer(size);
        if (!data) return MemberFault::TooLargeForMemory;
        fault = Decode(file, entry, layout, keys, aes.get(), data.get());
        if (fault != MemberFault::NoFault) return fault;
        if (size == 0) data.reset();
    }
    const bool crc_stored = !layout.aes || layout.aes_plan.crc_stored;
    if (crc_stored &&
        libdeflate_crc32(0, data.get(), static_cast<std::size_t>(size)) != entry.crc32) {
        return MemberFault::ChecksumMismatch;
    }
    content.data = std::move(data);
    content.size = static_cast<std::size_t>(size);
    return MemberFault::NoFault;
}

}  // namespace quillbox::zvfs
