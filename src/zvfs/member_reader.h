// Reads one archive member's whole content into memory: finds its data behind
// the local header, decrypts it when it is encrypted - traditionally with the
// mount's password or else the built-in one, after the encryption header's
// check byte has shown the password to be right; with AES (aes_member.h) with
// the mount's password, after its verifier and authentication code matched -
// inflates it when it is deflated, and checks its CRC-32. Method, flags, sizes
// and checksum come from the index (the central directory), so members written
// with a data descriptor read in full.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "zvfs/archive_file.h"
#include "zvfs/archive_index.h"

namespace quillbox::zvfs {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

struct MemberContent {
    std::unique_ptr<char[], FreeDeleter> data;  // null for an empty member
    std::size_t size = 0;
};

// Why a member could not be read.
enum class MemberFault {
    NoFault,
    LocalHeaderMismatch,
    UnsupportedMethod,
    BeyondArchiveEnd,
    ImplausibleSize,
    TooLargeForMemory,
    ReadError,
    CutShort,
    CorruptData,
    ChecksumMismatch,
    WrongPassword,
    NoPassword,  // AES-encrypted, and the archive was mounted without a password
    AuthFailed,  // the authentication code of AES-encrypted data does not match
};

// Returns the message of a fault reading entry's member, which path names: a
// text and the path.
std::string MemberFaultMessage(MemberFault fault, const IndexEntry& entry, const char* path);

// Returns the kind of a fault, the second element of its ZVFS error code.
const char* MemberFaultKind(MemberFault fault);

// Returns the POSIX error code that stands for a fault, for callers that report
// errno rather than the interpreter's message (Tcl's source, for one).
int MemberFaultErrno(MemberFault fault);

// Reads entry's member from file (the archive that holds it) into content.
// Returns kNone on success; on failure content is left empty.
MemberFault ReadMember(ArchiveFile& file, const IndexEntry& entry, MemberContent& content);

}  // namespace quillbox::zvfs
