// The kind of a Tcl failure as scripts see it: the first element of the
// interpreter's error code, shared by the fuzz targets and the tests that
// check which failures the archive filesystem reports.
#pragma once

#include <tcl.h>

#include <string>

namespace quillbox::fuzz {

// Returns the first element of interp's error code as the last failure set it
// ("" when there is none).
inline std::string ErrorCodeKind(Tcl_Interp* interp) {
    Tcl_Obj* options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj* key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* code = nullptr;
    Tcl_Obj* kind = nullptr;
    std::string text;
    if (Tcl_DictObjGet(nullptr, options, key, &code) == TCL_OK && code != nullptr &&
        Tcl_ListObjIndex(nullptr, code, 0, &kind) == TCL_OK && kind != nullptr) {
        text = Tcl_GetString(kind);
    }
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return text;
}

}  // namespace quillbox::fuzz
