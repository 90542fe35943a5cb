// Reads one archive member's whole content into memory: finds its data behind
// the local header, decrypts it with the built-in password when it is encrypted
// and inflates it when it is deflated. Sizes come from the index (the central
// directory), so members written with a data descriptor read correctly.
#pragma once

#include <cstddef>
#include <memory>

#include "common/tcl_raii.h"
#include "zvfs/archive_file.h"
#include "zvfs/archive_index.h"

namespace quillbox::zvfs {

struct MemberContent {
    std::unique_ptr<char[], TclFree> data;  // null for an empty member
    std::size_t size = 0;
};

// Why a member could not be read.
enum class MemberFault {
    kNone,
    kLocalHeaderMismatch,
    kUnsupportedMethod,
    kBeyondArchiveEnd,
    kImplausibleSize,
    kTooLargeForMemory,
    kReadError,
    kCutShort,
    kCorruptData,
};

// Returns the message text of a fault; the member's path follows it, except
// after "local header mismatch: ", which stands alone.
const char* MemberFaultText(MemberFault fault);
bool MemberFaultNamesPath(MemberFault fault);

// Returns the POSIX error code that stands for a fault, for callers that report
// errno rather than the interpreter's message (Tcl's source, for one).
int MemberFaultErrno(MemberFault fault);

// Reads entry's member from file (the archive that holds it) into content.
// Returns kNone on success; on failure content is left empty.
MemberFault ReadMember(ArchiveFile& file, const IndexEntry& entry, MemberContent& content);

}  // namespace quillbox::zvfs
