// Members encrypted with AES (method 99 and a 0x9901 block naming the real
// method) and the passwords of mounted archives. A member is read only once
// the password has matched its verifier and the authentication code its
// data: nothing of a member whose code does not match is handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cipher/aes_entry.h"
#include "zvfs/archive_file.h"
#include "zvfs/archive_index.h"
#include "zvfs/member_reader.h"

namespace quillbox::zvfs {

// A password given to a mounted archive, kept only in memory and overwritten
// when let go.
class MountPassword {
   public:
    explicit MountPassword(std::string text) : text_(std::move(text)) {}
    ~MountPassword() { cipher::Cleanse(text_.data(), text_.size()); }
    MountPassword(const MountPassword&) = delete;
    MountPassword& operator=(const MountPassword&) = delete;

    const std::string& text() const { return text_; }

   private:
    std::string text_;
};

// Sets the password of a mounted archive; an empty text takes it away.
void SetMountPassword(const MountedArchive& archive, const char* text);

// The password of a mounted archive, or null; safe while another thread sets it.
std::shared_ptr<const MountPassword> MountPasswordOf(const MountedArchive& archive);

// What a member's 0x9901 block says.
struct AesMemberPlan {
    cipher::AesStrength strength = cipher::AesStrength::Aes256;
    std::uint16_t method = 0;        // of the data before it was encrypted
    bool crc_stored = false;         // the first form keeps the CRC; the second stores none
    std::uint64_t header_bytes = 0;  // salt and verifier in front of the encrypted data
};

// Reads the 0x9901 block of entry's local header, which is header_size bytes long.
MemberFault ReadAesPlan(ArchiveFile& file, const IndexEntry& entry, std::size_t header_size,
                        AesMemberPlan& plan);

// Derives the keys of the member whose data begins at data_offset from
// `password` (null: the archive has none) and checks them against its
// verifier; on success `stream` is ready for its encrypted data.
MemberFault StartAesMember(ArchiveFile& file, std::uint64_t data_offset, const AesMemberPlan& plan,
                           const MountPassword* password,
                           std::unique_ptr<cipher::AesStream>& stream);

// Decrypts the `size` encrypted bytes at `payload` in place, after checking
// them against the authentication code read at code_offset.
MemberFault DecryptAesPayload(ArchiveFile& file, std::uint64_t code_offset,
                              cipher::AesStream& stream, char* payload, std::size_t size);

}  // namespace quillbox::zvfs
