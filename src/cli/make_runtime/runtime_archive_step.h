// The build's step that makes the runtime: a copy of the bare executable with
// its ZIP archive appended, written by the project's own quillbox-zip.
//
// The archive holds Tcl's library under tcl8.6/, Tk's under tk8.6/, a
// directory entry for every folder, and the start-up scripts at the top
// level. Scripts are stored: every start sources a few hundred KB of them, and
// inflating them costs more than reading the larger file. Encodings, message
// catalogues and images, of which a start reads little or nothing, are
// deflated. Offsets count from the start of the whole file and there is no
// archive comment: that is what the runtime mounts. Two runs over the same
// inputs give the same bytes: members come in byte order of their names, carry
// one fixed time and no owner or Unix time fields.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace quillbox::cli {

struct RuntimeArchiveStep {
    std::string bare;          // the executable without archive
    std::string quillbox_zip;  // the archiver that writes the archive
    std::string output;        // the runtime to write
    std::string staging;       // a folder of its own, where the libraries are copied and edited
    std::string tcl_library;   // packed as tcl8.6/
    std::string tk_library;    // packed as tk8.6/
    std::string edits_list;    // lines "member old-text-file new-text-file", '#' comments
    std::vector<std::string> startup_scripts;  // packed at the top level
    std::time_t member_time = 0;
};

// Runs the step; returns "" on success, else what went wrong. The output is
// written beside its name and renamed into place at the end.
std::string MakeRuntime(const RuntimeArchiveStep& step);

}  // namespace quillbox::cli
