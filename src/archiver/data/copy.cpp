// Entry copying: an old entry goes across byte for byte, with a new local
// header that records where it now stands.
#include "archiver/data/copy.h"

#include <cstdio>

#include "archiver/io/reader.h"
#include "archiver/io/split.h"
#include "archiver/io/writer.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "common/file_handle.h"
#include "zipformat/records.h"

namespace quillbox::archiver {

namespace zf = quillbox::zipformat;

namespace {

// The local header as read, adjusted to describe the copy.
void PrepareCopiedHeader(RunSettings& settings, MessageStreams& messages, ArchiveEntry& entry,
                         ArchiveEntry& local) {
    local.SetVersionMadeBy(entry.version_made_by);
    if (settings.unicode_policy != UnicodePolicy::No && (entry.flags & zf::kFlagUtf8Name)) {
        local.utf8_name = local.internal_name;
    }
    if (local.internal_name != entry.internal_name) {
        Warn(messages, "Local Entry name does not match CD: ", entry.internal_name);
    }
    local.compressed_size = entry.compressed_size;
    local.uncompressed_size = entry.uncompressed_size;
    local.crc = entry.crc;
    // An unencrypted copy knows its sizes before its data: no descriptor.
    // Encrypted data was made for the header it had, so bit 3 stays.
    if (!(entry.flags & zf::kFlagEncrypted)) {
        entry.flags &= ~zf::kFlagDataDescriptor;
        local.flags &= ~zf::kFlagDataDescriptor;
        local.local_flags &= ~zf::kFlagDataDescriptor;
        entry.local_flags = local.local_flags;
    } else {
        entry.local_flags = local.local_flags;
    }
}

}  // namespace

ErrorCode zipcopy(RunState& run, ArchiveEntry& entry) {
    ArchiveEntry local;
    // Leaves the input just behind the old local header, where the data starts.
    if (const ErrorCode code = read_local_header(run, entry, local); code != ErrorCode::OK)
        return code;
    PrepareCopiedHeader(run.settings, run.messages, entry, local);

    // A header that would not fit in the current split starts the next one:
    // the recorded position must be where it really lands.
    MakeRoomForHeader(run,
                      zf::local_header::kFixedSize + local.name_length + local.local_extra_length);
    entry.disk_number = run.counters.output_disk;
    entry.local_offset = run.split.split_bytes;
    run.archive.write_offset +=
        zf::local_header::kFixedSize + local.name_length + local.local_extra_length;
    if (putlocal(run, local, PutMode::Write) != ErrorCode::OK) return ErrorCode::TEMP;
    run.archive.write_offset += entry.compressed_size;

    const ErrorCode copied = split_copy(run, static_cast<std::int64_t>(entry.compressed_size));
    if (copied == ErrorCode::ABORT) FailRun(run.messages, ErrorCode::ABORT, "Could not find split");
    if (copied == kEndedByUser) {
        Warn(run.messages, "aborting: ", entry.display_name);
        return copied;
    }
    if (run.split.skipped_disk != 0) {
        Warn(run.messages, "aborting: ", entry.display_name);
        return copied != ErrorCode::OK ? copied : ErrorCode::FORM;
    }
    if (copied != ErrorCode::OK) return copied;
    if (local.local_flags & zf::kFlagDataDescriptor) {
        run.archive.write_offset += DataDescriptorSize(local);
        if (const ErrorCode code = write_data_descriptor(run, local); code != ErrorCode::OK)
            return code;
    }
    // The copy's header is final: a split behind it need not stay open.
    SplitState& split = run.split;
    if (run.settings.split_mode == SplitMode::Split && split.pending_local_file != nullptr &&
        split.pending_local_disk != run.counters.output_disk) {
        close_split(run.settings, run.archive, run.split, run.messages, split.pending_local_disk,
                    split.pending_local_file, split.pending_local_temp_path.value_or(""));
    }
    return ErrorCode::OK;
}

void copy_archive_prefix(RunState& run, std::uint64_t data_start) {
    ArchiveFiles& archive = run.archive;
    const std::string& base = archive.in_archive_path.value_or(*archive.archive_path);
    archive.input_stream.reset();
    for (;;) {
        if (std::FILE* file =
                std::fopen(input_split_path(run.split, run.messages, base, 0).c_str(), "rb")) {
            archive.input_stream = FileHandle(file);
            break;
        }
        if (ask_for_input_split(run, 0) != SplitAnswer::Found) {
            FailRun(run.messages, ErrorCode::ABORT, "could not open archive to read");
        }
    }
    run.counters.input_disk = 0;
    const ErrorCode copied = split_copy(run, static_cast<std::int64_t>(data_start));
    if (copied != ErrorCode::OK) {
        FailRun(run.messages, copied,
                copied == ErrorCode::TEMP ? archive.temp_archive_path.value_or("")
                                          : *archive.archive_path);
    }
    archive.input_stream.reset();
    archive.write_offset = data_start;
}

}  // namespace quillbox::archiver
