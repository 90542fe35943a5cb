/*
 * Checks whether a file is an ELF program with an archive appended, and sorts it into an
 * ArchiveCheck. The end record is looked for in the file's tail. When the central directory lies
 * directly before that record at the offset it states, the member names are read. Only then is
 * names_known set.
 */
#include "cli/appended_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "zipformat/records.h"

namespace quillbox::cli {
namespace {

// Split into two literals so that E and F are not read as further hex digits of the \x escape.
constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";

// Owns a file descriptor opened for reading.
class ReadOnlyFile {
   public:
    explicit ReadOnlyFile(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() {
        if (fd_ >= 0) close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }

    // Returns `length` bytes from `offset`, or fewer at the end of the file or on an error.
    std::string Read(std::uint64_t offset, std::size_t length) const {
        std::string bytes(length, '\0');
        std::size_t done = 0;
        while (done < length) {
            const ssize_t got =
                pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
            // Stops at end of file or on the first error; the caller sees a shorter string.
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

    std::uint64_t Size() const {
        struct stat status {};
        // A failed fstat reports size 0.
        return fstat(fd_, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    }

   private:
    int fd_;
};

// The names of the central directory's headers, or none when `directory` does
// not decode as `entries` headers.
bool ReadMemberNames(std::string_view directory, std::size_t entries,
                     std::vector<std::string>& names) {
    for (std::size_t i = 0; i < entries; ++i) {
        const auto header = zipformat::DecodeCentralHeader(directory);
        if (!header) return false;
        names.emplace_back(header->name);
        // If decoding fails partway, the names found so far stay in `names`; the caller clears
        // them.
        directory.remove_prefix(header->RecordSize());
    }
    return true;
}

}  // namespace

AppendedArchive ReadAppendedArchive(const std::string& path) {
    AppendedArchive result;
    const ReadOnlyFile file(path);
    // An unopenable file returns the result as constructed.
    if (!file.IsOpen()) return result;
    const std::uint64_t size = file.Size();
    // A file shorter than 4 bytes reads short, fails the comparison and counts as no program.
    if (file.Read(0, kElfMagic.size()) != kElfMagic) {
        result.check = ArchiveCheck::NotAProgram;
        return result;
    }
    result.check = ArchiveCheck::NoArchive;
    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, zipformat::kEndRecordSearchSize));
    // If the file is smaller than the search size, the whole file is searched from offset 0.
    const std::uint64_t tail_start = size - tail_size;
    const std::string tail = file.Read(tail_start, tail_size);
    const auto found = zipformat::FindEndRecord(tail);
    if (!found) return result;
    const auto end = zipformat::DecodeEndRecord(std::string_view(tail).substr(*found));
    // An end record listing zero entries counts as no archive.
    if (!end || end->total_entries == 0) return result;
    const std::uint64_t end_position = tail_start + *found;
    // These are the largest values the 16- and 32-bit fields can hold, so the record cannot give
    // real counts or offsets, and nothing further is checked.
    if (end->total_entries == 0xFFFF || end->directory_size == 0xFFFFFFFF ||
        end->directory_offset == 0xFFFFFFFF) {
        result.check = ArchiveCheck::Mountable;  // as far as the end record tells
        return result;
    }
    if (end->directory_size > end_position) return result;
    // With the end record at 5000 and a 400-byte directory, the directory starts at 4600. A stored
    // offset of 600 is therefore counted from some point 4000 bytes into the file.
    const std::uint64_t directory_start = end_position - end->directory_size;
    if (end->directory_offset != directory_start) {
        result.check = ArchiveCheck::OffsetsRelative;
        return result;
    }
    const std::string directory = file.Read(directory_start, end->directory_size);
    // A short read or an undecodable header leaves the check at NoArchive, with no names.
    if (directory.size() != end->directory_size ||
        !ReadMemberNames(directory, end->total_entries, result.member_names)) {
        result.member_names.clear();
        return result;
    }
    result.check = ArchiveCheck::Mountable;
    result.names_known = true;
    return result;
}

}  // namespace quillbox::cli
