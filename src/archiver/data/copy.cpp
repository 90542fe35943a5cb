// Entry copying: an old entry goes across byte for byte, with a new local
// header that records where it now stands.
#include "archiver/data/copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archiver/data/entry_data_check.h"
#include "archiver/entry/names.h"
#include "archiver/io/entry_fields.h"
#include "archiver/io/reader.h"
#include "archiver/io/split.h"
#include "archiver/io/writer.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "common/file_handle.h"
#include "zipformat/extra_fields.h"
#include "zipformat/records.h"

namespace quillbox::archiver {

namespace zf = quillbox::zipformat;

namespace {

// How an entry goes across.
enum class CopyForm {
    Rewritten,   // one CRC and pair of sizes, those of its data, in both headers
    AsItStands,  // its headers disagree and nothing tells which is right: each
                 // header keeps its own values, the data and descriptor go as they are
};

struct CopyPlan {
    CopyForm form = CopyForm::Rewritten;
    DataValues values;                   // Rewritten: what both headers get
    std::uint64_t descriptor_bytes = 0;  // AsItStands: the old descriptor, copied after the data
};

struct OldDescriptor {
    DataValues values;
    std::uint64_t bytes = 0;
};

// The data descriptor at `at`, with or without its signature, in the width
// the local header's Zip64 field gives. None when the bytes there are none.
std::optional<OldDescriptor> ReadDescriptorAt(std::FILE* input, off_t at, bool zip64) {
    std::string bytes(zf::data_descriptor::kSize64, '\0');
    if (fseeko(input, at, SEEK_SET) != 0) return std::nullopt;
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), input));
    std::clearerr(input);
    std::size_t length = 0;
    const auto descriptor = zf::DecodeDataDescriptorEitherForm(bytes, zip64, length);
    if (!descriptor) return std::nullopt;
    return OldDescriptor{
        {descriptor->crc32, descriptor->compressed_size, descriptor->uncompressed_size}, length};
}

// -F checks every member's data before it copies it: the data takes the
// description (central or local side) it matches; data that matches none is
// left out (FORM, which drops the entry) or kept as it stands under
// --keep-damaged; data that cannot be checked goes across as it is, said so.
// Returns OK, FORM or READ.
Outcome PlanRepairCopy(RunState& run, const ArchiveEntry& entry, const ArchiveEntry& local,
                       const std::optional<DataValues>& own, std::uint64_t descriptor_bytes,
                       CopyPlan& plan) {
    const DataValues central = ValuesOf(entry);
    std::vector<DataValues> candidates{central};
    if (own && !(*own == central)) candidates.push_back(*own);
    bool readable = true;
    const DataCheck check = CheckMemberData(
        run.archive.input_stream.get(), local.method, (local.local_flags & zf::kFlagEncrypted) != 0,
        candidates, readable, RepairKey(run.settings, local.local_extra));
    if (!readable) return {ErrorCode::READ, LastSystemError()};
    const std::string& name = entry.display_name;
    const bool headers_agree = candidates.size() == 1;
    const std::string own_side =
        (local.local_flags & zf::kFlagDataDescriptor) ? "data descriptor's" : "local header's";
    switch (check.verdict) {
        case DataVerdict::Whole:
            if (check.match != 0) {
                Warn(run.messages,
                     "copy takes the " + own_side + " CRC and sizes, which its data has: ", name);
            }
            plan = {CopyForm::Rewritten, candidates[check.match], 0};
            return ErrorCode::OK;
        case DataVerdict::NotChecked:
            Warn(run.messages, "copied as it is, " + check.why + ": ", name);
            // The local side was written with the data, unless it says nothing of it.
            if (!headers_agree && (own->compressed_size != 0 || central.compressed_size == 0)) {
                Warn(run.messages, "-F: copy takes the " + own_side + " CRC and sizes: ", name);
                plan = {CopyForm::Rewritten, *own, 0};
                return ErrorCode::OK;
            }
            break;
        case DataVerdict::Damaged:
            NoteFragment(run.messages, "", true);
            if (!run.settings.keep_damaged) {
                // The caller drops the entry and counts it.
                Warn(run.messages, "left out, " + check.why + ": ", name);
                return ErrorCode::FORM;
            }
            ++run.counters.damaged_members;
            Warn(run.messages, "kept with damaged data (--keep-damaged), " + check.why + ": ",
                 name);
            break;
    }
    plan = headers_agree ? CopyPlan{CopyForm::Rewritten, central, 0}
                         : CopyPlan{CopyForm::AsItStands, central, descriptor_bytes};
    return ErrorCode::OK;
}

// Decides which CRC and sizes the copy of `entry` carries. The local side
// (its data descriptor when it has one, else its local header) and the
// central header usually agree. Where they do not, the data is read to find
// the one that describes it; failing that, -F takes the local side, and
// otherwise the entry goes across as it stands, so that the copy is never
// worse than the original. `local` is the entry's local header, read with the
// input left at the start of its data, where it is left again.
// Returns OK, or READ when the input cannot be put back.
Outcome PlanCopy(RunState& run, const ArchiveEntry& entry, const ArchiveEntry& local,
                 CopyPlan& plan) {
    std::FILE* input = run.archive.input_stream.get();
    const off_t data_at = ftello(input);
    const DataValues central = ValuesOf(entry);
    std::optional<DataValues> own;
    std::uint64_t descriptor_bytes = 0;
    if (local.local_flags & zf::kFlagDataDescriptor) {
        const auto descriptor = ReadDescriptorAt(
            input, data_at + static_cast<off_t>(central.compressed_size), run.archive.zip64_entry);
        if (descriptor && descriptor->values.compressed_size == central.compressed_size) {
            own = descriptor->values;
            descriptor_bytes = descriptor->bytes;
        }
        if (fseeko(input, data_at, SEEK_SET) != 0) return {ErrorCode::READ, LastSystemError()};
    } else {
        own = ValuesOf(local);
    }
    const bool repairing = run.settings.repair_level == RepairLevel::Fix;
    if (own == central && !repairing) {
        plan = {CopyForm::Rewritten, central, 0};
        return ErrorCode::OK;
    }

    const std::string& name = entry.display_name;
    if (!own) {
        Warn(run.messages, "no data descriptor where the central directory puts it: ", name);
    } else if (own->compressed_size != central.compressed_size ||
               own->uncompressed_size != central.uncompressed_size) {
        Warn(run.messages, "Local Entry sizes do not match CD: ", name);
    }
    if (repairing) return PlanRepairCopy(run, entry, local, own, descriptor_bytes, plan);
    std::vector<DataValues> candidates{central};
    if (own) candidates.push_back(*own);
    bool readable = true;
    const std::optional<std::size_t> match = MatchingDescription(
        input, local.method, (local.local_flags & zf::kFlagEncrypted) != 0, candidates, readable);
    const SystemError read_failure = LastSystemError();
    const std::string local_side = (local.local_flags & zf::kFlagDataDescriptor)
                                       ? "the data descriptor's"
                                       : "the local header's";
    if (match) {
        Warn(run.messages,
             "copy takes " + (*match == 0 ? std::string("the central directory's") : local_side) +
                 " CRC and sizes, which its data has: ",
             name);
        plan = {CopyForm::Rewritten, candidates[*match], 0};
        return ErrorCode::OK;
    }
    if (!readable) return {ErrorCode::READ, read_failure};
    Warn(run.messages,
         "headers disagree, entry copied as it stands (-F checks which one its data has): ", name);
    plan = {CopyForm::AsItStands, central, descriptor_bytes};
    return ErrorCode::OK;
}

// The local header as read, adjusted to describe the copy.
void PrepareCopiedHeader(RunSettings& settings, MessageStreams& messages, ArchiveEntry& entry,
                         ArchiveEntry& local, const CopyPlan& plan) {
    local.SetVersionMadeBy(entry.version_made_by);
    if (settings.repair_level == RepairLevel::Fix && (entry.flags & zf::kFlagUtf8Name) &&
        !IsWellFormedUtf8(local.internal_name)) {
        // The flag would make every reader fail on the name, and Python on the archive.
        Warn(messages,
             "name is not valid UTF-8, copied without the UTF-8 flag: ", entry.display_name);
        entry.flags &= ~zf::kFlagUtf8Name;
        local.flags &= ~zf::kFlagUtf8Name;
        local.local_flags &= ~zf::kFlagUtf8Name;
        entry.utf8_name.reset();
        local.utf8_name.reset();
    }
    if (settings.unicode_policy != UnicodePolicy::No && (entry.flags & zf::kFlagUtf8Name)) {
        local.utf8_name = local.internal_name;
    }
    if (local.internal_name != entry.internal_name) {
        Warn(messages, "Local Entry name does not match CD: ", entry.internal_name);
    }
    if (plan.form == CopyForm::AsItStands) {
        entry.local_flags = local.local_flags;
        return;
    }
    SetValues(local, plan.values);
    SetValues(entry, plan.values);
    // An unencrypted copy knows its sizes before its data: no descriptor.
    // Encrypted data was made for the header it had, so bit 3 stays.
    if (!(entry.flags & zf::kFlagEncrypted)) {
        entry.flags &= ~zf::kFlagDataDescriptor;
        local.flags &= ~zf::kFlagDataDescriptor;
        local.local_flags &= ~zf::kFlagDataDescriptor;
    }
    entry.local_flags = local.local_flags;
}

}  // namespace

Outcome zipcopy(RunState& run, ArchiveEntry& entry) {
    ArchiveEntry local;
    // Leaves the input just behind the old local header, where the data starts.
    if (const Outcome read = read_local_header(run, entry, local); !read.ok()) return read;
    CopyPlan plan;
    if (const Outcome planned = PlanCopy(run, entry, local, plan); !planned.ok()) {
        run.archive.input_stream.reset();
        return planned;
    }
    PrepareCopiedHeader(run.settings, run.messages, entry, local, plan);

    // A header that would not fit in the current split starts the next one:
    // the recorded position must be where it really lands.
    MakeRoomForHeader(OutputOf(run),
                      zf::local_header::kFixedSize + local.name_length + local.local_extra_length);
    entry.disk_number = run.counters.output_disk;
    entry.local_offset = run.split.split_bytes;
    run.archive.write_offset +=
        zf::local_header::kFixedSize + local.name_length + local.local_extra_length;
    // The writer returns a bare code: its system error is what its last call left.
    const LocalHeaderWritten written =
        putlocal(OutputOf(run), HeaderSettingsOf(run.settings), local, PutMode::Copy);
    if (written.result != ErrorCode::OK) return {ErrorCode::TEMP, LastSystemError()};
    // -fz can add a Zip64 field the old header lacked, and a header that then
    // no longer fits starts the next split: record where it really went.
    entry.disk_number = written.disk;
    entry.local_offset = written.offset;
    run.archive.write_offset += static_cast<std::uint64_t>(written.name_growth);
    const std::uint64_t data_bytes = entry.compressed_size + plan.descriptor_bytes;
    run.archive.write_offset += data_bytes;

    const Outcome copied = split_copy(run, data_bytes);
    // The user quit at the prompt for a missing split: the run ends here.
    if (copied == ErrorCode::ABORT) FailRun(run.messages, ErrorCode::ABORT, "Could not find split");
    if (run.split.skipped_disk != 0) {
        Warn(run.messages, "aborting: ", entry.display_name);
        return !copied.ok() ? copied : ErrorCode::FORM;
    }
    if (copied == ErrorCode::EOF_) {
        // Only -FF lets the user end the input: here the sizes are wrong.
        Warn(run.messages, "entry data runs past the end of the archive: ", entry.display_name);
        return ErrorCode::FORM;
    }
    if (!copied.ok()) return copied;
    if (plan.form == CopyForm::Rewritten && (local.local_flags & zf::kFlagDataDescriptor)) {
        run.archive.write_offset += DataDescriptorSize(local);
        if (const ErrorCode code = write_data_descriptor(OutputOf(run), local);
            code != ErrorCode::OK)
            return {code, LastSystemError()};
    }
    // The copy's header is final: a split behind it need not stay open.
    CloseSplitBehindHeader(OutputOf(run));
    return ErrorCode::OK;
}

namespace {

// Fails the run for an entry that could not be copied.
[[noreturn]] void FailCopy(RunState& run, const Outcome& failure, const ArchiveEntry& entry) {
    NoteFragment(run.messages, "", true);
    FailRun(run.messages, failure, "was copying " + entry.display_name);
}

// Bytes read for a local header at first: its name and extra field are
// rarely longer.
constexpr std::size_t kHeaderGuessBytes = 512;
constexpr std::size_t kInputBufferBytes = 1 << 16;

}  // namespace

void CopyEntryOrFail(RunState& run, ArchiveEntry& entry) {
    if (const Outcome copied = zipcopy(run, entry); !copied.ok()) FailCopy(run, copied, entry);
    entry.in_output = true;
}

bool UnchangedEntryCopies::RunsTogether() const {
    const RunSettings& settings = run_.settings;
    return settings.repair_level == RepairLevel::None && settings.split_mode == SplitMode::None &&
           run_.split.input_disk_count == 1 && run_.archive.output_seekable &&
           !run_.messages.dots_per_archive && run_.archive.in_archive_path.has_value();
}

void UnchangedEntryCopies::OpenInput() {
    ArchiveFiles& archive = run_.archive;
    if (archive.input_stream && run_.counters.input_disk == 0) return;
    archive.input_stream.reset();
    std::FILE* file = std::fopen(archive.in_archive_path->c_str(), "rb");
    if (file == nullptr)
        FailRun(run_.messages, ErrorCode::OPEN, *archive.in_archive_path, LastSystemError());
    archive.input_stream = FileHandle(file);
    // Entries copied one by one read through this stream too: few, large reads.
    (void)archive.input_stream.SetBuffer(kInputBufferBytes);
    run_.counters.input_disk = 0;
}

// The length of the entry's local header when the copy would write it byte for
// byte as it stands and say nothing about it: it agrees with the central
// header in every value, carries no descriptor, Zip64 or Unicode Path field
// and no broken block, and its data ends within the archive.
std::optional<std::uint64_t> UnchangedEntryCopies::UnchangedHeaderBytes(const ArchiveEntry& entry) {
    constexpr std::uint16_t kChangedByCopy =
        zf::kFlagEncrypted | zf::kFlagDataDescriptor | zf::kFlagUtf8Name;
    if (entry.disk_number != 0 || (entry.flags & kChangedByCopy) || entry.utf8_name ||
        entry.compressed_size >= zf::kEscape32 || entry.uncompressed_size >= zf::kEscape32) {
        return std::nullopt;
    }
    OpenInput();
    const int fd = fileno(run_.archive.input_stream.get());
    if (!input_size_) {
        struct stat info {};
        if (fstat(fd, &info) != 0) return std::nullopt;
        input_size_ = static_cast<std::uint64_t>(info.st_size);
        // Most entries of an archive come this way: no read of the file for each.
        view_.Show(fd, *input_size_);
    }
    std::string_view record = view_.Bytes(entry.local_offset, kHeaderGuessBytes);
    if (record.size() < zf::local_header::kFixedSize) return std::nullopt;
    const auto size = zf::LocalHeaderRecordSize(record);
    if (!size) return std::nullopt;
    if (*size > record.size()) record = view_.Bytes(entry.local_offset, *size);
    if (record.size() < *size) return std::nullopt;
    record = record.substr(0, *size);
    const auto header = zf::DecodeLocalHeader(record);
    if (!header || header->flags != entry.flags || header->version_needed != entry.version_needed ||
        header->crc32 != entry.crc || header->compressed_size != entry.compressed_size ||
        header->uncompressed_size != entry.uncompressed_size ||
        header->name != entry.internal_name ||
        entry.local_offset + *size + entry.compressed_size > *input_size_) {
        return std::nullopt;
    }
    zf::ExtraFieldReader blocks(header->extra);
    while (const auto block = blocks.Next()) {
        if (block->id == zf::kZip64ExtraId || block->id == zf::kUnicodePathExtraId) {
            return std::nullopt;
        }
    }
    if (blocks.fault() != zf::Fault::NoFault) return std::nullopt;
    ArchiveEntry local = EntryFromLocalHeader(*header);
    local.compressed_size = entry.compressed_size;
    local.uncompressed_size = entry.uncompressed_size;
    local.name = local.internal_name;
    local.SetVersionMadeBy(entry.version_made_by);
    if (CopiedLocalHeader(HeaderSettingsOf(run_.settings), run_.messages, std::move(local)) !=
        record)
        return std::nullopt;
    return *size;
}

void UnchangedEntryCopies::Copy(ArchiveEntry& entry) {
    const std::optional<std::uint64_t> header =
        RunsTogether() ? UnchangedHeaderBytes(entry) : std::nullopt;
    if (!header || (first_ != nullptr && entry.local_offset != input_start_ + bytes_)) Flush();
    if (!header) {
        CopyEntryOrFail(run_, entry);
        return;
    }
    if (first_ == nullptr) {
        first_ = &entry;
        input_start_ = entry.local_offset;
    }
    const std::uint64_t length = *header + entry.compressed_size;
    entry.disk_number = run_.counters.output_disk;
    entry.local_offset = run_.split.split_bytes + bytes_;
    entry.local_flags = entry.flags;
    entry.in_output = true;
    run_.archive.write_offset += length;
    bytes_ += length;
}

void UnchangedEntryCopies::Flush() {
    if (first_ == nullptr) return;
    ArchiveEntry& first = *first_;
    first_ = nullptr;
    OpenInput();
    if (fseeko(run_.archive.input_stream.get(), static_cast<off_t>(input_start_), SEEK_SET) != 0)
        FailCopy(run_, {ErrorCode::READ, LastSystemError()}, first);
    const Outcome copied = split_copy(run_, bytes_);
    bytes_ = 0;
    if (!copied.ok()) FailCopy(run_, copied, first);
}

namespace {

// The name of the entry whose local header begins `offset` bytes into the
// first split, for a message about it.
std::string EntryAt(RunLists& lists, std::uint64_t offset) {
    for (const ArchiveEntry& entry : lists.entry_list) {
        if (entry.disk_number == 0 && entry.local_offset == offset) return entry.display_name;
    }
    return "";
}

}  // namespace

void CopyArchivePrefix(RunState& run, std::uint64_t data_start) {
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
    // The prefix ends where the first entry begins: an offset past the split's
    // end is a damaged one, not a prefix.
    struct stat info {};
    if (fstat(fileno(archive.input_stream.get()), &info) == 0 &&
        data_start > static_cast<std::uint64_t>(info.st_size)) {
        const std::string name = EntryAt(run.lists, data_start);
        Warn(run.messages, "local header offset past the end of the archive: ", name);
        FailRun(run.messages, ErrorCode::FORM, "was copying " + name);
    }
    run.counters.input_disk = 0;
    const Outcome copied = split_copy(run, data_start);
    if (!copied.ok()) {
        FailRun(run.messages, copied,
                copied == ErrorCode::TEMP ? archive.temp_archive_path.value_or("")
                                          : *archive.archive_path);
    }
    archive.input_stream.reset();
    archive.write_offset = data_start;
}

}  // namespace quillbox::archiver
