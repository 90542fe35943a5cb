#include "zipformat/directory_locator.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "zipformat/records.h"

namespace quillbox::zipformat {
namespace {

constexpr std::size_t kLocatorSize = zip64_end_locator::kFixedSize;
constexpr std::size_t kZip64RecordSize = zip64_end_record::kFixedSize;

// Returns the Zip64 end record at offset, or nothing.
std::optional<Zip64EndRecord> Zip64RecordAt(const ReadAt& read_at, std::uint64_t offset) {
    char bytes[kZip64RecordSize];
    if (read_at(offset, bytes, sizeof bytes) != static_cast<std::int64_t>(sizeof bytes)) {
        return std::nullopt;
    }
    const Decoded<Zip64EndRecord> record =
        DecodeZip64EndRecord(std::string_view(bytes, sizeof bytes));
    if (!record) return std::nullopt;
    return *record;
}

}  // namespace

std::optional<DirectoryLocation> LocateCentralDirectory(std::uint64_t file_size,
                                                        const ReadAt& read_at) {
    const std::uint64_t tail_size =
        std::min<std::uint64_t>(file_size, kEndRecordSearchSize + kLocatorSize);
    const std::uint64_t tail_start = file_size - tail_size;
    std::string tail(static_cast<std::size_t>(tail_size), '\0');
    if (read_at(tail_start, tail.data(), tail.size()) != static_cast<std::int64_t>(tail_size)) {
        return std::nullopt;
    }
    const Decoded<std::size_t> end_at = FindEndRecord(tail);
    if (!end_at) return std::nullopt;
    const Decoded<EndRecord> end = DecodeEndRecord(std::string_view(tail).substr(*end_at));
    if (!end) return std::nullopt;
    DirectoryLocation location{tail_start + *end_at, end->directory_size, end->directory_offset,
                               end->total_entries};
    if (*end_at < kLocatorSize) return location;

    const Decoded<Zip64EndLocator> locator =
        DecodeZip64EndLocator(std::string_view(tail).substr(*end_at - kLocatorSize));
    if (!locator) return location;
    // The Zip64 record normally sits right before its locator, which also holds for an
    // archive behind a prefix; otherwise it is where the locator says.
    const std::uint64_t locator_at = location.end - kLocatorSize;
    for (const std::uint64_t candidate : {locator_at - kZip64RecordSize, locator->record_offset}) {
        if (locator_at < kZip64RecordSize || candidate > locator_at - kZip64RecordSize) continue;
        if (const std::optional<Zip64EndRecord> record = Zip64RecordAt(read_at, candidate)) {
            return DirectoryLocation{candidate, record->directory_size, record->directory_offset,
                                     record->total_entries};
        }
    }
    return location;
}

}  // namespace quillbox::zipformat
