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
#include <optional>
#include <string>

#include "archiver/entry/entry.h"
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Why a file could not be read. The entry is left as it was given and the
// file counts as unreadable (the run ends with OPEN; -m must not delete it).
enum class Unreadable {
    No,
    NotOpened,    // the file cannot be examined or opened
    KindChanged,  // a directory where the entry's name says file, or the other way round
    ReadFailed,   // a read failed part-way: the output is back where the local header began
};

// How compress_entry ended: OK; OPEN with the reason a file could not be read
// and the system's error number for it; or the ErrorCode of a failure of the
// archive's output (MEM, TEMP, READ or a writer's result), READ with the
// system's error of the seek that failed.
struct CompressResult {
    ErrorCode code = ErrorCode::OK;
    Unreadable unreadable = Unreadable::No;
    int read_errno = 0;
    SystemError system;  // of a failed call of the output

    CompressResult() = default;
    CompressResult(ErrorCode failure) : code(failure) {}  // NOLINT: a failure is a result
    CompressResult(ErrorCode failure, SystemError error) : code(failure), system(error) {}
    static CompressResult FileUnreadable(Unreadable why, int error_number) {
        CompressResult result(ErrorCode::OPEN);
        result.unreadable = why;
        result.read_errno = error_number;
        return result;
    }

    bool ok() const { return code == ErrorCode::OK; }
    bool file_unreadable() const { return unreadable != Unreadable::No; }
};

// Writes `entry` (name: the path to read, "-" for standard input;
// internal_name and display_name set) at the end of the output and finishes
// its message line with the compression result. The entry is changed only
// when the result is OK: on any other result it is exactly as it was given,
// so that the caller can copy an old entry over instead. Fatal conditions
// fail the run.
CompressResult compress_entry(RunState& run, ArchiveEntry& entry);

// Offers the file at `name`, whose entry will be compressed after the
// current one, to be read ahead and deflated on another thread while the
// entries before it are written. `look` is the look its entry will record;
// a file not looked at yet is not read ahead. Returns false when the memory
// set aside for that is taken: offer no more before the next compress_entry.
// With one thread nothing is read ahead.
bool ReadAheadForCompression(RunState& run, const std::string& name,
                             const std::optional<FileLook>& look);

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
