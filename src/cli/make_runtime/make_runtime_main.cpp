// make-runtime: the build's step that appends the runtime's archive to the
// bare executable, with quillbox-zip (see runtime_archive_step.h).
//
// usage: make-runtime BARE QUILLBOX-ZIP OUTPUT STAGING TCL-LIBRARY TK-LIBRARY EDITS-LIST SCRIPT...
// The members' time is SOURCE_DATE_EPOCH when set, else 2020-01-01 00:00 UTC.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/make_runtime/runtime_archive_step.h"

int main(int argc, char* argv[]) {
    if (argc < 8) {
        std::fprintf(stderr,
                     "usage: %s BARE QUILLBOX-ZIP OUTPUT STAGING TCL-LIBRARY TK-LIBRARY "
                     "EDITS-LIST SCRIPT...\n",
                     argv[0]);
        return 2;
    }
    quillbox::cli::RuntimeArchiveStep step{argv[1], argv[2], argv[3], argv[4],   argv[5],
                                           argv[6], argv[7], {},      1577836800};
    step.startup_scripts.assign(argv + 8, argv + argc);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        step.member_time = std::strtoll(epoch, nullptr, 10);
    }
    const std::string problem = quillbox::cli::MakeRuntime(step);
    if (problem.empty()) return 0;
    std::fprintf(stderr, "make-runtime: %s\n", problem.c_str());
    return 1;
}
