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
bool Zip64ByPolicy(const HeaderSettings& settings, const ArchiveEntry& entry) {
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
    if (zf::AppendUnicodePathExtra(block, path) != zf::Fault::NoFault ||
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
const std::string& WrittenName(const HeaderSettings& settings, MessageStreams& messages,
                               ArchiveEntry& entry, NameSide side, bool locale_names) {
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

// Whether the first write of a local header carries a Zip64 field.
bool DecideZip64ForWrite(const HeaderSettings& settings, MessageStreams& messages,
                         const ArchiveEntry& entry) {
    if (Big(entry.uncompressed_size) || Big(entry.compressed_size)) {
        if (settings.zip64_policy == Zip64Policy::Never) {
            FailTooBig(messages, entry, "Large entry support disabled with -fz- but needed");
        }
        return true;
    }
    return Zip64ByPolicy(settings, entry);
}

// Whether the rewrite carries a Zip64 field; it must keep the first header's length.
bool DecideZip64ForRewrite(const HeaderSettings& settings, MessageStreams& messages,
                           ArchiveEntry& entry, bool had_zip64) {
    if (Big(entry.uncompressed_size) || Big(entry.compressed_size)) {
        if (settings.zip64_policy == Zip64Policy::Never) {
            FailTooBig(messages, entry, "Large entry support disabled with -fz- but entry needs");
        }
        if (!had_zip64) {
            FailTooBig(messages, entry,
                       "Poor compression resulted in unexpectedly large entry - try -fz");
        }
        return true;
    }
    if (settings.zip64_policy == Zip64Policy::Force) return true;
    if (had_zip64) {
        // Data from standard input took its Zip64 field while its size was unknown.
        // The field stays (the header keeps its length) but holds the small sizes.
        entry.version_needed = kPlainVersionNeeded;
    }
    return false;
}

bool LocalHeaderHasZip64(const ArchiveEntry& entry) {
    return !FindWholeExtraBlock(entry.local_extra, zf::kZip64ExtraId).empty();
}

// Writes a rewritten local header over the first one: to the split holding it
// when splitting without pauses, else to the output file.
ErrorCode RewriteLocalRecord(OutputSink out, const std::string& record) {
    SplitState& split = out.split;
    const bool in_pending_split =
        out.settings.split_mode == SplitMode::Split && split.pending_local_file != nullptr;
    std::FILE* file = in_pending_split ? split.pending_local_file : out.archive.output_stream;
    const bool complete = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (in_pending_split && file != out.archive.output_stream) {
        close_split(out, split.pending_local_disk, file,
                    split.pending_local_temp_path.value_or(""));
        split.pending_local_file = nullptr;
    }
    return complete ? ErrorCode::OK : ErrorCode::TEMP;
}

ErrorCode WriteRecord(OutputSink out, const std::string& record, RecordKind kind) {
    const std::size_t written = split_write(out, record.data(), 1, record.size(), kind);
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

// How a local header is made: the first write, whose name takes the locale's
// UTF-8 form unless the entry is a copy (`locale_names`), or the rewrite over
// a first header that had a Zip64 field or not (`first_zip64`).
struct LocalPass {
    bool rewrite = false;
    bool locale_names = true;
    bool first_zip64 = false;
};

// A local header as made, with what putlocal reports of it.
struct LocalRecordMade {
    std::string record;
    bool zip64 = false;
    std::int64_t name_growth = 0;
};

// The entry's local header as putlocal writes it, with the entry updated as
// the header needs.
LocalRecordMade LocalRecord(const HeaderSettings& settings, MessageStreams& messages,
                            ArchiveEntry& entry, LocalPass pass) {
    const bool zip64 = pass.rewrite
                           ? DecideZip64ForRewrite(settings, messages, entry, pass.first_zip64)
                           : DecideZip64ForWrite(settings, messages, entry);
    if (zip64 && entry.version_needed < kZip64VersionNeeded) {
        entry.version_needed = kZip64VersionNeeded;
    }
    if (zip64 || (pass.rewrite && pass.first_zip64)) PlaceLocalZip64(messages, entry);
    const std::string& name =
        WrittenName(settings, messages, entry, NameSide::Local, pass.locale_names);

    zf::LocalHeader header;
    header.version_needed = entry.version_needed;
    header.flags = entry.local_flags;
    header.method = entry.method;
    header.dos_time = entry.dos_time.time;
    header.dos_date = entry.dos_time.date;
    header.crc32 = entry.crc;
    header.compressed_size =
        zip64 ? zf::kEscape32 : static_cast<std::uint32_t>(entry.compressed_size);
    header.uncompressed_size =
        zip64 ? zf::kEscape32 : static_cast<std::uint32_t>(entry.uncompressed_size);
    header.name = name;
    header.extra = entry.local_extra;
    LocalRecordMade made;
    made.zip64 = zip64;
    made.name_growth =
        static_cast<std::int64_t>(name.size()) - static_cast<std::int64_t>(entry.name_length);
    FailOnMemoryExhaustion("append_ulong_to_mem", [&] {
        if (zf::AppendLocalHeader(made.record, header) != zf::Fault::NoFault) {
            FailRun(messages, ErrorCode::BIG, "name too long: " + entry.display_name);
        }
    });
    return made;
}

}  // namespace

HeaderSettings HeaderSettingsOf(const RunSettings& settings) {
    return {settings.zip64_policy, settings.native_utf8_names, settings.utf8_locale};
}

LocalHeaderWritten putlocal(OutputSink out, const HeaderSettings& settings, ArchiveEntry& entry,
                            PutMode mode) {
    const LocalRecordMade made =
        LocalRecord(settings, out.messages, entry, {false, mode == PutMode::Write, false});
    LocalHeaderWritten written;
    written.result = WriteRecord(out, made.record, RecordKind::LocalHeader);
    written.zip64 = made.zip64;
    // Where the split layer put it: a header that did not fit went to a new split.
    written.disk = out.split.pending_local_disk;
    written.offset = out.split.pending_local_offset;
    written.name_growth = made.name_growth;
    return written;
}

LocalHeaderWritten putlocal(OutputSink out, const HeaderSettings& settings, ArchiveEntry& entry,
                            const LocalHeaderWritten& first) {
    const LocalRecordMade made =
        LocalRecord(settings, out.messages, entry, {true, true, first.zip64});
    if (made.zip64) out.archive.zip64_archive = true;
    LocalHeaderWritten written = first;
    written.result = RewriteLocalRecord(out, made.record);
    written.zip64 = made.zip64;
    return written;
}

std::string CopiedLocalHeader(const HeaderSettings& settings, MessageStreams& messages,
                              ArchiveEntry entry) {
    return LocalRecord(settings, messages, entry, {false, false, false}).record;
}

ErrorCode RewriteLocalHeaderSameLength(OutputSink out, const HeaderSettings& settings,
                                       ArchiveEntry& entry, std::size_t length) {
    ArchiveEntry rewritten = entry;
    const LocalRecordMade made =
        LocalRecord(settings, out.messages, rewritten, {true, true, LocalHeaderHasZip64(entry)});
    if (made.zip64) out.archive.zip64_archive = true;
    if (made.record.size() != length) return ErrorCode::OK;
    entry = std::move(rewritten);
    return RewriteLocalRecord(out, made.record);
}

std::size_t DataDescriptorSize(const ArchiveEntry& entry) {
    return LocalHeaderHasZip64(entry) ? zf::data_descriptor::kSize64 : zf::data_descriptor::kSize32;
}

ErrorCode write_data_descriptor(OutputSink out, const ArchiveEntry& entry) {
    zf::DataDescriptor descriptor;
    descriptor.crc32 = entry.crc;
    descriptor.compressed_size = entry.compressed_size;
    descriptor.uncompressed_size = entry.uncompressed_size;
    // Readers size the descriptor by the local header: 64-bit exactly when it has a Zip64 field.
    descriptor.zip64 = LocalHeaderHasZip64(entry);
    std::string record;
    if (zf::AppendDataDescriptor(record, descriptor) != zf::Fault::NoFault) {
        FailTooBig(out.messages, entry, "Large entry support disabled with -fz- but entry needs");
    }
    return WriteRecord(out, record, RecordKind::OtherHeader);
}

ErrorCode write_central_header(OutputSink out, const HeaderSettings& settings,
                               ArchiveEntry& entry) {
    const bool force = settings.zip64_policy == Zip64Policy::Force;
    const bool big_uncompressed = Big(entry.uncompressed_size) || force;
    const bool big_compressed = Big(entry.compressed_size);
    const bool big_offset = Big(entry.local_offset);
    const bool big_disk = entry.disk_number >= zf::kEscape16;
    if (big_uncompressed || big_compressed || big_offset || big_disk) {
        if (settings.zip64_policy == Zip64Policy::Never) {
            Warn(out.messages, "Large entry support disabled using -fz- but needed", "");
            return ErrorCode::BIG;
        }
        zf::Zip64Values values;
        if (big_uncompressed) values.uncompressed_size = entry.uncompressed_size;
        if (big_compressed) values.compressed_size = entry.compressed_size;
        if (big_offset) values.local_header_offset = entry.local_offset;
        if (big_disk) values.disk_number = static_cast<std::uint32_t>(entry.disk_number);
        std::string block;
        zf::AppendZip64Extra(block, values);
        if (!PlaceExtraBlock(out.messages, entry.central_extra, block, SameSizeBlock::MoveToEnd,
                             entry.display_name)) {
            return ErrorCode::MEM;
        }
        entry.central_extra_length = static_cast<std::uint16_t>(entry.central_extra.size());
    }
    const std::string& name = WrittenName(settings, out.messages, entry, NameSide::Central, false);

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
        if (zf::AppendCentralHeader(record, header) != zf::Fault::NoFault) {
            FailRun(out.messages, ErrorCode::BIG, "name too long: " + entry.display_name);
        }
    });
    return WriteRecord(out, record, RecordKind::CentralHeader);
}

ErrorCode write_end_records(OutputSink out, const HeaderSettings& settings, std::uint64_t entries,
                            std::uint64_t directory_size, std::uint64_t directory_start,
                            std::string_view comment) {
    const std::string_view kept_comment = comment.substr(0, zf::kMaxVariableLength);
    // The end records are never divided between splits, and their values describe
    // the split they land in: room for the larger form is made before they are taken.
    MakeRoomForHeader(out, zf::zip64_end_record::kFixedSize + zf::zip64_end_locator::kFixedSize +
                               zf::end_record::kFixedSize + kept_comment.size());
    SplitState& split = out.split;
    if (split.central_start_disk < 0) {
        // No central header: an empty directory starts where the end records do.
        split.central_start_disk = 0;
        split.central_start_offset = split.split_bytes;
    }
    const std::uint64_t disk = out.counters.output_disk;
    const std::uint64_t start_disk = static_cast<std::uint64_t>(split.central_start_disk);
    const bool force = settings.zip64_policy == Zip64Policy::Force;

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
                       Big(directory_start) || out.archive.zip64_archive;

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
    return WriteRecord(out, records, RecordKind::OtherHeader);
}

}  // namespace quillbox::archiver
