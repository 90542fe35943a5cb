// The spritz stream cipher: a Spritz variant keyed with RC4's schedule. Its state lives inside a
// Tcl object of type "rc4c", so a script can keep it in a variable between calls.
#include "cipher/spritz.h"

#include <cstring>
#include <memory>

#include "common/tcl_raii.h"

namespace quillbox::cipher {
namespace {

// Byte 0 holds i, byte 1 holds j, bytes 2..257 the permutation S.
constexpr int kStateSize = 258;
constexpr int kIndexI = 0;
constexpr int kIndexJ = 1;
constexpr int kPermutation = 2;

struct CipherState {
    unsigned char* bytes;
    unsigned char& i() { return bytes[kIndexI]; }
    unsigned char& j() { return bytes[kIndexJ]; }
    // Every index into S wraps at 256, which the unsigned char argument does by itself.
    unsigned char& S(unsigned char n) { return bytes[kPermutation + n]; }
};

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

// Fills a fresh state from the key with RC4's key schedule; the key must not be empty.
void ScheduleKey(CipherState state, const unsigned char* key, int keyLength) {
    state.i() = 0;
    state.j() = 0;
    for (int n = 0; n < 256; ++n) state.S(n) = static_cast<unsigned char>(n);
    unsigned char a = 0;
    int p = 0;
    for (int n = 0; n < 256; ++n) {
        a = a + state.S(n) + key[p];
        std::swap(state.S(n), state.S(a));
        p = (p + 1) % keyLength;
    }
}

// XORs `length` bytes of `in` with the key stream into `out`, advancing i, j and S.
// k and z start from 0 on every call, so how a message is split into calls matters.
void Crypt(CipherState state, const unsigned char* in, unsigned char* out, int length) {
    unsigned char i = state.i();
    unsigned char j = state.j();
    unsigned char k = 0;
    unsigned char z = 0;
    for (int n = 0; n < length; ++n) {
        i = i + 1;
        j = k + state.S(j + state.S(i));
        k = i + k + state.S(j);
        std::swap(state.S(i), state.S(j));
        z = state.S(j + state.S(i + state.S(z + k)));
        out[n] = in[n] ^ state.S(z);
    }
    state.i() = i;
    state.j() = j;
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
    ScheduleKey(CipherState{bytes}, key, keyLength);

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
    Crypt(CipherState{StateBytes(stateObj)}, data, out.get(), length);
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

}  // namespace quillbox::cipher
