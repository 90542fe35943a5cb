// Tk's start reads the class scripts of every classic widget (bindings and procedures of
// buttons, entries, listboxes, menus, scales, scrollbars, spinboxes, text ...) and all of Ttk
// (its bindings, procedures and the styles of its themes): compiling them is about a third of a
// small application's start, and most applications use a few classes.
// The runtime's interpreter reads each when its class is first used: when a command creating a
// widget of the class first runs, or `bind` first names the class, whether to read or change
// its bindings. So every binding a script can see or use is there when it looks. The commands
// keep their names and identity; each runs its own procedure in place of Tk's until its script
// is read, then Tk's again. The procedures of a script not read yet are found, as ever, through
// Tk's procedure index (Ttk's through entries that the packed tk.tcl adds to it).
//
// The scripts' bindings of other tags (the menu script binds Alt-key and F10 on `all`) are made
// at start by the packed tk.tcl; while a script is read late, its `bind` calls that set the
// bindings of tags other than its classes are passed over, so they cannot undo a change a
// script made since.
#include "startup/tk_on_demand/class_scripts_on_demand.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillbox::startup {
namespace {

constexpr const char* kOfferCommand = "::quillbox::deferClassScripts";

struct Deferred;
struct ClassScript;

// A command whose own procedure runs ours until its class script is read.
struct Hooked {
    Deferred* deferred;
    ClassScript* script;  // null for `bind`
    Tcl_Command token;
    Tcl_CmdInfo original;
};

struct ClassScript {
    std::string reader;  // the script that reads it
    std::vector<std::string> classes;
    std::string marker;
    bool read = false;
};

// The deferred class scripts of one interpreter.
struct Deferred {
    Tcl_Interp* interp;
    std::vector<std::unique_ptr<ClassScript>> scripts;
    std::vector<std::unique_ptr<Hooked>> commands;
    std::unique_ptr<Hooked> bind;
    ClassScript* reading = nullptr;  // the script being read late, if any
};

void Restore(Hooked& hooked) {
    Tcl_SetCommandInfoFromToken(hooked.token, &hooked.original);
}

int CallOriginal(Hooked& hooked, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return hooked.original.objProc(hooked.original.objClientData, interp, objc, objv);
}

// Reads the script unless it is read already (by us, or through Tk's procedure index).
int ReadScript(Deferred& deferred, ClassScript& script) {
    if (script.read) return TCL_OK;
    script.read = true;
    Tcl_Interp* interp = deferred.interp;
    if (Tcl_FindCommand(interp, script.marker.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr) {
        return TCL_OK;
    }
    Tcl_Obj* reader = Tcl_NewStringObj(script.reader.c_str(), -1);
    Tcl_IncrRefCount(reader);
    ClassScript* outer = std::exchange(deferred.reading, &script);
    const int code = Tcl_EvalObjEx(interp, reader, TCL_EVAL_GLOBAL);
    deferred.reading = outer;
    Tcl_DecrRefCount(reader);
    if (code == TCL_OK) Tcl_ResetResult(interp);
    return code;
}

ClassScript* ScriptOfClass(Deferred& deferred, const char* tag) {
    for (auto& script : deferred.scripts) {
        if (std::find(script->classes.begin(), script->classes.end(), tag) !=
            script->classes.end()) {
            return script.get();
        }
    }
    return nullptr;
}

bool AllRead(const Deferred& deferred) {
    return std::all_of(deferred.scripts.begin(), deferred.scripts.end(),
                       [](const auto& script) { return script->read; });
}

// A widget-creating command until its class script is read.
int CreateWidgetFirst(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Hooked& hooked = *static_cast<Hooked*>(data);
    Restore(hooked);
    if (ReadScript(*hooked.deferred, *hooked.script) != TCL_OK) return TCL_ERROR;
    return CallOriginal(hooked, interp, objc, objv);
}

// `bind` until every class script is read. A class script read late may ask for the bindings
// of any tag (Ttk copies the classic scrollbar's), and reads the script of a class it names.
int BindFirst(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Hooked& hooked = *static_cast<Hooked*>(data);
    Deferred& deferred = *hooked.deferred;
    if (objc >= 2) {
        const char* tag = Tcl_GetString(objv[1]);
        const ClassScript* reading = deferred.reading;
        const bool own_class = reading != nullptr &&
                               std::find(reading->classes.begin(), reading->classes.end(), tag) !=
                                   reading->classes.end();
        if (!own_class) {
            if (ClassScript* script = ScriptOfClass(deferred, tag)) {
                if (ReadScript(deferred, *script) != TCL_OK) return TCL_ERROR;
            } else if (reading != nullptr && objc > 3) {
                return TCL_OK;
            }
        }
    }
    if (deferred.reading == nullptr && AllRead(deferred)) Restore(hooked);
    return CallOriginal(hooked, interp, objc, objv);
}

std::vector<std::string> Words(Tcl_Interp* interp, Tcl_Obj* list) {
    int count = 0;
    Tcl_Obj** items = nullptr;
    std::vector<std::string> words;
    if (Tcl_ListObjGetElements(interp, list, &count, &items) != TCL_OK) return words;
    for (int n = 0; n < count; ++n) words.emplace_back(Tcl_GetString(items[n]));
    return words;
}

// Gives the command our procedure; false when it does not exist as an object command.
bool Hook(Tcl_Interp* interp, const std::string& name, Hooked& hooked, Tcl_ObjCmdProc* proc) {
    hooked.token = Tcl_FindCommand(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    if (hooked.token == nullptr || !Tcl_GetCommandInfoFromToken(hooked.token, &hooked.original) ||
        !hooked.original.isNativeObjectProc) {
        return false;
    }
    Tcl_CmdInfo ours = hooked.original;
    ours.objProc = proc;
    ours.objClientData = &hooked;
    Tcl_SetCommandInfoFromToken(hooked.token, &ours);
    return true;
}

// Kept for the process: Tk may run a binding that calls `bind` while an interpreter is deleted.
std::vector<std::unique_ptr<Deferred>> every_deferred;

// ::quillbox::deferClassScripts records
int DeferClassScriptsCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "records");
        return TCL_ERROR;
    }
    int count = 0;
    Tcl_Obj** records = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[1], &count, &records) != TCL_OK) return TCL_ERROR;
    if (count % 4 != 0) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("records are: reader classes commands marker", -1));
        return TCL_ERROR;
    }
    auto deferred = std::make_unique<Deferred>();
    deferred->interp = interp;
    for (int n = 0; n < count; n += 4) {
        auto script = std::make_unique<ClassScript>();
        script->reader = Tcl_GetString(records[n]);
        script->classes = Words(interp, records[n + 1]);
        script->marker = Tcl_GetString(records[n + 3]);
        for (const std::string& name : Words(interp, records[n + 2])) {
            auto hooked = std::make_unique<Hooked>(Hooked{deferred.get(), script.get(), {}, {}});
            if (Hook(interp, name, *hooked, CreateWidgetFirst)) {
                deferred->commands.push_back(std::move(hooked));
            }
        }
        deferred->scripts.push_back(std::move(script));
    }
    deferred->bind = std::make_unique<Hooked>(Hooked{deferred.get(), nullptr, {}, {}});
    if (!Hook(interp, "::bind", *deferred->bind, BindFirst)) {
        // Without our `bind` a script's bindings could be read before they exist: read all now.
        for (auto& script : deferred->scripts) ReadScript(*deferred, *script);
    }
    every_deferred.push_back(std::move(deferred));
    Tcl_DeleteCommand(interp, kOfferCommand);
    return TCL_OK;
}

}  // namespace

void OfferClassScriptsOnDemand(Tcl_Interp* interp) {
    Tcl_CreateObjCommand(interp, kOfferCommand, DeferClassScriptsCommand, nullptr, nullptr);
}

}  // namespace quillbox::startup
