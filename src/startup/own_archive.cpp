#include "startup/own_archive.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/tcl_raii.h"
#include "zvfs/archive_index.h"

namespace quillbox::startup {
namespace {

// Returns the second element of the interpreter's error code, the kind of a ZVFS failure.
std::string ErrorKind(Tcl_Interp* interp) {
    const ObjRef options(Tcl_GetReturnOptions(interp, TCL_ERROR));
    const ObjRef key(Tcl_NewStringObj("-errorcode", -1));
    Tcl_Obj* code = nullptr;
    Tcl_Obj* kind = nullptr;
    if (Tcl_DictObjGet(nullptr, options.get(), key.get(), &code) != TCL_OK || code == nullptr ||
        Tcl_ListObjIndex(nullptr, code, 1, &kind) != TCL_OK || kind == nullptr) {
        return {};
    }
    return Tcl_GetString(kind);
}

// Returns the reason a failed mount of the executable's archive gives, from the message
// and error code it left in interp.
std::string MountFailure(Tcl_Interp* interp, const char* executable) {
    if (ErrorKind(interp) != "NOTZIP") {
        return std::string("cannot mount its archive: ") + Tcl_GetStringResult(interp);
    }
    if (HasAppendedData(executable)) {
        return "its archive is incomplete: the end of central directory record is missing "
               "(was the file cut short?)";
    }
    return "no archive found: nothing is appended to this executable (it is the runtime's "
           "program without its archive)";
}

// Reads count records of type Record at offset; returns them, or nothing when the file ends
// before them.
template <typename Record>
std::optional<std::vector<Record>> ReadTable(std::ifstream& file, std::uint64_t offset,
                                             std::size_t count) {
    std::vector<Record> records(count);
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(reinterpret_cast<char*>(records.data()),
                   static_cast<std::streamsize>(count * sizeof(Record)))) {
        return std::nullopt;
    }
    return records;
}

// Returns the offset just past the last byte that the ELF image described by the file's
// section and program headers occupies, or 0 when the file is no 64-bit ELF file.
std::uint64_t ElfImageEnd(std::ifstream& file) {
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return 0;
    if (!std::equal(header.e_ident, header.e_ident + SELFMAG, ELFMAG) ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_phentsize != sizeof(Elf64_Phdr)) {
        return 0;
    }
    const auto sections = ReadTable<Elf64_Shdr>(file, header.e_shoff, header.e_shnum);
    const auto segments = ReadTable<Elf64_Phdr>(file, header.e_phoff, header.e_phnum);
    if (!sections || !segments) return 0;
    std::uint64_t end =
        std::max<std::uint64_t>(header.e_shoff + sections->size() * sizeof(Elf64_Shdr),
                                header.e_phoff + segments->size() * sizeof(Elf64_Phdr));
    for (const Elf64_Shdr& section : *sections) {
        if (section.sh_type != SHT_NOBITS) end = std::max(end, section.sh_offset + section.sh_size);
    }
    for (const Elf64_Phdr& segment : *segments) {
        end = std::max(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

}  // namespace

bool HasAppendedData(const char* executable) {
    std::ifstream file(executable, std::ios::binary);
    if (!file) return false;
    const std::uint64_t image_end = ElfImageEnd(file);
    if (image_end == 0) return false;
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    return size > 0 && static_cast<std::uint64_t>(size) > image_end;
}

std::string MountOwnArchive(Tcl_Interp* interp, const char* executable, const char* mount_point,
                            const std::string& init_script) {
    Tcl_ResetResult(interp);
    if (zvfs::MountArchive(interp, executable, mount_point) != TCL_OK) {
        std::string reason = MountFailure(interp, executable);
        Tcl_ResetResult(interp);
        return reason;
    }
    const auto archive = zvfs::FindMountedArchive(executable);
    if (archive != nullptr && archive->uncounted_prefix != 0) {
        return "its archive does not start where its offsets say (they leave out the " +
               std::to_string(archive->uncounted_prefix) +
               " bytes in front of it): adjust them with quillbox-zip -A " + executable;
    }
    if (zvfs::FindIndexEntry(init_script.c_str()) == nullptr) {
        return "its archive holds no " + init_script + ", the start of Tcl's script library";
    }
    return {};
}

}  // namespace quillbox::startup
