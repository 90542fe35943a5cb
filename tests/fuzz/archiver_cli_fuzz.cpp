// Fuzz target: the archiver run from its command line, through the entry
// point quillbox-zip calls, with outside bytes where a user's would come in.
// The input's first byte picks the run (its value modulo 4), the rest is:
//   0  an archive listed with -sf (the archive reader);
//   1  an archive repaired with -F into another (the reader and the copy);
//   2  the file names of -@, read from standard input, shown with -sf;
//   3  an @ pattern file of -i and -x, for a -sf run over a small folder.
// The runs work in a scratch folder of their own, made the current directory
// (so libFuzzer must be given its folders as absolute paths, as run-fuzzers
// does), and never take options from the input. Promise: every run ends with one of the archiver's
// codes (0-20) and leaves no temporary archive behind.

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// True when folder holds nothing but the files WorkFolder made.
bool OnlyTheFilesMadeRemain(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name != "a.txt" && name != "dir") return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const WorkFolder work("archiver", {{"a.txt", "first file\n"}, {"dir/b.c", "int b;\n"}});
    static const quillbox::fuzz::ScratchFile input("archiver-input");
    const std::string& path = input.Hold(data + 1, size - 1);
    const std::string out = (work.path() / "out.zip").string();
    int code = 0;
    switch (data[0] % 4) {
        case 0:
            code = RunQuillboxZip({"-sf", path});
            break;
        case 1:
            code = RunQuillboxZip({"-F", path, "--out", out});
            break;
        case 2:
            StandardInputFrom(path);
            code = RunQuillboxZip({"-sf", out, "-@"});
            break;
        case 3:
            code = RunQuillboxZip({"-sf", "-r", out, ".", "-i", "@" + path, "-x", "@" + path});
            break;
    }
    Require(code >= 0 && code <= 20, "a run ends with one of the archiver's codes");
    std::error_code ignored;
    fs::remove(out, ignored);
    Require(OnlyTheFilesMadeRemain(work.path()), "a run leaves no temporary archive");
    return 0;
}
