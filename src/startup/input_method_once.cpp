// Tk opens the display's X input method, then registers a callback for the moment one becomes
// available. libX11 answers that registration by opening an input method of its own to see
// whether one can be had now; where it can (always without an input-method server, as the
// locale's compose table serves), it closes it again and calls Tk back at once, and Tk opens a
// third one and withdraws the callback. Every open of that local input method parses the
// locale's Compose file, half a megabyte, so each start paid for three.
//
// Tk is linked statically, so the link routes its calls through these wrappers
// (-Wl,--wrap=XOpenIM and the others below). A registration that directly follows a successful
// open on the same display is answered here the way libX11 and Tk would end it: Tk keeps the
// input method it holds and no callback stays registered. Every other registration reaches
// libX11: after a failed open (no server running yet), and when a server's input method is
// destroyed, Tk's callback waits for a server as before and reopens the input method when one
// appears.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

extern "C" {
XIM __real_XOpenIM(Display* display, XrmDatabase database, char* name, char* class_name);
Status __real_XCloseIM(XIM input_method);
Bool __real_XRegisterIMInstantiateCallback(Display* display, XrmDatabase database, char* name,
                                           char* class_name, XIDProc callback,
                                           XPointer client_data);
Bool __real_XUnregisterIMInstantiateCallback(Display* display, XrmDatabase database, char* name,
                                             char* class_name, XIDProc callback,
                                             XPointer client_data);
}

namespace {

// The input method of the last open, until the next registration call of any kind or its close.
struct OpenedInputMethod {
    Display* display = nullptr;
    XIM input_method = nullptr;
};
OpenedInputMethod just_opened;

}  // namespace

extern "C" XIM __wrap_XOpenIM(Display* display, XrmDatabase database, char* name,
                              char* class_name) {
    XIM input_method = __real_XOpenIM(display, database, name, class_name);
    just_opened = {display, input_method};
    return input_method;
}

extern "C" Status __wrap_XCloseIM(XIM input_method) {
    if (input_method == just_opened.input_method) just_opened = {};
    return __real_XCloseIM(input_method);
}

extern "C" Bool __wrap_XRegisterIMInstantiateCallback(Display* display, XrmDatabase database,
                                                      char* name, char* class_name,
                                                      XIDProc callback, XPointer client_data) {
    const bool holds_one = just_opened.input_method != nullptr && just_opened.display == display;
    just_opened = {};
    if (holds_one) return True;
    return __real_XRegisterIMInstantiateCallback(display, database, name, class_name, callback,
                                                 client_data);
}

extern "C" Bool __wrap_XUnregisterIMInstantiateCallback(Display* display, XrmDatabase database,
                                                        char* name, char* class_name,
                                                        XIDProc callback, XPointer client_data) {
    just_opened = {};
    return __real_XUnregisterIMInstantiateCallback(display, database, name, class_name, callback,
                                                   client_data);
}
