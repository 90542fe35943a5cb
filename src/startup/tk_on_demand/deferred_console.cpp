// Tk's console is a second interpreter with Tcl, Tk and the console's scripts loaded into it:
// creating it costs about an eighth of a start, for a window most applications never show. The
// runtime creates it when a script first calls `console` (the start-up scripts do, to show it,
// when no script is given) and keeps what the console's channels receive until then.
//
// Tk's console channels are the standard channels from the start. A holding layer stacked on
// each of its output channels keeps their bytes while no console exists (Tk's own channels
// would drop them) and passes everything through once it does.
#include "startup/tk_on_demand/deferred_console.h"

#include <tk.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/tcl_raii.h"

namespace quillbox::startup {
namespace {

// Bytes written to one of the console's channels before the console existed.
struct HeldOutput {
    Tcl_Channel console_channel;  // Tk's channel below the holding layer
    std::string bytes;
};

// The process's one deferred console.
struct DeferredConsole {
    Tcl_Command placeholder = nullptr;  // our `console` command, until Tk's replaces it
    bool created = false;               // once Tk's console exists, for good
    std::vector<HeldOutput> held;       // in the order written, across channels
};
DeferredConsole deferred;

// The holding layer's instance data is the console channel it is stacked on.
Tcl_Channel ConsoleChannelBelow(ClientData instance) {
    return static_cast<Tcl_Channel>(instance);
}

int HoldingOutput(ClientData instance, const char* buffer, int length, int* error_code) {
    *error_code = 0;
    if (deferred.created) return Tcl_WriteRaw(ConsoleChannelBelow(instance), buffer, length);
    deferred.held.push_back(
        {ConsoleChannelBelow(instance), std::string(buffer, static_cast<size_t>(length))});
    return length;
}

int HoldingClose(ClientData instance, Tcl_Interp*) {
    std::erase_if(deferred.held,
                  [instance](const HeldOutput& held) { return held.console_channel == instance; });
    return 0;
}

void HoldingWatch(ClientData instance, int mask) {
    Tcl_Channel below = ConsoleChannelBelow(instance);
    Tcl_ChannelWatchProc(Tcl_GetChannelType(below))(Tcl_GetChannelInstanceData(below), mask);
}

int HoldingHandle(ClientData instance, int direction, ClientData* handle) {
    return Tcl_GetChannelHandle(ConsoleChannelBelow(instance), direction, handle);
}

const Tcl_ChannelType kHoldingLayer = {
    "console-hold", TCL_CHANNEL_VERSION_5,
    HoldingClose,   nullptr,  // input: the layer sits on output channels only
    HoldingOutput,  nullptr,  // seek
    nullptr,        nullptr,  // set and get options: the console channel has none
    HoldingWatch,   HoldingHandle,
    nullptr,        nullptr,  // close2, block mode
    nullptr,        nullptr,  // flush, handler
    nullptr,        nullptr,  // wide seek, thread action
    nullptr,                  // truncate
};

bool IsConsoleChannel(Tcl_Channel channel) {
    return channel != nullptr && std::strcmp(Tcl_GetChannelType(channel)->typeName, "console") == 0;
}

// Creates Tk's console: its interpreter, and Tk's `console` command in place of ours. While it
// starts, QUILLBOX_CONSOLE_STARTING holds this process's id: the packed tk.tcl then leaves the
// console interpreter's class bindings and Ttk until the console's window is built (see
// cmake/console_on_demand.tcl). The held output then reaches the console, in order.
int CreateConsole(Tcl_Interp* interp) {
    const bool main_window_gone = Tk_MainWindow(interp) == nullptr;
    Tcl_ResetResult(interp);
    constexpr const char* kConsoleStarting = "QUILLBOX_CONSOLE_STARTING";
    Tcl_SetVar2Ex(interp, "env", kConsoleStarting, Tcl_NewIntObj(static_cast<int>(getpid())),
                  TCL_GLOBAL_ONLY);
    const int result = Tk_CreateConsoleWindow(interp);
    Tcl_UnsetVar2(interp, "env", kConsoleStarting, TCL_GLOBAL_ONLY);
    if (result != TCL_OK) return result;
    deferred.created = true;
    if (main_window_gone) {
        // Tk closes the console's window when the main window goes; a console made after that
        // starts the same way, or its window would keep the process running.
        Tcl_Eval(interp, "::console eval ::tk::ConsoleExit");
    }
    std::vector<HeldOutput> held = std::move(deferred.held);
    deferred.held.clear();
    for (const HeldOutput& output : held) {
        Tcl_WriteRaw(output.console_channel, output.bytes.data(),
                     static_cast<int>(output.bytes.size()));
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Gives Tk's command the name ours had, when a script renamed ours before the console existed.
void TakeOverName(Tcl_Interp* interp, Tcl_Obj* name) {
    if (std::strcmp(Tcl_GetString(name), "::console") == 0) return;
    Tcl_DeleteCommandFromToken(interp, deferred.placeholder);
    Tcl_Obj* rename[] = {Tcl_NewStringObj("rename", -1), Tcl_NewStringObj("::console", -1), name};
    for (Tcl_Obj* word : rename) Tcl_IncrRefCount(word);
    Tcl_EvalObjv(interp, 3, rename, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* word : rename) Tcl_DecrRefCount(word);
    Tcl_ResetResult(interp);
}

// `console ?arg ...?` before Tk's command exists: creates the console, gives Tk's command this
// command's name, and hands the call on to it.
int ConsoleCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const ObjRef name(Tcl_NewObj());
    Tcl_GetCommandFullName(interp, deferred.placeholder, name.get());
    if (CreateConsole(interp) != TCL_OK) return TCL_ERROR;
    TakeOverName(interp, name.get());
    return Tcl_EvalObjv(interp, objc, objv, 0);
}

}  // namespace

void InstallDeferredConsole(Tcl_Interp* interp) {
    for (int type : {TCL_STDOUT, TCL_STDERR}) {
        Tcl_Channel channel = Tcl_GetStdChannel(type);
        if (!IsConsoleChannel(channel)) continue;
        Tcl_StackChannel(interp, &kHoldingLayer, channel, TCL_WRITABLE, channel);
    }
    deferred.placeholder =
        Tcl_CreateObjCommand(interp, "console", ConsoleCommand, nullptr, nullptr);
}

}  // namespace quillbox::startup
