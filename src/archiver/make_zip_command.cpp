// The Tcl face of the archiver: words in, captured messages out.
#include "archiver/make_zip_command.h"

#include <vector>

#include "archiver/run.h"

namespace quillbox::archiver {
namespace {

constexpr const char* kLastCodeVariable = "::quillbox::lastZipCode";

// Makes the run's code visible to scripts; the namespace may be gone when
// the command was renamed into another one.
void SetLastCode(Tcl_Interp* interp, int code) {
    if (Tcl_FindNamespace(interp, "::quillbox", nullptr, 0) == nullptr) {
        Tcl_CreateNamespace(interp, "::quillbox", nullptr, nullptr);
    }
    Tcl_SetVar2Ex(interp, kLastCodeVariable, nullptr, Tcl_NewIntObj(code), TCL_GLOBAL_ONLY);
}

}  // namespace

int MakeZipCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "Name_of_ZIP_file [options]");
        return TCL_ERROR;
    }
    // The engine sees the bytes of each word's string form, as a shell would
    // pass them; it reads kMaxCommandWords of them and names the rest in a warning.
    std::vector<const char*> argv(static_cast<std::size_t>(objc) + 1, nullptr);
    for (int i = 0; i < objc; ++i) argv[static_cast<std::size_t>(i)] = Tcl_GetString(objv[i]);
    std::string result;
    const int code =
        RunArchiver(objc, argv.data(), MessageMode::Capture, kMaxCommandWords, &result);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
    SetLastCode(interp, code);
    return TCL_OK;
}

}  // namespace quillbox::archiver
