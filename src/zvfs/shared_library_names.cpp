/*
 * Extracts a shared library's own name and the names of the libraries it needs from its ELF image
 * held in memory. The file header is checked against this machine's ELF class and byte order, then
 * the program headers are walked to collect the loadable segments and the dynamic segment. The
 * dynamic entries give the string table's address and size and the offsets of the names. The
 * address is turned into a file offset through the loadable segments, and each name is read from
 * there. Any record or string that does not fit the image makes the whole result nothing.
 */
#include "zvfs/shared_library_names.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

namespace quillbox::zvfs {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif
// The class follows pointer width, so a 64-bit build accepts only 64-bit images and a 32-bit build
// only 32-bit ones.
constexpr unsigned char kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// Copies a record of type T at offset out of image; false when it does not fit.
template <typename T>
bool ReadRecord(std::string_view image, std::uint64_t offset, T& record) {
    // The test subtracts rather than adds, so offset plus size cannot wrap: with a 100-byte image,
    // offset 96 and an 8-byte record, 100 - 96 = 4 < 8 and the record is refused.
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    // Copying rather than casting means the record need not be aligned within the image.
    std::memcpy(&record, image.data() + offset, sizeof(T));
    return true;
}

// The file offset of a virtual address, through the loadable segments that hold it.
std::optional<std::uint64_t> FileOffsetOf(const std::vector<ElfW(Phdr)>& loads,
                                          std::uint64_t address) {
    for (const ElfW(Phdr) & load : loads) {
        // Only the segment's file bytes (p_filesz) count. For example, with p_vaddr 0x1000,
        // p_offset 0x800 and p_filesz 0x200, address 0x1050 maps to offset 0x850 and address
        // 0x1200 matches nothing.
        if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz) {
            return load.p_offset + (address - load.p_vaddr);
        }
    }
    return std::nullopt;
}

// The NUL-terminated string at offset of the string table [table, table + size).
std::optional<std::string> StringAt(std::string_view image, std::uint64_t table, std::uint64_t size,
                                    std::uint64_t offset) {
    // With a string table size of zero, as when no DT_STRSZ entry was seen, every offset fails
    // here.
    if (table > image.size() || size > image.size() - table || offset >= size) {
        return std::nullopt;
    }
    const std::string_view strings = image.substr(table + offset, size - offset);
    const std::size_t end = strings.find('\0');
    // A string that runs to the table's end without a NUL is refused rather than cut short.
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(strings.substr(0, end));
}

}  // namespace

std::optional<SharedLibraryNames> ReadSharedLibraryNames(std::string_view image) {
    ElfW(Ehdr) header;
    // The e_phentsize test makes stepping by sizeof(ElfW(Phdr)) match the file's own
    // program-header layout.
    if (!ReadRecord(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != kNativeClass || header.e_ident[EI_DATA] != kNativeData ||
        header.e_phentsize != sizeof(ElfW(Phdr))) {
        return std::nullopt;
    }
    std::vector<ElfW(Phdr)> loads;
    std::optional<ElfW(Phdr)> dynamic;
    for (unsigned n = 0; n < header.e_phnum; ++n) {
        ElfW(Phdr) segment;
        if (!ReadRecord(image, header.e_phoff + std::uint64_t{n} * sizeof segment, segment)) {
            return std::nullopt;
        }
        if (segment.p_type == PT_LOAD) loads.push_back(segment);
        // If several PT_DYNAMIC segments appear, the last one is used.
        if (segment.p_type == PT_DYNAMIC) dynamic = segment;
    }
    SharedLibraryNames names;
    // An image without a dynamic segment gives empty names, not nothing.
    if (!dynamic) return names;

    std::uint64_t string_address = 0;
    std::uint64_t string_size = 0;
    std::optional<std::uint64_t> soname;
    std::vector<std::uint64_t> needed;
    // The loop reads only the segment's file bytes and stops at DT_NULL. A repeated DT_STRTAB,
    // DT_STRSZ or DT_SONAME keeps its last value, and DT_NEEDED names keep their order.
    for (std::uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= dynamic->p_filesz;
         at += sizeof(ElfW(Dyn))) {
        ElfW(Dyn) item;
        if (!ReadRecord(image, dynamic->p_offset + at, item)) return std::nullopt;
        if (item.d_tag == DT_NULL) break;
        if (item.d_tag == DT_STRTAB) string_address = item.d_un.d_ptr;
        if (item.d_tag == DT_STRSZ) string_size = item.d_un.d_val;
        if (item.d_tag == DT_SONAME) soname = item.d_un.d_val;
        if (item.d_tag == DT_NEEDED) needed.push_back(item.d_un.d_val);
    }
    // The string table is resolved only when a name must be read from it.
    if (!soname && needed.empty()) return names;
    // DT_STRTAB holds a virtual address, not a file offset, so it is mapped through the loadable
    // segments.
    const std::optional<std::uint64_t> table = FileOffsetOf(loads, string_address);
    if (!table) return std::nullopt;
    if (soname) {
        std::optional<std::string> name = StringAt(image, *table, string_size, *soname);
        if (!name) return std::nullopt;
        names.soname = std::move(*name);
    }
    for (const std::uint64_t offset : needed) {
        std::optional<std::string> name = StringAt(image, *table, string_size, offset);
        if (!name) return std::nullopt;
        names.needed.push_back(std::move(*name));
    }
    return names;
}

}  // namespace quillbox::zvfs
