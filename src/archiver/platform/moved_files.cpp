// Deletion of moved input files and their directories.
#include "archiver/platform/moved_files.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "archiver/entry/names.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

// Deletes the file of a moved entry. Under -D the archive has no directory
// entries, so the entry becomes one for the file's directory instead.
// Returns whether the entry now stands for a directory.
bool DeleteMovedFile(RunSettings& settings, MessageStreams& messages, ArchiveEntry& entry) {
    if (IsDirectoryName(entry.internal_name)) return true;
    Diagnostic(messages, "deleting file " + entry.name + "\n");
    if (remove_file(entry.name) != 0) Warn(messages, "error deleting ", entry.name);
    if (settings.dir_entries) return false;
    const std::size_t name_slash = entry.name.rfind('/');
    entry.name = name_slash == std::string::npos ? "" : entry.name.substr(0, name_slash);
    const std::size_t internal_slash = entry.internal_name.rfind('/');
    entry.internal_name =
        internal_slash == std::string::npos ? "" : entry.internal_name.substr(0, internal_slash);
    if (!entry.internal_name.empty()) entry.internal_name += '/';
    return !entry.internal_name.empty();
}

// Removes the directories of the moved entries that are empty now, deepest first.
void DeleteMovedDirectories(RunLists& lists, MessageStreams& messages) {
    std::vector<ArchiveEntry*> directories;
    for (ArchiveEntry& entry : lists.entry_list) {
        if (entry.mark != EntryMark::Selected || !IsDirectoryName(entry.internal_name)) continue;
        if (!directories.empty() && directories.back()->name == entry.name) continue;
        directories.push_back(&entry);
    }
    std::sort(directories.begin(), directories.end(),
              [](const ArchiveEntry* a, const ArchiveEntry* b) {
                  return a->internal_name > b->internal_name;
              });
    std::string previous;
    for (const ArchiveEntry* entry : directories) {
        std::string path = entry->name;
        if (path.empty()) continue;
        if (path.back() == '/') path.pop_back();
        if (path == previous) continue;
        previous = path;
        if (messages.verbosity > 0) {
            WriteToMessages(messages,
                            "deleting directory " + path + " (if empty)                \n");
        }
        remove_directory(path);
    }
}

}  // namespace

int remove_file(const std::string& path) {
    return unlink(path.c_str());
}

int remove_directory(const std::string& path) {
    return rmdir(path.c_str());
}

ErrorCode delete_moved_inputs(RunSettings& settings, RunLists& lists, MessageStreams& messages) {
    try {
        bool any_directory = false;
        for (ArchiveEntry& entry : lists.entry_list) {
            if (entry.mark != EntryMark::Selected && !entry.trash) continue;
            entry.mark = EntryMark::Selected;
            if (DeleteMovedFile(settings, messages, entry)) any_directory = true;
        }
        if (any_directory) DeleteMovedDirectories(lists, messages);
    } catch (const std::bad_alloc&) {
        return ErrorCode::MEM;
    }
    return ErrorCode::OK;
}

}  // namespace quillbox::archiver
