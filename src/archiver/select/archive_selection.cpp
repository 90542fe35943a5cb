/*
 * Chooses what a run works on: it marks archive entries by the -i/-x filters, expands each
 * command-line name into found files on disk (or, with the Copy action, into archive entries), and
 * rejects found files that would be stored under one name. RunSelection sets the order:
 * filter-only marking with -O, name expansion, the -R scan of ".", filter-only marking for -u/-f,
 * then the repeat check. All steps share RunLists, writing entry marks and found_list.
 * KeepFoundFile applies the date window and keeps the archive from adding itself.
 */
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
void MarkByFilters(RunSettings& settings, RunLists& lists, MessageStreams& messages,
                   ArchiveEntry& entry, std::string_view filter_name, std::string_view extra) {
    const bool kept = passes_filters(settings, lists, filter_name);
    entry.mark = kept ? EntryMark::Selected : EntryMark::NotSelected;
    // "in" or "ex" completes the word "including" or "excluding"; `extra` adds a second line, such
    // as the escaped Unicode name.
    Diagnostic(messages, std::string(kept ? "in" : "ex") + "cluding " + entry.display_name + "\n" +
                             std::string(extra));
}

// The outcome of one name: a warning when it matched nothing (a failure with
// -MM, which shows the system's error of the last look for the name).
void ReportNameResult(RunSettings& settings, MessageStreams& messages, bool matched,
                      const char* warning, const std::string& name, const std::string& failure_text,
                      bool fail_unmatched) {
    if (matched) return;
    // The error is read before Warn runs, so the error shown with -MM belongs to the look for the
    // name, not to anything the warning does.
    const SystemError last_look = LastSystemError();
    Warn(messages, warning, name);
    // Only scanned names pass true here, so -MM never fails a copy run over an archive name that
    // matched nothing.
    if (fail_unmatched && settings.must_match)
        FailRun(messages, ErrorCode::OPEN, failure_text, last_look);
}

void ExpandCommandNames(RunState& run) {
    const bool copying = run.settings.run_action == RunAction::Copy;
    ShowDebug(run.messages, copying ? "sd: Scanning archive entries\n" : "sd: Scanning files\n");
    std::vector<std::string> names = std::move(run.lists.name_arguments);
    // A moved-from vector is valid but not surely empty; clearing it means each name is expanded
    // exactly once.
    run.lists.name_arguments.clear();
    for (const std::string& name : names) {
        if (copying) {
            ReportNameResult(run.settings, run.messages,
                             select_archive_names(run.settings, run.lists, run.messages, name),
                             "not in archive: ", name, name, false);
        } else {
            // scan_path adds to found_list what the name reaches; false means nothing matched.
            ReportNameResult(run.settings, run.messages, scan_path(run, name),
                             "name not matched: ", name, name, true);
        }
    }
}

void ExpandCurrentDirectoryForPatterns(RunState& run) {
    // With -R the patterns are applied to a scan that starts at the current directory.
    if (scan_path(run, ".")) return;
    const SystemError last_look = LastSystemError();
    Warn(run.messages, "name not matched: ", "current directory for -R");
    if (run.settings.must_match) FailRun(run.messages, ErrorCode::OPEN, "-R", last_look);
}

std::string RepeatedNameWarning(RunSettings& settings, const FoundFile& first,
                                const FoundFile& second) {
    // For example, "a/x.c" and "b/x.c" stored with -j both become "x.c", and this text names both
    // paths.
    std::string text = "  first full name: " + first.name + "\n" + kWarningIndent +
                       " second full name: " + second.name + "\n" + kWarningIndent +
                       "name in zip file repeated: " + first.internal_name;
    if (!settings.store_paths) {
        text += std::string("\n") + kWarningIndent + "this may be a result of using -j";
    }
    return text;
}

}  // namespace

void RunSelection(RunState& run) {
    const RunSettings& settings = run.settings;
    // -R patterns count as file names, as for the checks of the command line.
    const bool names_given =
        run.lists.first_file_argument != 0 || !run.lists.name_arguments.empty();
    // With -O and no names, the selected entries are exactly those that pass the filters.
    if (settings.output_given && !names_given) MarkEntriesByFilters(run.settings, run.lists);
    ExpandCommandNames(run);
    if (settings.recurse_mode == RecurseMode::Patterns) ExpandCurrentDirectoryForPatterns(run);
    ShowDebug(run.messages, "sd: Applying filters\n");
    // Without names, -u and -f judge every entry by the filters alone.
    if (!names_given &&
        (settings.run_action == RunAction::Update || settings.run_action == RunAction::Freshen)) {
        MarkEntriesByFilters(run.settings, run.lists);
    }
    ShowDebug(run.messages, "sd: Checking dups\n");
    // reject_repeated_names only warns and returns PARMS; the run fails here.
    if (reject_repeated_names(run.settings, run.lists, run.counters, run.messages) !=
        ErrorCode::OK) {
        FailRun(run.messages, ErrorCode::PARMS, "cannot repeat names in zip file");
    }
}

// `matched` turns true on any name match, even when the filters then exclude the entry. The
// filters judge external_name, not the internal name that matched.
bool MarkMatchingEntries(RunSettings& settings, RunLists& lists, MessageStreams& messages,
                         std::string_view pattern) {
    bool matched = false;
    for (ArchiveEntry& entry : lists.entry_list) {
        if (!wild_match(settings, pattern, entry.internal_name)) continue;
        matched = true;
        MarkByFilters(settings, lists, messages, entry, entry.external_name, "");
    }
    return matched;
}

bool select_archive_names(RunSettings& settings, RunLists& lists, MessageStreams& messages,
                          const std::string& name) {
    if (name == "-") {
        Warn(messages, "Cannot select stdin when selecting archive entries", "");
        return false;
    }
    // The pattern is put in stored form so it compares with internal_name.
    const std::string pattern = to_internal_name(settings, name);
    bool matched = MarkMatchingEntries(settings, lists, messages, pattern);
    // A second pass over the UTF-8 names; an entry matched in both passes takes the mark of this
    // later pass.
    for (ArchiveEntry& entry : lists.entry_list) {
        if (!entry.utf8_external_name || !wild_match(settings, pattern, *entry.utf8_external_name))
            continue;
        matched = true;
        MarkByFilters(settings, lists, messages, entry, *entry.utf8_external_name,
                      "     Escaped Unicode:  " + entry.utf8_display_name.value_or("") + "\n");
    }
    return matched;
}

void MarkEntriesByFilters(RunSettings& settings, RunLists& lists) {
    // Every entry's mark is overwritten, whatever the name matching set before.
    for (ArchiveEntry& entry : lists.entry_list) {
        entry.mark = passes_filters(settings, lists, entry.external_name) ? EntryMark::Selected
                                                                          : EntryMark::NotSelected;
    }
}

ErrorCode reject_repeated_names(RunSettings& settings, RunLists& lists, RunCounters& counters,
                                MessageStreams& messages) {
    std::list<FoundFile>& found = lists.found_list;
    if (found.empty()) return ErrorCode::OK;
    std::vector<FoundIterator> sorted;
    sorted.reserve(found.size());
    // The list's iterators are sorted instead of the list, so found_list keeps its order.
    for (auto at = found.begin(); at != found.end(); ++at) sorted.push_back(at);
    // Stable sorts keep the first-found of equal names first.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](FoundIterator a, FoundIterator b) { return a->name < b->name; });
    // The same path named twice is taken once.
    std::vector<FoundIterator> kept;
    kept.reserve(sorted.size());
    for (const FoundIterator at : sorted) {
        // Example: found a/x, b/x, a/x sort by name to a/x, a/x, b/x, and the second a/x is
        // removed; b/x stays.
        if (!kept.empty() && kept.back()->name == at->name) {
            RemoveFoundFile(lists, counters, at);
        } else {
            kept.push_back(at);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](FoundIterator a, FoundIterator b) {
        return a->internal_name < b->internal_name;
    });
    // Only the first repeated pair is reported, though more may exist.
    const auto repeated = std::adjacent_find(
        kept.begin(), kept.end(),
        [](FoundIterator a, FoundIterator b) { return a->internal_name == b->internal_name; });
    if (repeated == kept.end()) return ErrorCode::OK;
    Warn(messages, RepeatedNameWarning(settings, **repeated, **(repeated + 1)), "");
    return ErrorCode::PARMS;
}

bool InsideDateWindow(RunSettings& settings, zipformat::DosDateTime time) {
    // date_from is inclusive and date_before exclusive; a file at exactly date_before is left out.
    return time >= settings.date_from &&
           (settings.date_before.IsZero() || time < settings.date_before);
}

zipformat::DosDateTime EntryTime(const ArchiveEntry& entry) {
    UnixTimes times;
    // The Unix modification time from the extra fields wins over the header's DOS time, converted
    // to DOS form so it compares with the date window.
    if (read_time_fields(entry, &times) & kTimeFieldModification) {
        return zipformat::unix_to_dos_time(times.modification);
    }
    return entry.dos_time;
}

bool KeepFoundFile(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages,
                   FoundFile& found) {
    std::int64_t size = -1;
    // The scan looked at the file already; standard input and names that
    // came otherwise are looked at now.
    const zipformat::DosDateTime time =
        found.look ? FileTimeOf(*found.look, nullptr, &size, nullptr)
                   : filetime(settings, messages, found.name, nullptr, &size, nullptr);
    // A zero time rejects the file as well as a time outside the window.
    if (time.IsZero() || !InsideDateWindow(settings, time)) return false;
    // The archive's own path is refused unless the archive goes to standard output, where no file
    // on disk can be added to itself.
    if (!archive.to_stdout && archive.archive_path &&
        found.external_name == *archive.archive_path) {
        return false;
    }
    // A size still negative after the look is stored as 0.
    found.size = size < 0 ? 0 : size;
    return true;
}

}  // namespace quillbox::archiver
