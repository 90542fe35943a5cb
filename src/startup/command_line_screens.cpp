/*
 * Decides from the command line whether the runtime shows its version or help screen instead of
 * running a script, and prints that screen.
 */
#include "startup/command_line_screens.h"

#include <sys/stat.h>
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <cstring>

namespace quillbox::startup {

Screen RequestedScreen(int argc, char** argv) {
    if (argc < 2) return Screen::NoScreen;
    Screen screen = Screen::NoScreen;
    // Only argv[1] is looked at: "quillbox --help" gives Help, but when a file named --help
    // exists, stat succeeds and NoScreen is returned, so it runs as a script.
    if (std::strcmp(argv[1], "--version") == 0) screen = Screen::Version;
    if (std::strcmp(argv[1], "--help") == 0) screen = Screen::Help;
    struct stat info;
    if (screen != Screen::NoScreen && stat(argv[1], &info) == 0) return Screen::NoScreen;
    return screen;
}

void ShowScreen(Screen screen, const char* program) {
    if (screen == Screen::Version) {
        // The versions come from the build's QUILLBOX_VERSION and the Tcl and Tk headers' patch
        // levels, so no interpreter is needed.
        std::printf("quillbox %s\nTcl %s\nTk %s\n", QUILLBOX_VERSION, TCL_PATCH_LEVEL,
                    TK_PATCH_LEVEL);
    } else if (screen == Screen::Help) {
        std::printf(
            "Usage: %s ?script.tcl? ?arg ...?\n"
            "Runs a Tcl/Tk script with the Tcl and Tk inside this file; argv0 is the script,\n"
            "argv the arguments after it. Without a script the Tk console opens. Tk's options\n"
            "(-display, -geometry, -name ...) may come first; put -- before script arguments\n"
            "that look like them.\n"
            "\n"
            "  --version   show the versions of the runtime, Tcl and Tk\n"
            "  --help      show this text\n",
            program);
    }
}

}  // namespace quillbox::startup
