// Finds installed Tcl packages and what they need to load, by loading them in a host tclsh.
//
// quillbox-wrap itself links no Tcl, and the runtime hides the host's package folders and needs
// an X display to start; a host tclsh 8.6 is where Debian's packages are installed for, searches
// their folders, and loads a package without Tk with no display at all. Its loading is traced
// (package_trace_script.h), so what is bundled is what loading really read, dependencies
// included, whatever the file names suggest.
#pragma once

#include <string>
#include <vector>

namespace quillbox::cli {

// One folder or module file to copy into the application.
struct PackageUnit {
    std::string source;       // the host folder or module file
    std::string destination;  // relative to the application, such as lib/tdom0.9.3
    bool is_module = false;
    std::vector<std::string> extra_files;  // libraries its index names outside its folder
    std::string index_addition;            // lines that point its index at those copies
};

// One package that loading a requested one provided.
struct BundledPackage {
    std::string name;
    std::string version;
    std::string requested;  // the name given to --package that needed it
    std::string destination;
};

struct PackageFindings {
    std::vector<PackageUnit> units;
    std::vector<BundledPackage> packages;
    std::vector<std::string> already_in_runtime;  // names the runtime carries itself
    std::vector<std::string> problems;            // one per name that cannot be bundled
};

// Loads every one of `names` in a host tclsh, searching `search_folders` before the host's own
// package folders.
PackageFindings FindPackages(const std::vector<std::string>& names,
                             const std::vector<std::string>& search_folders);

// The tclsh to trace with: tclsh8.6, else tclsh, on PATH; "" when there is neither.
std::string FindTclsh();

}  // namespace quillbox::cli
