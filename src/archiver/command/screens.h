// The archiver's four informational screens (-h, -h2, -L, -v alone or
// --version). They go to the process's standard output, never into the
// run's captured messages.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::archiver {

// Prints the notice line and the short help of the main options.
void ShowHelp();

// Prints the long help that explains every option, grouped by subject.
void ShowExtendedHelp();

// Prints the licence of quillbox.
void ShowLicence();

// Prints the version, build and feature information and the values of the
// environment variables ZIP and ZIPOPT (shown only; the engine ignores them).
void ShowVersion();

// Returns the version screen's compression library line: one version when the
// library in use (`running`) is the one the engine was built with
// (`compiled`), else both.
std::string ZlibVersionLine(std::string_view compiled, std::string_view running);

}  // namespace quillbox::archiver
