// Scanning before anything is written: which old entries are taken, what
// each entry and found file will cost, for the progress totals.
#include <cstdint>
#include <string>

#include "archiver/entry/names.h"
#include "archiver/platform/file_info.h"
#include "archiver/platform/unix_extra.h"
#include "archiver/report/messages.h"
#include "archiver/select/archive_selection.h"
#include "archiver/select/found_files.h"
#include "archiver/select/internal_names.h"
#include "archiver/update/pass.h"

namespace quillbox::archiver {

// ---- Scanning the entries ----

namespace {

// The two size values that mean "unknown".
constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
// Both ~0 and ~1 are treated as unknown sizes; KnownSize rejects either.
constexpr std::uint64_t kUnknownSizeToo = ~std::uint64_t{1};

bool KnownSize(std::uint64_t size) {
    return size != kUnknownSize && size != kUnknownSizeToo;
}

void NotTaken(RunSettings& settings, MessageStreams& messages, ArchiveEntry& entry,
              bool file_in_window) {
    // When entry comments are being edited, an entry that is not taken is marked CommentOnly, so
    // its comment can still change.
    entry.mark = settings.entry_comments ? EntryMark::CommentOnly : EntryMark::NotSelected;
    // trash is set only when the file was found inside the date window but was not newer; verbose
    // output prints this as "up to date".
    entry.trash = file_in_window;
    entry.look.reset();  // the entry goes across as it is: its file is not read
    if (messages.verbosity > 0) {
        Diagnostic(messages, entry.display_name + " " +
                                 (entry.trash ? "up to date" : "missing or early") + "\n");
    }
}

// Whether the file on disk is newer than the entry: by the extended times
// when the entry has them, else by MS-DOS time.
bool FileIsNewer(const ArchiveEntry& entry, zipformat::DosDateTime file_time,
                 const UnixTimes& file_times) {
    UnixTimes entry_times;
    // The extended modification time is used only when the entry's time fields include it;
    // otherwise the MS-DOS times are compared.
    if (read_time_fields(entry, &entry_times) & kTimeFieldModification) {
        return entry_times.modification < file_times.modification;
    }
    return entry.dos_time < file_time;
}

void ScanEntryAgainstFile(RunSettings& settings, RunCounters& counters, MessageStreams& messages,
                          Pass& pass, ArchiveEntry& entry) {
    // A size of -1 stays when no time lookup is made, and becomes the unknown size below.
    std::int64_t size = -1;
    UnixTimes file_times;
    const std::string& path = entry.name.empty() ? entry.external_name : entry.name;
    // An entry the scan found on disk was looked at then; one selected by
    // its stored name alone is looked at now, once, for the compressor too.
    if (!entry.look && path != "-") entry.look = LookAtFile(settings.store_symlinks, path);
    // A file that was looked at gives its own times, "-" is read as standard input, and anything
    // else gets a zero time, which is treated as a missing file.
    const zipformat::DosDateTime file_time =
        entry.look    ? FileTimeOf(*entry.look, nullptr, &size, &file_times)
        : path == "-" ? filetime(settings, messages, path, nullptr, &size, &file_times)
                      : zipformat::DosDateTime{};
    const std::uint64_t file_size = size < 0 ? kUnknownSize : static_cast<std::uint64_t>(size);
    // A missing file means the archive cannot be all current.
    if (file_time.IsZero()) pass.all_current = false;
    if (file_time.IsZero() || !InsideDateWindow(settings, file_time))
        return NotTaken(settings, messages, entry, false);
    const bool newer_only =
        settings.run_action == RunAction::Update || settings.run_action == RunAction::Freshen;
    if (newer_only && !FileIsNewer(entry, file_time, file_times))
        return NotTaken(settings, messages, entry, true);
    // In a diff run, an entry with the same time and the same size is left out without being
    // counted. A directory entry whose file size is unknown is also left out.
    if (settings.diff_run && entry.dos_time == file_time &&
        ((IsDirectoryName(entry.internal_name) && !KnownSize(file_size)) ||
         entry.uncompressed_size == file_size)) {
        entry.mark = EntryMark::NotSelected;
        return;
    }
    // Example: with equal times, an entry of 0 bytes against a file of unknown size counts as
    // current, while 100 bytes against 120 does not.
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
    // The entry's size becomes the file's size, or 0 when that is unknown, so the totals count
    // what will be read.
    entry.uncompressed_size = KnownSize(file_size) ? file_size : 0;
    counters.bytes_total += entry.uncompressed_size;
    ++pass.taken;
}

}  // namespace

void ScanEntries(RunSettings& settings, RunLists& lists, RunCounters& counters,
                 MessageStreams& messages, Pass& pass) {
    ShowDebug(messages, "sd: Scanning files to update\n");
    const RunAction action = settings.run_action;
    StartPassScan(lists);
    for (ArchiveEntry& entry : lists.entry_list) {
        ShowPassScanProgress(lists, messages, false);
        // Cleared on each scan, so a current flag set by an earlier pass is not kept.
        entry.current = false;
        // Delete and Copy never touch disk paths, so the name check is skipped for them; a
        // filesync run checks unselected entries as well.
        if (action != RunAction::Delete && action != RunAction::Copy &&
            (entry.mark != EntryMark::NotSelected || settings.filesync_run) &&
            NameUnsafeAsDiskPath(entry.internal_name)) {
            // Never read, compared or deleted through a name the archive chose.
            Warn(messages, "name is not a safe path, entry copied unchanged: ", entry.display_name);
            // Such entries are kept by address in the untrusted set and copied across unchanged.
            pass.untrusted.insert(&entry);
            entry.mark = EntryMark::NotSelected;
            entry.trash = false;
            continue;
        }
        if (entry.mark == EntryMark::NotSelected) {
            pass.all_current = false;
            continue;
        }
        // Delete and Copy check only the entry's own time against the window; bytes are counted
        // from the compressed size, and only when that size is known.
        if (action == RunAction::Delete || action == RunAction::Copy) {
            if (!InsideDateWindow(settings, EntryTime(entry))) {
                entry.mark = EntryMark::NotSelected;
                continue;
            }
            ++counters.files_total;
            if (KnownSize(entry.compressed_size)) counters.bytes_total += entry.compressed_size;
            ++pass.taken;
            continue;
        }
        ScanEntryAgainstFile(settings, counters, messages, pass, entry);
    }
    ShowDebug(messages, "sd: fcount = %u\n", static_cast<unsigned>(counters.found_count));
}

// ---- Scanning the found files ----

void ScanFoundFiles(RunState& run) {
    const RunAction action = run.settings.run_action;
    RunCounters& counters = run.counters;
    std::list<FoundFile>& found = run.lists.found_list;
    StartPassScan(run.lists);
    for (auto at = found.begin(); at != found.end();) {
        ShowPassScanProgress(run.lists, run.messages, !run.archive.to_stdout);
        // Delete and Freshen never add new files, so every found file is removed for them; for
        // other actions a file stays only if KeepFoundFile accepts it.
        if (action == RunAction::Delete || action == RunAction::Freshen ||
            !KeepFoundFile(run.settings, run.archive, run.messages, *at)) {
            at = RemoveFoundFile(run.lists, run.counters, at);
            continue;
        }
        ++counters.files_total;
        counters.bytes_total += static_cast<std::uint64_t>(at->size);
        ++at;
    }
    // A progress line left open by the scan is closed before later output.
    if (run.messages.message_line_open) NoteFragment(run.messages, "", true);
}

}  // namespace quillbox::archiver
