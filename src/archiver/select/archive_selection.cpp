#include "archiver/select/archive_selection.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "archiver/platform/file_info.h"
#include "archiver/platform/unix_extra.h"
#include "archiver/report/messages.h"
#include "archiver/select/filters.h"
#include "archiver/select/found_files.h"
#include "archiver/select/internal_names.h"
#include "archiver/select/scan.h"
#include "archiver/select/wildcard.h"

namespace quillbox::archiver {
namespace {

// Indent of the continuation lines of a warning, under its first text.
constexpr const char* kWarningIndent = "                     ";

// Marks `entry` as the patterns judge `filter_name`, and says so with -v.
void MarkByFilters(ArchiveEntry& entry, std::string_view filter_name, std::string_view extra) {
    const bool kept = passes_filters(filter_name);
    entry.mark = kept ? EntryMark::Selected : EntryMark::NotSelected;
    Diagnostic(std::string(kept ? "in" : "ex") + "cluding " + entry.display_name + "\n" +
               std::string(extra));
}

// The outcome of one name: a warning when it matched nothing (a failure with
// -MM), a failure naming it for any other code.
void ReportNameResult(int result, const char* warning, const std::string& name,
                      const std::string& failure_text, bool fail_unmatched) {
    if (result == 0) return;
    if (result != kNoMatch) FailRun(result, name);
    Warn(warning, name);
    if (fail_unmatched && run.settings.must_match) FailRun(ErrorCode::OPEN, failure_text);
}

void ExpandCommandNames() {
    const bool copying = run.settings.run_action == RunAction::Copy;
    ShowDebug(copying ? "sd: Scanning archive entries\n" : "sd: Scanning files\n");
    std::vector<std::string> names = std::move(run.lists.name_arguments);
    run.lists.name_arguments.clear();
    for (const std::string& name : names) {
        if (copying) {
            ReportNameResult(select_archive_names(name), "not in archive: ", name, name, false);
        } else {
            ReportNameResult(scan_path(name), "name not matched: ", name, name, true);
        }
    }
}

void ExpandCurrentDirectoryForPatterns() {
    const int result = scan_path(".");
    if (result == 0) return;
    if (result != kNoMatch) FailRun(result, "-R");
    Warn("name not matched: ", "current directory for -R");
    if (run.settings.must_match) FailRun(ErrorCode::OPEN, "-R");
}

std::string RepeatedNameWarning(const FoundFile& first, const FoundFile& second) {
    std::string text = "  first full name: " + first.name + "\n" + kWarningIndent +
                       " second full name: " + second.name + "\n" + kWarningIndent +
                       "name in zip file repeated: " + first.internal_name;
    if (!run.settings.store_paths) {
        text += std::string("\n") + kWarningIndent + "this may be a result of using -j";
    }
    return text;
}

}  // namespace

void RunSelection() {
    const RunSettings& settings = run.settings;
    // -R patterns count as file names, as for the checks of the command line.
    const bool names_given =
        run.lists.first_file_argument != 0 || !run.lists.name_arguments.empty();
    if (settings.output_given && !names_given) mark_entries_by_filters();
    ExpandCommandNames();
    if (settings.recurse_mode == RecurseMode::Patterns) ExpandCurrentDirectoryForPatterns();
    ShowDebug("sd: Applying filters\n");
    if (!names_given &&
        (settings.run_action == RunAction::Update || settings.run_action == RunAction::Freshen)) {
        mark_entries_by_filters();
    }
    ShowDebug("sd: Checking dups\n");
    if (const int result = reject_repeated_names()) {
        FailRun(result, result == static_cast<int>(ErrorCode::PARMS)
                            ? "cannot repeat names in zip file"
                            : "was processing list of files");
    }
}

int mark_matching_entries(std::string_view pattern) {
    bool matched = false;
    for (ArchiveEntry& entry : run.lists.entry_list) {
        if (!wild_match(pattern, entry.internal_name)) continue;
        matched = true;
        MarkByFilters(entry, entry.external_name, "");
    }
    return matched ? 0 : kNoMatch;
}

int select_archive_names(const std::string& name) {
    if (name == "-") {
        Warn("Cannot select stdin when selecting archive entries", "");
        return kNoMatch;
    }
    const std::string pattern = to_internal_name(name);
    bool matched = mark_matching_entries(pattern) == 0;
    for (ArchiveEntry& entry : run.lists.entry_list) {
        if (!entry.utf8_external_name || !wild_match(pattern, *entry.utf8_external_name)) continue;
        matched = true;
        MarkByFilters(entry, *entry.utf8_external_name,
                      "     Escaped Unicode:  " + entry.utf8_display_name.value_or("") + "\n");
    }
    return matched ? 0 : kNoMatch;
}

void mark_entries_by_filters() {
    for (ArchiveEntry& entry : run.lists.entry_list) {
        entry.mark =
            passes_filters(entry.external_name) ? EntryMark::Selected : EntryMark::NotSelected;
    }
}

int reject_repeated_names() {
    std::list<FoundFile>& found = run.lists.found_list;
    if (found.empty()) return 0;
    std::vector<FoundIterator> sorted;
    sorted.reserve(found.size());
    for (auto at = found.begin(); at != found.end(); ++at) sorted.push_back(at);
    // Stable sorts keep the first-found of equal names first.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](FoundIterator a, FoundIterator b) { return a->name < b->name; });
    // The same path named twice is taken once.
    std::vector<FoundIterator> kept;
    kept.reserve(sorted.size());
    for (const FoundIterator at : sorted) {
        if (!kept.empty() && kept.back()->name == at->name) {
            RemoveFoundFile(at);
        } else {
            kept.push_back(at);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](FoundIterator a, FoundIterator b) {
        return a->internal_name < b->internal_name;
    });
    const auto repeated = std::adjacent_find(
        kept.begin(), kept.end(),
        [](FoundIterator a, FoundIterator b) { return a->internal_name == b->internal_name; });
    if (repeated == kept.end()) return 0;
    Warn(RepeatedNameWarning(**repeated, **(repeated + 1)), "");
    return static_cast<int>(ErrorCode::PARMS);
}

bool inside_date_window(DosDateTime time) {
    const RunSettings& settings = run.settings;
    return time >= settings.date_from && (settings.date_before == 0 || time < settings.date_before);
}

DosDateTime entry_time(const ArchiveEntry& entry) {
    UnixTimes times;
    if (read_time_fields(entry, &times) & kTimeFieldModification) {
        return unix_to_dos_time(times.modification);
    }
    return entry.dos_time;
}

bool keep_found_file(FoundFile& found) {
    std::int64_t size = -1;
    const DosDateTime time = filetime(found.name, nullptr, &size, nullptr);
    if (time == 0 || !inside_date_window(time)) return false;
    if (!run.archive.to_stdout && run.archive.archive_path &&
        found.external_name == *run.archive.archive_path) {
        return false;
    }
    found.size = size < 0 ? 0 : size;
    return true;
}

}  // namespace quillbox::archiver
