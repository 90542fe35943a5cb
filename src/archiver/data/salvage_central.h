// What the central headers of a damaged archive say of each member's data,
// gathered before the salvage scan (-FF) copies anything: a local header may
// have lost its CRC and sizes, which only the central header still holds, and
// the scan meets the central directory only after the members.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "archiver/data/entry_data_check.h"

namespace quillbox::archiver {

// Each name's CRC and sizes, once for every central header of that name.
using CentralDescriptions = std::unordered_map<std::string, std::vector<DataValues>>;

// Reads every central header that decodes whole anywhere in the file at
// `path` (Zip64 sizes included). Empty when the file cannot be read.
CentralDescriptions FindCentralDescriptions(const std::string& path);

}  // namespace quillbox::archiver
