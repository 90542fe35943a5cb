#include "archiver/select/found_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "archiver/entry/names.h"
#include "archiver/io/entry_tables.h"
#include "archiver/platform/file_info.h"
#include "archiver/report/messages.h"
#include "archiver/report/progress.h"
#include "archiver/select/filters.h"
#include "archiver/select/internal_names.h"

namespace quillbox::archiver {
namespace {

constexpr std::uint64_t kNamesBetweenClockReads = 100;

FileIdentity IdentityOf(const struct stat& status) {
    return FileIdentity{
        static_cast<std::uint64_t>(status.st_dev),  static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::uint32_t>(status.st_mode), static_cast<std::uint32_t>(status.st_uid),
        static_cast<std::uint32_t>(status.st_gid),  static_cast<std::int64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtime), static_cast<std::int64_t>(status.st_ctime)};
}

// Takes the archives' identities on first need: the archive read and, with
// -O, the file the new archive replaces, which must not go into it either.
// None for standard output or an archive that does not exist yet.
void SettleArchiveIdentity(ArchiveFiles& archive_files, RunLists& lists) {
    if (lists.archive_identity_state != ArchiveIdentityState::Unknown) return;
    lists.archive_identities.clear();
    for (const std::optional<std::string>& archive :
         {archive_files.archive_path, archive_files.out_archive_path}) {
        struct stat status {};
        if (archive && *archive != "-" && stat(archive->c_str(), &status) == 0) {
            lists.archive_identities.push_back(IdentityOf(status));
        }
    }
    lists.archive_identity_state = lists.archive_identities.empty() ? ArchiveIdentityState::NoCheck
                                                                    : ArchiveIdentityState::Present;
}

FileIdentity IdentityOf(const FileLook& look) {
    return FileIdentity{look.device, look.inode, look.mode,         look.owner,
                        look.group,  look.size,  look.modification, look.change};
}

// Whether the file seen as `look` is an archive file of the run. A link
// looked at itself (-y) is looked at through: the archive may hide behind one.
bool IsTheArchive(ArchiveFiles& archive, RunLists& lists, const std::string& path,
                  const FileLook* look) {
    SettleArchiveIdentity(archive, lists);
    if (lists.archive_identity_state != ArchiveIdentityState::Present) return false;
    std::optional<FileLook> followed;
    if (look == nullptr || S_ISLNK(look->mode)) {
        followed = LookAtFile(false, path);
        if (!followed) return false;
        look = &*followed;
    }
    const std::vector<FileIdentity>& archives = lists.archive_identities;
    return std::find(archives.begin(), archives.end(), IdentityOf(*look)) != archives.end();
}

// The name the patterns judge: the whole path as stored without -j and -k,
// so that a pattern with directories still sees them.
std::string FilterNameOf(RunSettings& settings, const std::string& path,
                         const std::string& external_name, bool dos_flag) {
    if (!dos_flag && settings.store_paths) return external_name;
    const bool store_paths = std::exchange(settings.store_paths, true);
    const bool dos_names = std::exchange(settings.dos_names, false);
    std::string full = to_external_name(to_internal_name(settings, path));
    settings.store_paths = store_paths;
    settings.dos_names = dos_names;
    return full;
}

void WriteVerbose(MessageStreams& messages, const std::string& text) {
    if (messages.verbosity > 0) WriteToMessages(messages, text);
}

// The selected entry takes the path it was found under.
void SelectEntry(ArchiveEntry& entry, const std::string& path, std::string display_name,
                 bool dos_flag) {
    entry.mark = EntryMark::Selected;
    entry.name = path;
    entry.display_name = std::move(display_name);
    entry.dos_flag = dos_flag;
}

bool IsPlainAscii(const std::string& text) {
    for (const unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// The UTF-8 form of a name that needs one: plain ASCII names are their own,
// and the found list is no place to hold a second copy of each.
std::optional<std::string> Utf8NameOf(const std::string& internal_name) {
    const std::optional<WideString> wide = local_to_wide_string(internal_name);
    if (!wide) return std::nullopt;
    std::optional<std::string> utf8 = wide_to_utf8_string(*wide);
    if (utf8 && IsPlainAscii(*utf8)) return std::nullopt;
    return utf8;
}

// Says once per run that names given from the root or from above the current
// folder are stored without those leading parts; a delete stores nothing.
void WarnOfClimbingNames(RunSettings& settings, RunLists& lists, MessageStreams& messages) {
    if (lists.climbing_names_warned || settings.run_action == RunAction::Delete) return;
    Warn(messages, "removing leading \"/\" and \"../\" from stored names", "");
    lists.climbing_names_warned = true;
}

// True when the "Scanning files " notice was already up; otherwise puts it
// up once the scan has taken longer than scan_notice_delay seconds.
bool NoticeWasUp(MessageStreams& messages, ScanProgress& scan, std::int64_t now) {
    if (scan.scan_last_notice != 0) return true;
    if (now - scan.scan_started > scan_notice_delay) {
        NoteFragment(messages, "Scanning files ", false);
        scan.scan_last_notice = now;
    }
    return false;
}

}  // namespace

void ShowScanProgress(RunLists& lists, MessageStreams& messages) {
    ScanProgress& scan = lists.scan;
    if (!messages.show_progress) return;
    if (scan.scan_count == 0) scan.scan_started = ProgressClockSeconds(messages);
    if (++scan.scan_count % kNamesBetweenClockReads != 0) return;
    const std::int64_t now = ProgressClockSeconds(messages);
    if (!NoticeWasUp(messages, scan, now) || now - scan.scan_last_notice <= dot_interval) return;
    WriteProgressDot(messages);
    scan.scan_last_notice = now;
}

void StartPassScan(RunLists& lists) {
    lists.scan.scan_count = 0;
    lists.scan.dots_begun = false;
}

void ShowPassScanProgress(RunLists& lists, MessageStreams& messages, bool may_announce) {
    ScanProgress& scan = lists.scan;
    if (!messages.show_progress) return;
    if (scan.scan_last_notice == 0 && !may_announce) return;
    if (++scan.scan_count % kNamesBetweenClockReads != 0) return;
    const std::int64_t now = ProgressClockSeconds(messages);
    if (!NoticeWasUp(messages, scan, now) || now - scan.scan_last_notice <= dot_interval) return;
    if (!scan.dots_begun) {
        ShowProgressText(messages, " ", false, false);
        scan.dots_begun = true;
    }
    WriteProgressDot(messages);
    scan.scan_last_notice = now;
}

void AppendFoundFile(RunLists& lists, RunCounters& counters, FoundFile found) {
    lists.found_list.push_back(std::move(found));
    ++counters.found_count;
}

FoundIterator RemoveFoundFile(RunLists& lists, RunCounters& counters, FoundIterator at) {
    --counters.found_count;
    return lists.found_list.erase(at);
}

void record_found_file(RunState& run, const std::string& path, const FileLook* look) {
    ShowScanProgress(run.lists, run.messages);
    bool dos_flag = false, climbed = false;
    std::string internal_name = to_internal_name(run.settings, path, &dos_flag, &climbed);
    if (internal_name.empty()) {
        if (run.settings.store_paths && run.settings.recurse_mode == RecurseMode::None) {
            FailRun(run.messages, ErrorCode::LOGIC, "empty name without -j or -r");
        }
        return;
    }
    std::string external_name = to_external_name(internal_name);
    const std::string filter_name = FilterNameOf(run.settings, path, external_name, dos_flag);
    std::string display_name = local_to_display_string(internal_name);

    if (ArchiveEntry* entry = find_archive_entry(run.settings, run.lists, external_name)) {
        if (passes_filters(run.settings, run.lists, filter_name)) {
            if (climbed) WarnOfClimbingNames(run.settings, run.lists, run.messages);
            SelectEntry(*entry, path, std::move(display_name), dos_flag);
            if (look != nullptr) entry->look = *look;
        } else {
            WriteVerbose(run.messages, "excluding " + display_name + "\n");
        }
        return;
    }
    if (!passes_filters(run.settings, run.lists, filter_name)) return;
    if (IsTheArchive(run.archive, run.lists, path, look)) {
        WriteVerbose(run.messages, "file matches zip file -- skipping\n");
        return;
    }
    if (climbed) WarnOfClimbingNames(run.settings, run.lists, run.messages);
    FoundFile found;
    found.name = path;
    found.utf8_name = Utf8NameOf(internal_name);
    found.internal_name = std::move(internal_name);
    found.external_name = std::move(external_name);
    found.display_name = std::move(display_name);
    found.dos_flag = dos_flag;
    if (look != nullptr) found.look = *look;
    AppendFoundFile(run.lists, run.counters, std::move(found));
}

}  // namespace quillbox::archiver
