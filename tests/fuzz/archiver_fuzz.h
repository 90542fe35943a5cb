// What the archiver's fuzz targets share: a run of quillbox-zip's entry
// point on a command line, and standard input taken from a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archiver/run.h"
#include "fuzz_check.h"

namespace quillbox::fuzz {

// Makes standard input read the file at path from its start.
inline void StandardInputFrom(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Require(fd >= 0 && dup2(fd, STDIN_FILENO) == STDIN_FILENO, "standard input can be set");
    close(fd);
}

// Runs the archiver on `words` as quillbox-zip would; returns its code.
inline int RunQuillboxZip(std::vector<std::string> words) {
    words.insert(words.begin(), "quillbox-zip");
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    return quillbox::archiver::RunArchiver(static_cast<int>(argv.size()), argv.data());
}

}  // namespace quillbox::fuzz
