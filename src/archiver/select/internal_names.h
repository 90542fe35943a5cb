// From a path on disk to the name stored in an archive, and back; and which
// stored names may not be used as paths on disk.
#pragma once

#include <string>
#include <string_view>

#include "archiver/run_state.h"

namespace quillbox::archiver {

// Returns the name under which `path` is stored: a //host/share/ prefix and
// leading '/', "./" and "../" removed, only the last component with -j,
// shortened with -k. Sets `*dos_flag_out`, when given, to whether -k was in
// force, and `*climbed_out` to whether the stored name lost a leading '/' or
// "../" that it would otherwise keep (never with -j).
std::string to_internal_name(RunSettings& settings, std::string_view path,
                             bool* dos_flag_out = nullptr, bool* climbed_out = nullptr);

// Returns the name on disk of internal name `internal` (the same on this platform).
std::string to_external_name(std::string_view internal);

// Shortens each component of `name` to an upper-case 8.3 name (-k).
void dos_short_name(std::string& name);

// Returns whether an archive's stored name `name` must not be used as a path
// on disk: it is absolute, or one of its components is "..", so reading or
// deleting it could reach outside the directory the run works in.
bool NameUnsafeAsDiskPath(std::string_view name);

}  // namespace quillbox::archiver
