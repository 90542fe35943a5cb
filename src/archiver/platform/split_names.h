// The names of an archive's split files: name.z01, name.z02, ... and
// name.zip, the last; and the parts of an archive's path a split prompt
// changes one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "archiver/report/report_state.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// The most splits an archive can have (.z01 to .z99999 before name.zip).
inline constexpr std::uint64_t kMaxSplits = 99999;

// Returns `archive_path` (which ends in ".zip") with its last three characters
// replaced by "z" and disk + 1 in at least two digits: disk 0 gives .z01, disk
// 99 .z100. More than 99999 splits fail the run with BIG.
std::string SplitPath(MessageStreams& messages, const std::string& archive_path,
                      std::uint64_t disk);

// Returns the path of input split `disk`: `base` itself for the last disk
// (disk + 1 == input_disk_count), else its numbered split name.
std::string input_split_path(SplitState& split, MessageStreams& messages, const std::string& base,
                             std::uint64_t disk);

// Returns the part of `path` up to and including its last '/', '\' or ':'
// ("" when it has none), and the part after it.
std::pair<std::string, std::string> DirectoryAndFile(const std::string& path);

// The output archive's path; a split without one is a fault of the program.
const std::string& OutArchivePath(ArchiveFiles& archive, MessageStreams& messages);

}  // namespace quillbox::archiver
