// The runtime's entry point: mounts the executable's own archive, starts Tcl and Tk from the
// script libraries inside it, installs the console's channels and the runtime's commands, runs
// the three start-up scripts of the archive and serves the event loop.
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <optional>
#include <string>

#include "common/tcl_raii.h"
#include "startup/command_line_screens.h"
#include "startup/commands/app_commands.h"
#include "startup/commands/archive_only_command.h"
#include "startup/commands/process_channels.h"
#include "startup/commands/spritz_package.h"
#include "startup/encoding_sources.h"
#include "startup/own_archive.h"
#include "startup/tk_on_demand/class_scripts_on_demand.h"
#include "startup/tk_on_demand/deferred_console.h"
#include "startup/tk_on_demand/input_method_on_demand.h"
#include "zvfs/archive_index.h"
#include "zvfs/filesystem.h"
#include "zvfs/zvfs_commands.h"

namespace {

// The executable's archive is mounted here, so member a/b is the path /a/b.
constexpr const char* kMountPoint = "";
constexpr const char* kStartupScripts[] = {"init_modules.tcl", "quillboxCmds.tcl", "spritz.tcl"};
// A wrapped application's script: its arguments are its own, the runtime's options included.
constexpr const char* kApplicationScript = "main.tcl";

std::string UnderMountPoint(const char* tail) {
    return std::string(kMountPoint) + "/" + tail;
}

void SetGlobal(Tcl_Interp* interp, const char* name, const std::string& value) {
    Tcl_SetVar2(interp, name, nullptr, value.c_str(), TCL_GLOBAL_ONLY);
}

void SetEnvironment(Tcl_Interp* interp, const char* name, const std::string& value) {
    Tcl_SetVar2(interp, "env", name, value.c_str(), TCL_GLOBAL_ONLY);
}

// Makes Tcl's system encoding follow the environment again; Tcl chose one while the archive with
// the encoding files was not yet mounted.
void ResetSystemEncoding() {
    quillbox::DString name;
    Tcl_GetEncodingNameFromEnvironment(name.get());
    Tcl_SetSystemEncoding(nullptr, name.value());
}

// Returns a new string object of a C argument converted from the system encoding.
Tcl_Obj* ArgumentObj(const char* argument) {
    quillbox::DString converted;
    Tcl_ExternalToUtfDString(nullptr, argument, -1, converted.get());
    return Tcl_NewStringObj(converted.value(), converted.length());
}

// Sets argv0, argc and argv for the scripts from the C arguments.
void SetArgumentVariables(Tcl_Interp* interp, int argc, char** argv) {
    {
        quillbox::DString program_name;
        Tcl_ExternalToUtfDString(nullptr, argv[0], -1, program_name.get());
        Tcl_SetVar2(interp, "argv0", nullptr, program_name.value(), TCL_GLOBAL_ONLY);
    }
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(argc - 1), TCL_GLOBAL_ONLY);
    Tcl_Obj* arguments = Tcl_NewListObj(0, nullptr);
    for (int n = 1; n < argc; ++n) {
        Tcl_ListObjAppendElement(nullptr, arguments, ArgumentObj(argv[n]));
    }
    Tcl_SetVar2Ex(interp, "argv", nullptr, arguments, TCL_GLOBAL_ONLY);
}

// Makes Tk's console channels the interpreter's stdin, stdout and stderr.
void InstallConsoleChannels(Tcl_Interp* interp) {
    Tk_InitConsoleChannels(interp);
    for (int type : {TCL_STDIN, TCL_STDOUT, TCL_STDERR}) {
        // A standard channel can be missing when its descriptor is closed.
        if (Tcl_Channel channel = Tcl_GetStdChannel(type)) Tcl_RegisterChannel(interp, channel);
    }
}

// Reports a start-up failure as Tcl or Tk left it: the fixed line on standard output, then the
// interpreter's message (why, such as a display that cannot be opened) on standard error.
int FailedInit(Tcl_Interp* interp, const char* line) {
    std::puts(line);
    std::fflush(stdout);
    std::string message = Tcl_GetStringResult(interp);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// Mounts the executable's own archive. Returns the exit status when the process ends here:
// after a screen that the command line asks for (0), or when the archive cannot start Tcl (1,
// with one line on standard error that says why; left to itself Tcl would take the host's
// library, if any, and wait for ever in an empty window).
std::optional<int> MountOwnArchiveOrEnd(Tcl_Interp* interp, int argc, char** argv,
                                        const std::string& tcl_library) {
    const char* executable = Tcl_GetNameOfExecutable();
    const std::string fault = quillbox::startup::MountOwnArchive(interp, executable, kMountPoint,
                                                                 tcl_library + "/init.tcl");
    const quillbox::startup::Screen screen = quillbox::startup::RequestedScreen(argc, argv);
    if (screen != quillbox::startup::Screen::NoScreen &&
        quillbox::zvfs::FindIndexEntry(UnderMountPoint(kApplicationScript).c_str()) == nullptr) {
        quillbox::startup::ShowScreen(screen, argv[0]);
        return 0;
    }
    if (!fault.empty()) {
        std::fprintf(stderr, "%s: %s\n", executable, fault.c_str());
        return 1;
    }
    return std::nullopt;
}

// Sources the start-up scripts in order; a failing or missing one does not stop the others.
void RunStartupScripts(Tcl_Interp* interp) {
    for (const char* script : kStartupScripts) {
        const std::string command = "source " + UnderMountPoint(script);
        Tcl_Eval(interp, command.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    {
        quillbox::startup::BuiltInEncodingLocale locale;
        Tcl_FindExecutable(argv[0]);
    }
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_PkgRequireEx(interp, "Tcl", TCL_PATCH_LEVEL, 1, nullptr) == nullptr) return 1;

    quillbox::zvfs::ArchiveFsInit(interp);
    // Threads' and child interpreters get the zvfs:: commands with `load {} zvfs`.
    Tcl_StaticPackage(interp, "zvfs", quillbox::zvfs::ArchiveFsInit, nullptr);
    SetGlobal(interp, "extname", "");
    const std::string tcl_library_path = UnderMountPoint("tcl8.6");
    if (const std::optional<int> status =
            MountOwnArchiveOrEnd(interp, argc, argv, tcl_library_path)) {
        return *status;
    }

    // The start reads Tcl's and Tk's libraries and the start-up scripts from the archive and
    // searches packages there; the disk has nothing to add to its directories.
    std::optional<quillbox::zvfs::ArchiveOnlyScope> archive_only(std::in_place);
    SetEnvironment(interp, "TCL_LIBRARY", tcl_library_path);
    // Tcl's and Tk's start search only a library folder that is set in advance: a damaged
    // library in the archive fails the start rather than sending it to the host's folders.
    SetGlobal(interp, "tcl_library", tcl_library_path);
    quillbox::startup::UseArchiveEncodingsOnly(tcl_library_path);
    SetGlobal(interp, "tcl_interactive", "0");
    // Tcl's start would fill auto_path with the library and the host's package folders; the
    // packed init.tcl leaves one that exists as it is, so the library appended after Tcl_Init
    // is its only entry.
    SetGlobal(interp, "auto_path", "");
    if (Tcl_Init(interp) != TCL_OK) return FailedInit(interp, "Unable to initialize TCL.");
    Tcl_SetVar2(interp, "auto_path", nullptr, (" " + tcl_library_path).c_str(),
                TCL_GLOBAL_ONLY | TCL_APPEND_VALUE);
    SetGlobal(interp, "tcl_libPath", tcl_library_path);
    SetGlobal(interp, "tcl_library", tcl_library_path);

    ResetSystemEncoding();
    Tcl_Eval(interp, "set origSysEncoding [encoding system]");
    SetArgumentVariables(interp, argc, argv);

    const std::string tk_library_path = UnderMountPoint("tk8.6");
    SetEnvironment(interp, "TK_LIBRARY", tk_library_path);
    SetGlobal(interp, "TK_LIBRARY", tk_library_path);
    SetGlobal(interp, "tk_library", tk_library_path);
    quillbox::startup::OfferClassScriptsOnDemand(interp);
    if (Tk_Init(interp) != TCL_OK) return FailedInit(interp, "Unable to initialize TK");
    Tcl_StaticPackage(interp, "Tk", Tk_Init, nullptr);
    quillbox::startup::OpenInputMethodOnDemand();

    InstallConsoleChannels(interp);
    quillbox::startup::InstallDeferredConsole(interp);

    if (quillbox::startup::SpritzCommandsInit(interp) == TCL_ERROR) return 1;
    Tcl_StaticPackage(interp, "spritz", quillbox::startup::SpritzCommandsInit, nullptr);
    if (quillbox::startup::AppCommandsInit(interp) == TCL_ERROR) return 1;
    // For the start-up scripts: they decide whether a script's output goes to the console or
    // to the process's own standard descriptors.
    Tcl_CreateObjCommand(interp, "quillbox::useProcessChannels",
                         quillbox::startup::UseProcessChannelsCommand, nullptr, nullptr);
    // For the start-up scripts: package searches look into the archives only.
    Tcl_CreateObjCommand(interp, "quillbox::archiveOnly", quillbox::startup::ArchiveOnlyCommand,
                         nullptr, nullptr);

    RunStartupScripts(interp);
    archive_only.reset();
    Tk_MainLoop();
    Tcl_DeleteInterp(interp);
    Tcl_Exit(0);
}
