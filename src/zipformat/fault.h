// What the record codec reports instead of a value: a small fault code, so that
// callers choose their own message for it.
#pragma once

namespace quillbox::zipformat {

enum class Fault {
    NoFault,
    MissingSignature,  // the bytes do not begin with the record's signature
    Truncated,         // the record (or a value it announces) does not fit in the bytes given
    BlockOverrun,      // an extra-field block runs past the end of its field
    FieldTooLong,      // a value does not fit in the field that has to hold it
};

// A decoded value or the fault that prevented it.
template <typename T>
struct Decoded {
    T value{};
    Fault fault = Fault::NoFault;

    explicit operator bool() const { return fault == Fault::NoFault; }
    const T& operator*() const { return value; }
    const T* operator->() const { return &value; }
};

template <typename T>
Decoded<T> Failed(Fault fault) {
    return Decoded<T>{T{}, fault};
}

}  // namespace quillbox::zipformat
