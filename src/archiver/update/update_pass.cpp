// The update pass, in the order a run needs it: read and select, scan the
// entries and the found files, list or stop early, prepare the output, copy
// or redo the old entries, add the new files, ask for comments, write the
// central directory and end records, close, test and install.
#include "archiver/update/update_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "archiver/data/compress.h"
#include "archiver/data/copy.h"
#include "archiver/data/salvage_scan.h"
#include "archiver/entry/names.h"
#include "archiver/io/reader.h"
#include "archiver/io/split.h"
#include "archiver/io/writer.h"
#include "archiver/platform/archive_lock.h"
#include "archiver/platform/file_info.h"
#include "archiver/platform/replace_file.h"
#include "archiver/platform/signals.h"
#include "archiver/platform/unix_extra.h"
#include "archiver/report/command_name.h"
#include "archiver/report/log.h"
#include "archiver/report/messages.h"
#include "archiver/report/progress.h"
#include "archiver/run_state.h"
#include "archiver/select/archive_selection.h"
#include "archiver/select/filters.h"
#include "archiver/select/found_files.h"
#include "archiver/select/internal_names.h"
#include "archiver/update/archive_test.h"
#include "archiver/update/temp_archive.h"

namespace quillbox::archiver {

namespace {

// The two size values that mean "unknown".
constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
constexpr std::uint64_t kUnknownSizeToo = ~std::uint64_t{1};
constexpr std::size_t kOutputBufferBytes = 1 << 17;
constexpr char kSplitSignature[4] = {0x50, 0x4B, 0x07, 0x08};

bool KnownSize(std::uint64_t size) {
    return size != kUnknownSize && size != kUnknownSizeToo;
}

const std::string& ArchivePath(ArchiveFiles& archive) {
    return *archive.archive_path;
}

bool ToStdout(ArchiveFiles& archive) {
    return archive.to_stdout;
}

// " (size)" after a name, with -du.
std::string SizeText(MessageStreams& messages, std::uint64_t size) {
    if (!messages.show_usize) return "";
    return " (" + format_short_number(size) + ")";
}

// Where the output stood before an entry was written, to go back there when
// the entry is abandoned.
struct OutputMark {
    std::uint64_t disk = 0;
    std::uint64_t split_bytes = 0;
    std::uint64_t write_offset = 0;
};

OutputMark MarkOutput(ArchiveFiles& archive, SplitState& split, RunCounters& counters) {
    return {counters.output_disk, split.split_bytes, archive.write_offset};
}

// Moves the output back to `mark`; the bytes after it are overwritten by what
// follows, and the final cut removes any left over. An output that cannot go
// back (a pipe, an earlier split) fails the run with `code` and `text`.
void RewindOutput(ArchiveFiles& archive_files, SplitState& split, RunCounters& counters,
                  MessageStreams& messages, const OutputMark& mark, int code,
                  const std::string& text) {
    ArchiveFiles& archive = archive_files;
    if (counters.output_disk == mark.disk && split.split_bytes == mark.split_bytes) {
        archive.write_offset = mark.write_offset;
        return;
    }
    if (counters.output_disk != mark.disk || !archive.output_seekable ||
        fseeko(archive.output_stream, static_cast<off_t>(mark.split_bytes), SEEK_SET) != 0) {
        FailRun(messages, code, text);
    }
    split.split_bytes = mark.split_bytes;
    archive.write_offset = mark.write_offset;
}

// The state of the pass between its sections.
struct Pass {
    std::uint64_t taken = 0;  // old entries taken for processing
    bool all_current = true;
    bool unreadable = false;
    bool names_given = false;
    bool grow = false;
    std::string name_prefix;  // -pp, given to new entries only
    // Entries whose stored name cannot be trusted as a path: never read from
    // disk, never deleted, always copied as they are.
    std::unordered_set<const ArchiveEntry*> untrusted;
};

// ---- A. Reading the archive and selecting ----

void ReadAndSelect(RunState& run, Pass& pass) {
    RunSettings& settings = run.settings;
    ArchiveFiles& archive = run.archive;
    pass.names_given = run.lists.first_file_argument != 0 || !run.lists.name_arguments.empty();
    const int code =
        settings.repair_level == RepairLevel::FixFix ? scan_for_repair(run) : read_archive(run);
    if (code != 0) FailRun(run.messages, code, ArchivePath(run.archive));
    if (settings.split_mode == SplitMode::Forbidden) {
        settings.split_mode = SplitMode::None;
    } else if (settings.repair_level == RepairLevel::None &&
               settings.split_mode == SplitMode::None && run.split.input_disk_count > 1) {
        settings.split_mode = SplitMode::Split;
        const std::string first = input_split_path(
            run.split, run.messages, archive.in_archive_path.value_or(ArchivePath(run.archive)), 0);
        struct stat info;
        if (stat(first.c_str(), &info) != 0) {
            Warn(run.messages, "Could not get info for input split: ", first);
            FailRun(run.messages, ErrorCode::OPEN, "");
        }
        settings.split_size = static_cast<std::uint64_t>(info.st_size);
    }
    if (settings.split_verbose && settings.split_size != 0) {
        Note(run.messages, "splitsize = ", std::to_string(settings.split_size));
    }
    if (!archive.archive_exists && settings.show_files_mode != ShowFilesMode::None &&
        (!pass.names_given || settings.run_action == RunAction::Copy)) {
        FailRun(run.messages, ErrorCode::OPEN, ArchivePath(run.archive));
    }
    if (run.lists.entry_list.empty() &&
        (settings.run_action != RunAction::Add || settings.grow_in_place)) {
        Warn(run.messages, ArchivePath(run.archive), " not found or empty");
    }
    RunSelection(run);
    run.lists.entries_by_name.clear();
    run.lists.entries_by_utf8_name.clear();
    if (!archive.temp_dir_given) {
        const std::size_t slash = ArchivePath(run.archive).rfind('/');
        if (slash != std::string::npos)
            archive.temp_dir = ArchivePath(run.archive).substr(0, slash);
    }
}

// ---- B. Scanning the entries ----

void NotTaken(RunSettings& settings, MessageStreams& messages, ArchiveEntry& entry,
              bool file_in_window) {
    entry.mark = settings.entry_comments ? EntryMark::CommentOnly : EntryMark::NotSelected;
    entry.trash = file_in_window;
    if (messages.verbosity > 0) {
        Diagnostic(messages, entry.display_name + " " +
                                 (entry.trash ? "up to date" : "missing or early") + "\n");
    }
}

// Whether the file on disk is newer than the entry: by the extended times
// when the entry has them, else by MS-DOS time.
bool FileIsNewer(const ArchiveEntry& entry, DosDateTime file_time, const UnixTimes& file_times) {
    UnixTimes entry_times;
    if (read_time_fields(entry, &entry_times) & kTimeFieldModification) {
        return entry_times.modification < file_times.modification;
    }
    return entry.dos_time < file_time;
}

void ScanEntryAgainstFile(RunSettings& run_settings, RunCounters& run_counters,
                          MessageStreams& messages, Pass& pass, ArchiveEntry& entry) {
    const RunSettings& settings = run_settings;
    RunCounters& counters = run_counters;
    std::int64_t size = -1;
    UnixTimes file_times;
    const std::string& path = entry.name.empty() ? entry.external_name : entry.name;
    const DosDateTime file_time =
        filetime(run_settings, messages, path, nullptr, &size, &file_times);
    const std::uint64_t file_size = size < 0 ? kUnknownSize : static_cast<std::uint64_t>(size);
    if (file_time == 0) pass.all_current = false;
    if (file_time == 0 || !inside_date_window(run_settings, file_time))
        return NotTaken(run_settings, messages, entry, false);
    const bool newer_only =
        settings.run_action == RunAction::Update || settings.run_action == RunAction::Freshen;
    if (newer_only && !FileIsNewer(entry, file_time, file_times))
        return NotTaken(run_settings, messages, entry, true);
    if (settings.diff_run && entry.dos_time == file_time &&
        ((IsDirectoryName(entry.internal_name) && !KnownSize(file_size)) ||
         entry.uncompressed_size == file_size)) {
        entry.mark = EntryMark::NotSelected;
        return;
    }
    if (entry.dos_time != file_time) {
        pass.all_current = false;
    } else if (entry.uncompressed_size != 0 || KnownSize(file_size)) {
        if (entry.uncompressed_size == file_size) {
            entry.current = true;
        } else {
            pass.all_current = false;
        }
    } else {
        entry.current = true;
    }
    ++counters.files_total;
    entry.uncompressed_size = KnownSize(file_size) ? file_size : 0;
    counters.bytes_total += entry.uncompressed_size;
    ++pass.taken;
}

void ScanEntries(RunSettings& settings, RunLists& lists, RunCounters& run_counters,
                 MessageStreams& messages, Pass& pass) {
    ShowDebug(messages, "sd: Scanning files to update\n");
    const RunAction action = settings.run_action;
    RunCounters& counters = run_counters;
    StartPassScan(lists);
    for (ArchiveEntry& entry : lists.entry_list) {
        ShowPassScanProgress(lists, messages, false);
        entry.current = false;
        if (action != RunAction::Delete && action != RunAction::Copy &&
            (entry.mark != EntryMark::NotSelected || settings.filesync_run) &&
            name_unsafe_as_disk_path(entry.internal_name)) {
            // Never read, compared or deleted through a name the archive chose.
            Warn(messages, "name is not a safe path, entry copied unchanged: ", entry.display_name);
            pass.untrusted.insert(&entry);
            entry.mark = EntryMark::NotSelected;
            entry.trash = false;
            continue;
        }
        if (entry.mark == EntryMark::NotSelected) {
            pass.all_current = false;
            continue;
        }
        if (action == RunAction::Delete || action == RunAction::Copy) {
            if (!inside_date_window(settings, entry_time(entry))) {
                entry.mark = EntryMark::NotSelected;
                continue;
            }
            ++counters.files_total;
            if (KnownSize(entry.compressed_size)) counters.bytes_total += entry.compressed_size;
            ++pass.taken;
            continue;
        }
        ScanEntryAgainstFile(settings, run_counters, messages, pass, entry);
    }
    ShowDebug(messages, "sd: fcount = %u\n", static_cast<unsigned>(counters.found_count));
}

// ---- C. Scanning the found files ----

void ScanFoundFiles(RunState& run) {
    const RunAction action = run.settings.run_action;
    RunCounters& counters = run.counters;
    std::list<FoundFile>& found = run.lists.found_list;
    StartPassScan(run.lists);
    for (auto at = found.begin(); at != found.end();) {
        ShowPassScanProgress(run.lists, run.messages, !ToStdout(run.archive));
        if (action == RunAction::Delete || action == RunAction::Freshen ||
            !keep_found_file(run.settings, run.archive, run.messages, *at)) {
            at = RemoveFoundFile(run.lists, run.counters, at);
            continue;
        }
        ++counters.files_total;
        counters.bytes_total += static_cast<std::uint64_t>(at->size);
        ++at;
    }
    if (run.messages.message_line_open) NoteFragment(run.messages, "", true);
}

// ---- D. Listing instead of writing ----

void ListEntry(MessageStreams& messages, const ArchiveEntry& entry, ShowFilesMode mode) {
    switch (mode) {
        case ShowFilesMode::Files:
        case ShowFilesMode::FilesToLog:
            NoteFragment(messages, "  " + entry.display_name + "\n", false);
            break;
        case ShowFilesMode::Unicode:
        case ShowFilesMode::UnicodeToLog:
            NoteFragment(messages, "  " + entry.display_name + "\n", false);
            if (entry.utf8_display_name) {
                NoteFragment(messages, "     Escaped Unicode:  " + *entry.utf8_display_name + "\n",
                             false);
            }
            break;
        default:
            NoteFragment(messages,
                         "  " + entry.utf8_display_name.value_or(entry.display_name) + "\n", false);
            break;
    }
}

// The listing goes to the messages for the plain modes and to the log for
// all; with a "-" form the messages are silenced for its duration.
void ListInsteadOfWriting(RunSettings& settings, RunLists& lists, MessageStreams& message_streams,
                          const Pass& pass) {
    const ShowFilesMode mode = settings.show_files_mode;
    const bool to_messages = mode == ShowFilesMode::Files || mode == ShowFilesMode::Unicode ||
                             mode == ShowFilesMode::JustUnicode;
    MessageStreams& messages = message_streams;
    const bool had_progress = messages.show_progress;
    if (!to_messages) messages.show_progress = false;
    const bool only_archive = !pass.names_given;
    std::string header = "Archive contains:\n";
    if (!only_archive) {
        switch (settings.run_action) {
            case RunAction::Delete:
                header = "Would Delete:\n";
                break;
            case RunAction::Freshen:
                header = "Would Freshen:\n";
                break;
            case RunAction::Copy:
                header = "Would Copy:\n";
                break;
            default:
                header = "Would Add/Update:\n";
                break;
        }
    }
    NoteFragment(message_streams, header, false);
    std::uint64_t count = 0, bytes = 0;
    for (const ArchiveEntry& entry : lists.entry_list) {
        if (!only_archive && entry.mark == EntryMark::NotSelected) continue;
        ++count;
        bytes += entry.uncompressed_size;
        ListEntry(message_streams, entry, mode);
    }
    for (const FoundFile& file : lists.found_list) {
        ++count;
        if (file.size > 0) bytes += static_cast<std::uint64_t>(file.size);
        NoteFragment(message_streams, "  " + file.display_name + "\n", false);
    }
    messages.show_progress = had_progress;
    const std::string total =
        "Total " + std::to_string(count) + " entries (" + std::to_string(bytes) + " bytes)\n";
    // With a log open the total ends the log's listing too, shown on screen or not.
    if (messages.log_stream == nullptr) {
        WriteToMessages(message_streams, total);
    } else {
        NoteFragment(message_streams, total, false);
    }
}

// ---- E. Nothing to do ----

// Returns the code the run ends with when there is nothing to write, or -1
// when there is work. Fails the run where that is an error.
int NothingToDo(RunState& run, const Pass& pass) {
    const RunSettings& settings = run.settings;
    const ArchiveFiles& archive = run.archive;
    const bool has_entries = !run.lists.entry_list.empty();
    const bool archive_changes = settings.stamp_latest ||
                                 settings.repair_level != RepairLevel::None ||
                                 settings.adjust_offsets || settings.strip_prefix;
    const bool nothing = pass.taken == 0 && run.lists.found_list.empty() && !settings.diff_run &&
                         (has_entries || !settings.empty_archive_ok) &&
                         (!has_entries || !(archive_changes || settings.entry_comments ||
                                            settings.archive_comment_edit));
    if (nothing) {
        if (settings.test_after && (has_entries || archive.data_start.value_or(0) != 0)) {
            TestArchive(run.settings, run.archive, run.messages, ArchivePath(run.archive));
            return 0;
        }
        if (settings.run_action == RunAction::Update || settings.run_action == RunAction::Freshen) {
            return Code(ErrorCode::NONE);
        }
        if (!has_entries && archive_changes)
            FailRun(run.messages, ErrorCode::NAME, ArchivePath(run.archive));
        const std::vector<std::string>& words = run.lists.arguments;
        const int first = run.lists.first_file_argument;
        if (settings.recurse_mode != RecurseMode::None && !have_patterns(run.lists) && first > 0 &&
            first < static_cast<int>(words.size())) {
            std::string hint = "try: " + CommandNameForHints(run.messages.message_mode, words);
            for (int i = 1; i < first; ++i) hint += " " + words[static_cast<std::size_t>(i)];
            hint += " . -i";
            for (std::size_t i = static_cast<std::size_t>(first); i < words.size(); ++i) {
                hint += " " + words[i];
            }
            FailRun(run.messages, ErrorCode::NONE, hint);
        }
        FailRun(run.messages, ErrorCode::NONE, ArchivePath(run.archive));
    }
    if (settings.filesync_run && pass.all_current && run.counters.found_count == 0) {
        Note(run.messages, "Archive is current", "");
        return 0;
    }
    return -1;
}

// ---- F. Preparing the output ----

// The mode the new archive gets: the old archive's, or what a new file would
// get. Checks, without opening it, that the archive can be written there.
void RecordArchiveMode(ArchiveFiles& archive_files, MessageStreams& messages) {
    ArchiveFiles& archive = archive_files;
    const std::string& out = *archive.out_archive_path;
    struct stat info;
    if (stat(out.c_str(), &info) == 0) {
        if (access(out.c_str(), W_OK) != 0) FailRun(messages, ErrorCode::CREAT, out);
        archive.archive_mode_bits = static_cast<int>(info.st_mode & 07777);
        return;
    }
    if (archive.temp_dir_given && !archive.archive_exists) return;
    const std::size_t slash = out.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : out.substr(0, slash + 1);
    if (access(directory.c_str(), W_OK | X_OK) != 0) FailRun(messages, ErrorCode::CREAT, out);
    const mode_t mask = umask(0);
    umask(mask);
    archive.archive_mode_bits = static_cast<int>(0666 & ~mask);
}

// -O naming the archive being read under another spelling would have the run
// read what it writes: the same file is the same device and inode.
void RefuseOutputOverInput(RunSettings& settings, ArchiveFiles& archive_files,
                           MessageStreams& messages) {
    const ArchiveFiles& archive = archive_files;
    if (!settings.output_given || !archive.archive_exists) return;
    struct stat in, out;
    if (stat(archive.in_archive_path.value_or(ArchivePath(archive_files)).c_str(), &in) != 0)
        return;
    if (stat(archive.out_archive_path->c_str(), &out) != 0) return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        FailRun(messages, ErrorCode::PARMS,
                "--out path must be different than in path: " + *archive.out_archive_path);
    }
}

void CreateTempArchive(ArchiveFiles& archive_files, MessageStreams& messages) {
    ArchiveFiles& archive = archive_files;
    std::string path;
    if (archive.temp_dir) {
        path = *archive.temp_dir;
        if (path.empty() || path.back() != '/') path += '/';
    } else {
        const std::size_t slash = ArchivePath(archive_files).rfind('/');
        if (slash != std::string::npos) path = ArchivePath(archive_files).substr(0, slash + 1);
    }
    path += "ziXXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) FailRun(messages, ErrorCode::TEMP, path);
    archive.temp_archive_path = path;
    SetSignalCleanupPath(archive.temp_archive_path->c_str());
    archive.output_stream = fdopen(fd, "wb");
    if (archive.output_stream == nullptr) {
        close(fd);
        FailRun(messages, ErrorCode::TEMP, path);
    }
}

void OpenForGrowing(ArchiveFiles& archive_files, SplitState& split, MessageStreams& messages) {
    ArchiveFiles& archive = archive_files;
    if (split.input_disk_count > 1)
        FailRun(messages, ErrorCode::PARMS, "cannot grow split archive");
    archive.output_stream = std::fopen(ArchivePath(archive_files).c_str(), "r+b");
    if (archive.output_stream == nullptr)
        FailRun(messages, ErrorCode::NAME, ArchivePath(archive_files));
    archive.temp_archive_path = ArchivePath(archive_files);
    if (fseeko(archive.output_stream, static_cast<off_t>(archive.central_start), SEEK_SET) != 0) {
        FailRun(messages, std::ferror(archive.output_stream) ? ErrorCode::READ : ErrorCode::EOF_,
                ArchivePath(archive_files));
    }
    // New entries go over the old central directory: a failed run puts it back.
    std::string tail;
    char block[16384];
    while (const std::size_t got = std::fread(block, 1, sizeof block, archive.output_stream)) {
        tail.append(block, got);
    }
    if (std::ferror(archive.output_stream) ||
        fseeko(archive.output_stream, static_cast<off_t>(archive.central_start), SEEK_SET) != 0) {
        FailRun(messages, ErrorCode::READ, ArchivePath(archive_files));
    }
    archive.grown_archive_tail = std::move(tail);
    archive.write_offset = archive.central_start;
    split.split_bytes = archive.central_start;
}

void PrepareOutput(RunState& run, Pass& pass) {
    RunSettings& settings = run.settings;
    ArchiveFiles& archive = run.archive;
    const bool has_entries = !run.lists.entry_list.empty();
    std::uint64_t data_start = archive.data_start.value_or(0);
    pass.grow = settings.grow_in_place && pass.taken == 0 && archive.archive_exists &&
                (has_entries || data_start != 0);
    settings.grow_in_place = pass.grow;
    if (has_entries && run.split.input_disk_count != 1 && data_start == 4) data_start = 0;
    run.lists.arguments.clear();
    if (ToStdout(run.archive)) {
        archive.archive_mode_bits = 0;
    } else {
        RefuseOutputOverInput(run.settings, run.archive, run.messages);
        RecordArchiveMode(run.archive, run.messages);
    }
    if (settings.strip_prefix) data_start = 0;
    // -pp belongs in front of new names only, once: copies and updates keep theirs.
    pass.name_prefix = settings.name_prefix.value_or("");
    ShowDebug(run.messages, "sd: Open zip file and create temp file\n");
    archive.write_offset = 0;
    if (ToStdout(run.archive)) {
        archive.output_stream = stdout;
        archive.temp_archive_path = "-";
    } else if (!pass.grow) {
        ShowDebug(run.messages, "sd: Creating new zip file\n");
        CreateTempArchive(run.archive, run.messages);
    } else {
        OpenForGrowing(run.archive, run.split, run.messages);
    }
    // The archive is written through one stream at a time, and this buffer
    // outlives each of them; the C library would give a file stream just
    // one file-system block, and a write call for each.
    if (!archive.output_buffer)
        archive.output_buffer.reset(new (std::nothrow) char[kOutputBufferBytes]);
    char* const buffer = archive.output_stream == stdout ? nullptr : archive.output_buffer.get();
    if (std::setvbuf(archive.output_stream, buffer, _IOFBF, kOutputBufferBytes) != 0) {
        FailRun(run.messages, ErrorCode::MEM, archive.temp_archive_path.value_or(""));
    }
    archive.output_seekable = output_can_seek(archive.output_stream);
    if (!archive.output_seekable) archive.use_descriptors = true;
    if (!ToStdout(run.archive) && !pass.grow) {
        if (data_start != 0) copy_archive_prefix(run, data_start);
        if (settings.split_mode != SplitMode::None) {
            ShowDebug(run.messages, "sd: Adding spanning/splitting signature at top of archive\n");
            split_write(run, kSplitSignature, 1, sizeof kSplitSignature, RecordKind::OtherHeader);
            archive.write_offset += sizeof kSplitSignature;
        }
    }
    pass.unreadable = false;
    if (has_entries) ShowDebug(run.messages, "sd: Going through old zip file\n");
}

// ---- G. The existing entries ----

void CopyOrFail(RunState& run, ArchiveEntry& entry) {
    if (const int code = zipcopy(run, entry)) {
        NoteFragment(run.messages, "", true);
        FailRun(run.messages, code, "was copying " + entry.display_name);
    }
    entry.in_output = true;
}

// A file that could not be read: the old entry goes across as it was read.
void KeepOldEntry(RunState& run, Pass& pass, ArchiveEntry& entry, const ArchiveEntry& as_read,
                  int result) {
    pass.unreadable = true;
    NoteFragment(run.messages, "", true);
    if (result == kKindChanged) {
        Warn(run.messages, "file and directory with the same name: ", entry.display_name);
    } else {
        if (result == Code(ErrorCode::OPEN)) std::perror(entry.display_name.c_str());
        Warn(run.messages, "could not open for reading: ", entry.display_name);
        if (run.settings.must_match) {
            FailRun(run.messages, ErrorCode::OPEN, "was zipping " + entry.external_name);
        }
    }
    Warn(run.messages, "will just copy entry over: ", entry.display_name);
    entry = as_read;
    CopyOrFail(run, entry);
    entry.mark = EntryMark::NotSelected;
    entry.trash = false;
}

bool IsUnreadableResult(int result) {
    return result == Code(ErrorCode::OPEN) || result == kKindChanged || result == kReadFailed;
}

// Takes over the local header's flags and extra field for the new version.
void TakeLocalHeader(RunState& run, ArchiveEntry& entry) {
    ArchiveEntry local;
    if (read_local_header(run, entry, local) == 0) {
        entry.local_flags = local.local_flags;
        (void)entry.SetLocalExtra(std::move(local.local_extra));
        return;
    }
    Warn(run.messages, "could not read local entry information: ", entry.display_name);
    entry.local_flags = entry.flags;
    (void)entry.SetLocalExtra("");
}

void RedoEntry(RunState& run, Pass& pass, ArchiveEntry& entry) {
    const RunSettings& settings = run.settings;
    RunCounters& counters = run.counters;
    const bool unchanged = settings.filesync_run && entry.current;
    if (!unchanged || run.messages.verbosity > 0) show_progress_prefix(run.counters, run.messages);
    // An entry compressed again gets its size from the compressor, as a new file does.
    const std::string size = unchanged ? SizeText(run.messages, entry.uncompressed_size) : "";
    if (settings.run_action == RunAction::Freshen) {
        NoteFragment(run.messages, "freshening: " + entry.display_name + size, false);
    } else if (!unchanged) {
        NoteFragment(run.messages, "updating: " + entry.display_name + size, false);
    } else if (run.messages.verbosity > 0) {
        NoteFragment(run.messages, "      ok: " + entry.display_name + size, false);
    }
    // The scan counted the file's size into the total; the entry is done
    // with exactly that, however the compressor counted along the way.
    const std::uint64_t planned = entry.uncompressed_size;
    const std::uint64_t done_before = counters.bytes_done;
    const ArchiveEntry as_read = entry;
    if (unchanged) {
        CopyOrFail(run, entry);
        NoteFragment(run.messages, "", true);
    } else {
        TakeLocalHeader(run, entry);
        const OutputMark mark = MarkOutput(run.archive, run.split, run.counters);
        const int result = compress_entry(run, entry);
        if (result == 0) {
            entry.in_output = true;
        } else if (IsUnreadableResult(result)) {
            RewindOutput(run.archive, run.split, run.counters, run.messages, mark,
                         result == kKindChanged ? Code(ErrorCode::OPEN) : result,
                         "was zipping " + entry.external_name);
            KeepOldEntry(run, pass, entry, as_read, result);
        } else {
            NoteFragment(run.messages, "", true);
            FailRun(run.messages, result, "was zipping " + entry.external_name);
        }
    }
    ++counters.files_done;
    counters.bytes_good += entry.compressed_size;
    counters.bytes_done = done_before + planned;
}

// Copy mode (-U, -O with no names): the selected entries go across; under -F
// one that cannot be copied is dropped.
// Returns whether the entry stays in the list.
bool CopySelectedEntry(RunState& run, ArchiveEntry& entry) {
    RunCounters& counters = run.counters;
    show_progress_prefix(run.counters, run.messages);
    if (run.split.skipped_disk != 0 && entry.disk_number + 1 == run.split.skipped_disk) {
        NoteFragment(run.messages, " skipping: " + entry.display_name, false);
        NoteFragment(run.messages, "", true);
        entry.mark = EntryMark::NotSelected;
        return true;
    }
    NoteFragment(
        run.messages,
        " copying: " + entry.display_name + SizeText(run.messages, entry.uncompressed_size), false);
    const OutputMark mark = MarkOutput(run.archive, run.split, run.counters);
    const int code = zipcopy(run, entry);
    bool kept = true;
    if (code == Code(ErrorCode::ABORT))
        FailRun(run.messages, ErrorCode::ABORT, "user requested abort");
    if (code != 0) {
        if (run.settings.repair_level != RepairLevel::Fix) {
            Warn(run.messages, "(try -F to attempt to fix)", "");
            FailRun(run.messages, code, "was copying " + entry.display_name);
        }
        RewindOutput(run.archive, run.split, run.counters, run.messages, mark, code,
                     "could not seek in output file");
        Warn(run.messages, "bad - skipping: ", entry.display_name);
        kept = false;
    } else {
        entry.in_output = true;
    }
    NoteFragment(run.messages, "", true);
    ++counters.files_done;
    counters.bytes_done += entry.compressed_size;
    (code == 0 ? counters.bytes_good : counters.bytes_skipped) += entry.compressed_size;
    return kept;
}

void ProcessOldEntries(RunState& run, Pass& pass) {
    const RunSettings& settings = run.settings;
    RunCounters& counters = run.counters;
    std::list<ArchiveEntry>& entries = run.lists.entry_list;
    for (auto at = entries.begin(); at != entries.end();) {
        AbortIfSignalled(run.messages);
        ArchiveEntry& entry = *at;
        bool keep = true;
        if (entry.mark == EntryMark::Selected) {
            switch (settings.run_action) {
                case RunAction::Copy:
                    keep = CopySelectedEntry(run, entry);
                    break;
                case RunAction::Delete:
                    show_progress_prefix(run.counters, run.messages);
                    NoteFragment(run.messages,
                                 "deleting: " + entry.display_name +
                                     SizeText(run.messages, entry.uncompressed_size),
                                 false);
                    NoteFragment(run.messages, "", true);
                    ++counters.files_done;
                    counters.bytes_good += entry.compressed_size;
                    counters.bytes_done += entry.compressed_size;
                    keep = false;
                    break;
                default:
                    RedoEntry(run, pass, entry);
                    break;
            }
        } else if (settings.run_action == RunAction::Copy) {
            keep = false;
        } else if (settings.filesync_run && !pass.untrusted.count(&entry)) {
            show_blank_progress(run.counters, run.messages);
            NoteFragment(
                run.messages,
                "deleting: " + entry.display_name + SizeText(run.messages, entry.uncompressed_size),
                false);
            NoteFragment(run.messages, "", true);
        } else if (!pass.grow && !settings.diff_run) {
            CopyOrFail(run, entry);
        }
        if (keep) {
            ++at;
        } else {
            pass.untrusted.erase(&entry);
            at = entries.erase(at);
            if (counters.entry_count > 0) --counters.entry_count;
        }
    }
}

// ---- H. The new files ----

// Takes the found file's names: the found list is the size of the entry list,
// and a copy would hold both at once.
ArchiveEntry NewEntry(MessageStreams& messages, FoundFile& file, const std::string& prefix) {
    ArchiveEntry entry;
    if (!entry.SetInternalName(prefix + file.internal_name)) {
        FailRun(messages, ErrorCode::BIG, "name too long: " + file.display_name);
    }
    entry.name = std::move(file.name);
    entry.external_name = std::move(file.external_name);
    entry.display_name = std::move(file.display_name);
    if (file.utf8_name) entry.utf8_name = prefix + *file.utf8_name;
    entry.mark = EntryMark::Selected;
    entry.dos_flag = file.dos_flag;
    return entry;
}

void AddNewFiles(RunState& run, Pass& pass) {
    ShowDebug(run.messages, "sd: Zipping up new entries\n");
    RunCounters& counters = run.counters;
    std::list<FoundFile>& found = run.lists.found_list;
    while (!found.empty()) {
        AbortIfSignalled(run.messages);
        FoundFile& file = found.front();
        ArchiveEntry entry = FailOnMemoryExhaustion("was adding files to zip file", [&] {
            return NewEntry(run.messages, file, pass.name_prefix);
        });
        show_progress_prefix(run.counters, run.messages);
        NoteFragment(run.messages, "  adding: " + entry.display_name, false);
        const OutputMark mark = MarkOutput(run.archive, run.split, run.counters);
        // The compressor counts the bytes it reads; the file counts once, by its size.
        const std::uint64_t done_before = counters.bytes_done;
        const int result = compress_entry(run, entry);
        const int read_error = errno;  // the messages written before the report may change it
        counters.bytes_done = done_before;
        const std::uint64_t size = static_cast<std::uint64_t>(file.size);
        if (result != 0 && !IsUnreadableResult(result)) {
            NoteFragment(run.messages, "", true);
            FailRun(run.messages, result, "was zipping " + entry.display_name);
        }
        ++counters.files_done;
        if (result != 0) {
            pass.unreadable = true;
            NoteFragment(run.messages, "", true);
            RewindOutput(run.archive, run.split, run.counters, run.messages, mark,
                         Code(ErrorCode::OPEN), "was zipping " + entry.display_name);
            if (result == kKindChanged) {
                Warn(run.messages, "file and directory with the same name: ", entry.display_name);
            } else {
                if (result == Code(ErrorCode::OPEN)) {
                    errno = read_error;
                    std::perror("zip warning");
                    LogSystemWarning(run.messages, read_error);
                }
                Warn(run.messages, "could not open for reading: ", entry.display_name);
                if (run.settings.must_match) {
                    FailRun(run.messages, ErrorCode::OPEN, "was zipping " + entry.external_name);
                }
            }
            ++counters.files_skipped;
            counters.bytes_done += size;
            counters.bytes_skipped += size;
        } else {
            counters.bytes_good += entry.compressed_size;
            counters.bytes_done += size;
            run.lists.entry_list.push_back(std::move(entry));
            run.lists.entry_list.back().in_output = true;
            ++counters.entry_count;
        }
        RemoveFoundFile(run.lists, run.counters, found.begin());
    }
    if (counters.files_skipped != 0) {
        // The log's line stays open: its totals follow on it.
        NoteFragment(run.messages,
                     "\nzip warning: Not all files were readable\n  files/entries read:  " +
                         std::to_string(counters.files_total - counters.files_skipped) + " (" +
                         format_short_number(counters.bytes_good) +
                         " bytes)  skipped:  " + std::to_string(counters.files_skipped) + " (" +
                         format_short_number(counters.bytes_skipped) + " bytes)",
                     false);
        if (run.messages.show_progress) {
            WriteToMessages(run.messages, "\n");
            run.messages.message_line_open = false;
        }
    }
}

// ---- I. Comments ----

// Reads one line of at most 256 characters; false at the end of input.
bool ReadCommentLine(std::FILE* input, std::string& line) {
    char buffer[257];
    if (std::fgets(buffer, sizeof buffer, input) == nullptr) return false;
    line = buffer;
    return true;
}

void AskForComments(RunSettings& run_settings, RunLists& lists, MessageStreams& messages) {
    ShowDebug(messages, "sd: Get comment if any\n");
    RunSettings& settings = run_settings;
    if (!settings.entry_comments && !settings.archive_comment_edit) return;
    std::FILE* input = settings.comment_stream;
    FileHandle from_terminal;
    if (input == nullptr) {
        from_terminal = FileHandle(fdopen(dup(STDERR_FILENO), "r"));
        input = from_terminal.get();
        if (input == nullptr) FailRun(messages, ErrorCode::NOTE, "could not read comment lines");
    }
    std::string line;
    if (settings.entry_comments) {
        for (ArchiveEntry& entry : lists.entry_list) {
            if (entry.mark == EntryMark::NotSelected) continue;
            WriteToMessages(messages, "Enter comment for " + entry.display_name + ":\n");
            if (!ReadCommentLine(input, line)) continue;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            line.resize(std::min(line.size(), kMaxHeaderFieldBytes));
            (void)entry.SetComment(line);
        }
    }
    if (settings.archive_comment_edit) {
        std::optional<std::string>& comment = lists.archive_comment;
        if (messages.show_progress && comment && !comment->empty()) {
            std::string shown = "current zip file comment is:\n" + *comment;
            if (shown.back() != '\n') shown += "\n";
            WriteToMessages(messages, shown);
        }
        comment = std::string();
        if (messages.show_progress)
            WriteToMessages(messages, "enter new zip file comment (end with .):\n");
        bool first = true;
        while (ReadCommentLine(input, line) && line != ".\n") {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (first) {
                *comment = line.empty() ? "\r\n" : line;
            } else {
                *comment += "\r\n" + line;
            }
            first = false;
        }
        comment->resize(std::min(comment->size(), kMaxHeaderFieldBytes));
    }
}

// ---- J. Central directory and end ----

std::uint64_t TotalWritten(SplitState& split) {
    return split.split_bytes_before + split.split_bytes;
}

void WriteCentralDirectory(RunState& run) {
    const RunSettings& settings = run.settings;
    ArchiveFiles& archive = run.archive;
    if (run.messages.dots_per_archive) NoteFragment(run.messages, "", true);
    ShowDebug(run.messages, "sd: Writing central directory\n");
    const std::uint64_t start = archive.write_offset;
    const std::uint64_t before = TotalWritten(run.split);
    const bool only_written = settings.filesync_run || settings.diff_run;
    std::uint64_t count = 0, uncompressed = 0, compressed = 0;
    for (ArchiveEntry& entry : run.lists.entry_list) {
        if (only_written && !entry.in_output) continue;
        if (const int code = write_central_header(run, entry)) {
            FailRun(run.messages, code, archive.temp_archive_path.value_or(""));
        }
        ++count;
        uncompressed += entry.uncompressed_size;
        compressed += entry.compressed_size;
    }
    const std::uint64_t size = TotalWritten(run.split) - before;
    archive.write_offset += size;
    if (count == 0) Warn(run.messages, "zip file empty", "");
    if (run.messages.verbosity > 0) {
        const std::int64_t u = static_cast<std::int64_t>(uncompressed);
        const std::int64_t c = static_cast<std::int64_t>(compressed);
        const std::int64_t percent = u == 0 ? 0 : (200 * (u - c) / u + 1) / 2;
        Note(run.messages,
             "total bytes=" + std::to_string(uncompressed) + ", compressed=" +
                 std::to_string(compressed) + " -> " + std::to_string(percent) + "% savings",
             "");
    }
    ShowDebug(run.messages, "sd: Writing end of central directory\n");
    if (const int code =
            write_end_records(run, count, size, start, run.lists.archive_comment.value_or(""))) {
        FailRun(run.messages, code, archive.temp_archive_path.value_or(""));
    }
}

// ---- K. Closing and replacing ----

void CloseOutput(ArchiveFiles& archive_files, MessageStreams& messages, const Pass& pass) {
    ArchiveFiles& archive = archive_files;
    std::FILE* output = archive.output_stream;
    const ErrorCode failure = pass.grow ? ErrorCode::WRITE : ErrorCode::TEMP;
    const std::string& name = archive.temp_archive_path.value_or("");
    if (std::fflush(output) != 0) FailRun(messages, failure, name);
    // A rewritten file may have held more than the new archive: nothing stale
    // may follow the end record.
    if (output != stdout && archive.output_seekable) {
        const off_t end = ftello(output);
        if (end < 0 || ftruncate(fileno(output), end) != 0) FailRun(messages, failure, name);
    }
    archive.output_stream = nullptr;
    if (output != stdout && std::fclose(output) != 0) FailRun(messages, failure, name);
    archive.input_stream.reset();
}

void InstallArchive(RunState& run, const Pass& pass) {
    ArchiveFiles& archive = run.archive;
    if (run.settings.test_after)
        TestArchive(run.settings, run.archive, run.messages, *archive.temp_archive_path);
    // The last look before the old archive is given up: an interrupt that came
    // while the last entry's input ended or the central directory was written
    // still keeps the old archive.
    AbortIfSignalled(run.messages);
    if (!ToStdout(run.archive) && !pass.grow) {
        ShowDebug(run.messages, "sd: Replacing old zip file\n");
        if (run.settings.split_mode != SplitMode::None) InstallSplits(run);
        const std::string temp = *archive.temp_archive_path;
        if (const int code = replace_file(run.messages, *archive.out_archive_path, temp)) {
            Warn(run.messages, "new zip file left as: ", temp);
            archive.temp_archive_path.reset();
            SetSignalCleanupPath(nullptr);
            FailRun(run.messages, code, "was replacing the original zip file");
        }
    }
    SetSignalCleanupPath(nullptr);
    archive.temp_archive_path.reset();
    archive.grown_archive_tail.reset();
    if (archive.archive_mode_bits != 0 && !ToStdout(run.archive)) {
        set_file_mode(*archive.out_archive_path, archive.archive_mode_bits);
    }
    if (!ToStdout(run.archive)) ShowDebug(run.messages, "sd: Setting file type\n");
}

// The pass from reading the archive to installing the new one.
PassOutcome RunLockedPass(RunState& run) {
    Pass pass;
    // The salvage scan copies each entry the moment it finds it: its output is
    // open before the archive is read, and nothing is left to copy afterwards.
    const bool salvage = run.settings.repair_level == RepairLevel::FixFix;
    if (salvage) {
        run.archive.archive_exists = access(run.archive.in_archive_path->c_str(), F_OK) == 0;
        PrepareOutput(run, pass);
    }
    ReadAndSelect(run, pass);
    ScanEntries(run.settings, run.lists, run.counters, run.messages, pass);
    ScanFoundFiles(run);
    if (run.settings.show_files_mode != ShowFilesMode::None) {
        ListInsteadOfWriting(run.settings, run.lists, run.messages, pass);
        return {0, false};
    }
    if (const int code = NothingToDo(run, pass); code >= 0) return {code, false};
    if (!salvage) {
        PrepareOutput(run, pass);
        ProcessOldEntries(run, pass);
    }
    AddNewFiles(run, pass);
    AskForComments(run.settings, run.lists, run.messages);
    WriteCentralDirectory(run);
    CloseOutput(run.archive, run.messages, pass);
    run.compressor.reset();
    InstallArchive(run, pass);
    WriteLogTotals(run.counters, run.messages);
    return {pass.unreadable ? Code(ErrorCode::OPEN) : 0, true};
}

}  // namespace

PassOutcome RunUpdatePass(RunState& run) {
    const ArchiveLock lock = LockArchiveForRun(run.settings, run.archive, run.messages);
    try {
        return RunLockedPass(run);
    } catch (...) {
        // An archive grown in place is put back while the lock keeps other runs out.
        DiscardTempArchive(run.archive, run.split, run.counters, run.messages);
        throw;
    }
}

}  // namespace quillbox::archiver
