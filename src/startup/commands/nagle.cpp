// The socket option command. It talks about the algorithm, not the option: the algorithm is
// "ON" when TCP_NODELAY is 0.
#include "startup/commands/nagle.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace quillbox::startup {
namespace {

constexpr int kMaxValueBytes = 255;

// Returns the value text cut to at most 255 bytes, never inside a UTF-8 sequence.
std::string ValueText(Tcl_Obj* valueObj) {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(valueObj, &length);
    if (length > kMaxValueBytes) {
        length = kMaxValueBytes;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    return std::string(text, length);
}

// Returns the descriptor behind the channel's writing side, or -1 when it has none.
int ChannelDescriptor(Tcl_Channel channel) {
    ClientData handle = nullptr;
    if (Tcl_GetChannelHandle(channel, TCL_WRITABLE, &handle) != TCL_OK) return -1;
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

// Sets TCP_NODELAY from the boolean value and puts the answer text into `answer`. Returns
// TCL_ERROR (Tcl's message in the interpreter) only when the value is no boolean.
int SwitchNagle(Tcl_Interp* interp, int descriptor, Tcl_Obj* valueObj, std::string& answer) {
    const std::string value = ValueText(valueObj);
    int nagleOn = 0;
    if (Tcl_GetBoolean(interp, value.c_str(), &nagleOn) != TCL_OK) return TCL_ERROR;
    const int noDelay = nagleOn ? 0 : 1;
    answer = nagleOn ? "ON" : "OFF";
    if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) < 0) {
        answer = "Error turning Nagle algorithm " + value;
    }
    return TCL_OK;
}

// Returns the answer for the current TCP_NODELAY of the descriptor.
std::string QueryNagle(int descriptor, Tcl_Obj* channelObj) {
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    if (getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) < 0) {
        return "Value size = " + std::to_string(length) +
               ". Error retrieving Nagle algorithm status of " + Tcl_GetString(channelObj);
    }
    return noDelay != 0 ? "OFF" : "ON";
}

}  // namespace

int NagleCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "channelID [ON | OFF]");
        return TCL_ERROR;
    }
    Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(objv[1]), nullptr);
    if (channel == nullptr) return TCL_ERROR;

    // Channels of the archive filesystem and read-only files have no descriptor to ask.
    const int descriptor = ChannelDescriptor(channel);
    if (descriptor < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("channel \"%s\" is not a socket: it has no "
                                               "operating-system handle for writing",
                                               Tcl_GetString(objv[1])));
        Tcl_SetErrorCode(interp, "QUILLBOX", "NAGLE", "NOTSOCKET", nullptr);
        return TCL_ERROR;
    }

    std::string answer;
    if (objc == 3) {
        if (SwitchNagle(interp, descriptor, objv[2], answer) != TCL_OK) return TCL_ERROR;
    } else {
        answer = QueryNagle(descriptor, objv[1]);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(answer.c_str(), static_cast<int>(answer.size())));
    return TCL_OK;
}

}  // namespace quillbox::startup
