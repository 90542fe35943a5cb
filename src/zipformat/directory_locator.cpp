#include "zipformat/directory_locator.h"

#include <algorithm>
#include <string_view>

#include "common/le_fields.h"

namespace quillbox::zipformat {
namespace {

constexpr std::size_t kLocatorSize = zip64_end_locator::kFixedSize;
constexpr std::size_t kZip64RecordSize = zip64_end_record::kFixedSize;
constexpr std::size_t kSignatureSize = 4;

// The last bytes of the file, where the end records are.
struct Tail {
    std::uint64_t start = 0;
    std::string bytes;
};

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

// Adds the Zip64 locator right before the end record and the Zip64 end record it
// points to, when that is in this file. The 20 bytes before an end record can
// be anything (the last central header's comment, say): a locator is believed
// only when its Zip64 end record is found, or when it puts that record on an
// earlier split and the end record is on the split it says is the last.
void FindZip64Records(const ReadAt& read_at, const Tail& tail, EndRecords& records) {
    const std::size_t at = static_cast<std::size_t>(records.end_record_at - tail.start);
    if (at < kLocatorSize) return;
    const Decoded<Zip64EndLocator> locator =
        DecodeZip64EndLocator(std::string_view(tail.bytes).substr(at - kLocatorSize));
    if (!locator) return;
    if (locator->record_disk + 1ULL < locator->total_disks) {
        const std::uint32_t disk = records.end.disk_number;
        if (disk == kEscape16 || disk + 1ULL == locator->total_disks) records.locator = *locator;
        return;
    }
    // The Zip64 record normally sits right before its locator, which also holds for an
    // archive behind a prefix; otherwise it is where the locator says.
    const std::uint64_t locator_at = records.end_record_at - kLocatorSize;
    if (locator_at < kZip64RecordSize) return;
    for (const std::uint64_t candidate : {locator_at - kZip64RecordSize, locator->record_offset}) {
        if (candidate > locator_at - kZip64RecordSize) continue;
        if (const std::optional<Zip64EndRecord> record = Zip64RecordAt(read_at, candidate)) {
            records.locator = *locator;
            records.zip64 = *record;
            records.zip64_record_at = candidate;
            return;
        }
    }
}

// The records of the end record at `at` in the tail, which decodes whole there.
EndRecords RecordsAt(const ReadAt& read_at, const Tail& tail, std::size_t at,
                     const EndRecord& end) {
    EndRecords records;
    records.end_record_at = tail.start + at;
    records.end = end;
    records.comment = std::string(end.comment);
    records.end.comment = {};
    FindZip64Records(read_at, tail, records);
    return records;
}

// How well the central directory that the records describe fits the file: a
// directory that begins with a central header where the records say it ends
// proves the records the archive's own; an empty one proves little, since any
// 22 bytes of entry data can pass for it.
enum class DirectoryFit { None, Empty, Found };

DirectoryFit FitOfDirectory(const ReadAt& read_at, const EndRecords& records) {
    const DirectoryLocation location = records.Location();
    if (location.size == 0) {
        return location.total_entries == 0 ? DirectoryFit::Empty : DirectoryFit::None;
    }
    if (location.size > location.end) return DirectoryFit::None;
    unsigned char signature[kSignatureSize];
    const bool found = read_at(location.end - location.size, reinterpret_cast<char*>(signature),
                               sizeof signature) == static_cast<std::int64_t>(sizeof signature) &&
                       le::HasSignature(signature, kCentralHeaderSignature);
    return found ? DirectoryFit::Found : DirectoryFit::None;
}

// The last end signature within `reach` bytes of the end of the file, however its
// comment ends, that no local or central header follows; nothing when there is none.
std::optional<EndRecords> LooseRecords(const ReadAt& read_at, const Tail& tail,
                                       std::uint64_t reach) {
    const std::string_view bytes(tail.bytes);
    if (bytes.size() < kSignatureSize) return std::nullopt;
    const std::size_t first =
        bytes.size() - static_cast<std::size_t>(std::min<std::uint64_t>(reach, bytes.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t at = bytes.size() - kSignatureSize + 1; at-- > first;) {
        if (!le::HasSignature(p + at, kEndRecordSignature)) continue;
        if (HoldsHeaderRecord(bytes.substr(at + kSignatureSize))) continue;
        const Decoded<EndRecord> end = DecodeEndRecord(bytes.substr(at));
        if (end) return RecordsAt(read_at, tail, at, *end);
        // A comment length past the end of the file: the comment is what the file holds.
        if (bytes.size() - at >= end_record::kFixedSize) {
            std::string whole(bytes.substr(at));
            le::Put16(reinterpret_cast<unsigned char*>(whole.data()) + end_record::kCommentLength,
                      static_cast<std::uint16_t>(whole.size() - end_record::kFixedSize));
            if (const Decoded<EndRecord> kept = DecodeEndRecord(whole)) {
                return RecordsAt(read_at, tail, at, *kept);
            }
        }
        EndRecords cut;
        cut.end_record_at = tail.start + at;
        cut.cut_short = true;
        return cut;
    }
    return std::nullopt;
}

// The last `wanted` bytes of the file (all of a shorter one); nothing when they cannot be read.
std::optional<Tail> ReadTail(std::uint64_t file_size, const ReadAt& read_at, std::uint64_t wanted) {
    Tail tail;
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, wanted);
    tail.start = file_size - tail_size;
    tail.bytes.resize(static_cast<std::size_t>(tail_size));
    if (read_at(tail.start, tail.bytes.data(), tail.bytes.size()) !=
        static_cast<std::int64_t>(tail_size)) {
        return std::nullopt;
    }
    return tail;
}

// The end records whose comment reaches the end of the file, chosen as FindEndRecords says;
// nothing when the tail holds none.
std::optional<EndRecords> StrictRecords(const ReadAt& read_at, const Tail& tail) {
    std::optional<EndRecords> last;
    std::optional<EndRecords> own;        // the earliest whose directory is found
    std::optional<EndRecords> own_empty;  // the earliest that says it has no directory
    for (Decoded<std::size_t> at = FindEndRecord(tail.bytes); at;
         at = *at == 0 ? Failed<std::size_t>(Fault::MissingSignature)
                       : FindEndRecord(tail.bytes, *at - 1)) {
        const Decoded<EndRecord> end = DecodeEndRecord(std::string_view(tail.bytes).substr(*at));
        if (!end) continue;
        EndRecords records = RecordsAt(read_at, tail, *at, *end);
        // An earlier record may yet hold this one in its comment.
        switch (FitOfDirectory(read_at, records)) {
            case DirectoryFit::Found:
                own = records;
                break;
            case DirectoryFit::Empty:
                own_empty = records;
                break;
            case DirectoryFit::None:
                break;
        }
        if (!last) last = std::move(records);
    }
    if (own) return own;
    if (own_empty) return own_empty;
    return last;
}

}  // namespace

bool HoldsHeaderRecord(std::string_view bytes) {
    for (std::size_t at = bytes.find("PK"); at != std::string_view::npos;
         at = bytes.find("PK", at + 1)) {
        const std::string_view rest = bytes.substr(at);
        if (rest.size() < kSignatureSize) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
        if (le::HasSignature(p, kLocalHeaderSignature)) {
            const Decoded<LocalHeader> header = DecodeLocalHeader(rest);
            if (header && !header->name.empty()) return true;
        } else if (le::HasSignature(p, kCentralHeaderSignature)) {
            const Decoded<CentralHeader> header = DecodeCentralHeader(rest);
            if (header && !header->name.empty()) return true;
        }
    }
    return false;
}

bool EndRecords::EndRecordsDisagree(const EndRecord& end, const Zip64EndRecord& zip64) {
    const bool entries_differ =
        end.total_entries != kEscape16 && end.total_entries != zip64.total_entries;
    const bool size_differs =
        end.directory_size != kEscape32 && end.directory_size != zip64.directory_size;
    return entries_differ || size_differs;
}

DirectoryLocation EndRecords::Location() const {
    if (zip64) {
        return {zip64_record_at, zip64->directory_size, zip64->directory_offset,
                zip64->total_entries};
    }
    return {end_record_at, end.directory_size, end.directory_offset, end.total_entries};
}

std::optional<EndRecords> FindEndRecords(std::uint64_t file_size, const ReadAt& read_at,
                                         std::uint64_t loose_search_size) {
    // An end record whose comment reaches the end lies within the strict tail; only a file
    // without one pays for reading the loose search's wider tail.
    const std::uint64_t strict_size = kEndRecordSearchSize + kLocatorSize;
    std::optional<Tail> tail = ReadTail(file_size, read_at, strict_size);
    if (!tail) return std::nullopt;
    if (std::optional<EndRecords> records = StrictRecords(read_at, *tail)) return records;
    if (loose_search_size == 0) return std::nullopt;
    if (loose_search_size > strict_size && file_size > strict_size) {
        tail = ReadTail(file_size, read_at, loose_search_size);
        if (!tail) return std::nullopt;
    }
    return LooseRecords(read_at, *tail, loose_search_size);
}

std::optional<DirectoryLocation> LocateCentralDirectory(std::uint64_t file_size,
                                                        const ReadAt& read_at,
                                                        std::uint64_t loose_search_size) {
    const std::optional<EndRecords> records = FindEndRecords(file_size, read_at, loose_search_size);
    if (!records || records->cut_short) return std::nullopt;
    return records->Location();
}

}  // namespace quillbox::zipformat
