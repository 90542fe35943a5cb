/*
 * Turns the command-line words into a WrapRequest. Any word that does not start with '-', the word
 * "-", and every word after "--" is an application folder. Exactly one folder and a non-empty
 * output are required. Value options accept the forms "--name VALUE", "--name=VALUE", "-o VALUE"
 * and "-oVALUE". The first error stops parsing. Help returns at once without checking the folder
 * or the output.
 */
#include "cli/quillbox_wrap/wrap_command_line.h"

#include <cstddef>

namespace quillbox::cli {
namespace {

// An option that takes a value, in its short and long spelling.
struct ValueOption {
    // nullptr for the options that have only a long spelling.
    const char* short_name;
    const char* long_name;
};

constexpr ValueOption kOutput{"-o", "--output"};
constexpr ValueOption kRuntime{nullptr, "--runtime"};
constexpr ValueOption kExclude{"-x", "--exclude"};
constexpr ValueOption kPackage{nullptr, "--package"};
constexpr ValueOption kPackagePath{nullptr, "--package-path"};

// Reads the value of `option` when arguments[at] is that option; moves `at`
// past what it used. Returns false when arguments[at] is another word.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& at,
               const ValueOption& option, std::optional<std::string>& value, std::string& error) {
    const std::string& word = arguments[at];
    const std::string long_name = option.long_name;
    std::string attached;
    bool has_attached = false;
    // "--output=app" gives "app", and "--output=" gives an empty value.
    if (word.rfind(long_name + "=", 0) == 0) {
        attached = word.substr(long_name.size() + 1);
        has_attached = true;
    } else if (option.short_name != nullptr && word.size() > 2 &&
               word.rfind(option.short_name, 0) == 0) {
        attached = word.substr(2);
        has_attached = true;
    } else if (word != long_name && (option.short_name == nullptr || word != option.short_name)) {
        // Returns without moving `at`, so the caller tries the next option on the same word.
        return false;
    }
    if (has_attached) {
        value = attached;
    } else if (at + 1 < arguments.size()) {
        // The next word is taken as the value even if it starts with '-', so "-o -x" makes the
        // output "-x".
        value = arguments[++at];
    } else {
        // `value` stays empty. `at` still moves past the end, so the loop ends and the error is
        // returned.
        error = "option " + word + " needs a value";
    }
    ++at;
    return true;
}

}  // namespace

ParsedWrapCommandLine ParseWrapCommandLine(const std::vector<std::string>& arguments) {
    WrapRequest request;
    std::vector<std::string> folders;
    std::optional<std::string> output;
    std::string error;
    bool options_over = false;
    for (std::size_t at = 0; at < arguments.size() && error.empty();) {
        const std::string& word = arguments[at];
        std::optional<std::string> value;
        if (options_over || word.empty() || word[0] != '-' || word == "-") {
            folders.push_back(word);
            ++at;
        } else if (word == "--") {
            options_over = true;
            ++at;
        } else if (word == "-h" || word == "--help") {
            // Reached only while no error has been found, since the loop stops at the first one.
            request.show_help = true;
            return {request, ""};
        } else if (TakeValue(arguments, at, kOutput, value, error)) {
            // The first value is kept in this case, and the error is returned.
            if (value && output) error = "only one output, please: -o is given twice";
            if (value) output = value;
        } else if (TakeValue(arguments, at, kRuntime, value, error)) {
            // A repeated --runtime keeps the last value.
            if (value) request.runtime = value;
        } else if (TakeValue(arguments, at, kExclude, value, error)) {
            if (value) request.exclude_patterns.push_back(*value);
        } else if (TakeValue(arguments, at, kPackagePath, value, error)) {
            if (value) request.package_paths.push_back(*value);
        } else if (TakeValue(arguments, at, kPackage, value, error)) {
            // The empty name is still pushed, but the error discards the whole request.
            if (value && value->empty()) error = "--package needs a package name";
            if (value) request.packages.push_back(*value);
        } else {
            error = "unknown option " + word;
        }
    }
    if (!error.empty()) return {std::nullopt, error};
    if (folders.empty()) return {std::nullopt, "which application folder? name APPDIR"};
    if (folders.size() > 1) {
        return {std::nullopt, "one application folder at a time: " + folders[0] + " and " +
                                  folders[1] + " given"};
    }
    if (!output || output->empty()) return {std::nullopt, "where to? name the output with -o"};
    request.app_folder = folders[0];
    request.output = *output;
    return {request, ""};
}

// `program` appears twice: once in the usage line and once as the place the default runtime is
// looked for.
std::string WrapUsage(const std::string& program) {
    return "usage: " + program +
           " APPDIR -o OUTPUT [--runtime PATH] [-x PATTERN]...\n"
           "       [--package NAME]... [--package-path DIR]...\n"
           "\n"
           "Writes OUTPUT: a copy of the quillbox runtime whose archive also holds every file of\n"
           "APPDIR (which must hold main.tcl, the script the application starts with), ready to\n"
           "run on any Linux desktop.\n"
           "\n"
           "  -o, --output OUTPUT  the application file to write (replaced when it exists)\n"
           "  --runtime PATH       the runtime to start from (default: the quillbox beside\n"
           "                       " +
           program +
           ")\n"
           "  -x, --exclude PATTERN\n"
           "                       leave out the files whose names (relative to APPDIR)\n"
           "                       match PATTERN, as quillbox-zip -x does; may be repeated\n"
           "  --package NAME       bundle the installed package NAME and every package it\n"
           "                       requires into lib/, found by loading it in the host's\n"
           "                       tclsh8.6; may be repeated\n"
           "  --package-path DIR   search DIR for packages before the host's package folders;\n"
           "                       may be repeated\n"
           "  -h, --help           show this text\n"
           "\n"
           "Update a file of a wrapped application in place with: quillbox-zip -u OUTPUT FILE\n";
}

}  // namespace quillbox::cli
