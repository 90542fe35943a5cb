#include "archiver/io/writer.h"

#include <zlib.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "archiver/io/extra_field_edit.h"
#include "archiver/io/split.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "zipformat/extra_fields.h"
#include "zipformat/records.h"

namespace quillbox::archiver {
namespace {

namespace zf = zipformat;

constexpr std::uint16_t kZip64VersionNeeded = 45;
constexpr std::uint16_t kPlainVersionNeeded = 20;
// Version made by of the Zip64 end record: 3.1 on a Unix host (bytes 1F 03).
constexpr std::uint16_t kZip64MadeBy = 0x031F;
constexpr std::uint64_t kMax16 = 0xFFFE;  // larger 16-bit end-record values are escaped

// A 32-bit field that holds the escape value sends readers to the Zip64
// field, so the escape value itself needs one.
bool Big(std::uint64_t value) {
    return value >= zf::kEscape32;
}

// Data from standard input may outgrow 4 GiB unannounced: it gets a Zip64
// field unless -fz- forbids it.
bool Zip64ByPolicy(RunSettings& settings, const ArchiveEntry& entry) {
    const Zip64Policy policy = settings.zip64_policy;
    return policy == Zip64Policy::Force || (policy == Zip64Policy::Automatic && entry.name == "-");
}

[[noreturn]] void FailTooBig(MessageStreams& messages, const ArchiveEntry& entry,
                             const char* text) {
    Warn(messages, "Entry too big:", entry.display_name);
    FailRun(messages, ErrorCode::BIG, text);
}

std::uint32_t NameCrc(const std::string& name) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
}

// Places a Unicode Path block for the entry's UTF-8 name in `field`.
void PlaceUnicodePath(MessageStreams& messages, const ArchiveEntry& entry, std::string& field,
                      const char* what) {
    std::string block;
    const zf::UnicodePath path{zf::kUnicodePathVersion, NameCrc(entry.internal_name),
                               *entry.utf8_name};
    if (zf::AppendUnicodePathExtra(block, path) != zf::Fault::kNone ||
        !PlaceExtraBlock(messages, field, block, SameSizeBlock::OverwriteInPlace,
                         entry.display_name)) {
        FailRun(messages, ErrorCode::MEM, what);
    }
}

enum class NameSide { Local, Central };

// The name as a header stores it (one of the entry's own), setting flag bit 11 or
// placing a Unicode Path block as the settings and the entry ask. A UTF-8
// locale stores new names in UTF-8 (`locale_names`); a copied entry's local
// header follows its central one instead, which the locale does not change.
// In `count` mode write_offset follows the difference to name_length.
const std::string& WrittenName(RunSettings& settings, ArchiveFiles& archive,
                               MessageStreams& messages, ArchiveEntry& entry, NameSide side,
                               bool locale_names, bool count) {
    const bool local = side == NameSide::Local;
    const std::string* name = &entry.internal_name;
    if (!entry.utf8_name) {
        entry.flags &= ~zf::kFlagUtf8Name;
        entry.local_flags &= ~zf::kFlagUtf8Name;
    } else if (settings.native_utf8_names || (local && locale_names && settings.utf8_locale)) {
        entry.flags |= zf::kFlagUtf8Name;
        if (local) entry.local_flags |= zf::kFlagUtf8Name;
        name = &*entry.utf8_name;
    } else if (entry.flags & zf::kFlagUtf8Name) {
        name = &*entry.utf8_name;
    } else if (local) {
        PlaceUnicodePath(messages, entry, entry.local_extra, "UTF-8 Path local extra field");
        entry.local_extra_length = static_cast<std::uint16_t>(entry.local_extra.size());
    } else {
        PlaceUnicodePath(messages, entry, entry.central_extra, "UTF-8 Path cen extra field");
        entry.central_extra_length = static_cast<std::uint16_t>(entry.central_extra.size());
    }
    if (count) archive.write_offset += name->size() - entry.name_length;
    return *name;
}

// The local Zip64 block: both sizes, always.
void PlaceLocalZip64(MessageStreams& messages, ArchiveEntry& entry) {
    std::string block;
    zf::Zip64Values values;
    values.uncompressed_size = entry.uncompressed_size;
    values.compressed_size = entry.compressed_size;
    zf::AppendZip64Extra(block, values);
    if (!PlaceExtraBlock(messages, entry.local_extra, block, SameSizeBlock::OverwriteInPlace,
                         entry.display_name)) {
        FailRun(messages, ErrorCode::MEM, "Zip64 local extra field");
    }
    entry.local_extra_length = static_cast<std::uint16_t>(entry.local_extra.size());
}

// Decides zip64_entry for the first write of a local header.
void DecideZip64ForWrite(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages,
                         ArchiveEntry& entry) {
    archive.zip64_entry = false;
    if (Big(entry.uncompressed_size) || Big(entry.compressed_size)) {
        if (settings.zip64_policy == Zip64Policy::Never) {
            FailTooBig(messages, entry, "Large entry support disabled with -fz- but needed");
        }
        archive.zip64_entry = true;
    } else {
        archive.zip64_entry = Zip64ByPolicy(settings, entry);
    }
}

// Decides zip64_entry for the rewrite, which must keep the first header's length.
void DecideZip64ForRewrite(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages,
                           ArchiveEntry& entry, bool had_zip64) {
    archive.zip64_entry = false;
    if (Big(entry.uncompressed_size) || Big(entry.compressed_size)) {
        archive.zip64_entry = true;
        if (settings.zip64_policy == Zip64Policy::Never) {
            FailTooBig(messages, entry, "Large entry support disabled with -fz- but entry needs");
        }
        if (!had_zip64) {
            FailTooBig(messages, entry,
                       "Poor compression resulted in unexpectedly large entry - try -fz");
        }
    } else if (settings.zip64_policy == Zip64Policy::Force) {
        archive.zip64_entry = true;
    } else if (had_zip64) {
        // Data from standard input took its Zip64 field while its size was unknown.
        // The field stays (the header keeps its length) but holds the small sizes.
        entry.version_needed = kPlainVersionNeeded;
    }
    if (archive.zip64_entry) archive.zip64_archive = true;
}

bool LocalHeaderHasZip64(const ArchiveEntry& entry) {
    return !FindWholeExtraBlock(entry.local_extra, zf::kZip64ExtraId).empty();
}

// Writes a rewritten local header over the first one: to the split holding it
// when splitting without pauses, else to the output file.
ErrorCode RewriteLocalRecord(RunSettings& settings, ArchiveFiles& archive, SplitState& split,
                             MessageStreams& messages, const std::string& record) {
    const bool in_pending_split =
        settings.split_mode == SplitMode::Split && split.pending_local_file != nullptr;
    std::FILE* file = in_pending_split ? split.pending_local_file : archive.output_stream;
    const bool complete = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (in_pending_split && file != archive.output_stream) {
        close_split(settings, archive, split, messages, split.pending_local_disk, file,
                    split.pending_local_temp_path.value_or(""));
        split.pending_local_file = nullptr;
    }
    return complete ? ErrorCode::OK : ErrorCode::TEMP;
}

ErrorCode WriteRecord(RunState& run, const std::string& record, RecordKind kind) {
    const std::size_t written = split_write(run, record.data(), 1, record.size(), kind);
    return written == record.size() ? ErrorCode::OK : ErrorCode::TEMP;
}

std::uint16_t Escaped16(std::uint64_t value) {
    return value > kMax16 ? zf::kEscape16 : static_cast<std::uint16_t>(value);
}

std::uint32_t Escaped32(std::uint64_t value) {
    return Big(value) ? zf::kEscape32 : static_cast<std::uint32_t>(value);
}

}  // namespace

namespace {

// The entry's local header as putlocal writes it in `mode`, with the entry
// and zip64_entry updated as the header needs.
std::string LocalRecord(RunState& run, ArchiveEntry& entry, PutMode mode) {
    const bool write = mode != PutMode::Rewrite;
    const bool had_zip64 = run.archive.zip64_entry;
    if (write) {
        DecideZip64ForWrite(run.settings, run.archive, run.messages, entry);
    } else {
        DecideZip64ForRewrite(run.settings, run.archive, run.messages, entry, had_zip64);
    }
    if (run.archive.zip64_entry && entry.version_needed < kZip64VersionNeeded) {
        entry.version_needed = kZip64VersionNeeded;
    }
    if (run.archive.zip64_entry || (!write && had_zip64)) PlaceLocalZip64(run.messages, entry);
    const std::string& name = WrittenName(run.settings, run.archive, run.messages, entry,
                                          NameSide::Local, mode != PutMode::Copy, write);

    zf::LocalHeader header;
    header.version_needed = entry.version_needed;
    header.flags = entry.local_flags;
    header.method = entry.method;
    header.dos_time = entry.dos_time.time;
    header.dos_date = entry.dos_time.date;
    header.crc32 = entry.crc;
    header.compressed_size =
        run.archive.zip64_entry ? zf::kEscape32 : static_cast<std::uint32_t>(entry.compressed_size);
    header.uncompressed_size = run.archive.zip64_entry
                                   ? zf::kEscape32
                                   : static_cast<std::uint32_t>(entry.uncompressed_size);
    header.name = name;
    header.extra = entry.local_extra;
    std::string record;
    FailOnMemoryExhaustion("append_ulong_to_mem", [&] {
        if (zf::AppendLocalHeader(record, header) != zf::Fault::kNone) {
            FailRun(run.messages, ErrorCode::BIG, "name too long: " + entry.display_name);
        }
    });
    return record;
}

}  // namespace

ErrorCode putlocal(RunState& run, ArchiveEntry& entry, PutMode mode) {
    const std::string record = LocalRecord(run, entry, mode);
    return mode != PutMode::Rewrite
               ? WriteRecord(run, record, RecordKind::LocalHeader)
               : RewriteLocalRecord(run.settings, run.archive, run.split, run.messages, record);
}

std::string CopiedLocalHeader(RunState& run, ArchiveEntry entry) {
    const bool zip64_entry = run.archive.zip64_entry;
    const std::uint64_t write_offset = run.archive.write_offset;
    std::string record = LocalRecord(run, entry, PutMode::Copy);
    run.archive.zip64_entry = zip64_entry;
    run.archive.write_offset = write_offset;
    return record;
}

ErrorCode rewrite_local_header(RunState& run, ArchiveEntry& entry, std::size_t length) {
    ArchiveEntry rewritten = entry;
    run.archive.zip64_entry = LocalHeaderHasZip64(entry);
    const std::string record = LocalRecord(run, rewritten, PutMode::Rewrite);
    if (record.size() != length) {
        run.archive.zip64_entry = LocalHeaderHasZip64(entry);
        return ErrorCode::OK;
    }
    entry = std::move(rewritten);
    return RewriteLocalRecord(run.settings, run.archive, run.split, run.messages, record);
}

std::size_t DataDescriptorSize(const ArchiveEntry& entry) {
    return LocalHeaderHasZip64(entry) ? zf::data_descriptor::kSize64 : zf::data_descriptor::kSize32;
}

ErrorCode write_data_descriptor(RunState& run, const ArchiveEntry& entry) {
    zf::DataDescriptor descriptor;
    descriptor.crc32 = entry.crc;
    descriptor.compressed_size = entry.compressed_size;
    descriptor.uncompressed_size = entry.uncompressed_size;
    // Readers size the descriptor by the local header: 64-bit exactly when it has a Zip64 field.
    descriptor.zip64 = LocalHeaderHasZip64(entry);
    std::string record;
    if (zf::AppendDataDescriptor(record, descriptor) != zf::Fault::kNone) {
        FailTooBig(run.messages, entry, "Large entry support disabled with -fz- but entry needs");
    }
    return WriteRecord(run, record, RecordKind::OtherHeader);
}

ErrorCode write_central_header(RunState& run, ArchiveEntry& entry) {
    const bool force = run.settings.zip64_policy == Zip64Policy::Force;
    const bool big_uncompressed = Big(entry.uncompressed_size) || force;
    const bool big_compressed = Big(entry.compressed_size);
    const bool big_offset = Big(entry.local_offset);
    const bool big_disk = entry.disk_number >= zf::kEscape16;
    if (big_uncompressed || big_compressed || big_offset || big_disk) {
        if (run.settings.zip64_policy == Zip64Policy::Never) {
            Warn(run.messages, "Large entry support disabled using -fz- but needed", "");
            return ErrorCode::BIG;
        }
        zf::Zip64Values values;
        if (big_uncompressed) values.uncompressed_size = entry.uncompressed_size;
        if (big_compressed) values.compressed_size = entry.compressed_size;
        if (big_offset) values.local_header_offset = entry.local_offset;
        if (big_disk) values.disk_number = static_cast<std::uint32_t>(entry.disk_number);
        std::string block;
        zf::AppendZip64Extra(block, values);
        if (!PlaceExtraBlock(run.messages, entry.central_extra, block, SameSizeBlock::MoveToEnd,
                             entry.display_name)) {
            return ErrorCode::MEM;
        }
        entry.central_extra_length = static_cast<std::uint16_t>(entry.central_extra.size());
    }
    const std::string& name =
        WrittenName(run.settings, run.archive, run.messages, entry, NameSide::Central, false, true);

    zf::CentralHeader header;
    header.version_made_by = entry.version_made_by;
    header.version_needed = entry.version_needed;
    header.flags = entry.flags;
    header.method = entry.method;
    header.dos_time = entry.dos_time.time;
    header.dos_date = entry.dos_time.date;
    header.crc32 = entry.crc;
    header.compressed_size = Escaped32(entry.compressed_size);
    header.uncompressed_size = force ? zf::kEscape32 : Escaped32(entry.uncompressed_size);
    header.disk_number = big_disk ? zf::kEscape16 : static_cast<std::uint16_t>(entry.disk_number);
    header.internal_attributes = entry.internal_attributes;
    header.external_attributes = entry.external_attributes;
    header.local_header_offset = Escaped32(entry.local_offset);
    header.name = name;
    header.extra = entry.central_extra;
    header.comment = entry.comment;
    std::string record;
    FailOnMemoryExhaustion("append_ulong_to_mem", [&] {
        if (zf::AppendCentralHeader(record, header) != zf::Fault::kNone) {
            FailRun(run.messages, ErrorCode::BIG, "name too long: " + entry.display_name);
        }
    });
    return WriteRecord(run, record, RecordKind::CentralHeader);
}

ErrorCode write_end_records(RunState& run, std::uint64_t entries, std::uint64_t directory_size,
                            std::uint64_t directory_start, std::string_view comment) {
    const std::string_view kept_comment = comment.substr(0, zf::kMaxVariableLength);
    // The end records are never divided between splits, and their values describe
    // the split they land in: room for the larger form is made before they are taken.
    MakeRoomForHeader(run, zf::zip64_end_record::kFixedSize + zf::zip64_end_locator::kFixedSize +
                               zf::end_record::kFixedSize + kept_comment.size());
    SplitState& split = run.split;
    if (split.central_start_disk < 0) {
        // No central header: an empty directory starts where the end records do.
        split.central_start_disk = 0;
        split.central_start_offset = split.split_bytes;
    }
    const std::uint64_t disk = run.counters.output_disk;
    const std::uint64_t start_disk = static_cast<std::uint64_t>(split.central_start_disk);
    const bool force = run.settings.zip64_policy == Zip64Policy::Force;

    zf::EndRecord end;
    end.disk_number = Escaped16(disk);
    end.directory_disk = Escaped16(start_disk);
    end.entries_on_disk = Escaped16(split.central_count_disk);
    end.total_entries = Escaped16(split.central_count_total);
    end.directory_size = Escaped32(directory_size);
    end.directory_offset = force ? zf::kEscape32 : Escaped32(split.central_start_offset);
    end.comment = kept_comment;
    // A reader that meets an escape value looks for the Zip64 records, so they
    // are written whenever one appears, not only for the large values.
    const bool escaped =
        end.disk_number == zf::kEscape16 || end.directory_disk == zf::kEscape16 ||
        end.entries_on_disk == zf::kEscape16 || end.total_entries == zf::kEscape16 ||
        end.directory_size == zf::kEscape32 || end.directory_offset == zf::kEscape32;
    const bool zip64 = escaped || entries >= zf::kEscape16 || Big(directory_size) ||
                       Big(directory_start) || run.archive.zip64_archive;

    std::string records;
    FailOnMemoryExhaustion("append_ulong_to_mem", [&] {
        if (zip64) {
            zf::Zip64EndRecord record;
            record.version_made_by = kZip64MadeBy;
            record.version_needed = kZip64VersionNeeded;
            record.disk_number = static_cast<std::uint32_t>(disk);
            record.directory_disk = static_cast<std::uint32_t>(start_disk);
            record.entries_on_disk = split.central_count_disk;
            record.total_entries = entries;
            record.directory_size = directory_size;
            record.directory_offset = split.central_start_offset;
            zf::AppendZip64EndRecord(records, record);
            zf::AppendZip64EndLocator(
                records, zf::Zip64EndLocator{static_cast<std::uint32_t>(disk), split.split_bytes,
                                             static_cast<std::uint32_t>(disk + 1)});
        }
        (void)zf::AppendEndRecord(records, end);
    });
    return WriteRecord(run, records, RecordKind::OtherHeader);
}

}  // namespace quillbox::archiver
