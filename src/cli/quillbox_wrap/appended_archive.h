// What quillbox-wrap needs to know of a runtime or an application file: is it
// a program, does an archive follow it that the runtime can mount, and which
// members does that archive hold.
#pragma once

#include <string>
#include <vector>

namespace quillbox::cli {

enum class ArchiveCheck {
    Mountable,       // a program followed by an archive whose offsets count from the file's start
    Unreadable,      // the file cannot be opened or read
    NotAProgram,     // the file does not begin as a Linux executable does
    NoArchive,       // no archive follows the program
    OffsetsRelative  // an archive follows, but its offsets count from its own start
};

struct AppendedArchive {
    ArchiveCheck check = ArchiveCheck::Unreadable;
    // In central directory order; Mountable archives only.
    std::vector<std::string> member_names;
    bool names_known = false;
};

// Reads the end of the file at `path` and, when it is mountable, its central
// directory's member names. A file whose central directory cannot be decoded
// counts as having no archive.
AppendedArchive ReadAppendedArchive(const std::string& path);

}  // namespace quillbox::cli
