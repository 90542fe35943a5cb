#include "archiver/io/entry_tables.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

std::string_view Utf8KeyOf(const ArchiveEntry* entry) {
    return entry->utf8_external_name ? std::string_view(*entry->utf8_external_name)
                                     : std::string_view(entry->external_name);
}

std::string_view NameKeyOf(const ArchiveEntry* entry) {
    return entry->external_name;
}

// Sorts the entry pointers by the key `key_of` gives. string_view compares its
// bytes as unsigned char, which is strcmp's order. Archives are often written in
// name order already: then the list order is kept as it is.
template <class KeyOf>
std::vector<ArchiveEntry*> SortedTable(RunLists& lists, KeyOf key_of) {
    std::vector<std::pair<std::string_view, ArchiveEntry*>> keyed;
    keyed.reserve(lists.entry_list.size());
    for (ArchiveEntry& entry : lists.entry_list) keyed.emplace_back(key_of(&entry), &entry);
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(keyed.begin(), keyed.end(), by_key)) {
        std::sort(keyed.begin(), keyed.end(), by_key);
    }
    std::vector<ArchiveEntry*> table;
    table.reserve(keyed.size());
    for (const auto& [key, entry] : keyed) table.push_back(entry);
    return table;
}

bool AnyUtf8Name(RunLists& lists) {
    for (const ArchiveEntry& entry : lists.entry_list) {
        if (entry.utf8_external_name) return true;
    }
    return false;
}

template <class KeyOf>
ArchiveEntry* Search(const std::vector<ArchiveEntry*>& table, std::string_view name, KeyOf key_of) {
    const auto found = std::lower_bound(
        table.begin(), table.end(), name,
        [&](const ArchiveEntry* entry, std::string_view key) { return key_of(entry) < key; });
    return found != table.end() && key_of(*found) == name ? *found : nullptr;
}

}  // namespace

void BuildEntryTables(RunLists& lists) {
    lists.entries_by_name = SortedTable(lists, NameKeyOf);
    // Without UTF-8 names both tables sort the same keys.
    lists.entries_by_utf8_name =
        AnyUtf8Name(lists) ? SortedTable(lists, Utf8KeyOf) : lists.entries_by_name;
}

ArchiveEntry* find_archive_entry(RunSettings& settings, RunLists& lists, std::string_view name) {
    if (ArchiveEntry* entry = Search(lists.entries_by_name, name, NameKeyOf)) return entry;
    if (settings.unicode_policy == UnicodePolicy::No ||
        settings.repair_level == RepairLevel::FixFix) {
        return nullptr;
    }
    return Search(lists.entries_by_utf8_name, name, Utf8KeyOf);
}

}  // namespace quillbox::archiver
