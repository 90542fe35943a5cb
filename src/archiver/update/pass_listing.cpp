// The runs that write nothing: a listing (-sf), or nothing to do.
#include <optional>
#include <string>
#include <vector>

#include "archiver/report/command_name.h"
#include "archiver/report/messages.h"
#include "archiver/select/filters.h"
#include "archiver/update/archive_check.h"
#include "archiver/update/pass.h"
#include "zipformat/extra_fields.h"

namespace quillbox::archiver {

// ---- Listing instead of writing ----

namespace {

// " (AES-256 encrypted)" and the like for an AES-encrypted entry, else nothing.
std::string AesNote(const ArchiveEntry& entry) {
    namespace zf = zipformat;
    // Only entries stored with the AES method get a note; for any other method the listing line
    // has no suffix.
    if (entry.method != zf::kMethodAes) return "";
    const std::optional<zf::ExtraBlock> block =
        zf::FindExtraBlock(entry.central_extra, zf::kAesExtraId);
    // A missing AES block is turned into a Truncated failure, so the single check below covers
    // both a missing block and one that fails to decode.
    const zf::Decoded<zf::AesInfo> info =
        block ? zf::DecodeAesExtra(block->data) : zf::Failed<zf::AesInfo>(zf::Fault::Truncated);
    // A failed decode, or a strength outside 1 to 3, still marks the entry as AES but names no key
    // size.
    if (!info || info->strength < 1 || info->strength > 3) return " (AES encrypted)";
    // Strength maps to key bits as 64 + 64 × strength: 1 gives 128, 2 gives 192 and 3 gives 256.
    return " (AES-" + std::to_string(64 + 64 * info->strength) + " encrypted)";
}

// Each entry is one line, plus an escaped second line in the Unicode modes; the plain and log
// forms of a mode print the same text.
void ListEntry(MessageStreams& messages, const ArchiveEntry& entry, ShowFilesMode mode) {
    switch (mode) {
        case ShowFilesMode::Files:
        case ShowFilesMode::FilesToLog:
            NoteFragment(messages, "  " + entry.display_name + AesNote(entry) + "\n", false);
            break;
        case ShowFilesMode::Unicode:
        case ShowFilesMode::UnicodeToLog:
            NoteFragment(messages, "  " + entry.display_name + "\n", false);
            // Only an entry with a stored UTF-8 name gets the second, escaped line.
            if (entry.utf8_display_name) {
                NoteFragment(messages, "     Escaped Unicode:  " + *entry.utf8_display_name + "\n",
                             false);
            }
            break;
        default:
            // Every mode not named above, JustUnicode among them, prints the stored UTF-8 name and
            // falls back to the display name when there is none.
            NoteFragment(messages,
                         "  " + entry.utf8_display_name.value_or(entry.display_name) + "\n", false);
            break;
    }
}

}  // namespace

// The listing goes to the messages for the plain modes and to the log for
// all; with a "-" form the messages are silenced for its duration.
void ListInsteadOfWriting(RunSettings& settings, RunLists& lists, MessageStreams& messages,
                          const Pass& pass) {
    const ShowFilesMode mode = settings.show_files_mode;
    // Only the plain forms are shown on screen; the log-only forms are not, so progress output is
    // turned off for them.
    const bool to_messages = mode == ShowFilesMode::Files || mode == ShowFilesMode::Unicode ||
                             mode == ShowFilesMode::JustUnicode;
    const bool had_progress = messages.show_progress;
    if (!to_messages) messages.show_progress = false;
    // With no names given, the whole archive is listed under "Archive contains:"; with names, the
    // header says what the run would do.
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
    NoteFragment(messages, header, false);
    std::uint64_t count = 0, bytes = 0;
    for (const ArchiveEntry& entry : lists.entry_list) {
        // With names given, entries the scan left unselected are skipped; with no names, every
        // entry is listed.
        if (!only_archive && entry.mark == EntryMark::NotSelected) continue;
        ++count;
        bytes += entry.uncompressed_size;
        ListEntry(messages, entry, mode);
    }
    for (const FoundFile& file : lists.found_list) {
        ++count;
        // A found file adds to the byte total only when its size is positive, so a negative size
        // adds nothing.
        if (file.size > 0) bytes += static_cast<std::uint64_t>(file.size);
        NoteFragment(messages, "  " + file.display_name + "\n", false);
    }
    // Progress is restored before the total is written, so the total line follows the mode's
    // normal output.
    messages.show_progress = had_progress;
    const std::string total =
        "Total " + std::to_string(count) + " entries (" + std::to_string(bytes) + " bytes)\n";
    // With a log open the total ends the log's listing too, shown on screen or not.
    if (messages.log_stream == nullptr) {
        WriteToMessages(messages, total);
    } else {
        NoteFragment(messages, total, false);
    }
}

// ---- Nothing to do ----

// Returns the code the run ends with when there is nothing to write, or -1
// when there is work. Fails the run where that is an error.
std::optional<ErrorCode> NothingToDo(RunState& run, const Pass& pass) {
    const RunSettings& settings = run.settings;
    const ArchiveFiles& archive = run.archive;
    // Comment edits and these archive-level changes count as work even when no file is taken.
    const bool has_entries = !run.lists.entry_list.empty();
    const bool archive_changes = settings.stamp_latest ||
                                 settings.repair_level != RepairLevel::None ||
                                 settings.adjust_offsets || settings.strip_prefix;
    // Worked case: an archive with entries, nothing taken, no files found and no comment or
    // archive change gives nothing; asking for entry comments on the same archive gives work.
    const bool nothing = pass.taken == 0 && run.lists.found_list.empty() && !settings.diff_run &&
                         (has_entries || !settings.empty_archive_ok) &&
                         (!has_entries || !(archive_changes || settings.entry_comments ||
                                            settings.archive_comment_edit));
    if (nothing) {
        // With test-after set and something to test (entries, or data before where they would
        // start), the archive is tested and the run ends OK.
        if (settings.test_after && (has_entries || archive.data_start.value_or(0) != 0)) {
            TestArchive(run.settings, run.archive, run.messages, *run.archive.archive_path);
            return ErrorCode::OK;
        }
        // Update and Freshen that find nothing newer return NONE here instead of failing the run.
        if (settings.run_action == RunAction::Update || settings.run_action == RunAction::Freshen) {
            return ErrorCode::NONE;
        }
        if (!has_entries && archive_changes)
            FailRun(run.messages, ErrorCode::NAME, *run.archive.archive_path);
        const std::vector<std::string>& words = run.lists.arguments;
        const int first = run.lists.first_file_argument;
        // Example: with arguments {cmd, -r, a.zip, *.c} and the first file argument at index 3,
        // the hint reads "try: <command name> -r a.zip . -i *.c".
        if (settings.recurse_mode != RecurseMode::None && !HavePatterns(run.lists) && first > 0 &&
            first < static_cast<int>(words.size())) {
            std::string hint = "try: " + CommandNameForHints(run.messages.message_mode, words);
            for (int i = 1; i < first; ++i) hint += " " + words[static_cast<std::size_t>(i)];
            hint += " . -i";
            for (std::size_t i = static_cast<std::size_t>(first); i < words.size(); ++i) {
                hint += " " + words[i];
            }
            FailRun(run.messages, ErrorCode::NONE, hint);
        }
        FailRun(run.messages, ErrorCode::NONE, *run.archive.archive_path);
    }
    // In a filesync run where every entry matched its file and no new file was found, the run ends
    // OK with nothing written.
    if (settings.filesync_run && pass.all_current && run.counters.found_count == 0) {
        Note(run.messages, "Archive is current", "");
        return ErrorCode::OK;
    }
    return std::nullopt;
}

}  // namespace quillbox::archiver
