// Tk's console channels replace the standard channels at start, and Tcl offers scripts no way
// to put the process's descriptors back (the console keeps a reference of its own, so closing
// it never frees the standard slot). This command does it for the start-up scripts.
#include "startup/commands/process_channels.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace quillbox::startup {
namespace {

struct StandardSlot {
    int type;  // TCL_STDIN, TCL_STDOUT or TCL_STDERR
    int descriptor;
    int mode;
    const char* name;
};

constexpr StandardSlot kSlots[] = {
    {TCL_STDIN, 0, TCL_READABLE, "stdin"},
    {TCL_STDOUT, 1, TCL_WRITABLE, "stdout"},
    {TCL_STDERR, 2, TCL_WRITABLE, "stderr"},
};

// Returns true when the descriptor is open on something a reader or writer may be waiting at:
// a terminal, a pipe, a socket or a regular file (not /dev/null or another device).
bool IsUsefulDescriptor(int descriptor) {
    struct stat info;
    if (fstat(descriptor, &info) != 0) return false;
    return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
           isatty(descriptor);
}

// Returns true when the channel's handle in the slot's direction is the slot's descriptor.
bool IsChannelOfDescriptor(Tcl_Channel channel, const StandardSlot& slot) {
    ClientData handle = nullptr;
    return Tcl_GetChannelHandle(channel, slot.mode, &handle) == TCL_OK &&
           static_cast<int>(reinterpret_cast<intptr_t>(handle)) == slot.descriptor;
}

// Returns the name Tcl gives a channel of the descriptor: "serial<fd>" for a terminal, else
// "file<fd>". Registering a second channel of the same name into an interpreter makes Tcl end
// the process.
std::string ChannelNameOf(int descriptor) {
    return (isatty(descriptor) ? "serial" : "file") + std::to_string(descriptor);
}

// Returns a channel of the slot's descriptor registered in the interpreter, or null. Tcl made
// one before the console took the slot; a new one is made only when it is gone.
Tcl_Channel ChannelOfDescriptor(Tcl_Interp* interp, const StandardSlot& slot) {
    const std::string name = ChannelNameOf(slot.descriptor);
    if (Tcl_Channel existing = Tcl_GetChannel(interp, name.c_str(), nullptr)) {
        return IsChannelOfDescriptor(existing, slot) ? existing : nullptr;
    }
    Tcl_ResetResult(interp);
    Tcl_Channel made =
        Tcl_MakeFileChannel(reinterpret_cast<ClientData>(intptr_t{slot.descriptor}), slot.mode);
    if (made != nullptr) Tcl_RegisterChannel(interp, made);
    return made;
}

}  // namespace

int UseProcessChannelsCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_Obj* switched = Tcl_NewListObj(0, nullptr);
    for (const StandardSlot& slot : kSlots) {
        if (!IsUsefulDescriptor(slot.descriptor)) continue;
        Tcl_Channel current = Tcl_GetStdChannel(slot.type);
        if (current != nullptr && IsChannelOfDescriptor(current, slot)) continue;
        Tcl_Channel process = ChannelOfDescriptor(interp, slot);
        if (process == nullptr) continue;
        Tcl_SetStdChannel(process, slot.type);
        // The console channel stays alive through the console's own reference; only this
        // interpreter lets go of it, so that the name now means the process's channel.
        if (current != nullptr) Tcl_UnregisterChannel(interp, current);
        Tcl_ListObjAppendElement(nullptr, switched, Tcl_NewStringObj(slot.name, -1));
    }
    Tcl_SetObjResult(interp, switched);
    return TCL_OK;
}

}  // namespace quillbox::startup
