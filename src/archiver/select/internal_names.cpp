/*
 * Turns paths on disk into the names stored in an archive, and checks names from an archive before
 * they are used as paths. to_internal_name drops a //host/share/ prefix, then leading "/", "./"
 * and "../" in any mix, then keeps only the last component with -j and shortens with -k through
 * dos_short_name. to_external_name returns its input unchanged, and NameUnsafeAsDiskPath looks for
 * absolute names or ".." components.
 */
#include "archiver/select/internal_names.h"

#include <algorithm>

#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

using Size = std::string_view::size_type;

// Drops a "//host/share/" prefix. What a path names that ends at the host or
// at the share is kept as its last component, so the name is not empty.
std::string_view WithoutHostAndShare(std::string_view path) {
    // Only exactly two leading '/' followed by another character form a host prefix; "///x" is
    // left to the loop in to_internal_name. Example: "//srv/share/a/b" gives "a/b", and "//srv"
    // gives "srv".
    if (path.size() < 3 || path[0] != '/' || path[1] != '/' || path[2] == '/') return path;
    std::string_view rest = path.substr(2);
    for (int component = 0; component < 2; ++component) {
        const Size slash = rest.find('/');
        if (slash == std::string_view::npos) return rest;
        rest.remove_prefix(slash + 1);
    }
    return rest;
}

bool IsDroppedFromShortName(char c) {
    return std::string_view(" \"*:+,;<=>?[]|").find(c) != std::string_view::npos;
}

char ToUpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string to_internal_name(RunSettings& settings, std::string_view path, bool* dos_flag_out,
                             bool* climbed_out) {
    std::string_view name = WithoutHostAndShare(path);
    // Losing a host prefix counts as losing a leading part.
    bool climbed = name.size() != path.size();
    // A stored name that begins at the root or above the current folder would be
    // extracted outside the folder it is extracted in; readers refuse it.
    for (;;) {
        if (name.substr(0, 1) == "/") {
            name.remove_prefix(1);
            climbed = true;
        } else if (name.substr(0, 2) == "./") {
            name.remove_prefix(2);
        } else if (name.substr(0, 3) == "../" || name == "..") {
            // The bare name ".." is only two characters long, hence the min.
            name.remove_prefix(std::min<Size>(3, name.size()));
            climbed = true;
        } else {
            break;
        }
    }
    // With -j only the last component is stored, so the lost leading parts would be gone anyway.
    if (climbed_out != nullptr) *climbed_out = climbed && settings.store_paths;
    if (!settings.store_paths) {
        const Size slash = name.rfind('/');
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    }
    std::string internal(name);
    if (settings.dos_names) dos_short_name(internal);
    if (dos_flag_out != nullptr) *dos_flag_out = settings.dos_names;
    return internal;
}

std::string to_external_name(std::string_view internal) {
    return std::string(internal);
}

void dos_short_name(std::string& name) {
    std::string shortened;
    shortened.reserve(name.size());
    // Example: "my file.tar.gz" drops the space, keeps at most 8 base and 3 extension characters,
    // and stops at the second '.', giving "MYFILE.TAR"; ".profile" loses its leading '.' because
    // no base character precedes it, giving "PROFILE".
    int base = 0, extension = 0;
    bool in_extension = false, component_ended = false;
    for (const char c : name) {
        if (c == '/') {
            shortened += c;
            base = extension = 0;
            in_extension = component_ended = false;
            continue;
        }
        if (component_ended || IsDroppedFromShortName(c)) continue;
        if (c == '.') {
            if (in_extension) {
                component_ended = true;
            } else if (base > 0) {
                shortened += c;
                in_extension = true;
            }
            continue;
        }
        int& kept = in_extension ? extension : base;
        if (kept < (in_extension ? 3 : 8)) {
            shortened += ToUpperAscii(c);
            ++kept;
        }
    }
    name = std::move(shortened);
}

bool NameUnsafeAsDiskPath(std::string_view name) {
    if (!name.empty() && name.front() == '/') return true;
    while (!name.empty()) {
        const Size slash = name.find('/');
        // For the last component slash is npos, and substr takes the rest. Example: "a/../b" is
        // unsafe, while "a..b" is not.
        if (name.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return false;
}

}  // namespace quillbox::archiver
