/*
 * Fills ArchiveEntry records from decoded ZIP headers. A central header has its fixed fields
 * copied and its name, extra field and comment stored, and an extra block that overruns its field
 * is cut off. The UTF-8 name is then taken from flag bit 11 or from a Unicode Path block whose CRC
 * matches the name, and the local, display and UTF-8 name forms are built from it. Zip64 values
 * come next, then the offset adjustment, then tracking of the lowest data start on disk 0. A local
 * header goes through EntryFromLocalHeader and then apply_zip64_local, which reads only the two
 * sizes.
 */
#include "archiver/io/entry_fields.h"

#include <zlib.h>

#include <cstdio>
#include <optional>
#include <string>

#include "archiver/entry/names.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "zipformat/extra_fields.h"

namespace quillbox::archiver {
namespace {

using zipformat::ExtraBlock;
using zipformat::ExtraFieldReader;
using zipformat::kEscape16;
using zipformat::kEscape32;

// version_made_by holds the host system in its high byte and the version times ten in its low
// byte: 0x031E gives host 3 and version "3.0".
constexpr int kHostShift = 8;

std::string_view ExtraOf(const ArchiveEntry& entry, HeaderSide side) {
    return side == HeaderSide::Central ? entry.central_extra : entry.local_extra;
}

// snprintf cuts text longer than the 127 characters that fit in the buffer; every caller's format
// reads its values as unsigned long (%lu or %lx).
std::string Printed(const char* format, unsigned long a, unsigned long b = 0, unsigned long c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The local, display and UTF-8 forms of the name, from internal_name and
// utf8_name. `display_current` says that display_name already shows
// internal_name: each form costs an allocation for each entry of the archive.
void SetNameForms(RunSettings& settings, ArchiveEntry& entry, bool display_current) {
    // The local forms start as copies of the internal name; only the UTF-8 forms below can differ
    // from it.
    entry.external_name = entry.internal_name;
    entry.name = entry.external_name;
    if (!display_current) entry.display_name = local_to_display_string(entry.internal_name);
    // With Unicode off or no UTF-8 name, the UTF-8 fields are left as they are.
    if (settings.unicode_policy == UnicodePolicy::No || !entry.utf8_name) return;
    const bool escape = settings.escape_non_ascii;
    std::optional<std::string> external = utf8_name_to_local(*entry.utf8_name, escape);
    // A UTF-8 name that does not convert falls back to the internal name.
    entry.utf8_external_name = external ? std::move(*external) : entry.internal_name;
    std::optional<std::string> escaped;
    if (escape) escaped = utf8_name_to_escaped(*entry.utf8_name);
    // The escaped form is shown only with escape_non_ascii; otherwise the display name is the
    // external UTF-8 form.
    entry.utf8_display_name = escaped ? std::move(*escaped) : *entry.utf8_external_name;
}

// Flag bit 11: the stored name is UTF-8 and becomes the local name when it converts.
void TakeUtf8StoredName(RunSettings& settings, MessageStreams& messages, ArchiveEntry& entry) {
    // The stored bytes are kept as the UTF-8 name before the internal name is replaced by its
    // local form.
    entry.utf8_name = entry.internal_name;
    std::optional<std::string> local =
        utf8_name_to_local(entry.internal_name, settings.escape_non_ascii);
    // When the conversion fails or the converted name is refused, the internal name keeps the
    // stored UTF-8 bytes.
    if (!local || !entry.SetInternalName(std::move(*local))) {
        Warn(messages, "illegal UTF-8 name: ", *entry.utf8_name);
    }
}

// What the central Zip64 block gave.
enum class CentralZip64 { None, Taken, TooShort };

// Takes the escaped values of the central Zip64 block. TooShort (with a
// warning) when the block is too short for them.
CentralZip64 ApplyCentralZip64(MessageStreams& messages, ArchiveEntry& entry) {
    const std::optional<ExtraBlock> block =
        zipformat::FindExtraBlock(entry.central_extra, zipformat::kZip64ExtraId);
    if (!block) return CentralZip64::None;
    // A true flag marks a header field set to its escape value; the block holds a value only for
    // those fields, in this order, which is how the decoder finds each one.
    const zipformat::Zip64Escapes escapes{
        entry.uncompressed_size == kEscape32, entry.compressed_size == kEscape32,
        entry.local_offset == kEscape32, entry.disk_number == kEscape16};
    const auto values = zipformat::DecodeZip64Extra(block->data, escapes);
    // Decoding fails when the block holds fewer bytes than the escaped fields need.
    if (!values) {
        Warn(messages, "Zip64 extra field too short for its values: ", entry.display_name);
        return CentralZip64::TooShort;
    }
    if (values->uncompressed_size) entry.uncompressed_size = *values->uncompressed_size;
    if (values->compressed_size) entry.compressed_size = *values->compressed_size;
    if (values->local_header_offset) entry.local_offset = *values->local_header_offset;
    if (values->disk_number) entry.disk_number = *values->disk_number;
    return CentralZip64::Taken;
}

// Offsets are moved when fixing a single-disk input, or whenever adjust_offsets is set.
bool AdjustingOffsets(RunSettings& settings, SplitState& split) {
    return (settings.repair_level == RepairLevel::Fix && split.input_disk_count == 1) ||
           settings.adjust_offsets;
}

}  // namespace

EntryOutcome FillEntryFromCentralHeader(RunState& run, const zipformat::CentralHeader& header,
                                        ArchiveEntry& entry) {
    const bool fixing = run.settings.repair_level == RepairLevel::Fix;
    entry.SetVersionMadeBy(header.version_made_by);
    entry.version_needed = header.version_needed;
    entry.flags = header.flags;
    entry.local_flags = header.flags;
    entry.method = header.method;
    entry.dos_time = {header.dos_date, header.dos_time};
    entry.crc = header.crc32;
    entry.compressed_size = header.compressed_size;
    entry.uncompressed_size = header.uncompressed_size;
    entry.disk_number = header.disk_number;
    entry.internal_attributes = header.internal_attributes;
    entry.external_attributes = header.external_attributes;
    entry.local_offset = header.local_header_offset;
    if (header.name.empty()) {
        // The entry's number is counted from 1, as entry_count + 1.
        Warn(run.messages, Printed("zero-length name for entry #%lu", run.counters.entry_count + 1),
             "");
        // Without the Fix repair level an empty name refuses the archive's entry; with it, the
        // entry is skipped.
        if (!fixing) return EntryOutcome::Refused;
        Warn(run.messages, "skipping this entry...", "");
        return EntryOutcome::Skipped;
    }
    // The decoder keeps each part within its 16-bit length, so these cannot be refused.
    (void)entry.SetInternalName(std::string(header.name));
    (void)entry.SetCentralExtra(std::string(header.extra));
    (void)entry.SetComment(std::string(header.comment));
    // display_name must be set here, because the warnings of the two following calls show it.
    entry.display_name = local_to_display_string(entry.internal_name);
    // Broken blocks are cut before the Unicode Path and Zip64 lookups, so those lookups see only
    // whole blocks.
    DropBrokenExtraBlocks(run.messages, entry, HeaderSide::Central);

    // Only a UTF-8 stored name taken into the local character set changes the name shown.
    bool display_current = true;
    if (run.settings.unicode_policy != UnicodePolicy::No) {
        if (entry.flags & zipformat::kFlagUtf8Name) {
            TakeUtf8StoredName(run.settings, run.messages, entry);
            // The name changed to its local form, so SetNameForms must rebuild the display name.
            display_current = false;
        } else {
            read_utf8_path_field(run.settings, run.messages, entry, HeaderSide::Central);
        }
    }
    SetNameForms(run.settings, entry, display_current);
    const CentralZip64 zip64 = ApplyCentralZip64(run.messages, entry);
    // This flag describes only the latest entry; each call overwrites it.
    run.archive.zip64_entry = zip64 != CentralZip64::None;
    if (zip64 == CentralZip64::TooShort) {
        if (!fixing) return EntryOutcome::Refused;
        Warn(run.messages, "skipping this entry...", "");
        return EntryOutcome::Skipped;
    }
    // The adjustment runs after the Zip64 values, since those may replace local_offset.
    if (AdjustingOffsets(run.settings, run.split))
        entry.local_offset += run.archive.offset_adjustment;
    // data_start keeps the lowest local offset of the entries on disk 0; the first such entry sets
    // it.
    if (entry.disk_number == 0 &&
        (!run.archive.data_start || entry.local_offset < *run.archive.data_start)) {
        run.archive.data_start = entry.local_offset;
    }
    // Diagnostics run only with verbose output and no repair level.
    if (run.messages.verbosity > 0 && run.settings.repair_level == RepairLevel::None) {
        entry_diagnostics(run.settings, run.messages, entry);
    }
    return EntryOutcome::Taken;
}

void read_utf8_path_field(RunSettings& settings, MessageStreams& messages, ArchiveEntry& entry,
                          HeaderSide side) {
    // The reset keeps an earlier UTF-8 name from surviving when this header has no valid block.
    entry.utf8_name.reset();
    const std::optional<ExtraBlock> block =
        zipformat::FindExtraBlock(ExtraOf(entry, side), zipformat::kUnicodePathExtraId);
    if (!block) return;
    const auto path = zipformat::DecodeUnicodePathExtra(block->data);
    if (!path) {
        Warn(messages, "Unicode Path Extra Field too short - skipping: ", entry.display_name);
        return;
    }
    if (path->version > zipformat::kUnicodePathVersion) {
        Warn(messages, "Unicode Path Extra Field version > 1 - skipping", entry.display_name);
        return;
    }
    // This is the zlib CRC-32 of the stored name, starting from 0; it must equal the CRC recorded
    // in the field, which shows the field was written for this very name.
    const std::uint32_t name_crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.internal_name.data()),
              static_cast<uInt>(entry.internal_name.size())));
    if (name_crc == path->name_crc32) {
        entry.utf8_name =
            path->utf8_name.empty() ? entry.internal_name : std::string(path->utf8_name);
        return;
    }
    // A CRC mismatch means the stored name and the UTF-8 name disagree; the policy chooses between
    // a warning, silence, and ending the run with FORM.
    switch (settings.unicode_policy) {
        case UnicodePolicy::Warn:
            Warn(messages, "Unicode does not match path - ignoring Unicode: ", entry.display_name);
            return;
        case UnicodePolicy::Ignore:
        case UnicodePolicy::No:
            return;
        case UnicodePolicy::Quit:
            Warn(messages,
                 "Unicode does not match path:  " + entry.display_name +
                     "\n                     Likely entry name changed but Unicode not updated\n"
                     "                     Use -UN=i to ignore errors or n for no Unicode paths",
                 "");
            FailRun(messages, ErrorCode::FORM, "Unicode path error");
    }
}

void DropBrokenExtraBlocks(MessageStreams& messages, ArchiveEntry& entry, HeaderSide side) {
    const std::string_view field = ExtraOf(entry, side);
    ExtraFieldReader reader(field);
    std::size_t whole_bytes = 0;
    while (const std::optional<ExtraBlock> block = reader.Next()) {
        // This is the end offset, within the field, of the last block read whole.
        whole_bytes =
            static_cast<std::size_t>(block->data.data() - field.data()) + block->data.size();
    }
    // With no fault, every block was whole and the field is left untouched.
    if (reader.fault() == zipformat::Fault::NoFault) return;
    Warn(messages,
         "extra field block runs past the end of its field, rest dropped: ", entry.display_name);
    // For example, in a 30-byte field whose first block ends at byte 20 and whose next block
    // claims more bytes than remain, the first 20 bytes are kept.
    std::string whole(field.substr(0, whole_bytes));
    if (side == HeaderSide::Central) {
        (void)entry.SetCentralExtra(std::move(whole));
    } else {
        (void)entry.SetLocalExtra(std::move(whole));
    }
}

ArchiveEntry EntryFromLocalHeader(const zipformat::LocalHeader& header) {
    ArchiveEntry entry;
    entry.version_needed = header.version_needed;
    entry.flags = header.flags;
    entry.local_flags = header.flags;
    entry.method = header.method;
    entry.dos_time = {header.dos_date, header.dos_time};
    entry.crc = header.crc32;
    // The decoder keeps each part within its 16-bit length.
    (void)entry.SetInternalName(std::string(header.name));
    (void)entry.SetLocalExtra(std::string(header.extra));
    return entry;
}

bool apply_zip64_local(MessageStreams& messages, ArchiveEntry& entry) {
    const std::optional<ExtraBlock> block =
        zipformat::FindExtraBlock(entry.local_extra, zipformat::kZip64ExtraId);
    // Returns true whenever a block exists, even one too short for its values (a warning is given
    // then), and false only when there is none.
    if (!block) return false;
    // The local block holds the uncompressed size first, then the compressed
    // one, each only when its header field is escaped.
    const zipformat::Zip64Escapes escapes{entry.uncompressed_size == kEscape32,
                                          entry.compressed_size == kEscape32, false, false};
    const auto values = zipformat::DecodeZip64Extra(block->data, escapes);
    if (!values) {
        Warn(messages, "Zip64 extra field too short for its values: ", entry.display_name);
        return true;
    }
    if (values->uncompressed_size) entry.uncompressed_size = *values->uncompressed_size;
    if (values->compressed_size) entry.compressed_size = *values->compressed_size;
    return true;
}

void entry_diagnostics(RunSettings& settings, MessageStreams& messages, const ArchiveEntry& entry) {
    const unsigned host = entry.version_made_by >> kHostShift;
    const unsigned made = entry.version_made_by & 0xFF;
    if (host > 30) {
        Warn(messages,
             Printed("made by version %lu.%lu on system type %lu: ", made / 10, made % 10, host),
             entry.display_name);
    }
    const unsigned needed = entry.version_needed;
    // The whole 16-bit value is compared, so a version of 1.0, 1.1 or 2.0 passes only with a zero
    // high byte.
    if (needed != 10 && needed != 11 && needed != 20) {
        Warn(messages,
             Printed("needs unzip %lu.%lu on system type %lu: ", (needed & 0xFF) / 10,
                     (needed & 0xFF) % 10, needed >> kHostShift),
             entry.display_name);
    }
    // FixFix compares the local and central flags; otherwise, bits above 0x000F are undefined
    // unless, with bits 4 to 7 cleared, only bit 11 is left. For example 0x0820 passes, while
    // 0x0010 warns.
    if (settings.repair_level == RepairLevel::FixFix) {
        if (entry.local_flags != entry.flags) {
            Warn(messages,
                 Printed("local flags = 0x%04lx, central = 0x%04lx: ", entry.local_flags,
                         entry.flags),
                 entry.display_name);
        }
    } else if ((entry.flags & 0xFFF0) != 0 && (entry.flags & ~0x00F0) != 0x0800) {
        Warn(messages, Printed("undefined bits used in flags = 0x%04lx: ", entry.flags),
             entry.display_name);
    }
    // Methods 0 to 8 pass; any higher one is warned about.
    if (entry.method > 8) {
        Warn(messages, Printed("unknown compression method %lu: ", entry.method),
             entry.display_name);
    }
    if (entry.disk_number != 0) {
        Warn(messages, Printed("starts on disk %lu: ", entry.disk_number), entry.display_name);
    }
    // Values 0, 1 and 2 pass; anything higher is warned about.
    if (entry.internal_attributes > 2) {
        Warn(messages,
             Printed("unknown internal attributes = 0x%04lx: ", entry.internal_attributes),
             entry.display_name);
    }
}

}  // namespace quillbox::archiver
