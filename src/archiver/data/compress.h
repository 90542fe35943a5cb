// Entry compression: one new or updated entry written into the archive being
// built. The file (or standard input, a symbolic link's text, a named pipe,
// nothing for a directory) is read, stored or deflated (zlib raw deflate),
// optionally converted at line ends and encrypted, and written as local
// header, data and either the rewritten header or a data descriptor.
// Deflate output is raw DEFLATE: libdeflate for a file read whole, zlib
// blocks for larger files and standard input, on the run's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archiver/entry/entry.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Results of compress_entry besides 0 and the ErrorCodes (OPEN, MEM, TEMP,
// READ and the results of putlocal and write_data_descriptor).
// The file is a directory and the entry's name says file, or the other way round.
inline constexpr int kKindChanged = -1;
// The file could be opened but a read failed part-way: the entry was
// abandoned, the output is back where its local header began, and the file
// counts as unreadable (the run ends with OPEN; -m must not delete it).
inline constexpr int kReadFailed = -2;

// Writes `entry` (name: the path to read, "-" for standard input;
// internal_name and display_name set) at the end of the output and finishes
// its message line with the compression result. The entry is changed only
// when the result is 0: on any other result it is exactly as it was given,
// so that the caller can copy an old entry over instead. Returns 0, OPEN when
// the file cannot be examined or opened, kKindChanged, kReadFailed, MEM,
// TEMP, READ or a writer's result; fatal conditions fail the run.
int compress_entry(RunState& run, ArchiveEntry& entry);

// Offers the file at `name`, whose entry will be compressed after the
// current one, to be read ahead and deflated on another thread while the
// entries before it are written. Returns false when the memory set aside for
// that is taken: offer no more before the next compress_entry. With one
// thread nothing is read ahead.
bool ReadAheadForCompression(RunState& run, const std::string& name);

// True when `stream` can be positioned at its current position.
bool output_can_seek(std::FILE* stream);

// True when there is no stream, or when it can step back one byte and forward again.
bool output_can_step_back(std::FILE* stream);

// Percentage saved by `out` bytes for `in`: ((in - out) x 200 / in + 1) / 2,
// 0 when `in` is 0.
int deflate_percent(std::uint64_t in, std::uint64_t out);

// True for a block that looks like text: no byte in 0-6, 14-25 or 28-31 and
// at least one byte of 32 or above.
bool is_text_block(const unsigned char* bytes, std::size_t count);

}  // namespace quillbox::archiver
