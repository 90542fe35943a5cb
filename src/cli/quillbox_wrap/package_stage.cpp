/*
 * Lays out the package units as symbolic links in a new hidden folder beside the output. A folder
 * unit becomes a real folder holding one link per top-level entry of its source, plus links to its
 * extra libraries. A module unit becomes one link. When a unit has an index addition, its
 * pkgIndex.tcl is written as a real file: the host's index followed by the addition. The
 * destructor removes the whole folder.
 */
#include "cli/quillbox_wrap/package_stage.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;

// If the file cannot be opened, the result is empty text and `read` is false.
std::string ReadWholeFile(const fs::path& path, bool& read) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    read = static_cast<bool>(in) || in.eof();
    return text.str();
}

}  // namespace

PackageStage::PackageStage(const std::vector<PackageUnit>& units, const std::string& output,
                           const std::string& app_folder, std::string& error) {
    if (units.empty()) return;
    // For output "build/app" the pattern is <absolute build>/.app.packages-XXXXXX.
    const fs::path target = fs::absolute(output).lexically_normal();
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".packages-XXXXXX")).string();
    // mkdtemp replaces the Xs inside the buffer itself, so `pattern` then holds the created name.
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder beside " + output + ": " + std::strerror(errno);
        return;
    }
    // Set only once the folder exists, so the destructor removes only a folder this object made.
    folder_ = pattern;
    for (const PackageUnit& unit : units) {
        // Stops at the first failing unit. The partly filled folder is left for the destructor to
        // remove.
        error = Lay(unit, app_folder);
        if (!error.empty()) return;
    }
}

PackageStage::~PackageStage() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);  // removes the links, never what they point to
}

std::string PackageStage::Lay(const PackageUnit& unit, const std::string& app_folder) {
    const fs::path place = fs::path(folder_) / unit.destination;
    if (fs::exists(fs::path(app_folder) / unit.destination)) {
        return unit.destination + " is in " + app_folder + " already; the package bundled from " +
               unit.source + " would replace it";
    }
    std::error_code failure;
    // symlink_status also sees a dangling link, so two units with the same destination are caught.
    if (fs::exists(fs::symlink_status(place))) {
        return "two bundled packages both go to " + unit.destination;
    }
    // For a module only the parent folder is created, because the link itself takes the
    // destination's place.
    fs::create_directories(unit.is_module ? place.parent_path() : place, failure);
    if (unit.is_module) {
        if (!failure) fs::create_symlink(unit.source, place, failure);
        return failure ? "cannot lay out " + unit.destination + ": " + failure.message() : "";
    }
    const bool rewrites_index = !unit.index_addition.empty();
    for (fs::directory_iterator child(unit.source, failure), end; !failure && child != end;
         child.increment(failure)) {
        const fs::path name = child->path().filename();
        // The host's index is skipped here so that a real rewritten copy can be written below.
        if (rewrites_index && name == "pkgIndex.tcl") continue;
        fs::create_symlink(child->path(), place / name, failure);
    }
    for (const std::string& extra : unit.extra_files) {
        if (failure) break;
        // An extra library is linked under its file name alone, so /usr/lib/libx.so becomes
        // <place>/libx.so.
        const fs::path link = place / fs::path(extra).filename();
        if (fs::exists(fs::symlink_status(link))) {
            return unit.destination + " holds a " + link.filename().string() +
                   " already; the library " + extra + " cannot go beside it";
        }
        fs::create_symlink(extra, link, failure);
    }
    if (failure) return "cannot lay out " + unit.destination + ": " + failure.message();
    if (rewrites_index) {
        bool read = false;
        const std::string index = ReadWholeFile(fs::path(unit.source) / "pkgIndex.tcl", read);
        std::ofstream out(place / "pkgIndex.tcl", std::ios::binary);
        out << index << unit.index_addition;
        out.close();
        // A failure to read the host index and a failure to write the copy give the same message.
        if (!read || !out) return "cannot write the index of " + unit.destination;
    }
    return "";
}

}  // namespace quillbox::cli
