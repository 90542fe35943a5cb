// Path rules of the archive filesystem: how member names, mount points and the
// paths that scripts pass become the keys of the entry table.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::zvfs {

// Returns base and tail joined into canonical form: runs of "/" become one, "."
// components vanish, ".." removes the component before it (never going above the
// root) and no "/" trails. A tail that begins with "/" replaces the base. The
// result is absolute when the joined text begins with "/"; an empty result is "/".
std::string JoinArchivePath(std::string_view base, std::string_view tail);

// Returns the full path of an archive member: the member name's components under
// the canonical mount point. A leading "/" or ".." in the name never leads out of
// the mount point, so an archive cannot shadow paths outside it.
std::string MemberFullPath(std::string_view mount_point, std::string_view member_name);

// Returns path joined to Tcl's current directory when it is relative, and in
// canonical form either way.
std::string MakeAbsolutePath(std::string_view path);

}  // namespace quillbox::zvfs
