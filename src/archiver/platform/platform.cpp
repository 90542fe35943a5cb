// File times, time conversions and the deletion of moved files on Unix.
#include "archiver/platform/platform.h"

#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <string_view>
#include <vector>

#include "archiver/entry/names.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "common/le_fields.h"

namespace quillbox::archiver {
namespace {

constexpr DosDateTime kEarliestDosTime = 0x00210000;    // 1980-01-01 00:00:00
constexpr std::uint16_t kExtendedTimestampId = 0x5455;  // "UT"
constexpr std::uint16_t kOldUnixId = 0x5855;            // "UX"
constexpr std::uint16_t kUnixOwnerId = 0x7855;          // "Ux"

// Reads the time fields of one extra field; a central UT field carries only
// the modification time, so its scan ends with it.
int ScanTimeFields(std::string_view extra, bool central, UnixTimes* times) {
    const auto* data = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t remaining = extra.size();
    int flags = 0;
    bool seen_ut = false;
    // Each block is a 4-byte header (id, then payload size, both little-endian) followed by the
    // payload. remaining >= 4 keeps remaining - 4 from wrapping below.
    while (remaining >= 4) {
        const std::uint16_t id = le::Get16(data);
        const std::size_t size = le::Get16(data + 2);
        // A block that claims to run past the end stops the scan; any flags found so far are kept.
        if (size > remaining - 4) break;
        const unsigned char* field = data + 4;
        if (id == kOldUnixId) {
            // A UX block holds 32-bit access and modification times. Once a UT or Ux block has
            // been seen, later UX blocks are ignored.
            if (size >= 8 && !seen_ut) {
                if (times) {
                    times->access = le::Get32(field);
                    times->modification = le::Get32(field + 4);
                }
                flags |= kTimeFieldModification | kTimeFieldAccess;
            }
        } else if (id == kUnixOwnerId) {
            // A Ux block seen before any UT block drops the flags of an earlier UX block and makes
            // later UX blocks ignored.
            if (!seen_ut) flags = 0;
            seen_ut = true;
        } else if (id == kExtendedTimestampId) {
            seen_ut = true;
            // An empty UT block, or no place to put the times, reports no times.
            if (size == 0 || times == nullptr) {
                flags = 0;
            } else {
                // The first payload byte holds the flags. The times follow it in the order
                // modification, access, change, each 4 bytes. Example: a local block of size 9
                // with flag byte 7 yields modification and access and clears change, giving 3.
                // With size 5 it yields modification only, giving 1.
                flags = field[0];
                std::size_t at = 1;
                if (flags & kTimeFieldModification) {
                    // size > 4 means bytes 1 to 4 are present.
                    if (size > 4) {
                        times->modification = le::Get32(field + at);
                        at += 4;
                    } else {
                        flags &= ~kTimeFieldModification;
                    }
                }
                // A central UT block ends the whole scan here, so blocks after it are not read.
                if (central) return flags;
                if (flags & kTimeFieldAccess) {
                    if (size >= at + 4) {
                        times->access = le::Get32(field + at);
                        at += 4;
                    } else {
                        // Change would follow access, so a missing access time clears the change
                        // flag too.
                        flags &= ~(kTimeFieldAccess | kTimeFieldChange);
                    }
                }
                if (flags & kTimeFieldChange) {
                    if (size >= at + 4) {
                        times->change = le::Get32(field + at);
                    } else {
                        flags &= ~kTimeFieldChange;
                    }
                }
            }
        }
        data += 4 + size;
        remaining -= 4 + size;
    }
    return flags;
}

// Deletes the file of a moved entry. Under -D the archive has no directory
// entries, so the entry becomes one for the file's directory instead.
// Returns whether the entry now stands for a directory.
bool DeleteMovedFile(ArchiveEntry& entry) {
    // An entry that already names a directory is left for DeleteMovedDirectories.
    if (IsDirectoryName(entry.internal_name)) return true;
    Diagnostic("deleting file " + entry.name + "\n");
    if (remove_file(entry.name) != 0) Warn("error deleting ", entry.name);
    // Otherwise, for example, "a/b/c.txt" becomes "a/b" with internal name "a/b/" and returns
    // true. A top-level "c.txt" becomes "" and returns false.
    if (run.settings.dir_entries) return false;
    const std::size_t name_slash = entry.name.rfind('/');
    entry.name = name_slash == std::string::npos ? "" : entry.name.substr(0, name_slash);
    const std::size_t internal_slash = entry.internal_name.rfind('/');
    entry.internal_name =
        internal_slash == std::string::npos ? "" : entry.internal_name.substr(0, internal_slash);
    if (!entry.internal_name.empty()) entry.internal_name += '/';
    return !entry.internal_name.empty();
}

// Removes the directories of the moved entries that are empty now, deepest first.
void DeleteMovedDirectories() {
    std::vector<ArchiveEntry*> directories;
    for (ArchiveEntry& entry : run.lists.entry_list) {
        if (entry.mark != EntryMark::Selected || !IsDirectoryName(entry.internal_name)) continue;
        // Only adjacent duplicates are skipped here; the dedup after sorting catches the rest.
        if (!directories.empty() && directories.back()->name == entry.name) continue;
        directories.push_back(&entry);
    }
    // A child's internal name extends its parent's, so it sorts as greater. Descending order
    // therefore puts "a/b/" before "a/", and children are removed before their parents.
    std::sort(directories.begin(), directories.end(),
              [](const ArchiveEntry* a, const ArchiveEntry* b) {
                  return a->internal_name > b->internal_name;
              });
    std::string previous;
    for (const ArchiveEntry* entry : directories) {
        std::string path = entry->name;
        // A top-level file's entry has an empty name, which is skipped so rmdir("") is never
        // tried.
        if (path.empty()) continue;
        if (path.back() == '/') path.pop_back();
        if (path == previous) continue;
        previous = path;
        if (run.messages.verbosity > 0) {
            WriteToMessages("deleting directory " + path + " (if empty)                \n");
        }
        // rmdir fails on a directory that is not empty, and the result is ignored; that is what
        // makes the removal "if empty".
        remove_directory(path);
    }
}

}  // namespace

DosDateTime MakeDosDateTime(int year, int month, int day, int hour, int minute, int second) {
    // Clamped, because the year field counts from 1980 and cannot go negative.
    if (year < 1980) return kEarliestDosTime;
    // Year offset in bits 25-31, month 21-24, day 16-20, hour 11-15, minute 5-10, seconds halved
    // in 0-4. Example: 2000-06-15 12:30:44 gives 0x28CF63D6.
    return (static_cast<DosDateTime>(year - 1980) << 25) | (static_cast<DosDateTime>(month) << 21) |
           (static_cast<DosDateTime>(day) << 16) | (static_cast<DosDateTime>(hour) << 11) |
           (static_cast<DosDateTime>(minute) << 5) | (static_cast<DosDateTime>(second) >> 1);
}

DosDateTime unix_to_dos_time(std::int64_t seconds) {
    // Odd seconds round up (1001 becomes 1002, 1000 stays). The 2-second field then never stores a
    // time earlier than the file's.
    std::time_t even = static_cast<std::time_t>((seconds + 1) & ~std::int64_t{1});
    std::tm local{};
    // When the time cannot be converted, the current time is used instead, and failing that the
    // earliest DOS time.
    if (localtime_r(&even, &local) == nullptr) {
        even = (std::time(nullptr) + 1) & ~std::time_t{1};
        if (localtime_r(&even, &local) == nullptr) return kEarliestDosTime;
    }
    return MakeDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec);
}

std::int64_t dos_to_unix_time(DosDateTime dos_time) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // -1 lets mktime decide daylight saving for the decoded date rather than for today.
    local.tm_isdst = -1;
    local.tm_sec = static_cast<int>(2 * (dos_time & 0x1F));
    local.tm_min = static_cast<int>((dos_time >> 5) & 0x3F);
    local.tm_hour = static_cast<int>((dos_time >> 11) & 0x1F);
    local.tm_mday = static_cast<int>((dos_time >> 16) & 0x1F);
    // DOS months run 1-12 and tm months 0-11. DOS years count from 1980 and tm years from 1900,
    // hence the +80.
    local.tm_mon = static_cast<int>((dos_time >> 21) & 0x0F) - 1;
    local.tm_year = static_cast<int>(dos_time >> 25) + 80;
    // mktime's -1 on failure is returned unchanged.
    return std::mktime(&local);
}

void stamp_file_time(const std::string& path, DosDateTime dos_time) {
    const std::time_t when = static_cast<std::time_t>(dos_to_unix_time(dos_time));
    const utimbuf times{when, when};
    utime(path.c_str(), &times);
}

int read_time_fields(const ArchiveEntry& entry, UnixTimes* times) {
    if (!entry.local_extra.empty()) {
        // Nonzero local flags win outright; zero falls through to the central field.
        if (int flags = ScanTimeFields(entry.local_extra, false, times)) return flags;
    }
    // A central field that repeats the local one has been read already; read
    // again as a central field its UT block could claim times it lacks.
    if (entry.central_extra.empty() || entry.central_extra == entry.local_extra) return 0;
    return ScanTimeFields(entry.central_extra, true, times);
}

int remove_file(const std::string& path) {
    return unlink(path.c_str());
}

int remove_directory(const std::string& path) {
    return rmdir(path.c_str());
}

int delete_moved_inputs() {
    try {
        bool any_directory = false;
        for (ArchiveEntry& entry : run.lists.entry_list) {
            // Setting the mark to Selected lets trash entries take part in DeleteMovedDirectories,
            // which looks only at Selected entries.
            if (entry.mark != EntryMark::Selected && !entry.trash) continue;
            entry.mark = EntryMark::Selected;
            if (DeleteMovedFile(entry)) any_directory = true;
        }
        if (any_directory) DeleteMovedDirectories();
    } catch (const std::bad_alloc&) {
        return static_cast<int>(ErrorCode::MEM);
    }
    return 0;
}

}  // namespace quillbox::archiver
