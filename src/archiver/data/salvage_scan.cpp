#include "archiver/data/salvage_scan.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archiver/data/salvage_central.h"
#include "archiver/data/salvage_copy.h"
#include "archiver/entry/names.h"
#include "archiver/io/entry_fields.h"
#include "archiver/io/entry_tables.h"
#include "archiver/io/signatures.h"
#include "archiver/io/split.h"
#include "archiver/io/writer.h"
#include "archiver/prompt/answer.h"
#include "archiver/report/messages.h"
#include "common/file_handle.h"
#include "common/le_fields.h"
#include "zipformat/directory_locator.h"
#include "zipformat/records.h"

namespace quillbox::archiver {
namespace {

namespace zf = zipformat;

// Split counts that are not a count: not yet known, and "go on until the user ends".
constexpr std::uint64_t kCountNotKnown = 1000000;
constexpr std::uint64_t kCountUntilUserEnds = 100000;
// A count of 65536 comes from an end record whose disk number is escaped (Zip64).
constexpr std::uint64_t kEscapedDiskCount = 65536;
constexpr off_t kEndSearchSize = 0x40000;
constexpr std::size_t kEndRecordAfterSignature = zf::end_record::kFixedSize - 4;
constexpr std::size_t kCentralAfterSignature = zf::central_header::kFixedSize - 4;
constexpr std::size_t kQuestionAnswerBytes = 100;

std::string Position(std::uint64_t disk, std::uint64_t position, const char* format) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(disk),
                  std::to_string(position).c_str());
    return text;
}

std::string Count(const char* format, std::uint64_t count) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(count));
    return text;
}

const std::string& InPath(ArchiveFiles& archive) {
    return *archive.in_archive_path;
}

// A name ending in ".z" and digits names a split that is not the set's last file.
bool NamesNumberedSplit(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.size() - dot < 4) return false;
    if (path[dot + 1] != 'z' && path[dot + 1] != 'Z') return false;
    return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(dot) + 2, path.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// ---- how many splits ----

// Asks on standard output whether the archive is a single file; true for yes.
bool AnswersSingleDisk(MessageStreams& messages) {
    std::fputs("Is this a single-disk archive?  (y/n): ", stdout);
    std::fflush(stdout);
    const std::optional<std::string> answer = ReadAnswer(messages, kQuestionAnswerBytes);
    return answer && !answer->empty() && (answer->front() == 'y' || answer->front() == 'Y');
}

void AssumeSingleDisk(SplitState& split, MessageStreams& messages) {
    split.input_disk_count = 1;
    Note(messages, "  Assuming single-disk archive", "");
}

// Reads the end record whose signature was just read and takes its count of
// splits and the archive comment; a record cut short is only warned about.
void TakeEndRecord(RunState& run, std::FILE* file) {
    unsigned char fixed[kEndRecordAfterSignature];
    const std::size_t got = std::fread(fixed, 1, sizeof fixed, file);
    if (got < sizeof fixed) {
        Warn(run.messages, Count("End record (EOCDR) only %lu bytes - assume truncated", got), "");
        return;
    }
    const std::uint64_t disk = le::Get16(fixed);
    const std::uint64_t directory_disk = le::Get16(fixed + 2);
    const std::size_t comment_length = le::Get16(fixed + 16);
    run.counters.input_disk = disk;
    std::uint64_t& count = run.split.input_disk_count;
    count = disk + 1;
    if (count != kEscapedDiskCount && count < directory_disk) {
        Warn(run.messages, "End record (EOCDR) has bad disk numbers - ignoring EOCDR", "");
        count = 0;
        Note(run.messages, Count(" Found end record (EOCDR) - says expect %lu splits", 0), "");
        return;
    }
    if (comment_length != 0) {
        std::string comment(comment_length, '\0');
        if (std::fread(comment.data(), 1, comment_length, file) == comment_length) {
            run.lists.archive_comment = std::move(comment);
        } else {
            Warn(run.messages, "zipfile comment truncated - ignoring", "");
        }
    }
    Note(run.messages,
         count == 1 ? std::string(" Found end record (EOCDR) - says expect single disk archive")
                    : Count(" Found end record (EOCDR) - says expect %lu splits", count),
         "");
    if (run.lists.archive_comment) Note(run.messages, "  Found archive comment", "");
}

// After an end record with bad disk numbers: a file that starts with a local
// header (or with the old split marker and then one) may be a single file.
void AskWhenLooksSingle(RunState& run, std::FILE* file) {
    if (fseeko(file, 0, SEEK_SET) != 0) {
        Warn(run.messages, "unable to seek in input file (zf-03):  ", InPath(run.archive));
        return;
    }
    unsigned char start[4] = {0, 0, 0, 0};
    const bool marker = std::fread(start, 1, 4, file) == 4 && start[0] == 'P' && start[1] == 'K' &&
                        start[2] == 3 && start[3] == 3;
    if (!marker && fseeko(file, 0, SEEK_SET) != 0) return;
    if (!next_signature(run.archive, file)) return;
    const bool local_first = run.archive.signature_bytes == zf::kLocalHeaderSignature &&
                             run.archive.signature_position == (marker ? 8u : 4u);
    if (local_first && AnswersSingleDisk(run.messages)) AssumeSingleDisk(run.split, run.messages);
}

// Whether a local or central header follows the position within the file's
// last 256 KiB.
bool HeadersFollow(std::FILE* file, std::uint64_t position) {
    std::string bytes(static_cast<std::size_t>(kEndSearchSize), '\0');
    const ssize_t got =
        pread(fileno(file), bytes.data(), bytes.size(), static_cast<off_t>(position));
    if (got <= 0) return false;
    bytes.resize(static_cast<std::size_t>(got));
    return zf::HoldsHeaderRecord(bytes);
}

// Finds out how many splits the archive has: input_disk_count becomes the
// count, 0 (nothing to scan) or kCountUntilUserEnds. Returns OK or READ.
Outcome FindSplitCount(RunState& run) {
    SplitState& split = run.split;
    split.input_disk_count = kCountNotKnown;
    FileHandle file(std::fopen(InPath(run.archive).c_str(), "rb"));
    if (!file) {
        Warn(run.messages, "could not open input archive: ", InPath(run.archive));
        return ErrorCode::OK;
    }
    if ((fseeko(file.get(), -kEndSearchSize, SEEK_END) != 0 || ftello(file.get()) < 0) &&
        fseeko(file.get(), 0, SEEK_SET) != 0) {
        const SystemError failure = LastSystemError();
        Warn(run.messages, "unable to seek in input file (zf-01):  ", InPath(run.archive));
        return {ErrorCode::READ, failure};
    }
    std::vector<std::uint64_t> ends;
    while (next_signature(run.archive, file.get())) {
        if (run.archive.signature_bytes == zf::kEndRecordSignature)
            ends.push_back(run.archive.signature_position);
    }
    // An end record that members follow lies in a member's data: its disk
    // numbers are not this archive's.
    std::optional<std::uint64_t> end_at;
    for (auto at = ends.rbegin(); at != ends.rend() && !end_at; ++at) {
        if (!HeadersFollow(file.get(), *at)) end_at = *at;
    }
    if (!end_at) {
        Warn(run.messages,
             "Missing end (EOCDR) signature - either this archive\n"
             "                     is not readable or the end is damaged",
             "");
    } else if (fseeko(file.get(), static_cast<off_t>(*end_at), SEEK_SET) != 0) {
        const SystemError failure = LastSystemError();
        Warn(run.messages, "unable to seek in input file (zf-02):  ", InPath(run.archive));
        return {ErrorCode::READ, failure};
    } else {
        TakeEndRecord(run, file.get());
    }
    // Under -q nobody is asked: such an archive is taken as a single file below.
    if (split.input_disk_count == 0 && run.messages.show_progress) {
        AskWhenLooksSingle(run, file.get());
    }
    const bool counted = split.input_disk_count != 0 && split.input_disk_count != kCountNotKnown;
    if (!run.messages.show_progress) {
        // Nobody is asked; a count the end record gave still holds.
        if (!counted) split.input_disk_count = 1;
    } else if (split.input_disk_count == kCountNotKnown) {
        // Without a first split beside it, the archive can only be a single file.
        if (!FileHandle(
                std::fopen(SplitPath(run.messages, InPath(run.archive), 0).c_str(), "rb")) ||
            AnswersSingleDisk(run.messages)) {
            AssumeSingleDisk(split, run.messages);
        } else {
            split.input_disk_count = kCountUntilUserEnds;
        }
    }
    return ErrorCode::OK;
}

// ---- the scan ----

struct ScanState {
    std::uint64_t disk = 0;
    bool central_seen = false;  // a central header came since the last local header
    // The length of each copied entry's local header, which a rewrite keeps.
    std::unordered_map<const ArchiveEntry*, std::size_t> header_lengths;
    CentralDescriptions central;  // what the file's central headers say of each name's data
    // Names of members found but left out as damaged, already counted for the run's end.
    std::unordered_set<std::string> counted_names;
};

void NoteSignature(RunState& run, const ScanState& scan, const char* format) {
    NoteFragment(run.messages, Position(scan.disk + 1, run.archive.signature_position - 4, format),
                 true);
}

void WarnUnexpectedSignature(RunState& run, const ScanState& scan) {
    const std::uint32_t s = run.archive.signature_bytes;
    char text[128];
    std::snprintf(text, sizeof text, "unexpected signature %02x %02x %02x %02x on disk %lu at %s\n",
                  s & 0xFF, (s >> 8) & 0xFF, (s >> 16) & 0xFF, s >> 24,
                  static_cast<unsigned long>(scan.disk),
                  std::to_string(run.archive.signature_position - 4).c_str());
    Warn(run.messages, text, "");
    Warn(run.messages, "skipping this signature...", "");
}

void NoteSpanningMarker(RunState& run) {
    const std::uint64_t count = run.split.input_disk_count;
    Note(run.messages,
         count == 0 ? "  Found spanning marker - could be split archive..."
         : count == 1
             ? "  Found spanning marker, but did not expect split (multi-disk) archive..."
             : "  Found spanning marker - expected as this is split (multi-disk) archive...",
         "");
}

// Copies the entry whose local signature was just read. Returns EOF when the
// user ended reading (the scan ends), else OK.
ErrorCode TakeLocalEntry(RunState& run, ScanState& scan) {
    if (run.messages.verbosity > 0) {
        NoteFragment(
            run.messages,
            Position(scan.disk + 1, run.archive.signature_position - 4, " Local (%2lu %6s):"),
            false);
    }
    if (scan.central_seen) {
        Note(run.messages,
             Position(scan.disk + 1, run.archive.signature_position - 4,
                      "Entry after central directory found (%2lu %6s)..."),
             "");
        scan.central_seen = false;
    }
    ArchiveEntry entry;
    std::size_t header_length = 0;
    const std::uint64_t damaged_before = run.counters.damaged_members;
    const ErrorCode code = CopyFoundEntry(run, scan.central, entry, header_length);
    if (run.counters.damaged_members != damaged_before) scan.counted_names.insert(entry.name);
    if (code == kEndedByUser) return code;
    if (code != ErrorCode::OK) return ErrorCode::OK;
    entry.in_output = true;
    ArchiveEntry& kept = run.lists.entry_list.emplace_back(std::move(entry));
    ++run.counters.entry_count;
    scan.header_lengths[&kept] = header_length;
    return ErrorCode::OK;
}

// Whether the bytes hold the signature of a central header or of an end record.
bool HoldsEndRecords(std::string_view bytes) {
    for (const char* signature : {"PK\x01\x02", "PK\x05\x06", "PK\x06\x06", "PK\x06\x07"}) {
        if (bytes.find(signature) != std::string_view::npos) return true;
    }
    return false;
}

// The copied entry with the central header's name and time, when there is one.
ArchiveEntry* MatchingEntry(RunLists& lists, const std::string& name,
                            zipformat::DosDateTime dos_time) {
    const auto by_name = [](const ArchiveEntry* entry, const std::string& key) {
        return entry->external_name < key;
    };
    auto at =
        std::lower_bound(lists.entries_by_name.begin(), lists.entries_by_name.end(), name, by_name);
    for (; at != lists.entries_by_name.end() && (*at)->external_name == name; ++at) {
        if ((*at)->dos_time == dos_time) return *at;
    }
    return nullptr;
}

// A failed seek of the output around a rewritten local header: WRITE with
// the system's error, after a warning that names the step.
Outcome FailedOutputSeek(MessageStreams& messages, const char* step) {
    const SystemError failure = LastSystemError();
    Warn(messages, step, std::strerror(failure.number));
    return {ErrorCode::WRITE, failure};
}

bool HasEntryNamed(RunLists& lists, const std::string& name) {
    const auto by_name = [](const ArchiveEntry* entry, const std::string& key) {
        return entry->external_name < key;
    };
    const auto at =
        std::lower_bound(lists.entries_by_name.begin(), lists.entries_by_name.end(), name, by_name);
    return at != lists.entries_by_name.end() && (*at)->external_name == name;
}

// Rewrites the matched entry's local header in the output. Returns OK or WRITE.
Outcome RewriteLocalHeader(RunState& run, ScanState& scan, ArchiveEntry& entry) {
    std::FILE* output = run.archive.output_stream;
    const off_t back = ftello(output);
    if (fseeko(output, static_cast<off_t>(entry.local_offset), SEEK_SET) != 0) {
        return FailedOutputSeek(run.messages, "writing archive seek: ");
    }
    if (RewriteLocalHeaderSameLength(OutputOf(run), HeaderSettingsOf(run.settings), entry,
                                     scan.header_lengths[&entry]) != ErrorCode::OK) {
        Warn(run.messages, "Error rewriting local header", "");
    }
    if (fseeko(output, back, SEEK_SET) != 0) {
        return FailedOutputSeek(run.messages, "write archive seek: ");
    }
    if (ftello(output) != back) return FailedOutputSeek(run.messages, "seek after local: ");
    return ErrorCode::OK;
}

// Gives the copied entry of the same name and time what only its central
// header holds. Returns OK or WRITE.
Outcome MatchCentralHeader(RunState& run, ScanState& scan, const zf::CentralHeader& header) {
    const std::string name(header.name);
    ArchiveEntry* const found = MatchingEntry(run.lists, name, {header.dos_date, header.dos_time});
    if (found == nullptr) {
        Warn(run.messages, "no local entry: " + name, "");
        // A member the central directory names and nothing brought back makes the repair
        // partial. One of that name brought back (its time differs) is not counted, nor
        // one counted when it was left out.
        if (!HasEntryNamed(run.lists, name) && scan.counted_names.insert(name).second) {
            ++run.counters.damaged_members;
        }
        return ErrorCode::OK;
    }
    ArchiveEntry& entry = *found;
    if (run.messages.verbosity > 0) NoteFragment(run.messages, "updating: " + name, false);
    if (entry.crc != header.crc32) {
        char text[80];
        std::snprintf(text, sizeof text, "local (%lu) and cen (%lu) crc mismatch",
                      static_cast<unsigned long>(entry.crc),
                      static_cast<unsigned long>(header.crc32));
        Warn(run.messages, text, "");
    }
    entry.external_attributes = header.external_attributes;
    entry.SetVersionMadeBy(header.version_made_by);
    // A damaged length can make a field run on over the records after it; the
    // copy would carry them (an end record, a Zip64 locator) into the new archive.
    if (HoldsEndRecords(header.extra)) {
        Warn(run.messages, "central extra field runs into other records - not kept: ", name);
    } else {
        (void)entry.SetCentralExtra(std::string(header.extra));
    }
    if (HoldsEndRecords(header.comment)) {
        Warn(run.messages, "entry comment runs into other records - not kept: ", name);
    } else {
        (void)entry.SetComment(std::string(header.comment));
    }
    entry.internal_attributes = header.internal_attributes;
    if (run.settings.unicode_policy != UnicodePolicy::No && !entry.utf8_name) {
        if ((header.flags & zf::kFlagUtf8Name) && IsWellFormedUtf8(entry.internal_name)) {
            entry.utf8_name = entry.internal_name;
        } else {
            read_utf8_path_field(run.settings, run.messages, entry, HeaderSide::Central);
        }
    }
    if (run.messages.verbosity > 0) entry_diagnostics(run.settings, run.messages, entry);
    const Outcome rewritten = RewriteLocalHeader(run, scan, entry);
    if (run.messages.verbosity > 0) NoteFragment(run.messages, "", true);
    return rewritten;
}

// Reads the central header whose signature was just read and matches it.
// Returns OK or WRITE.
Outcome TakeCentralHeader(RunState& run, ScanState& scan) {
    std::FILE* input = run.archive.input_stream.get();
    if (!scan.central_seen) {
        Note(run.messages, "Central Directory found...", "");
        FailOnMemoryExhaustion("reading central directory", [&] { BuildEntryTables(run.lists); });
        scan.central_seen = true;
    }
    if (run.messages.verbosity > 0) {
        NoteFragment(
            run.messages,
            Position(scan.disk + 1, run.archive.signature_position - 4, " Cen   (%2lu %6s): "),
            false);
    }
    std::string record(zf::central_header::kFixedSize, '\0');
    le::Put32(reinterpret_cast<unsigned char*>(record.data()), zf::kCentralHeaderSignature);
    if (std::fread(record.data() + 4, 1, kCentralAfterSignature, input) != kCentralAfterSignature) {
        Warn(run.messages, "reading central directory: ",
             std::feof(input) ? "unexpected end of file" : std::strerror(errno));
        Warn(run.messages, "bad archive - error reading central directory", "");
        Warn(run.messages, "skipping this entry...", "");
        return ErrorCode::OK;
    }
    const auto* fixed = reinterpret_cast<const unsigned char*>(record.data());
    const std::size_t name_length = le::Get16(fixed + zf::central_header::kNameLength);
    if (name_length == 0) {
        Warn(run.messages, Count("zero-length name for entry #%lu", run.counters.entry_count + 1),
             "");
        Warn(run.messages, "skipping this entry...", "");
        return ErrorCode::OK;
    }
    const std::size_t rest = name_length + le::Get16(fixed + zf::central_header::kExtraLength) +
                             le::Get16(fixed + zf::central_header::kCommentLength);
    record.resize(zf::central_header::kFixedSize + rest);
    if (std::fread(record.data() + zf::central_header::kFixedSize, 1, rest, input) != rest) {
        Warn(run.messages, "error reading entry:  ",
             std::feof(input) ? "unexpected end of file" : std::strerror(errno));
        Warn(run.messages, "skipping this entry...", "");
        return ErrorCode::OK;
    }
    return MatchCentralHeader(run, scan, *zf::DecodeCentralHeader(record));
}

// Opens split `disk` as the input, asking the user where it is when it cannot
// be opened. Returns OK when it is open or to be skipped (`skipped`), else
// the result the scan ends with (ABORT, or EOF when the user ended reading).
ErrorCode OpenSplit(RunState& run, std::uint64_t disk, bool& skipped) {
    skipped = false;
    ArchiveFiles& archive = run.archive;
    for (;;) {
        const std::string path = input_split_path(run.split, run.messages, InPath(archive), disk);
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            archive.input_stream = FileHandle(file);
            (void)archive.input_stream.SetBuffer(1 << 16);
            run.counters.input_disk = disk;
            return ErrorCode::OK;
        }
        const SplitAnswer answer = ask_for_input_split(run, disk);
        if (const ErrorCode given_up = GiveUpAtSplitPrompt(run, answer, path);
            given_up != ErrorCode::OK)
            return given_up;
        if (answer == SplitAnswer::Skip) {
            NoteFragment(run.messages, "", true);
            Warn(run.messages, Count("skipping disk %lu ...\n", disk), "");
            run.split.skipped_disk = 0;
            skipped = true;
            return ErrorCode::OK;
        }
    }
}

// Scans the open input from its position to its end (an entry's data may
// carry the scan on into later splits). Returns OK, or the result the scan ends with.
Outcome ScanSplit(RunState& run, ScanState& scan) {
    ArchiveFiles& archive = run.archive;
    while (archive.input_stream && next_signature(archive, archive.input_stream.get())) {
        scan.disk = run.counters.input_disk;
        switch (archive.signature_bytes) {
            case zf::kEndRecordSignature:
                NoteSignature(run, scan, "EOCDR found (%2lu %6s)...");
                break;
            case zf::kZip64EndRecordSignature:
                NoteSignature(run, scan, "Zip64 EOCDR found (%2lu %6s)...");
                break;
            case zf::kZip64EndLocatorSignature:
                NoteSignature(run, scan, "Zip64 EOCDL found (%2lu %6s)...");
                break;
            case zf::kLocalHeaderSignature:
                if (const ErrorCode code = TakeLocalEntry(run, scan); code != ErrorCode::OK)
                    return code;
                break;
            case zf::kCentralHeaderSignature:
                if (const Outcome taken = TakeCentralHeader(run, scan); !taken.ok()) return taken;
                break;
            case zf::kDataDescriptorSignature:
                if (run.lists.entry_list.empty()) {
                    NoteSpanningMarker(run);
                    break;
                }
                [[fallthrough]];
            default:
                WarnUnexpectedSignature(run, scan);
                break;
        }
    }
    return ErrorCode::OK;
}

Outcome ScanSplits(RunState& run) {
    ScanState scan;
    // The central directory is on the last split, the archive's own name.
    scan.central = FindCentralDescriptions(InPath(run.archive));
    for (std::uint64_t disk = 0; disk < run.split.input_disk_count; ++disk) {
        bool skipped = false;
        const ErrorCode opened = OpenSplit(run, disk, skipped);
        if (opened == kEndedByUser) return ErrorCode::OK;
        if (opened != ErrorCode::OK) return opened;
        if (skipped) continue;
        const Outcome scanned = ScanSplit(run, scan);
        // An entry's data may have taken the scan into a later split.
        disk = std::max(disk, run.counters.input_disk);
        run.archive.input_stream.reset();
        if (scanned == kEndedByUser) return ErrorCode::OK;
        if (!scanned.ok()) return scanned;
    }
    return ErrorCode::OK;
}

// The scan of scan_for_repair; returns how it ended.
Outcome ScanForRepair(RunState& run) {
    RunLists& lists = run.lists;
    lists.entry_list.clear();
    lists.entries_by_name.clear();
    lists.entries_by_utf8_name.clear();
    lists.archive_comment.reset();
    run.counters.entry_count = 0;
    run.archive.data_start.reset();
    const std::string& path = InPath(run.archive);
    if (NamesNumberedSplit(path)) {
        Warn(run.messages,
             "if archive to fix is split archive, need to provide\n"
             "      path of the last split with .zip extension,\n"
             "      even if it doesn't exist (zip will ask for splits)",
             "");
        return ErrorCode::FORM;
    }
    if (const Outcome counted = FindSplitCount(run); !counted.ok()) return counted;
    Note(run.messages, "Scanning for entries...", "");
    run.counters.input_disk = 0;
    if (run.split.input_disk_count == 0) return ErrorCode::OK;
    const Outcome scanned = ScanSplits(run);
    run.archive.input_stream.reset();
    return scanned;
}

}  // namespace

void scan_for_repair(RunState& run) {
    if (const Outcome scanned = ScanForRepair(run); !scanned.ok())
        FailRun(run.messages, scanned, run.archive.archive_path.value_or(""));
}

}  // namespace quillbox::archiver
