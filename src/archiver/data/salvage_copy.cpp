#include "archiver/data/salvage_copy.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archiver/data/entry_data_check.h"
#include "archiver/entry/names.h"
#include "archiver/io/descriptor_search.h"
#include "archiver/io/entry_fields.h"
#include "archiver/io/split.h"
#include "archiver/io/writer.h"
#include "archiver/report/messages.h"
#include "archiver/report/progress.h"
#include "common/le_fields.h"
#include "zipformat/records.h"

namespace quillbox::archiver {
namespace {

namespace zf = zipformat;

// Bounds of a local header that could have been written by an archiver.
constexpr unsigned kHighestHostSystem = 40;
constexpr unsigned kHighestVersion = 100;
constexpr unsigned kHighestMethod = 200;

// Warns about the first implausible field of the header; true when there is none.
bool PlausibleHeader(MessageStreams& messages, const std::string& fixed_part) {
    const auto* fixed = reinterpret_cast<const unsigned char*>(fixed_part.data());
    const unsigned version_needed = le::Get16(fixed + zf::local_header::kVersionNeeded);
    const unsigned method = le::Get16(fixed + zf::local_header::kMethod);
    const unsigned host = version_needed >> 8;
    const unsigned version = version_needed & 0xFF;
    char text[96] = "";
    if (host > kHighestHostSystem) {
        std::snprintf(text, sizeof text, "Illegal host system mapping in local header:  %u", host);
    } else if (version > kHighestVersion) {
        std::snprintf(text, sizeof text, "Illegal PK version mapping in local header:  %u",
                      version);
    } else if (method > kHighestMethod) {
        std::snprintf(text, sizeof text, "Unrecognized compression method in local header:  %u",
                      method);
    } else if (le::Get16(fixed + zf::local_header::kNameLength) == 0) {
        // No reader takes an entry without a name, ours included.
        std::snprintf(text, sizeof text, "zero-length name in local header");
    } else {
        return true;
    }
    Warn(messages, text, "");
    Warn(messages, "Skipping:  ", "");
    return false;
}

// Reads the local header whose signature was just read into `local`, as the
// header stores it. Returns OK or the result CopyFoundEntry ends with: a header
// cut short is READ, not the end of the archive, as later splits may follow.
ErrorCode ReadFoundHeader(RunState& run, ArchiveEntry& local, bool& zip64_header) {
    std::FILE* input = run.archive.input_stream.get();
    std::string record(zf::local_header::kFixedSize, '\0');
    le::Put32(reinterpret_cast<unsigned char*>(record.data()), zf::kLocalHeaderSignature);
    if (std::fread(record.data() + 4, 1, zf::local_header::kFixedSize - 4, input) !=
        zf::local_header::kFixedSize - 4) {
        Warn(run.messages, "reading local entry: ",
             std::feof(input) ? "unexpected end of file" : std::strerror(errno));
        return ErrorCode::READ;
    }
    if (!PlausibleHeader(run.messages, record)) return ErrorCode::FORM;
    const std::size_t size = *zf::LocalHeaderRecordSize(record);
    record.resize(size);
    const std::size_t rest = size - zf::local_header::kFixedSize;
    if (std::fread(record.data() + zf::local_header::kFixedSize, 1, rest, input) != rest) {
        return ErrorCode::READ;
    }
    const auto header = zf::DecodeLocalHeader(record);
    local = EntryFromLocalHeader(*header);
    local.compressed_size = header->compressed_size;
    local.uncompressed_size = header->uncompressed_size;
    local.name = local.internal_name;
    local.display_name = local_to_display_string(local.internal_name);
    DropBrokenExtraBlocks(run.messages, local, HeaderSide::Local);
    if ((local.flags & zf::kFlagUtf8Name) && !IsWellFormedUtf8(local.internal_name)) {
        // The flag would make every reader fail on the name, and Python on the archive.
        Warn(run.messages,
             "name is not valid UTF-8, copied without the UTF-8 flag: ", local.display_name);
        local.flags &= ~zf::kFlagUtf8Name;
        local.local_flags &= ~zf::kFlagUtf8Name;
    }
    if (run.settings.unicode_policy != UnicodePolicy::No) {
        if (local.flags & zf::kFlagUtf8Name) {
            local.utf8_name = local.internal_name;
        } else {
            read_utf8_path_field(run.settings, run.messages, local, HeaderSide::Local);
        }
    }
    zip64_header = apply_zip64_local(run.messages, local);
    local.SetVersionMadeBy(0);
    return ErrorCode::OK;
}

// Drops the entry being copied: the output goes back to where its header began.
void RewindOutput(RunState& run, std::uint64_t header_at) {
    ArchiveFiles& archive = run.archive;
    if (fseeko(archive.output_stream, static_cast<off_t>(header_at), SEEK_SET) != 0) {
        FailRun(run.messages, ErrorCode::WRITE, "seek failed on output file", LastSystemError());
    }
    archive.write_offset = header_at;
    run.split.split_bytes = header_at;
    run.split.skipped_disk = 0;
}

// The descriptions of the member's data: `own` (its local header's or its
// descriptor's) first, then its central headers'.
std::vector<DataValues> Candidates(const DataValues& own, const CentralDescriptions& central,
                                   const std::string& name) {
    std::vector<DataValues> candidates{own};
    if (const auto found = central.find(name); found != central.end()) {
        for (const DataValues& values : found->second) {
            if (!(values == own)) candidates.push_back(values);
        }
    }
    return candidates;
}

// Says what the check found of a member whose data is not whole, and whether it
// stays. Counts it for the run's end.
bool KeepDamaged(RunState& run, const std::string& name, const std::string& why) {
    NoteFragment(run.messages, "", true);
    ++run.counters.damaged_members;
    if (run.settings.keep_damaged) {
        Warn(run.messages, "kept with damaged data (--keep-damaged), " + why + ": ", name);
        return true;
    }
    Warn(run.messages, "left out, " + why + ": ", name);
    return false;
}

// Checks the data at the input's position against what describes it; `local`
// takes the description the data has. For data that cannot be checked the
// local side stands, unless it says nothing of the data and a central header
// does. Returns OK, FORM for damaged data left out, or READ.
ErrorCode CheckFoundData(RunState& run, const CentralDescriptions& central, ArchiveEntry& local) {
    const std::vector<DataValues> candidates =
        Candidates(ValuesOf(local), central, local.internal_name);
    bool readable = true;
    const DataCheck check = CheckMemberData(run.archive.input_stream.get(), local.method,
                                            (local.flags & zf::kFlagEncrypted) != 0, candidates,
                                            readable, RepairKey(run.settings, local.local_extra));
    if (!readable) return ErrorCode::READ;
    // Data that runs on into the next split is checked by the copy, which
    // crosses splits: it drops the member when the data ends early.
    if (check.verdict == DataVerdict::Damaged && check.cut_short &&
        run.split.input_disk_count > 1) {
        return ErrorCode::OK;
    }
    switch (check.verdict) {
        case DataVerdict::Whole:
            SetValues(local, candidates[check.match]);
            return ErrorCode::OK;
        case DataVerdict::NotChecked:
            if (local.compressed_size == 0 && candidates.size() > 1)
                SetValues(local, candidates[1]);
            Warn(run.messages, "copied as it is, " + check.why + ": ", local.display_name);
            return ErrorCode::OK;
        case DataVerdict::Damaged:
            break;
    }
    return KeepDamaged(run, local.display_name, check.why) ? ErrorCode::OK : ErrorCode::FORM;
}

// The entry as the copy made it: the local header's fields (the written
// ones), names and extra field, and none of what only a central header holds.
void TakeCopiedHeader(ArchiveEntry& entry, ArchiveEntry& local) {
    entry.version_needed = local.version_needed;
    entry.method = local.method;
    entry.dos_time = local.dos_time;
    entry.crc = local.crc;
    entry.local_flags = local.local_flags;
    entry.name = local.name;
    (void)entry.SetInternalName(local.internal_name);
    (void)entry.SetLocalExtra(local.local_extra);
    (void)entry.SetCentralExtra(local.local_extra);
    (void)entry.SetComment("");
    entry.utf8_name = local.utf8_name;
    entry.internal_attributes = 0;
    entry.external_attributes = 0;
    entry.external_name = local.name;
}

}  // namespace

ErrorCode CopyFoundEntry(RunState& run, const CentralDescriptions& central, ArchiveEntry& entry,
                         std::size_t& header_length) {
    ArchiveFiles& archive = run.archive;
    std::FILE* input = archive.input_stream.get();
    const off_t after_signature = ftello(input);
    const std::uint64_t disk = run.counters.input_disk;
    ArchiveEntry local;
    bool zip64_header = false;
    if (const ErrorCode code = ReadFoundHeader(run, local, zip64_header); code != ErrorCode::OK)
        return code;
    const off_t data_in = ftello(input);
    const bool to_descriptor = (local.flags & zf::kFlagDataDescriptor) != 0;
    // Data whose sizes the header gives is checked before anything is written.
    if (!to_descriptor) {
        if (const ErrorCode code = CheckFoundData(run, central, local); code != ErrorCode::OK)
            return code;
    }

    entry.flags = local.flags;
    entry.compressed_size = local.compressed_size;
    entry.uncompressed_size = local.uncompressed_size;
    entry.disk_number = run.counters.output_disk;
    entry.local_offset = run.split.split_bytes;
    entry.display_name = local.display_name;
    entry.SetVersionMadeBy(0);
    const std::uint64_t header_at = run.split.split_bytes;
    NoteFragment(run.messages, " copying: " + entry.display_name + " ", false);
    if (putlocal(OutputOf(run), HeaderSettingsOf(run.settings), local, PutMode::Write).result !=
        ErrorCode::OK)
        return ErrorCode::TEMP;
    header_length = static_cast<std::size_t>(run.split.split_bytes - header_at);
    const std::uint64_t data_at = run.split.split_bytes;

    std::optional<DescriptorSearch> search;
    if (to_descriptor) search = CopyToDataDescriptor(run, zip64_header);
    const ErrorCode copied = search ? search->result : split_copy(run, local.compressed_size).code;
    if (copied == ErrorCode::ABORT) {
        FailRun(run.messages, ErrorCode::ABORT, "Could not find split");
    }
    if (copied == kEndedByUser || run.split.skipped_disk != 0) {
        Warn(run.messages, "aborting: ", entry.display_name);
        RewindOutput(run, header_at);
        return copied != ErrorCode::OK ? copied : ErrorCode::FORM;
    }
    if (to_descriptor && copied != ErrorCode::OK) {
        NoteFragment(run.messages, "", true);
        Warn(run.messages, "no end of stream entry found: ", entry.display_name);
        Warn(run.messages, "rewinding and scanning for later entries", "");
        ++run.counters.damaged_members;
        RewindOutput(run, header_at);
        // The next entry may start inside what the search read.
        if (run.counters.input_disk == disk && archive.input_stream) {
            if (fseeko(archive.input_stream.get(), after_signature, SEEK_SET) != 0) {
                return ErrorCode::READ;
            }
        }
        return copied == ErrorCode::READ ? ErrorCode::FORM : copied;
    }
    if (to_descriptor) {
        local.crc = search->descriptor_crc;
        local.compressed_size = search->descriptor_compressed_size;
        local.uncompressed_size = search->descriptor_uncompressed_size;
        // Data up to a descriptor is checked once the search has found where it ends.
        const off_t after_descriptor = ftello(archive.input_stream.get());
        if (after_descriptor < 0 || fseeko(archive.input_stream.get(), data_in, SEEK_SET) != 0) {
            RewindOutput(run, header_at);
            return ErrorCode::READ;
        }
        const ErrorCode checked = CheckFoundData(run, central, local);
        if (fseeko(archive.input_stream.get(), after_descriptor, SEEK_SET) != 0 ||
            checked != ErrorCode::OK) {
            RewindOutput(run, header_at);
            return checked != ErrorCode::OK ? checked : ErrorCode::READ;
        }
        entry.compressed_size = local.compressed_size;
        entry.uncompressed_size = local.uncompressed_size;
        if (const ErrorCode code = write_data_descriptor(OutputOf(run), local);
            code != ErrorCode::OK)
            return code;
    }
    TakeCopiedHeader(entry, local);
    if (copied == ErrorCode::OK) {
        NoteFragment(run.messages, " (" + format_short_number(entry.compressed_size) + " bytes)",
                     true);
        archive.write_offset = run.split.split_bytes;
        return ErrorCode::OK;
    }
    NoteFragment(run.messages, "", true);
    if (copied == ErrorCode::READ) {
        ++run.counters.damaged_members;
        Warn(run.messages, "entry truncated: ", entry.display_name);
        Warn(run.messages,
             "expected compressed/stored size " + std::to_string(entry.compressed_size) +
                 ", actual " + std::to_string(run.split.split_bytes - data_at),
             "");
    }
    RewindOutput(run, header_at);
    return copied;
}

}  // namespace quillbox::archiver
