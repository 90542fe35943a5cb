// Opening an X input method is most of a small application's start when no input-method server
// runs: libX11 then serves the locale's Compose table itself and reads and parses all of it,
// half a megabyte, at every open. Tk opens one with each display and registers a callback for
// an input method that becomes available later, which libX11 answers by opening (and closing)
// one more to see whether one can be had now. Applications that never take text pay for both.
//
// Tk is linked statically, so the link routes its calls through the wrappers below
// (-Wl,--wrap=XOpenIM and the others). The first open of a display, Tk's at display open, is
// answered with "no input method now", and Tk's registration that follows is kept here instead
// of reaching libX11. Tk then holds no input method until it is first needed: at the first focus
// on a widget that takes text, or the first key, this module calls Tk's kept callback, the one
// libX11 would call for an input method that has just appeared. Tk opens the input method for
// real, counts a new generation of input methods and gives each window its input context at
// the window's next event, the focus event that triggered the open included, so the first key
// typed into an entry is composed already. A key pressed first elsewhere is delivered as it is,
// its successors go through the input method.
//
// When that open fails (an input-method server is asked for and none runs yet) the kept
// registration goes to libX11 after all, and Tk connects when a server appears, as it would
// have from the start. Later registrations (after a server's input method is destroyed) and
// every other call reach libX11 unchanged.
#include "startup/tk_on_demand/input_method_on_demand.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <tk.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

extern "C" {
XIM __real_XOpenIM(Display* display, XrmDatabase database, char* name, char* class_name);
Status __real_XCloseIM(XIM input_method);
int __real_XCloseDisplay(Display* display);
Bool __real_XRegisterIMInstantiateCallback(Display* display, XrmDatabase database, char* name,
                                           char* class_name, XIDProc callback,
                                           XPointer client_data);
Bool __real_XUnregisterIMInstantiateCallback(Display* display, XrmDatabase database, char* name,
                                             char* class_name, XIDProc callback,
                                             XPointer client_data);
}

namespace quillbox::startup {
namespace {

enum class InputMethodState {
    Deferred,  // Tk's first open was answered with none; its registration is kept here
    Opening,   // Tk's kept callback runs: its calls reach libX11
    Open,      // every call reaches libX11
};

// Tk's registration for an input method that appears later, as Tk passed it.
struct KeptRegistration {
    XrmDatabase database = nullptr;
    char* name = nullptr;
    char* class_name = nullptr;
    XIDProc callback = nullptr;
    XPointer client_data = nullptr;
};

struct DisplayInputMethod {
    Display* display;
    InputMethodState state;
    KeptRegistration kept;
    bool registration_kept = false;
    XIM opened = nullptr;  // what Tk's open from the kept callback got
};

// One entry per display that Tk opened; Tk may serve displays from more than one thread.
std::mutex displays_lock;
std::vector<DisplayInputMethod> displays;

DisplayInputMethod* Find(Display* display) {
    auto found =
        std::find_if(displays.begin(), displays.end(),
                     [display](const DisplayInputMethod& d) { return d.display == display; });
    return found == displays.end() ? nullptr : &*found;
}

// Widget classes whose focus means text input is near.
bool TakesText(const char* widget_class) {
    static constexpr const char* kTextClasses[] = {"Entry",  "Text",      "Spinbox",
                                                   "TEntry", "TCombobox", "TSpinbox"};
    if (widget_class == nullptr) return false;
    return std::any_of(std::begin(kTextClasses), std::end(kTextClasses),
                       [widget_class](const char* c) { return std::strcmp(c, widget_class) == 0; });
}

bool NeedsInputMethod(const XEvent& event) {
    if (event.type == KeyPress) return true;
    if (event.type != FocusIn) return false;
    Tk_Window window = Tk_IdToWindow(event.xfocus.display, event.xfocus.window);
    return window != nullptr && TakesText(Tk_Class(window));
}

// Lets Tk open the display's input method through its kept callback, if it has not yet.
void OpenDeferred(Display* display) {
    KeptRegistration kept;
    {
        std::lock_guard<std::mutex> hold(displays_lock);
        DisplayInputMethod* entry = Find(display);
        if (entry == nullptr || entry->state != InputMethodState::Deferred) return;
        if (!entry->registration_kept) {
            entry->state = InputMethodState::Open;
            return;
        }
        entry->state = InputMethodState::Opening;
        kept = entry->kept;
    }
    kept.callback(display, kept.client_data, nullptr);
    bool holds_one;
    {
        std::lock_guard<std::mutex> hold(displays_lock);
        DisplayInputMethod* entry = Find(display);
        holds_one = entry != nullptr && entry->opened != nullptr;
        if (entry != nullptr) entry->state = InputMethodState::Open;
    }
    if (!holds_one) {
        __real_XRegisterIMInstantiateCallback(display, kept.database, kept.name, kept.class_name,
                                              kept.callback, kept.client_data);
    }
}

int OpenWhenNeeded(ClientData, XEvent* event) {
    if (NeedsInputMethod(*event)) OpenDeferred(event->xany.display);
    return 0;  // Tk goes on with the event as usual
}

}  // namespace

void OpenInputMethodOnDemand() {
    Tk_CreateGenericHandler(OpenWhenNeeded, nullptr);
}

}  // namespace quillbox::startup

using quillbox::startup::DisplayInputMethod;
using quillbox::startup::displays;
using quillbox::startup::displays_lock;
using quillbox::startup::Find;
using quillbox::startup::InputMethodState;

extern "C" XIM __wrap_XOpenIM(Display* display, XrmDatabase database, char* name,
                              char* class_name) {
    {
        std::lock_guard<std::mutex> hold(displays_lock);
        DisplayInputMethod* entry = Find(display);
        if (entry == nullptr) {
            displays.push_back({display, InputMethodState::Deferred, {}});
            return nullptr;
        }
        if (entry->state == InputMethodState::Deferred) return nullptr;
    }
    XIM input_method = __real_XOpenIM(display, database, name, class_name);
    std::lock_guard<std::mutex> hold(displays_lock);
    if (DisplayInputMethod* entry = Find(display);
        entry != nullptr && entry->state == InputMethodState::Opening) {
        entry->opened = input_method;
    }
    return input_method;
}

extern "C" Status __wrap_XCloseIM(XIM input_method) {
    {
        std::lock_guard<std::mutex> hold(displays_lock);
        for (DisplayInputMethod& entry : displays) {
            if (entry.opened == input_method) entry.opened = nullptr;
        }
    }
    return __real_XCloseIM(input_method);
}

extern "C" int __wrap_XCloseDisplay(Display* display) {
    {
        std::lock_guard<std::mutex> hold(displays_lock);
        std::erase_if(displays,
                      [display](const DisplayInputMethod& d) { return d.display == display; });
    }
    return __real_XCloseDisplay(display);
}

extern "C" Bool __wrap_XRegisterIMInstantiateCallback(Display* display, XrmDatabase database,
                                                      char* name, char* class_name,
                                                      XIDProc callback, XPointer client_data) {
    {
        std::lock_guard<std::mutex> hold(displays_lock);
        DisplayInputMethod* entry = Find(display);
        if (entry != nullptr && entry->state == InputMethodState::Deferred) {
            entry->kept = {database, name, class_name, callback, client_data};
            entry->registration_kept = true;
            return True;
        }
    }
    return __real_XRegisterIMInstantiateCallback(display, database, name, class_name, callback,
                                                 client_data);
}

extern "C" Bool __wrap_XUnregisterIMInstantiateCallback(Display* display, XrmDatabase database,
                                                        char* name, char* class_name,
                                                        XIDProc callback, XPointer client_data) {
    {
        std::lock_guard<std::mutex> hold(displays_lock);
        DisplayInputMethod* entry = Find(display);
        if (entry != nullptr && entry->state != InputMethodState::Open &&
            entry->kept.callback == callback && entry->kept.client_data == client_data) {
            // The kept registration never reached libX11.
            entry->registration_kept = false;
            return True;
        }
    }
    return __real_XUnregisterIMInstantiateCallback(display, database, name, class_name, callback,
                                                   client_data);
}
