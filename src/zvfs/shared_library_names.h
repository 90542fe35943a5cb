// The names a shared library carries in its dynamic section: its own name (DT_SONAME), by
// which the dynamic loader recognises it once it is loaded, and the names of the libraries it
// needs (DT_NEEDED). Read from the library's bytes, so that the libraries an extension needs
// can be found beside it in an archive before the loader looks for them on the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::zvfs {

struct SharedLibraryNames {
    std::string soname;  // empty when the library has none
    std::vector<std::string> needed;
};

// Reads the names from the image of a shared library of this machine's kind (its ELF class
// and byte order). Returns nothing for anything else, and for an image whose dynamic section
// or string table lies outside it.
std::optional<SharedLibraryNames> ReadSharedLibraryNames(std::string_view image);

}  // namespace quillbox::zvfs
