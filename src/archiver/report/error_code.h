// The codes a run ends with, which the archiver's steps also hand back to
// their callers, and the outcome such a step returns: its code with the
// system's error of the call that failed.
#pragma once

#include <cerrno>

namespace quillbox::archiver {

// Codes a run ends with. EOF_ carries a trailing underscore because <cstdio>
// owns the plain name as a macro.
enum class ErrorCode : int {
    OK = 0,
    EOF_ = 2,
    FORM = 3,
    MEM = 4,
    LOGIC = 5,
    BIG = 6,
    NOTE = 7,
    TEST = 8,
    ABORT = 9,
    TEMP = 10,
    READ = 11,
    NONE = 12,
    NAME = 13,
    WRITE = 14,
    CREAT = 15,
    PARMS = 16,
    OPEN = 18,
    COMPERR = 19,
    ZIP64 = 20,
};

// The error number of a system call that failed. errno is overwritten by the
// calls that follow, so it is taken right after the failed call and travels
// from there to the report as this value. 0: no call failed.
struct SystemError {
    int number = 0;
};

// Takes errno: called right after the call that failed.
inline SystemError LastSystemError() {
    return {errno};
}

// What a step that hands its failures back to its caller returns: OK, or the
// code it failed with and, for the codes whose report shows the system's
// error (TEMP, READ, WRITE, CREAT, OPEN), the error of the call that failed.
struct Outcome {
    ErrorCode code = ErrorCode::OK;
    SystemError system;

    Outcome() = default;
    Outcome(ErrorCode failure) : code(failure) {}  // NOLINT: a code alone is an outcome
    Outcome(ErrorCode failure, SystemError error) : code(failure), system(error) {}

    bool ok() const { return code == ErrorCode::OK; }
    friend bool operator==(const Outcome& outcome, ErrorCode other) {
        return outcome.code == other;
    }
};

}  // namespace quillbox::archiver
