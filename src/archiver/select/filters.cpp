/*
 * Builds the run's pattern table once from its filter list and judges names against it.
 * build_pattern_table expands each "@file" argument line by line, puts every pattern in
 * stored-name form with paths kept, and counts the -R and -i rows. passes_filters relies on those
 * counts, so the table must be built before any name is judged. A name passes when no -x row
 * matches, some -R row matches if any exist, and some -i row matches if any exist.
 */
#include "archiver/select/filters.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "archiver/entry/name_lines.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "archiver/select/internal_names.h"
#include "archiver/select/wildcard.h"
#include "common/file_handle.h"

namespace quillbox::archiver {
namespace {

using Kind = FilterPattern::Kind;

// Gives the option letter used in the message when a pattern file cannot be opened; '?' is
// returned only for a value outside the three kinds.
char KindLetter(Kind kind) {
    switch (kind) {
        case Kind::Recurse:
            return 'R';
        case Kind::Include:
            return 'i';
        case Kind::Exclude:
            return 'x';
    }
    return '?';
}

// Adds one pattern in stored-name form. -j must not strip a pattern's
// directories, or "-x a/*" could never see a/b.
void AddPatternRow(RunSettings& settings, RunLists& lists, Kind kind, const std::string& text) {
    const bool store_paths = settings.store_paths;
    settings.store_paths = true;
    std::string internal = to_internal_name(settings, text);
    // Restored so that the names of files and entries are still stored under the run's own -j
    // setting.
    settings.store_paths = store_paths;
    FailOnMemoryExhaustion("adding filter", [&] {
        lists.pattern_table.push_back({kind, to_external_name(internal)});
    });
}

// "@file": one pattern of `kind` per line of the file.
void AddPatternFile(RunSettings& settings, RunLists& lists, MessageStreams& messages, Kind kind,
                    const std::string& argument) {
    // An argument of just "@" names no file.
    if (argument.size() == 1) FailRun(messages, ErrorCode::PARMS, "missing file after @");
    // Skips the '@' to get the file name.
    FileHandle file(std::fopen(argument.c_str() + 1, "r"));
    if (!file) {
        FailRun(messages, ErrorCode::OPEN,
                std::string(1, KindLetter(kind)) + " pattern file '" + argument + "'",
                LastSystemError());
    }
    std::FILE* stream = file.get();
    const auto next_byte = [stream] { return std::fgetc(stream); };
    while (std::optional<std::string> line = read_name_line(messages, next_byte)) {
        AddPatternRow(settings, lists, kind, *line);
    }
}

// Returns the part of `name` that an -R pattern with `slashes` '/' is compared
// with: from the component that leaves as many '/' as the pattern has.
std::string_view RecursiveMatchPart(std::string_view name, std::ptrdiff_t slashes) {
    std::ptrdiff_t extra = std::count(name.begin(), name.end(), '/') - slashes;
    std::string_view::size_type at = 0;
    while (extra-- > 0) at = name.find('/', at) + 1;
    return name.substr(at);
}

}  // namespace

int build_pattern_table(RunSettings& settings, RunLists& lists, MessageStreams& messages) {
    // Later calls only return the size, so pattern files are read once.
    if (lists.pattern_table_built) return static_cast<int>(lists.pattern_table.size());
    lists.pattern_table_built = true;
    for (const FilterPattern& filter : lists.filters) {
        if (!filter.pattern.empty() && filter.pattern.front() == '@') {
            AddPatternFile(settings, lists, messages, filter.kind, filter.pattern);
        } else {
            AddPatternRow(settings, lists, filter.kind, filter.pattern);
        }
    }
    // Counted from the table, not the filter list, because each pattern file can add any number of
    // rows.
    lists.recursive_pattern_count = 0;
    lists.include_pattern_count = 0;
    for (const FilterPattern& row : lists.pattern_table) {
        if (row.kind == Kind::Recurse) ++lists.recursive_pattern_count;
        if (row.kind == Kind::Include) ++lists.include_pattern_count;
    }
    return static_cast<int>(lists.pattern_table.size());
}

bool HavePatterns(RunLists& lists) {
    return !lists.pattern_table.empty();
}

bool passes_filters(RunSettings& settings, RunLists& lists, std::string_view name) {
    if (lists.pattern_table.empty()) return true;
    // A kind with no rows counts as satisfied from the start.
    bool recursive_ok = lists.recursive_pattern_count == 0;
    bool include_ok = lists.include_pattern_count == 0;
    for (const FilterPattern& row : lists.pattern_table) {
        // Empty patterns take no part in the verdict.
        if (row.pattern.empty()) continue;
        switch (row.kind) {
            case Kind::Recurse:
                // Once one -R row matches, the other -R rows are not tried.
                if (recursive_ok) break;
                recursive_ok =
                    wild_match(settings, row.pattern,
                               RecursiveMatchPart(
                                   name, std::count(row.pattern.begin(), row.pattern.end(), '/')));
                break;
            case Kind::Include:
                if (!include_ok) include_ok = wild_match(settings, row.pattern, name);
                break;
            case Kind::Exclude:
                // Any matching -x row rejects the name, whatever -R or -i rows have matched.
                if (wild_match(settings, row.pattern, name)) return false;
                break;
        }
    }
    return recursive_ok && include_ok;
}

}  // namespace quillbox::archiver
