// What the record codec reports instead of a value: a small fault code, so that
// callers choose their own message for it.
#pragma once

namespace quillbox::zipformat {

enum class Fault {
    kNone,
    kMissingSignature,  // the bytes do not begin with the record's signature
    kTruncated,         // the record (or a value it announces) does not fit in the bytes given
    kBlockOverrun,      // an extra-field block runs past the end of its field
    kFieldTooLong,      // a value does not fit in the field that has to hold it
};

// A decoded value or the fault that prevented it.
template <typename T>
struct Decoded {
    T value{};
    Fault fault = Fault::kNone;

    explicit operator bool() const { return fault == Fault::kNone; }
    const T& operator*() const { return value; }
    const T* operator->() const { return &value; }
};

template <typename T>
Decoded<T> Failed(Fault fault) {
    return Decoded<T>{T{}, fault};
}

}  // namespace quillbox::zipformat
