/*
 * Checks whether a file is an ELF program whose appended ZIP archive can be mounted, and collects
 * its member names. ReadAppendedArchive advances result.check stage by stage, to NotAProgram,
 * NoArchive, OffsetsRelative and finally Mountable, returning at the first stage that fails. The
 * central directory is located by the zipformat locator through a callback over
 * ReadOnlyFile::ReadAt. Where the directory really starts is then compared with the offset the
 * archive records, to tell offsets counted from the file's start from offsets counted from the
 * archive's start.
 */
#include "cli/quillbox_wrap/appended_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zipformat/directory_locator.h"
#include "zipformat/records.h"

namespace quillbox::cli {
namespace {

// The literal is split because 'E' and 'F' are hex digits: written as one string, the \x escape
// would absorb them.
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

    // Reads `length` bytes from `offset` into `buffer`; returns how many, fewer at the
    // end of the file or on an error.
    std::int64_t ReadAt(std::uint64_t offset, char* buffer, std::size_t length) const {
        // Loops over short reads. It stops at end of file (0) or on an error (-1), returning what
        // was read up to then.
        std::size_t done = 0;
        while (done < length) {
            const ssize_t got =
                pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(done);
    }

    // Returns `length` bytes from `offset`, or fewer at the end of the file or on an error.
    std::string Read(std::uint64_t offset, std::size_t length) const {
        // Shrunk to what was actually read, so a short file gives a shorter string.
        std::string bytes(length, '\0');
        bytes.resize(static_cast<std::size_t>(ReadAt(offset, bytes.data(), length)));
        return bytes;
    }

    // Gives 0 when fstat fails.
    std::uint64_t Size() const {
        struct stat status {};
        return fstat(fd_, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    }

   private:
    int fd_;
};

// The names of the central directory's headers, or none when `directory` does
// not decode as `entries` headers.
bool ReadMemberNames(std::string_view directory, std::size_t entries,
                     std::vector<std::string>& names) {
    // Decodes one header at a time from the front of the view, advancing by each record's size.
    // Names are appended to `names`, so the caller clears it when this returns false.
    for (std::size_t i = 0; i < entries; ++i) {
        const auto header = zipformat::DecodeCentralHeader(directory);
        if (!header) return false;
        names.emplace_back(header->name);
        directory.remove_prefix(header->RecordSize());
    }
    return true;
}

}  // namespace

AppendedArchive ReadAppendedArchive(const std::string& path) {
    AppendedArchive result;
    const ReadOnlyFile file(path);
    if (!file.IsOpen()) return result;
    const std::uint64_t size = file.Size();
    // A file shorter than four bytes reads fewer bytes and counts as not a program.
    if (file.Read(0, kElfMagic.size()) != kElfMagic) {
        result.check = ArchiveCheck::NotAProgram;
        return result;
    }
    result.check = ArchiveCheck::NoArchive;
    const std::optional<zipformat::DirectoryLocation> location = zipformat::LocateCentralDirectory(
        size, [&file](std::uint64_t offset, char* buffer, std::size_t length) {
            return file.ReadAt(offset, buffer, length);
        });
    // An empty archive, or a directory larger than the bytes before its end, is treated as no
    // archive.
    if (!location || location->total_entries == 0 || location->size > location->end) return result;
    // If the directory ends at `end`, it starts here. For example, behind a 1,000,000-byte program
    // with a directory recorded at offset 5,000 from the archive's start, the real start is
    // 1,005,000, which differs from 5,000 and so gives OffsetsRelative.
    const std::uint64_t directory_start = location->end - location->size;
    if (location->recorded_offset != directory_start) {
        result.check = ArchiveCheck::OffsetsRelative;
        return result;
    }
    const std::string directory =
        file.Read(directory_start, static_cast<std::size_t>(location->size));
    // A short read or a header that does not decode leaves NoArchive, with no partial names.
    if (directory.size() != location->size ||
        !ReadMemberNames(directory, location->total_entries, result.member_names)) {
        result.member_names.clear();
        return result;
    }
    result.check = ArchiveCheck::Mountable;
    result.names_known = true;
    return result;
}

}  // namespace quillbox::cli
