#include "archiver/io/reader.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "archiver/entry/names.h"
#include "archiver/io/entry_fields.h"
#include "archiver/io/entry_tables.h"
#include "archiver/io/signatures.h"
#include "archiver/io/split.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "common/le_fields.h"
#include "zipformat/directory_locator.h"
#include "zipformat/records.h"

namespace quillbox::archiver {
namespace {

namespace zf = zipformat;

// How far back from the end of the file the end record is looked for.
constexpr off_t kEndSearchSize = 0x20000;
// How far before the real central directory the -A/-F search starts, so that
// it passes over a Zip64 end record and locator.
constexpr off_t kCentralSearchBack = 80;
constexpr std::uint16_t kHighestVersionRead = 46;
constexpr std::size_t kInputBufferSize = 1 << 16;

// A large central directory becomes tens of megabytes of fresh heap, and
// faulting that in 4 KiB at a time costs more than building the entries. While
// it lives, the heap grows in one step by what the entries will take, and the
// new part is offered transparent huge pages. Only advice: where the allocator
// or the kernel does not take it, nothing changes.
class HugeHeapForEntries {
   public:
    explicit HugeHeapForEntries(std::uint64_t entries) {
        if (entries < kManyEntries || entries > kMostEntries) return;
        active_ = mallopt(M_TOP_PAD, static_cast<int>(entries * kHeapBytesPerEntry)) == 1;
        top_ = Top();
    }
    ~HugeHeapForEntries() {
        if (active_) mallopt(M_TOP_PAD, kDefaultTopPad);
    }
    HugeHeapForEntries(const HugeHeapForEntries&) = delete;
    HugeHeapForEntries& operator=(const HugeHeapForEntries&) = delete;

    // Advises the part of the heap that grew since the last call.
    void AdviseGrowth() {
        if (!active_) return;
        const std::uintptr_t top = Top();
        if (top <= top_) return;
        const std::uintptr_t from = (top_ + kHugePage - 1) & ~(kHugePage - 1);
        if (top > from) madvise(reinterpret_cast<void*>(from), top - from, MADV_HUGEPAGE);
        top_ = top;
    }

   private:
    static constexpr std::uint64_t kManyEntries = 10000;
    static constexpr std::uint64_t kMostEntries = 1000000;
    static constexpr std::uint64_t kHeapBytesPerEntry = 700;
    static constexpr int kDefaultTopPad = 128 * 1024;
    static constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;

    static std::uintptr_t Top() { return reinterpret_cast<std::uintptr_t>(sbrk(0)); }

    bool active_ = false;
    std::uintptr_t top_ = 0;
};

// Fails the run for an archive that cannot be read, naming the archive. The
// archive's input closes itself on the way out (ClosedInputOnExit), so no
// step that fails has to close it.
[[noreturn]] void FailRead(MessageStreams& messages, const ArchiveFiles& archive, ErrorCode code,
                           SystemError system = {}) {
    FailRun(messages, code, archive.archive_path.value_or(""), system);
}

[[noreturn]] void FailRead(MessageStreams& messages, const ArchiveFiles& archive,
                           const Outcome& failure) {
    FailRead(messages, archive, failure.code, failure.system);
}

// Closes the archive's input when the read that owns it ends, unless the read
// succeeded and keeps it open for what follows (Keep).
class ClosedInputOnExit {
   public:
    explicit ClosedInputOnExit(ArchiveFiles& archive) : archive_(archive) {}
    ~ClosedInputOnExit() {
        if (!kept_) archive_.input_stream.reset();
    }
    ClosedInputOnExit(const ClosedInputOnExit&) = delete;
    ClosedInputOnExit& operator=(const ClosedInputOnExit&) = delete;

    void Keep() { kept_ = true; }

   private:
    ArchiveFiles& archive_;
    bool kept_ = false;
};

// Builds the sorted lookup tables of the entries read when the read ends,
// also when it fails part-way: the entries read so far are found by name.
// Memory that runs out while a failure unwinds leaves the tables empty; at a
// normal end it fails the run (Build).
class EntryTablesOnExit {
   public:
    explicit EntryTablesOnExit(RunLists& lists) : lists_(lists) {}
    ~EntryTablesOnExit() {
        if (built_ || lists_.entry_list.empty()) return;
        try {
            BuildEntryTables(lists_);
        } catch (const std::bad_alloc&) {
        }
    }
    EntryTablesOnExit(const EntryTablesOnExit&) = delete;
    EntryTablesOnExit& operator=(const EntryTablesOnExit&) = delete;

    void Build() {
        built_ = true;
        if (lists_.entry_list.empty()) return;
        FailOnMemoryExhaustion("reading central directory", [&] { BuildEntryTables(lists_); });
    }

   private:
    RunLists& lists_;
    bool built_ = false;
};

// A record the reader read whole, to the length its fixed part announced,
// decodes; one that does not is no ZIP record.
template <typename T>
T Checked(MessageStreams& messages, const ArchiveFiles& archive,
          const zipformat::Decoded<T>& decoded) {
    if (!decoded) FailRead(messages, archive, ErrorCode::FORM);
    return *decoded;
}

std::FILE* Input(ArchiveFiles& archive) {
    return archive.input_stream.get();
}

// Closes the input of one disk, so that the next one read is opened.
void CloseInput(ArchiveFiles& archive) {
    archive.input_stream.reset();
}

bool Fixing(RunSettings& settings) {
    return settings.repair_level == RepairLevel::Fix;
}

std::string SystemErrorText(SystemError system) {
    return std::strerror(system.number);
}

bool OpenInput(ArchiveFiles& archive, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    archive.input_stream = FileHandle(file);
    // Copying entries reads the archive through this stream: large reads
    // make few system calls. Without the buffer, reads just take longer.
    (void)archive.input_stream.SetBuffer(kInputBufferSize);
    return true;
}

// The outcome of a short read: READ when the stream reports an error, else EOF.
Outcome ShortRead(ArchiveFiles& archive, SystemError system) {
    const bool failed = Input(archive) && std::ferror(Input(archive));
    return {failed ? ErrorCode::READ : ErrorCode::EOF_, system};
}

bool ReadBytes(ArchiveFiles& archive, void* buffer, std::size_t size) {
    return size == 0 || std::fread(buffer, 1, size, Input(archive)) == size;
}

bool SeekTo(ArchiveFiles& archive, off_t position) {
    return position >= 0 && fseeko(Input(archive), position, SEEK_SET) == 0;
}

std::string Decimal(std::int64_t value) {
    return std::to_string(value);
}

std::string Decimal(std::uint64_t value) {
    return std::to_string(value);
}

std::string InPath(ArchiveFiles& archive) {
    return archive.in_archive_path.value_or("");
}

// Reads a record whose signature was just found: its fixed part after the
// signature (`fixed` bytes in all) into `record`, which starts with the signature.
bool ReadFixedPart(ArchiveFiles& archive, std::string& record, std::size_t fixed) {
    record.resize(fixed);
    le::Put32(reinterpret_cast<unsigned char*>(record.data()), archive.signature_bytes);
    return ReadBytes(archive, record.data() + 4, fixed - 4);
}

// ---- the end records ----

// The central directory as the end records give it: the Zip64 end record's
// values once it is read.
struct DirectoryRecord {
    std::uint64_t disk = 0;
    std::uint64_t total_entries = 0;
    std::uint64_t offset = 0;
};

void WarnMissingEnd(RunSettings& settings, MessageStreams& messages) {
    if (Fixing(settings)) {
        Warn(messages, "bad archive - missing end signature", "");
        Warn(messages, "(If downloaded, was binary mode used?  If not, the", "");
        Warn(messages, " archive may be scrambled and not recoverable)", "");
        Warn(messages, "Can't use -F to fix (try -FF)", "");
    } else {
        Warn(messages, "missing end signature--probably not a zip file (did you", "");
        Warn(messages, "remember to use binary mode when you transferred it?)", "");
        Warn(messages, "(if you are trying to read a damaged archive try -F)", "");
    }
}

// Reads `length` bytes of the input at `offset`, past its stream's buffer; the
// stream is positioned by the next seek.
std::int64_t ReadInputAt(ArchiveFiles& archive, std::uint64_t offset, char* buffer,
                         std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fileno(Input(archive)), buffer + done, length - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// The local-header offset that the central directory's first header records,
// when the directory the records locate begins with a central header there.
std::optional<std::uint64_t> FirstLocalOffset(ArchiveFiles& archive,
                                              const zf::DirectoryLocation& location) {
    char header[zf::central_header::kFixedSize];
    if (location.size < sizeof header || location.size > location.end ||
        ReadInputAt(archive, location.end - location.size, header, sizeof header) !=
            static_cast<std::int64_t>(sizeof header)) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(header);
    if (!le::HasSignature(bytes, zf::kCentralHeaderSignature)) return std::nullopt;
    return le::Get32(bytes + zf::central_header::kLocalHeaderOffset);
}

bool LocalHeaderAt(ArchiveFiles& archive, std::uint64_t offset) {
    char signature[4];
    return ReadInputAt(archive, offset, signature, sizeof signature) ==
               static_cast<std::int64_t>(sizeof signature) &&
           le::HasSignature(reinterpret_cast<const unsigned char*>(signature),
                            zf::kLocalHeaderSignature);
}

// Whether the archive, whose end record numbers its disk above 0, is all in
// this one file, as other readers take it: no Zip64 locator counts more than
// one disk, the central directory begins with a central header that ends
// where the end records begin, that header's entry begins with a local
// header in this file, and no first split lies beside the file. Writers that
// count disks from 1, or fill the field with 0xFFFF, make such archives;
// reading one as the last of several splits would ask for splits that never
// existed and refuse to update it.
bool OneFileNumberedAsSplit(RunState& run, const zf::EndRecords& records) {
    if (records.end.disk_number == 0 || (records.locator && records.locator->total_disks > 1)) {
        return false;
    }
    const std::optional<std::uint64_t> first = FirstLocalOffset(run.archive, records.Location());
    if (!first || !LocalHeaderAt(run.archive, *first)) return false;
    const std::string first_split =
        input_split_path(run.split, run.messages, InPath(run.archive), 0);
    return access(first_split.c_str(), F_OK) != 0 && errno == ENOENT;
}

// The bytes in front of an archive in one file whose offsets do not count
// them (a program it was appended to, without -A): the central directory ends
// where the end records begin, and its first entry's local header is found
// that many bytes after the offset recorded for it, not at that offset.
// 0 when the offsets are right, or cannot be shown wrong this way.
std::uint64_t UncountedPrefix(ArchiveFiles& archive, const zf::EndRecords& records) {
    const zf::DirectoryLocation location = records.Location();
    const std::uint64_t prefix = location.UncountedPrefix();
    if (prefix == 0) return 0;
    const std::optional<std::uint64_t> first = FirstLocalOffset(archive, location);
    if (!first || LocalHeaderAt(archive, *first) || !LocalHeaderAt(archive, *first + prefix)) {
        return 0;
    }
    return prefix;
}

// The records of an archive in one file, with every disk number 0.
zf::EndRecords NumberedAsOneFile(zf::EndRecords records) {
    records.end.disk_number = 0;
    records.end.directory_disk = 0;
    if (records.locator) {
        records.locator->record_disk = 0;
        records.locator->total_disks = 1;
    }
    if (records.zip64) {
        records.zip64->disk_number = 0;
        records.zip64->directory_disk = 0;
    }
    return records;
}

// Finds the end records in the last 128 KiB of the input, and takes the
// archive comment and the disk count of the end record.
zf::EndRecords FindEndRecords(RunState& run) {
    struct stat info {};
    if (fstat(fileno(Input(run.archive)), &info) != 0) {
        const SystemError failure = LastSystemError();
        Warn(run.messages, "unable to seek in input file (zf-04):  ", InPath(run.archive));
        FailRead(run.messages, run.archive, ErrorCode::READ, failure);
    }
    const std::optional<zf::EndRecords> found = zf::FindEndRecords(
        static_cast<std::uint64_t>(info.st_size),
        [&run](std::uint64_t offset, char* buffer, std::size_t length) {
            return ReadInputAt(run.archive, offset, buffer, length);
        },
        kEndSearchSize);
    if (!found) {
        WarnMissingEnd(run.settings, run.messages);
        FailRead(run.messages, run.archive, ErrorCode::FORM);
    }
    if (found->cut_short) FailRead(run.messages, run.archive, ErrorCode::EOF_);
    run.counters.input_disk = found->end.disk_number;
    run.split.input_disk_count = found->end.disk_number + 1ULL;
    if (!found->comment.empty()) run.lists.archive_comment = found->comment;
    if (OneFileNumberedAsSplit(run, *found)) {
        run.counters.input_disk = 0;
        run.split.input_disk_count = 1;
        return NumberedAsOneFile(*found);
    }
    return *found;
}

// ---- split and update checks ----

bool EndsInZip(const std::string& path) {
    if (path.size() < 4) return false;
    const std::string tail = path.substr(path.size() - 4);
    return tail[0] == '.' && std::tolower(tail[1]) == 'z' && std::tolower(tail[2]) == 'i' &&
           std::tolower(tail[3]) == 'p';
}

bool OnlyShowingFiles(RunSettings& settings) {
    return settings.show_files_mode != ShowFilesMode::None;
}

bool UpdatingInPlace(ArchiveFiles& archive) {
    return archive.in_archive_path == archive.out_archive_path;
}

void CheckSplitAndUpdate(RunSettings& settings, ArchiveFiles& archive, SplitState& split,
                         MessageStreams& messages) {
    if (split.input_disk_count != 1) {
        if (settings.adjust_offsets) {
            Warn(messages, "Adjusting split archives not yet supported", "");
            FailRead(messages, archive, ErrorCode::FORM);
        }
        if (!EndsInZip(archive.archive_path.value_or(""))) {
            Warn(messages, "archive name must end in .zip for splits", "");
            FailRead(messages, archive, ErrorCode::PARMS);
        }
        if (!OnlyShowingFiles(settings) && UpdatingInPlace(archive)) {
            Warn(messages, "cannot update a split archive (use --out option)", "");
            FailRead(messages, archive, ErrorCode::PARMS);
        }
    } else if (settings.split_mode != SplitMode::None &&
               settings.split_mode != SplitMode::Forbidden && !OnlyShowingFiles(settings) &&
               UpdatingInPlace(archive)) {
        Warn(messages, "cannot update a split archive (use --out option)", "");
        FailRead(messages, archive, ErrorCode::PARMS);
    }
    if (Fixing(settings) && UpdatingInPlace(archive)) {
        Warn(messages, "must use --out when fixing an archive", "");
        FailRead(messages, archive, ErrorCode::PARMS);
    }
}

// ---- offset adjustment (-A, -F) ----

[[noreturn]] void FailTryFixFix(const ArchiveFiles& archive, MessageStreams& messages,
                                const std::string& a, const std::string& b) {
    Warn(messages, a, b);
    Warn(messages, "(try -FF)", "");
    FailRead(messages, archive, ErrorCode::FORM);
}

// A failed backward seek of the adjustment search.
[[noreturn]] void FailBackwardSeek(RunSettings& settings, const ArchiveFiles& archive,
                                   MessageStreams& messages, const char* what_under_fix,
                                   SystemError failure) {
    if (Fixing(settings))
        FailTryFixFix(archive, messages, what_under_fix, SystemErrorText(failure));
    Warn(messages, "reading archive fseek: ", SystemErrorText(failure));
    FailRead(messages, archive, ErrorCode::FORM);
}

std::int64_t find_central_start(RunSettings& settings, ArchiveFiles& archive,
                                MessageStreams& messages, const zf::EndRecords& records) {
    const zf::EndRecord& end = records.end;
    std::int64_t adjustment = 0;
    if (end.directory_size == zf::kEscape32 || end.directory_offset == zf::kEscape32) {
        if (records.locator) {
            if (records.locator->total_disks != 1) {
                FailTryFixFix(archive, messages,
                              "Adjusting split archives not supported:  ", InPath(archive));
            }
            if (!records.zip64)
                FailTryFixFix(archive, messages, "Could not determine offset of entries", "");
            adjustment = static_cast<std::int64_t>(records.zip64_record_at) -
                         static_cast<std::int64_t>(records.locator->record_offset);
        }
    } else {
        // A small archive has less than 80 bytes in front of its directory.
        const off_t end_position = static_cast<off_t>(records.end_record_at) + 4;
        const off_t from = std::max<off_t>(
            0, end_position - static_cast<off_t>(end.directory_size) - kCentralSearchBack);
        if (!SeekTo(archive, from))
            FailBackwardSeek(
                settings, archive, messages,
                "could not seek back to start of central directory: ", LastSystemError());
        bool found = false;
        while (next_signature(archive, Input(archive))) {
            if (archive.signature_bytes == zf::kCentralHeaderSignature) {
                found = true;
                break;
            }
        }
        if (!found) {
            FailTryFixFix(archive, messages,
                          "central dir not where expected - could not adjust offsets", "");
        }
        adjustment = static_cast<std::int64_t>(archive.signature_position) - 4 -
                     static_cast<std::int64_t>(end.directory_offset);
    }
    if (adjustment == 0) {
        Note(messages, "Zip entry offsets do not need adjusting", "");
    } else {
        Note(messages,
             "Zip entry offsets appear off by " + Decimal(adjustment) + " bytes - correcting...",
             "");
    }
    return adjustment;
}

// ---- Zip64 end records ----

void OpenInputSplit(RunState& run, std::uint64_t disk) {
    for (;;) {
        const std::string path =
            input_split_path(run.split, run.messages, InPath(run.archive), disk);
        if (OpenInput(run.archive, path)) return;
        if (ask_for_input_split(run, disk) != SplitAnswer::Found)
            FailRead(run.messages, run.archive, ErrorCode::ABORT);
    }
}

[[noreturn]] void FailZip64RecordMissing(RunSettings& settings, ArchiveFiles& archive,
                                         MessageStreams& messages) {
    if (Fixing(settings)) {
        Warn(messages, "bad archive - Zip64 EOCDR not found in split:  ", InPath(archive));
        Warn(messages, "(try -FF)", "");
    } else {
        Warn(messages, "Zip64 End Of Central Directory Record not found:  ", InPath(archive));
    }
    FailRead(messages, archive, ErrorCode::FORM);
}

// Reads the Zip64 end record at `offset` of the split just opened.
zf::Zip64EndRecord ReadZip64RecordOfSplit(RunSettings& settings, ArchiveFiles& archive,
                                          MessageStreams& messages, std::int64_t offset) {
    if (!SeekTo(archive, offset)) {
        Warn(messages, "reading archive fseek: ", SystemErrorText(LastSystemError()));
        FailRead(messages, archive, ErrorCode::FORM);
    }
    if (!signature_follows(Input(archive), zf::kZip64EndRecordSignature)) {
        FailZip64RecordMissing(settings, archive, messages);
    }
    archive.signature_bytes = zf::kZip64EndRecordSignature;
    std::string record;
    if (!ReadFixedPart(archive, record, zf::zip64_end_record::kFixedSize)) {
        if (Fixing(settings)) {
            Warn(messages, "bad archive - Zip64 EOCDR bad or truncated", "");
            Warn(messages, "(try -FF)", "");
        } else {
            Warn(messages, "Zip64 EOCD Record bad or truncated", "");
        }
        FailRead(messages, archive, ErrorCode::FORM);
    }
    return Checked(messages, archive, zf::DecodeZip64EndRecord(record));
}

// Takes the disk count from the Zip64 locator and the central directory's
// disk, entry count and offset from the Zip64 end record, which may lie on
// another split or away from where its locator says (the offsets are then
// adjusted by the difference). Returns the Zip64 end record, or none.
std::optional<zf::Zip64EndRecord> ReadZip64EndRecords(RunState& run, const zf::EndRecords& records,
                                                      DirectoryRecord& directory) {
    if (!records.locator) return std::nullopt;
    const zf::Zip64EndLocator& locator = *records.locator;
    // Some writers count no disks at all: an archive has at least the one it is on.
    run.split.input_disk_count = std::max<std::uint64_t>(locator.total_disks, 1);
    run.counters.input_disk = run.split.input_disk_count - 1;
    const std::int64_t expected =
        static_cast<std::int64_t>(locator.record_offset) + run.archive.offset_adjustment;
    zf::Zip64EndRecord zip64;
    if (locator.record_disk != run.counters.input_disk) {
        CloseInput(run.archive);
        OpenInputSplit(run, locator.record_disk);
        run.counters.input_disk = locator.record_disk;
        zip64 = ReadZip64RecordOfSplit(run.settings, run.archive, run.messages, expected);
    } else {
        if (!records.zip64) FailZip64RecordMissing(run.settings, run.archive, run.messages);
        const auto found_at = static_cast<std::int64_t>(records.zip64_record_at);
        if (found_at != expected) {
            run.archive.offset_adjustment += found_at - expected;
            Warn(run.messages, "Zip64 EOCDR not found where expected - compensating", "");
            Warn(run.messages, "(try -A to adjust offsets)", "");
        }
        zip64 = *records.zip64;
    }
    if (zip64.version_needed > kHighestVersionRead) {
        char text[64];
        std::snprintf(text, sizeof text, "This archive requires version %d.%d",
                      zip64.version_needed / 10, zip64.version_needed % 10);
        Warn(run.messages, text, "");
        Warn(run.messages, "Zip currently only supports up to version 4.6 archives", "");
        Warn(run.messages, "(up to 4.5 if bzip2 is not compiled in)", "");
        if (!Fixing(run.settings)) {
            Warn(run.messages, "Try -F to attempt to read anyway", "");
            FailRead(run.messages, run.archive, ErrorCode::FORM);
        }
        Warn(run.messages, "If -F fails try -FF to try to salvage something", "");
    }
    directory = {zip64.directory_disk, zip64.total_entries, zip64.directory_offset};
    return zip64;
}

// ---- the central directory ----

std::string PositionText(std::uint64_t position) {
    return Decimal(position);
}

[[noreturn]] void FailAtUnexpectedSignature(ArchiveFiles& archive, MessageStreams& messages,
                                            std::uint64_t disk, const std::string& path) {
    char text[96];
    std::snprintf(text, sizeof text, "unexpected signature on disk %lu at %s\n",
                  static_cast<unsigned long>(disk),
                  PositionText(archive.signature_position - 4).c_str());
    Warn(messages, text, "");
    Warn(messages, "archive not in correct format: ", path);
    Warn(messages, "(try -F to attempt recovery)", "");
    FailRead(messages, archive, ErrorCode::FORM);
}

void WarnSkippedSignature(ArchiveFiles& archive, MessageStreams& messages, std::uint64_t disk) {
    char text[128];
    const std::uint32_t s = archive.signature_bytes;
    std::snprintf(text, sizeof text,
                  "bad archive - unexpected signature %02x %02x %02x %02x on disk %lu at %s\n",
                  s & 0xFF, (s >> 8) & 0xFF, (s >> 16) & 0xFF, s >> 24,
                  static_cast<unsigned long>(disk),
                  PositionText(archive.signature_position - 4).c_str());
    Warn(messages, text, "");
    Warn(messages, "skipping this signature...", "");
}

// A short read inside a central header: -F skips the entry, otherwise it ends the read.
void ShortCentralRead(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages,
                      const char* warning) {
    // A read that met the end of the file leaves errno as some earlier call set it.
    const SystemError failure = LastSystemError();
    Warn(messages, warning,
         std::feof(Input(archive)) ? std::string("unexpected end of file")
                                   : SystemErrorText(failure));
    if (!Fixing(settings)) FailRead(messages, archive, ShortRead(archive, failure));
}

// Reads the central header whose signature was just found and appends its entry.
void ReadCentralHeader(RunState& run, std::string& record) {
    if (!ReadFixedPart(run.archive, record, zf::central_header::kFixedSize)) {
        ShortCentralRead(run.settings, run.archive, run.messages, "reading central directory: ");
        Warn(run.messages, "bad archive - error reading central directory", "");
        Warn(run.messages, "skipping this entry...", "");
        return;
    }
    const unsigned char* fixed = reinterpret_cast<const unsigned char*>(record.data());
    const std::size_t variable = std::size_t{le::Get16(fixed + zf::central_header::kNameLength)} +
                                 le::Get16(fixed + zf::central_header::kExtraLength) +
                                 le::Get16(fixed + zf::central_header::kCommentLength);
    record.resize(zf::central_header::kFixedSize + variable);
    if (!ReadBytes(run.archive, record.data() + zf::central_header::kFixedSize, variable)) {
        ShortCentralRead(run.settings, run.archive, run.messages, "error reading entry:  ");
        Warn(run.messages, "skipping this entry...", "");
        return;
    }
    const zf::CentralHeader header =
        Checked(run.messages, run.archive, zf::DecodeCentralHeader(record));
    ArchiveEntry& entry = run.lists.entry_list.emplace_back();
    const EntryOutcome outcome = FillEntryFromCentralHeader(run, header, entry);
    if (outcome != EntryOutcome::Taken) {
        run.lists.entry_list.pop_back();
        if (outcome == EntryOutcome::Refused) FailRead(run.messages, run.archive, ErrorCode::FORM);
        return;
    }
    ++run.counters.entry_count;
}

// Scans one disk's part of the central directory. Returns whether the last
// signature seen was a central header (the directory goes on in the next split).
bool ScanCentralDirectory(RunState& run, std::uint64_t disk, const std::string& path,
                          HugeHeapForEntries& heap) {
    std::string record;
    bool last_was_central = false;
    while (next_signature(run.archive, Input(run.archive))) {
        const std::uint32_t signature = run.archive.signature_bytes;
        if (signature == zf::kCentralHeaderSignature) {
            if (Fixing(run.settings) && run.messages.verbosity > 0) {
                char text[96];
                std::snprintf(text, sizeof text,
                              "central directory header signature on disk %lu at %s\n",
                              static_cast<unsigned long>(disk),
                              PositionText(run.archive.signature_position - 4).c_str());
                WriteToMessages(run.messages, text);
            }
            ReadCentralHeader(run, record);
            heap.AdviseGrowth();
            last_was_central = true;
            continue;
        }
        last_was_central = false;
        if (signature == zf::kEndRecordSignature || signature == zf::kZip64EndRecordSignature) {
            break;
        }
        if (!Fixing(run.settings)) FailAtUnexpectedSignature(run.archive, run.messages, disk, path);
        WarnSkippedSignature(run.archive, run.messages, disk);
    }
    CloseInput(run.archive);
    return last_was_central;
}

void ReadCentralDirectories(RunState& run, std::uint64_t first_disk, HugeHeapForEntries& heap) {
    const std::uint64_t disks = run.split.input_disk_count;
    for (std::uint64_t disk = first_disk; disk < disks; ++disk) {
        std::string path = disk + 1 == disks ? InPath(run.archive)
                                             : input_split_path(run.split, run.messages,
                                                                InPath(run.archive), disk);
        bool skipped = false;
        while (!Input(run.archive) && !OpenInput(run.archive, path)) {
            const SplitAnswer answer = ask_for_input_split(run, disk);
            if (answer == SplitAnswer::Quit) {
                Warn(run.messages, "could not find split: ", path);
                FailRead(run.messages, run.archive, ErrorCode::ABORT);
            }
            if (answer == SplitAnswer::Skip) {
                char text[64];
                std::snprintf(text, sizeof text, "skipping disk %lu ...\n",
                              static_cast<unsigned long>(disk));
                Note(run.messages, text, "");
                skipped = true;
                break;
            }
            path = disk + 1 == disks
                       ? InPath(run.archive)
                       : input_split_path(run.split, run.messages, InPath(run.archive), disk);
        }
        if (skipped) continue;
        run.counters.input_disk = disk;
        if (disk == first_disk &&
            !SeekTo(run.archive, static_cast<off_t>(run.archive.central_start))) {
            const SystemError failure = LastSystemError();
            Warn(run.messages, "unable to seek in input file (zf-06):  ", path);
            FailRead(run.messages, run.archive, ErrorCode::READ, failure);
        }
        if (!ScanCentralDirectory(run, disk, path, heap)) break;
    }
}

void CheckEntryCount(const ArchiveFiles& archive, RunLists& lists, MessageStreams& messages,
                     std::uint64_t expected) {
    const std::uint64_t found = lists.entry_list.size();
    if (expected == found) return;
    Warn(messages, "expected " + Decimal(expected) + " entries but found " + Decimal(found), "");
    if (expected != found % 0x10000) FailRead(messages, archive, ErrorCode::FORM);
    Warn(messages, "Off by mod 64KB - assume archive from old zip, continuing ...", "");
}

// An archive without entries may still follow a program (a runtime whose archive was emptied):
// what precedes its central directory is a prefix to keep, not part of a file to overwrite.
void KeepPrefixOfEmptyArchive(ArchiveFiles& archive, const zf::EndRecords& records) {
    const std::uint64_t record_start = records.end_record_at;
    if (records.end.directory_size >= record_start) return;
    const std::uint64_t prefix = record_start - records.end.directory_size;
    archive.data_start = prefix;
    archive.central_start = prefix;
}

void ScanArchive(RunState& run) {
    if (!OpenInput(run.archive, InPath(run.archive))) {
        const SystemError failure = LastSystemError();
        Warn(run.messages, "could not open input archive", InPath(run.archive));
        FailRead(run.messages, run.archive, ErrorCode::OPEN, failure);
    }
    const zf::EndRecords records = FindEndRecords(run);
    if (records.end.total_entries == 0 && !records.Disagree()) {
        KeepPrefixOfEmptyArchive(run.archive, records);
        return;
    }
    CheckSplitAndUpdate(run.settings, run.archive, run.split, run.messages);
    const bool adjusting =
        (Fixing(run.settings) && run.split.input_disk_count == 1) || run.settings.adjust_offsets;
    run.archive.offset_adjustment =
        adjusting ? find_central_start(run.settings, run.archive, run.messages, records) : 0;
    // Read, copied and updated as -A would have it, which the new archive then is.
    const std::uint64_t prefix =
        adjusting || run.split.input_disk_count != 1 ? 0 : UncountedPrefix(run.archive, records);
    if (prefix != 0) {
        Note(run.messages,
             "Zip entry offsets appear off by " + Decimal(prefix) + " bytes - correcting...", "");
        run.archive.offset_adjustment = static_cast<std::int64_t>(prefix);
    }
    DirectoryRecord directory{records.end.directory_disk, records.end.total_entries,
                              records.end.directory_offset};
    const std::optional<zf::Zip64EndRecord> zip64 = ReadZip64EndRecords(run, records, directory);
    // Which count is right is not known: the entries are what the directory holds.
    const bool counts_known = !zip64 || !zf::EndRecords::EndRecordsDisagree(records.end, *zip64);
    if (!counts_known) {
        Warn(run.messages, "Zip64 EOCDR and EOCDR disagree - reading central directory by its size",
             "");
    }
    run.archive.central_start = static_cast<std::uint64_t>(
        run.archive.offset_adjustment + static_cast<std::int64_t>(directory.offset));
    run.archive.data_start.reset();
    // In an archive of one file, the directory and every entry are in it, whatever disk
    // the records name.
    const bool one_file = run.split.input_disk_count == 1;
    if (one_file) directory.disk = 0;
    if (run.counters.input_disk != directory.disk) CloseInput(run.archive);
    run.counters.input_disk = directory.disk;
    HugeHeapForEntries heap(directory.total_entries);
    ReadCentralDirectories(run, directory.disk, heap);
    if (one_file) {
        for (ArchiveEntry& entry : run.lists.entry_list) entry.disk_number = 0;
    }
    if (prefix != 0) {
        run.archive.data_start.reset();
        for (ArchiveEntry& entry : run.lists.entry_list) {
            entry.local_offset += prefix;
            if (entry.local_offset < run.archive.data_start.value_or(entry.local_offset + 1)) {
                run.archive.data_start = entry.local_offset;
            }
        }
    }
    if (counts_known)
        CheckEntryCount(run.archive, run.lists, run.messages, directory.total_entries);
}

// ---- what cannot be an archive ----

// Fails the run for an archive file that the end-record search would take for
// a damaged archive: a directory as any archive that cannot be opened (OPEN,
// with the system's reason for a directory), a file without a single byte
// with FORM.
void RefuseWhatCannotBeAnArchive(MessageStreams& messages, const ArchiveFiles& archive,
                                 std::FILE* file, const std::string& path) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        Warn(messages, path, " is a directory, not a zip archive");
        FailRead(messages, archive, ErrorCode::OPEN, SystemError{EISDIR});
    }
    if (!S_ISREG(info.st_mode) || info.st_size != 0) return;
    Warn(messages, path, " is an empty file, not a zip archive");
    FailRead(messages, archive, ErrorCode::FORM);
}

}  // namespace

void scanzipf_reg(RunState& run) {
    const ClosedInputOnExit input(run.archive);
    ScanArchive(run);
}

void read_archive(RunState& run) {
    run.lists.entry_list.clear();
    run.lists.entries_by_name.clear();
    run.lists.entries_by_utf8_name.clear();
    run.counters.entry_count = 0;
    run.lists.archive_comment.reset();
    run.archive.data_start.reset();
    run.archive.archive_exists = false;

    const std::string path = run.archive.archive_path.value_or("");
    bool exists = !path.empty() && path != "-";
    std::optional<SystemError> open_failure;
    if (exists) {
        const FileHandle probe(
            std::fopen(run.archive.in_archive_path.value_or(path).c_str(), "rb"));
        if (probe) {
            RefuseWhatCannotBeAnArchive(run.messages, run.archive, probe.get(), path);
        } else {
            open_failure = LastSystemError();
            // Only a missing file is a new archive: one we may not read must not be overwritten.
            if (open_failure->number != ENOENT)
                FailRead(run.messages, run.archive, ErrorCode::OPEN, *open_failure);
            exists = false;
        }
    }
    if (!exists) {
        if (run.archive.to_stdout || run.archive.in_archive_path == run.archive.out_archive_path)
            return;
        Warn(run.messages, "No .zip file found\n        ",
             Fixing(run.settings)
                 ? "(If all you have are splits (.z01, .z02, ...) and no .zip, try -FF)"
                 : "");
        FailRead(run.messages, run.archive, ErrorCode::OPEN,
                 open_failure.value_or(LastSystemError()));
    }
    run.archive.archive_exists = true;
    EntryTablesOnExit tables(run.lists);
    scanzipf_reg(run);
    tables.Build();
}

namespace {

// Opens the split that holds `entry`'s local header, when it is not the one
// open, and leaves the input at the header's fields after its signature.
// Returns OK, ABORT (the user quit at a missing split), READ (a failed seek)
// or FORM (no local header there).
Outcome FindLocalHeader(RunState& run, const ArchiveEntry& entry) {
    if (entry.disk_number != run.counters.input_disk) CloseInput(run.archive);
    if (!Input(run.archive)) {
        while (!OpenInput(run.archive, input_split_path(run.split, run.messages,
                                                        InPath(run.archive), entry.disk_number))) {
            if (ask_for_input_split(run, entry.disk_number) != SplitAnswer::Found)
                return ErrorCode::ABORT;
        }
        run.counters.input_disk = entry.disk_number;
    }
    // An offset no file position can hold is a damaged one, not a failed seek.
    const bool placeable =
        entry.local_offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (placeable && !SeekTo(run.archive, static_cast<off_t>(entry.local_offset))) {
        const SystemError failure = LastSystemError();
        Warn(run.messages, "reading archive fseek: ", SystemErrorText(failure));
        return {ErrorCode::READ, failure};
    }
    if (!placeable || !signature_follows(Input(run.archive), zf::kLocalHeaderSignature)) {
        Warn(run.messages, "Did not find entry for ", entry.internal_name);
        return ErrorCode::FORM;
    }
    run.archive.signature_bytes = zf::kLocalHeaderSignature;
    return ErrorCode::OK;
}

// Reads the local header whose signature was just read, whole, into `record`.
// Returns OK, READ or EOF (cut short), or FORM (no local header record).
Outcome ReadLocalRecord(RunState& run, std::string& record) {
    if (!ReadFixedPart(run.archive, record, zf::local_header::kFixedSize)) {
        const SystemError failure = LastSystemError();
        Warn(run.messages, "reading local entry: ", SystemErrorText(failure));
        return ShortRead(run.archive, failure);
    }
    const zf::Decoded<std::size_t> size = zf::LocalHeaderRecordSize(record);
    if (!size) return ErrorCode::FORM;
    record.resize(*size);
    if (!ReadBytes(run.archive, record.data() + zf::local_header::kFixedSize,
                   *size - zf::local_header::kFixedSize)) {
        return ShortRead(run.archive, LastSystemError());
    }
    return ErrorCode::OK;
}

// Fills `local` from the local header `header` of `entry`, warning where it
// disagrees with the central header.
void TakeLocalHeader(RunState& run, const ArchiveEntry& entry, const zf::LocalHeader& header,
                     ArchiveEntry& local) {
    local = EntryFromLocalHeader(header);
    local.display_name = entry.display_name;
    DropBrokenExtraBlocks(run.messages, local, HeaderSide::Local);
    // The header's own sizes: a copy checks them against the central ones.
    local.compressed_size = header.compressed_size;
    local.uncompressed_size = header.uncompressed_size;
    if (run.settings.unicode_policy != UnicodePolicy::No) {
        read_utf8_path_field(run.settings, run.messages, local, HeaderSide::Local);
    }
    local.name = local.internal_name;
    run.archive.zip64_entry = apply_zip64_local(run.messages, local);
    if (local.version_needed != entry.version_needed) {
        char text[80];
        std::snprintf(text, sizeof text,
                      "Local Version Needed (%d) does not match CD (%d): ", local.version_needed,
                      entry.version_needed);
        Warn(run.messages, text, entry.internal_name);
    }
    if (local.local_flags != entry.flags) {
        Warn(run.messages, "Local Entry Flag does not match CD: ", entry.internal_name);
    }
    // With a data descriptor the header's CRC may be left 0: the descriptor has it.
    if (local.crc != entry.crc && !(local.local_flags & zf::kFlagDataDescriptor))
        Warn(run.messages, "Local Entry CRC does not match CD: ", entry.internal_name);
}

}  // namespace

Outcome read_local_header(RunState& run, const ArchiveEntry& entry, ArchiveEntry& local) {
    ClosedInputOnExit input(run.archive);
    if (const Outcome found = FindLocalHeader(run, entry); !found.ok()) return found;
    std::string record;
    if (const Outcome read = ReadLocalRecord(run, record); !read.ok()) return read;
    const zf::Decoded<zf::LocalHeader> header = zf::DecodeLocalHeader(record);
    if (!header) return ErrorCode::FORM;
    TakeLocalHeader(run, entry, *header, local);
    input.Keep();
    return ErrorCode::OK;
}

}  // namespace quillbox::archiver
