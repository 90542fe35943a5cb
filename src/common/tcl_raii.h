// Small owners for Tcl resources, so that every exit path releases them.
#pragma once

#include <tcl.h>

#include <utility>

namespace quillbox {

// Holds one reference to a Tcl_Obj for its lifetime.
class ObjRef {
   public:
    ObjRef() = default;
    explicit ObjRef(Tcl_Obj* obj) : obj_(obj) {
        if (obj_) Tcl_IncrRefCount(obj_);
    }
    ObjRef(const ObjRef& other) : ObjRef(other.obj_) {}
    ObjRef(ObjRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    ObjRef& operator=(ObjRef other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~ObjRef() {
        if (obj_) Tcl_DecrRefCount(obj_);
    }
    Tcl_Obj* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

   private:
    Tcl_Obj* obj_ = nullptr;
};

// A Tcl_DString that frees itself.
class DString {
   public:
    DString() { Tcl_DStringInit(&ds_); }
    DString(const DString&) = delete;
    DString& operator=(const DString&) = delete;
    ~DString() { Tcl_DStringFree(&ds_); }
    Tcl_DString* get() { return &ds_; }
    const char* value() { return Tcl_DStringValue(&ds_); }
    int length() { return Tcl_DStringLength(&ds_); }

   private:
    Tcl_DString ds_;
};

// Memory from Tcl's allocator, freed with Tcl_Free.
struct TclFree {
    void operator()(void* p) const { Tcl_Free(static_cast<char*>(p)); }
};

}  // namespace quillbox
