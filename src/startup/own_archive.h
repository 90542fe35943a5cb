// The runtime's own archive: mounting it and, when it is missing or damaged, the one line
// that tells the user why the application cannot start.
#pragma once

#include <tcl.h>

#include <string>

namespace quillbox::startup {

// Mounts the archive appended to executable at mount_point and checks that it can start
// Tcl: that its offsets count from the start of the file and that it holds init_script
// (the path of Tcl's init.tcl under the mount point). Returns an empty string when it can,
// else the reason it cannot, a sentence fragment for "EXECUTABLE: REASON".
std::string MountOwnArchive(Tcl_Interp* interp, const char* executable, const char* mount_point,
                            const std::string& init_script);

// Returns true when the executable's file holds more than its program image: when
// something (an archive, normally) was appended to it. False also when the file is no
// 64-bit ELF file or cannot be read.
bool HasAppendedData(const char* executable);

}  // namespace quillbox::startup
