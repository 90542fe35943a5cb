// The runtime's own screens, `--version` and `--help`: shown without Tcl's or Tk's start,
// so they work where no display is.
#pragma once

namespace quillbox::startup {

// The screen the command line asks for, if any: when the first argument is "--version" or
// "--help" and no file of that name exists (a file is a script to run, as any other).
enum class Screen { NoScreen, Version, Help };
Screen RequestedScreen(int argc, char** argv);

// Writes the screen to standard output: the versions of the runtime, Tcl and Tk, or the usage
// of program (the name the runtime was started under).
void ShowScreen(Screen screen, const char* program);

}  // namespace quillbox::startup
