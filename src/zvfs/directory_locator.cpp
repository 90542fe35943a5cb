/*
 * Reads the archive's last bytes (the end-record search window plus room for a Zip64 locator) and
 * finds and decodes the end record in them. If a Zip64 locator sits directly before that record,
 * it then reads a Zip64 end record, whose sizes replace the end record's. The returned end is the
 * end record's position in the file, not the offset it records, so
 * DirectoryLocation::UncountedPrefix can compare the two.
 */
#include "zvfs/directory_locator.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "zipformat/records.h"

namespace quillbox::zvfs {
namespace {

namespace zf = zipformat;

constexpr std::size_t kLocatorSize = zf::zip64_end_locator::kFixedSize;
constexpr std::size_t kZip64RecordSize = zf::zip64_end_record::kFixedSize;

// Returns the Zip64 end record at offset, or nothing.
std::optional<zf::Zip64EndRecord> Zip64RecordAt(ArchiveFile& file, std::uint64_t offset) {
    char bytes[kZip64RecordSize];
    // A short read, such as at an offset past the end of the file, counts as no record.
    if (file.ReadAt(offset, bytes, sizeof bytes) != static_cast<std::int64_t>(sizeof bytes)) {
        return std::nullopt;
    }
    const zf::Decoded<zf::Zip64EndRecord> record =
        zf::DecodeZip64EndRecord(std::string_view(bytes, sizeof bytes));
    if (!record) return std::nullopt;
    return *record;
}

}  // namespace

std::optional<DirectoryLocation> LocateCentralDirectory(ArchiveFile& file) {
    const std::uint64_t tail_size =
        std::min<std::uint64_t>(file.size(), zf::kEndRecordSearchSize + kLocatorSize);
    // tail_size is at most the file size, so this cannot underflow; a file smaller than the window
    // is read whole.
    const std::uint64_t tail_start = file.size() - tail_size;
    std::string tail(static_cast<std::size_t>(tail_size), '\0');
    if (file.ReadAt(tail_start, tail.data(), tail.size()) != static_cast<std::int64_t>(tail_size)) {
        return std::nullopt;
    }
    const zf::Decoded<std::size_t> end_at = zf::FindEndRecord(tail);
    if (!end_at) return std::nullopt;
    const zf::Decoded<zf::EndRecord> end =
        zf::DecodeEndRecord(std::string_view(tail).substr(*end_at));
    DirectoryLocation location{tail_start + *end_at, end->directory_size, end->directory_offset};
    // Fewer than kLocatorSize bytes in the tail before the end record leave no room for a locator.
    if (*end_at < kLocatorSize) return location;

    const zf::Decoded<zf::Zip64EndLocator> locator =
        zf::DecodeZip64EndLocator(std::string_view(tail).substr(*end_at - kLocatorSize));
    if (!locator) return location;
    // The Zip64 record normally sits right before its locator, which also holds for an
    // archive behind a prefix; otherwise it is where the locator says.
    const std::uint64_t locator_at = location.end - kLocatorSize;
    for (const std::uint64_t candidate : {locator_at - kZip64RecordSize, locator->record_offset}) {
        // A candidate must end at or before the locator; for example, with the locator at 100 and
        // a 56-byte record, only offsets up to 44 are tried.
        if (locator_at < kZip64RecordSize || candidate > locator_at - kZip64RecordSize) continue;
        if (const std::optional<zf::Zip64EndRecord> record = Zip64RecordAt(file, candidate)) {
            return DirectoryLocation{candidate, record->directory_size, record->directory_offset};
        }
    }
    return location;
}

}  // namespace quillbox::zvfs
