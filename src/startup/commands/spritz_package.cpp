// The spritz package: the cipher's state lives inside a Tcl object of type "rc4c", so a script
// can keep it in a variable between calls.
#include "startup/commands/spritz_package.h"

#include <cstring>
#include <memory>

#include "cipher/spritz.h"
#include "common/tcl_raii.h"

namespace quillbox::startup {
namespace {

constexpr int kStateSize = cipher::kSpritzStateSize;

void FreeStateRep(Tcl_Obj* obj);
void DupStateRep(Tcl_Obj* source, Tcl_Obj* copy);
void UpdateStateString(Tcl_Obj* obj);
int SetStateFromAny(Tcl_Interp* interp, Tcl_Obj* obj);

const Tcl_ObjType kStateType = {
    "rc4c", FreeStateRep, DupStateRep, UpdateStateString, SetStateFromAny,
};

unsigned char* StateBytes(Tcl_Obj* obj) {
    return static_cast<unsigned char*>(obj->internalRep.otherValuePtr);
}

// Releases the 258 state bytes of a cipher state object.
void FreeStateRep(Tcl_Obj* obj) {
    Tcl_Free(static_cast<char*>(obj->internalRep.otherValuePtr));
}

// Gives `copy` its own copy of the source's state bytes.
void DupStateRep(Tcl_Obj* source, Tcl_Obj* copy) {
    char* bytes = Tcl_Alloc(kStateSize);
    std::memcpy(bytes, source->internalRep.otherValuePtr, kStateSize);
    copy->internalRep.otherValuePtr = bytes;
    copy->typePtr = &kStateType;
}

// Builds the string form as the byte-array string of the 258 state bytes.
void UpdateStateString(Tcl_Obj* obj) {
    ObjRef asBytes(Tcl_NewByteArrayObj(StateBytes(obj), kStateSize));
    int length = 0;
    const char* text = Tcl_GetStringFromObj(asBytes.get(), &length);
    obj->bytes = Tcl_Alloc(length + 1);
    std::memcpy(obj->bytes, text, length + 1);
    obj->length = length;
}

// No other value can become a cipher state: fails without a message.
int SetStateFromAny(Tcl_Interp*, Tcl_Obj*) {
    return TCL_ERROR;
}

// spritz::spritz_init keystring: returns a new cipher state keyed with the key's bytes.
int SpritzInitCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "keystring");
        return TCL_ERROR;
    }
    int keyLength = 0;
    const unsigned char* key = Tcl_GetByteArrayFromObj(objv[1], &keyLength);
    if (keyLength == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("spritz key must not be empty", -1));
        Tcl_SetErrorCode(interp, "SPRITZ", "EMPTYKEY", nullptr);
        return TCL_ERROR;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(Tcl_Alloc(kStateSize));
    cipher::SpritzScheduleKey(bytes, key, keyLength);

    Tcl_Obj* state = Tcl_NewObj();
    state->internalRep.otherValuePtr = bytes;
    state->typePtr = &kStateType;
    Tcl_InvalidateStringRep(state);
    Tcl_SetObjResult(interp, state);
    return TCL_OK;
}

// spritz::spritz_crypt key data: returns data XORed with the key stream and advances the state
// in place, so every holder of the state object sees the new state.
int SpritzCryptCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "key data");
        return TCL_ERROR;
    }
    // The data is taken first: when the state object is also the data, making it a byte array
    // frees the state, and the check below then refuses it instead of ciphering freed memory.
    int length = 0;
    const unsigned char* data = Tcl_GetByteArrayFromObj(objv[2], &length);
    Tcl_Obj* stateObj = objv[1];
    if (stateObj->typePtr != &kStateType &&
        Tcl_ConvertToType(interp, stateObj, &kStateType) != TCL_OK) {
        return TCL_ERROR;
    }
    std::unique_ptr<unsigned char, TclFree> out(
        reinterpret_cast<unsigned char*>(Tcl_Alloc(length > 0 ? length : 1)));
    cipher::SpritzCrypt(StateBytes(stateObj), data, out.get(), length);
    // The printed form follows the state, so a stale one is never shown.
    Tcl_InvalidateStringRep(stateObj);
    Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(out.get(), length));
    return TCL_OK;
}

}  // namespace

int SpritzCommandsInit(Tcl_Interp* interp) {
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) return TCL_ERROR;
    if (Tcl_CreateNamespace(interp, "spritz", nullptr, nullptr) == nullptr) return TCL_ERROR;
    Tcl_CreateObjCommand(interp, "spritz::spritz_init", SpritzInitCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "spritz::spritz_crypt", SpritzCryptCmd, nullptr, nullptr);
    return Tcl_PkgProvideEx(interp, "spritz", "1.0", nullptr);
}

}  // namespace quillbox::startup
