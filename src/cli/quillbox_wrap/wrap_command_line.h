// quillbox-wrap's command line: what to wrap, where to write it, which runtime
// to start from and which files to leave out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillbox::cli {

struct WrapRequest {
    std::string app_folder;                     // holds main.tcl and the rest of the application
    std::string output;                         // the wrapped application to write
    std::optional<std::string> runtime;         // none: the quillbox beside quillbox-wrap
    std::vector<std::string> exclude_patterns;  // as quillbox-zip's -x
    std::vector<std::string> packages;          // installed packages to bundle, by name
    std::vector<std::string> package_paths;     // folders searched for them before the host's
    bool show_help = false;
};

// The result of reading the command line: the request, or the message that
// says what is wrong with it.
struct ParsedWrapCommandLine {
    std::optional<WrapRequest> request;
    std::string error;
};

// Reads `arguments` (without the program name): APPDIR -o OUTPUT
// [--runtime PATH] [-x PATTERN]... [--package NAME]... [--package-path DIR]...,
// options in any order, values attached
// (--runtime=PATH, -oOUTPUT) or in the next word; "--" ends the options.
ParsedWrapCommandLine ParseWrapCommandLine(const std::vector<std::string>& arguments);

// The usage text, naming the program as `program`.
std::string WrapUsage(const std::string& program);

}  // namespace quillbox::cli
