/*
 * Builds canonical "/"-separated paths. JoinArchivePath and MemberFullPath pass both of their
 * parts through AppendComponents, which drops empty and "." components and resolves "..".
 * MakeAbsolutePath joins Tcl's current directory first.
 */
#include "zvfs/archive_path.h"

#include <tcl.h>

#include "common/tcl_raii.h"

namespace quillbox::zvfs {
namespace {

// Appends the components of text to out, which is already canonical. ".." never
// removes anything of the first floor bytes. In a relative path the first
// component gets no leading "/".
void AppendComponents(std::string& out, std::size_t floor, bool absolute, std::string_view text) {
    std::size_t start = 0;
    // Runs once past the last slash so that the final component is handled.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view component = text.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            const std::size_t slash = out.rfind('/');
            // With out "/m" and floor 2, ".." finds the slash at 0 below the floor and leaves
            // "/m".
            out.resize(slash != std::string::npos && slash >= floor ? slash : floor);
            continue;
        }
        if (absolute || !out.empty()) out.push_back('/');
        out.append(component);
    }
}

}  // namespace

std::string JoinArchivePath(std::string_view base, std::string_view tail) {
    // A tail beginning with "/" discards base.
    if (!tail.empty() && tail.front() == '/') base = {};
    const bool absolute = base.empty() || base.front() == '/';
    std::string out;
    out.reserve(base.size() + tail.size() + 1);
    AppendComponents(out, 0, absolute, base);
    AppendComponents(out, 0, absolute, tail);
    if (out.empty()) out = "/";
    return out;
}

std::string MemberFullPath(std::string_view mount_point, std::string_view member_name) {
    const bool absolute = mount_point.empty() || mount_point.front() == '/';
    std::string out;
    out.reserve(mount_point.size() + member_name.size() + 1);
    AppendComponents(out, 0, absolute, mount_point);
    // The floor is the mount point's length, so member "../x" under "/m" gives "/m/x".
    AppendComponents(out, out.size(), absolute, member_name);
    if (out.empty()) out = "/";
    return out;
}

std::string MakeAbsolutePath(std::string_view path) {
    if (!path.empty() && path.front() == '/') return JoinArchivePath({}, path);
    DString cwd;
    const char* base = Tcl_GetCwd(nullptr, cwd.get());
    // If Tcl_GetCwd returns null, the empty base resolves path from "/".
    return JoinArchivePath(base != nullptr ? base : "", path);
}
}  // namespace quillbox::zvfs
