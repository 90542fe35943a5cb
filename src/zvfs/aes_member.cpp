/*
 * Reads and checks the AES-encrypted members of mounted archives, and keeps the password of each
 * mount. ReadAesPlan turns the 0x9901 block in a member's local header into a plan. StartAesMember
 * uses the plan, the mount's password and the salt and verifier at the start of the member's data
 * to build a decrypting stream. DecryptAesPayload then decrypts the data in place and checks it
 * against the stored code. Passwords sit in a shared pointer on the MountedArchive that is swapped
 * and copied under one process-wide mutex.
 */
#include "zvfs/aes_member.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "zipformat/extra_fields.h"
#include "zipformat/records.h"

namespace quillbox::zvfs {
namespace {

namespace zf = zipformat;

// Guards the password of every mount: it may be set while another thread reads.
std::mutex password_mutex;

// A negative result from ReadAt is ReadError, and fewer bytes than asked for (the file ended) is
// CutShort.
MemberFault ReadExactly(ArchiveFile& file, std::uint64_t offset, void* buffer, std::size_t length) {
    const std::int64_t got = file.ReadAt(offset, static_cast<char*>(buffer), length);
    if (got < 0) return MemberFault::ReadError;
    return static_cast<std::size_t>(got) < length ? MemberFault::CutShort : MemberFault::NoFault;
}

}  // namespace

void SetMountPassword(const MountedArchive& archive, const char* text) {
    std::shared_ptr<const MountPassword> password;
    // An empty text leaves the pointer null, so the swap takes the password away. The old password
    // ends up in the local and is destroyed after the lock is released, since the lock is declared
    // later.
    if (*text != '\0') password = std::make_shared<const MountPassword>(text);
    std::lock_guard<std::mutex> lock(password_mutex);
    archive.password.swap(password);
}

std::shared_ptr<const MountPassword> MountPasswordOf(const MountedArchive& archive) {
    std::lock_guard<std::mutex> lock(password_mutex);
    // The copy is made under the lock, so it keeps the password alive for the caller even if
    // another thread sets a new one.
    return archive.password;
}

MemberFault ReadAesPlan(ArchiveFile& file, const IndexEntry& entry, std::size_t header_size,
                        AesMemberPlan& plan) {
    char fixed[zf::local_header::kFixedSize];
    MemberFault fault = ReadExactly(file, entry.localHeaderOffset, fixed, sizeof fixed);
    if (fault != MemberFault::NoFault) return fault;
    const auto* bytes = reinterpret_cast<const unsigned char*>(fixed);
    const std::size_t name_length = bytes[26] | (bytes[27] << 8);
    // The extra length is what remains of header_size after the 30 fixed bytes and the name: 49
    // bytes with an 8-byte name leaves 11.
    const std::size_t extra_length = header_size - sizeof fixed - name_length;
    std::string extra(extra_length, '\0');
    fault = ReadExactly(file, entry.localHeaderOffset + sizeof fixed + name_length, extra.data(),
                        extra.size());
    if (fault != MemberFault::NoFault) return fault;
    const std::optional<zf::ExtraBlock> block = zf::FindExtraBlock(extra, zf::kAesExtraId);
    if (!block) return MemberFault::UnsupportedMethod;
    const zf::Decoded<zf::AesInfo> info = zf::DecodeAesExtra(block->data);
    if (!info || !cipher::IsAesStrength(info->strength) || info->version < 1 || info->version > 2) {
        return MemberFault::UnsupportedMethod;
    }
    plan.strength = static_cast<cipher::AesStrength>(info->strength);
    plan.method = info->method;
    // Only the first form of the block keeps the CRC.
    plan.crc_stored = info->version == 1;
    plan.header_bytes = cipher::AesSaltBytes(plan.strength) + cipher::kAesVerifierSize;
    return MemberFault::NoFault;
}

MemberFault StartAesMember(ArchiveFile& file, std::uint64_t data_offset, const AesMemberPlan& plan,
                           const MountPassword* password,
                           std::unique_ptr<cipher::AesStream>& stream) {
    if (password == nullptr) return MemberFault::NoPassword;
    unsigned char header[cipher::kAesMaxSaltBytes + cipher::kAesVerifierSize];
    const MemberFault fault =
        ReadExactly(file, data_offset, header, static_cast<std::size_t>(plan.header_bytes));
    if (fault != MemberFault::NoFault) return fault;
    cipher::AesKeys keys;
    if (!cipher::DeriveAesKeys(password->text(), header, plan.strength, keys)) {
        // A failure to derive the keys is reported as lack of memory.
        return MemberFault::TooLargeForMemory;
    }
    const unsigned char* verifier = header + cipher::AesSaltBytes(plan.strength);
    // A verifier that does not match means the keys, and so the password, are wrong, and no stream
    // is built.
    if (std::memcmp(verifier, keys.verifier.data(), cipher::kAesVerifierSize) != 0) {
        return MemberFault::WrongPassword;
    }
    try {
        stream = std::make_unique<cipher::AesStream>(keys);
    } catch (const std::bad_alloc&) {
        return MemberFault::TooLargeForMemory;
    }
    return MemberFault::NoFault;
}

MemberFault DecryptAesPayload(ArchiveFile& file, std::uint64_t code_offset,
                              cipher::AesStream& stream, char* payload, std::size_t size) {
    unsigned char stored[cipher::kAesAuthCodeSize];
    const MemberFault fault = ReadExactly(file, code_offset, stored, sizeof stored);
    if (fault != MemberFault::NoFault) return fault;
    // The stream computes the authentication code as it decrypts, so it must decrypt the whole
    // payload before FinishAuthCode is called.
    stream.Decrypt(reinterpret_cast<unsigned char*>(payload), size);
    if (!cipher::SameAuthCode(stream.FinishAuthCode().data(), stored)) {
        cipher::Cleanse(payload, size);  // nothing of a member that fails its check leaves
        return MemberFault::AuthFailed;
    }
    return MemberFault::NoFault;
}

}  // namespace quillbox::zvfs
