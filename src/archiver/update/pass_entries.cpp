// The entries of the new archive: the old ones copied, redone or dropped,
// then the new files compressed in.
#include <cerrno>
#include <cstdio>
#include <string>

#include "archiver/data/compress.h"
#include "archiver/data/copy.h"
#include "archiver/io/output_mark.h"
#include "archiver/io/reader.h"
#include "archiver/platform/signals.h"
#include "archiver/report/log.h"
#include "archiver/report/messages.h"
#include "archiver/report/progress.h"
#include "archiver/select/found_files.h"
#include "archiver/update/pass.h"

namespace quillbox::archiver {

namespace {

// " (size)" after a name, with -du.
std::string SizeText(MessageStreams& messages, std::uint64_t size) {
    if (!messages.show_usize) return "";
    return " (" + format_short_number(size) + ")";
}

// Moves the output back to `mark`, or fails the run with `code` and `text`
// when it cannot go back (a pipe, an earlier split).
void RewindOrFail(RunState& run, const OutputMark& mark, ErrorCode code, const std::string& text) {
    if (!RewindOutput(OutputOf(run), mark)) {
        FailRun(run.messages, code, text, LastSystemError());
    }
}

// ---- The existing entries ----

// How the system's reason for an unreadable file is shown: after the file's
// name for an entry being updated, as a logged warning for a new file.
enum class ReasonShown { AfterName, AsLoggedWarning };

// Reports a file that compress_entry could not read. Fails the run when -MM
// wants every file.
void ReportUnreadableFile(RunSettings& settings, MessageStreams& messages,
                          const ArchiveEntry& entry, const CompressResult& result,
                          ReasonShown shown) {
    if (result.unreadable == Unreadable::KindChanged) {
        Warn(messages, "file and directory with the same name: ", entry.display_name);
        return;
    }
    if (result.unreadable == Unreadable::NotOpened) {
        errno = result.read_errno;
        if (shown == ReasonShown::AfterName) {
            std::perror(entry.display_name.c_str());
        } else {
            std::perror("zip warning");
            LogSystemWarning(messages, result.read_errno);
        }
    }
    Warn(messages, "could not open for reading: ", entry.display_name);
    if (settings.must_match) {
        FailRun(messages, ErrorCode::OPEN, "was zipping " + entry.external_name,
                SystemError{result.read_errno});
    }
}

// A file that could not be read: the old entry goes across as it was read.
void KeepOldEntry(RunState& run, Pass& pass, ArchiveEntry& entry, const ArchiveEntry& as_read,
                  const CompressResult& result) {
    pass.unreadable = true;
    NoteFragment(run.messages, "", true);
    ReportUnreadableFile(run.settings, run.messages, entry, result, ReasonShown::AfterName);
    Warn(run.messages, "will just copy entry over: ", entry.display_name);
    entry = as_read;
    CopyEntryOrFail(run, entry);
    entry.mark = EntryMark::NotSelected;
    entry.trash = false;
}

// Takes over the local header's flags and extra field for the new version.
void TakeLocalHeader(RunState& run, ArchiveEntry& entry) {
    ArchiveEntry local;
    if (read_local_header(run, entry, local) == ErrorCode::OK) {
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
        CopyEntryOrFail(run, entry);
        NoteFragment(run.messages, "", true);
    } else {
        TakeLocalHeader(run, entry);
        const OutputMark mark = MarkOutput(OutputOf(run));
        const CompressResult result = compress_entry(run, entry);
        if (result.ok()) {
            entry.in_output = true;
        } else if (result.file_unreadable()) {
            RewindOrFail(run, mark, ErrorCode::OPEN, "was zipping " + entry.external_name);
            KeepOldEntry(run, pass, entry, as_read, result);
        } else {
            NoteFragment(run.messages, "", true);
            FailRun(run.messages, result.code, "was zipping " + entry.external_name, result.system);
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
    const OutputMark mark = MarkOutput(OutputOf(run));
    const Outcome copied = zipcopy(run, entry);
    bool kept = true;
    if (copied == ErrorCode::ABORT) FailRun(run.messages, ErrorCode::ABORT, "user requested abort");
    if (!copied.ok()) {
        if (run.settings.repair_level != RepairLevel::Fix) {
            Warn(run.messages, "(try -F to attempt to fix)", "");
            FailRun(run.messages, copied, "was copying " + entry.display_name);
        }
        RewindOrFail(run, mark, copied.code, "could not seek in output file");
        Warn(run.messages, "bad - skipping: ", entry.display_name);
        // Whatever the reason, the repaired archive lacks a member the old one had.
        ++counters.damaged_members;
        kept = false;
    } else {
        entry.in_output = true;
    }
    NoteFragment(run.messages, "", true);
    ++counters.files_done;
    counters.bytes_done += entry.compressed_size;
    (copied.ok() ? counters.bytes_good : counters.bytes_skipped) += entry.compressed_size;
    return kept;
}

bool WillBeCompressed(const RunSettings& settings, const ArchiveEntry& entry) {
    const RunAction action = settings.run_action;
    return entry.mark == EntryMark::Selected &&
           (action == RunAction::Add || action == RunAction::Update ||
            action == RunAction::Freshen) &&
           !(settings.filesync_run && entry.current);
}

// Offers the files of the entries from `next` on that will be compressed
// again to be read ahead while the current one is written; `next` stops
// where the offers must wait (it always stays past the current entry).
void ReadAheadRedoneEntries(RunState& run, std::list<ArchiveEntry>& entries,
                            std::list<ArchiveEntry>::iterator& next) {
    for (; next != entries.end(); ++next) {
        if (WillBeCompressed(run.settings, *next) &&
            !ReadAheadForCompression(run, next->name, next->look)) {
            return;
        }
    }
}

// Whether the entry goes across as it is, with nothing said about it.
bool CopiedQuietly(const RunSettings& settings, const Pass& pass, const ArchiveEntry& entry) {
    return entry.mark != EntryMark::Selected && settings.run_action != RunAction::Copy &&
           !(settings.filesync_run && !pass.untrusted.count(&entry)) && !pass.grow &&
           !settings.diff_run;
}

}  // namespace

void ProcessOldEntries(RunState& run, Pass& pass) {
    const RunSettings& settings = run.settings;
    RunCounters& counters = run.counters;
    std::list<ArchiveEntry>& entries = run.lists.entry_list;
    auto read_ahead = entries.begin();
    UnchangedEntryCopies copies(run);
    for (auto at = entries.begin(); at != entries.end();) {
        AbortIfSignalled(run.messages);
        if (read_ahead == at) ++read_ahead;  // `at` may leave the list below
        ArchiveEntry& entry = *at;
        bool keep = true;
        // Whatever else happens to an entry may write: the copies held back go first.
        if (!CopiedQuietly(settings, pass, entry)) copies.Flush();
        if (WillBeCompressed(settings, entry)) ReadAheadRedoneEntries(run, entries, read_ahead);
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
            copies.Copy(entry);
        }
        if (keep) {
            ++at;
        } else {
            pass.untrusted.erase(&entry);
            at = entries.erase(at);
            if (counters.entry_count > 0) --counters.entry_count;
        }
    }
    copies.Flush();
}

// ---- The new files ----

namespace {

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
    entry.look = file.look;
    return entry;
}

}  // namespace

void AddNewFiles(RunState& run, Pass& pass) {
    ShowDebug(run.messages, "sd: Zipping up new entries\n");
    RunCounters& counters = run.counters;
    std::list<FoundFile>& found = run.lists.found_list;
    auto read_ahead = found.begin();  // where the last offer to read ahead stopped
    while (!found.empty()) {
        AbortIfSignalled(run.messages);
        if (read_ahead == found.begin()) ++read_ahead;  // the first leaves the list below
        while (read_ahead != found.end() &&
               ReadAheadForCompression(run, read_ahead->name, read_ahead->look)) {
            ++read_ahead;
        }
        FoundFile& file = found.front();
        ArchiveEntry entry = FailOnMemoryExhaustion("was adding files to zip file", [&] {
            return NewEntry(run.messages, file, pass.name_prefix);
        });
        show_progress_prefix(run.counters, run.messages);
        NoteFragment(run.messages, "  adding: " + entry.display_name, false);
        const OutputMark mark = MarkOutput(OutputOf(run));
        // The compressor counts the bytes it reads; the file counts once, by its size.
        const std::uint64_t done_before = counters.bytes_done;
        const CompressResult result = compress_entry(run, entry);
        counters.bytes_done = done_before;
        const std::uint64_t size = static_cast<std::uint64_t>(file.size);
        if (!result.ok() && !result.file_unreadable()) {
            NoteFragment(run.messages, "", true);
            FailRun(run.messages, result.code, "was zipping " + entry.display_name, result.system);
        }
        ++counters.files_done;
        if (!result.ok()) {
            pass.unreadable = true;
            NoteFragment(run.messages, "", true);
            RewindOrFail(run, mark, ErrorCode::OPEN, "was zipping " + entry.display_name);
            ReportUnreadableFile(run.settings, run.messages, entry, result,
                                 ReasonShown::AsLoggedWarning);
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

}  // namespace quillbox::archiver
