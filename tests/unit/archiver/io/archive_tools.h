// Scaffolding of the archive reader and writer tests: running the independent
// ZIP tools (Python's zipfile, bsdtar, 7-Zip, unzip) and asking them to test an
// archive, listing an archive the way Python's zipfile sees it, and listing the
// run's entry list the same way.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::test_support {

// Bytes that do not compress, the same for the same `seed`.
inline std::string Noise(std::size_t size, unsigned seed = 1) {
    std::string noise(size, '\0');
    std::uint32_t state = seed * 2654435761u + 12345;
    for (char& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return noise;
}

// Quotes `text` as one word for the shell.
inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command with its output discarded; returns its exit status.
inline int Shell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the standard output of a shell command.
inline std::string ShellOutput(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, got);
        }
        pclose(pipe);
    }
    return output;
}

// Whether unzip, bsdtar and 7-Zip each test the archive at `archive` and find no fault.
inline bool ReadersAccept(const std::string& archive) {
    return Shell("unzip -tq " + Quoted(archive)) == 0 &&
           Shell("bsdtar -tf " + Quoted(archive)) == 0 && Shell("7zz t " + Quoted(archive)) == 0;
}

// Runs a Python program (given as text) with the arguments; returns its exit status.
inline int Python(const std::filesystem::path& dir, const std::string& program,
                  const std::string& arguments = "") {
    const std::filesystem::path script = dir / "program.py";
    WriteFile(script, program);
    return Shell("python3 " + Quoted(script.string()) + " " + arguments);
}

inline std::string Hex(const std::string& bytes) {
    static const char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kHexDigits[c >> 4];
        hex += kHexDigits[c & 15];
    }
    return hex;
}

// One line per entry as Python's zipfile lists the archive: stored name (hex),
// CRC, compressed and uncompressed size, local header offset.
inline std::string PythonListing(const std::filesystem::path& archive) {
    return ShellOutput(
        "python3 -c 'import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    raw = i.orig_filename.encode(\"utf-8\" if i.flag_bits & 0x800 else \"cp437\")\n"
        "    print(raw.hex(), i.CRC, i.compress_size, i.file_size, i.header_offset)' " +
        Quoted(archive.string()));
}

// The run's entry list in the form of PythonListing.
inline std::string EntryListing(archiver::RunLists& lists) {
    std::string listing;
    for (const archiver::ArchiveEntry& entry : lists.entry_list) {
        const std::string& stored =
            (entry.flags & 0x0800) && entry.utf8_name ? *entry.utf8_name : entry.internal_name;
        listing += Hex(stored) + " " + std::to_string(entry.crc) + " " +
                   std::to_string(entry.compressed_size) + " " +
                   std::to_string(entry.uncompressed_size) + " " +
                   std::to_string(entry.local_offset) + "\n";
    }
    return listing;
}

}  // namespace quillbox::test_support
