// The names in a shared library's dynamic section, read from its bytes: the installed
// libraries' own names and needs as the system's loader sees them, and images cut short or
// of another kind give nothing rather than names read from outside the image.
#include "zvfs/shared_library_names.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using quillbox::zvfs::ReadSharedLibraryNames;
using quillbox::zvfs::SharedLibraryNames;

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct InstalledLibrary {
    const char* path;
    const char* soname;
    std::vector<std::string> needed;
};

TEST(SharedLibraryNames, InstalledLibrariesGiveTheNamesTheLoaderUses) {
    const InstalledLibrary libraries[] = {
        {"/usr/lib/tcltk/sqlite3/libtclsqlite3.so",
         "libtclsqlite3.so",
         {"libsqlite3.so.0", "libc.so.6"}},
        {"/usr/lib/tcltk/x86_64-linux-gnu/tdom0.9.3/libtdom0.9.3.so",
         "",
         {"libexpat.so.1", "libgumbo.so.1", "libc.so.6"}},
        {"/usr/lib/tcltk/x86_64-linux-gnu/Img1.4.14/libpngtcl1.6.38.so",
         "",
         {"libpng16.so.16", "libc.so.6"}},
    };
    for (const InstalledLibrary& library : libraries) {
        const std::string bytes = FileBytes(library.path);
        if (bytes.empty()) GTEST_SKIP() << library.path << " is not installed";
        const std::optional<SharedLibraryNames> names = ReadSharedLibraryNames(bytes);
        ASSERT_TRUE(names.has_value()) << library.path;
        EXPECT_EQ(names->soname, library.soname) << library.path;
        EXPECT_EQ(names->needed, library.needed) << library.path;
    }
}

TEST(SharedLibraryNames, CutOrForeignImagesGiveNothing) {
    const std::string library = FileBytes("/usr/lib/tcltk/sqlite3/libtclsqlite3.so");
    if (library.empty()) GTEST_SKIP() << "libtclsqlite3.so is not installed";
    std::string other_class = library;
    other_class[4] = 1;  // ELFCLASS32
    std::string other_order = library;
    other_order[5] = 2;  // big-endian
    const std::string images[] = {
        "",
        "\x7f"
        "ELF",
        "not a library at all, just text",
        library.substr(0, 63),
        library.substr(0, 64 + 56),
        other_class,
        other_order,
    };
    for (const std::string& image : images) {
        EXPECT_FALSE(ReadSharedLibraryNames(image).has_value()) << image.size() << " bytes";
    }
    // Cut anywhere, the image gives the whole names or none: never a name cut short.
    const std::optional<SharedLibraryNames> whole = ReadSharedLibraryNames(library);
    ASSERT_TRUE(whole.has_value());
    for (std::size_t size = 0; size < library.size(); size += 997) {
        const std::optional<SharedLibraryNames> names =
            ReadSharedLibraryNames(library.substr(0, size));
        if (!names) continue;
        EXPECT_TRUE(names->needed.empty() || names->needed == whole->needed) << size;
        EXPECT_TRUE(names->soname.empty() || names->soname == whole->soname) << size;
    }
}

}  // namespace
