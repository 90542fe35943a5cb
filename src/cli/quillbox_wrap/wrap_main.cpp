// quillbox-wrap: makes one runnable file of an application folder and the
// quillbox runtime.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/quillbox_wrap/app_wrapper.h"
#include "cli/quillbox_wrap/wrap_command_line.h"

// The program name is dropped before parsing, so ParseWrapCommandLine sees only the words after
// it; with no arguments it gets an empty vector.
int main(int argc, char* argv[]) {
    const std::string program = "quillbox-wrap";
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const quillbox::cli::ParsedWrapCommandLine parsed =
        quillbox::cli::ParseWrapCommandLine(arguments);
    // A command line that cannot be read prints the reason and the usage on standard error and
    // exits with 2, while help goes to standard output with 0.
    if (!parsed.request) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), parsed.error.c_str(),
                     quillbox::cli::WrapUsage(program).c_str());
        return 2;
    }
    if (parsed.request->show_help) {
        std::fputs(quillbox::cli::WrapUsage(program).c_str(), stdout);
        return 0;
    }
    // Otherwise the wrap's own result becomes the exit status.
    return quillbox::cli::WrapApplication(*parsed.request, program);
}
