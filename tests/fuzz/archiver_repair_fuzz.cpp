// Fuzz target: the archiver's repairs and copies of a damaged archive, through
// the entry point quillbox-zip calls. The input's first byte picks the run
// (its value modulo 4), the rest is the archive:
//   0  salvaged with -FF (the salvage scan, its copies and the descriptor search);
//   1  salvaged with -FF as a set of two splits, name.z01 and name.zip, divided
//      where the input's second and third bytes say (little-endian, modulo
//      the archive's length);
//   2  every entry copied to another archive with -U (the local-header reader
//      and the copy);
//   3  one entry updated from a file (the local header the update takes over).
// Standard input is empty, so a question gets no answer. The runs work in a
// scratch folder of their own, made the current directory. Promise: every run
// ends with one of the archiver's codes (0-20), leaves no temporary archive
// behind, and an archive it made passes the archiver's own reading of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archiver_fuzz.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using quillbox::fuzz::Require;
using quillbox::fuzz::RunQuillboxZip;
using quillbox::fuzz::StandardInputFrom;
using quillbox::fuzz::WorkFolder;

void WriteBytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Require(static_cast<bool>(file), "the input can be written");
}

// True when folder holds nothing but a.txt and the named files.
bool OnlyTheseRemain(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name == "a.txt") continue;
        bool known = false;
        for (const std::string& kept : names) known = known || name == kept;
        if (!known) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static const WorkFolder work("repair", {{"a.txt", "a file to update with\n"}});
    static const bool stdin_emptied = (StandardInputFrom("/dev/null"), true);
    (void)stdin_emptied;
    const std::uint8_t* archive = data + 3;
    const std::size_t length = size - 3;
    const int mode = data[0] % 4;
    std::vector<std::string> inputs = {"in.zip"};
    if (mode == 1) {
        const std::size_t cut = length == 0 ? 0 : (data[1] | (data[2] << 8)) % length;
        WriteBytes(work.path() / "in.z01", archive, cut);
        WriteBytes(work.path() / "in.zip", archive + cut, length - cut);
        inputs.push_back("in.z01");
    } else {
        WriteBytes(work.path() / "in.zip", archive, length);
    }
    int code = 0;
    switch (mode) {
        case 0:
        case 1:
            code = RunQuillboxZip({"-q", "-FF", "in.zip", "--out", "out.zip"});
            break;
        case 2:
            code = RunQuillboxZip({"-q", "in.zip", "--out", "out.zip", "-U", "*"});
            break;
        case 3:
            code = RunQuillboxZip({"-q", "in.zip", "a.txt", "--out", "out.zip"});
            break;
    }
    Require(code >= 0 && code <= 20, "a run ends with one of the archiver's codes");
    std::vector<std::string> kept = inputs;
    kept.push_back("out.zip");
    Require(OnlyTheseRemain(work.path(), kept), "a run leaves no temporary archive");
    // A repair that left out damaged members (3) has written its archive too.
    const bool written = code == 0 || (mode <= 1 && code == 3);
    if (written && fs::exists("out.zip")) {
        Require(RunQuillboxZip({"-q", "-sf", "out.zip"}) == 0,
                "an archive a run made can be read again");
    }
    std::error_code ignored;
    for (const std::string& name : kept) fs::remove(work.path() / name, ignored);
    return 0;
}
