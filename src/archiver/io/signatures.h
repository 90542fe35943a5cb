// The signature scanner of the archive reader: records are found by scanning
// for "PK" followed by two small numbers, byte by byte, on a buffered stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "archiver/run_state.h"

namespace quillbox::archiver {

// Scans `file` from its position for the next "PK" followed by two bytes of at
// most 15. On a find, stores the four bytes (little-endian) in signature_bytes
// and the position just past them in signature_position, and returns true; the
// stream is left there. Returns false at end of file.
bool next_signature(ArchiveFiles& archive, std::FILE* file);

// Returns whether the next four bytes of `file` are `signature` (little-endian),
// consuming them.
bool signature_follows(std::FILE* file, std::uint32_t signature);

}  // namespace quillbox::archiver
