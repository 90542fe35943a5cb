// The codes a run ends with, which the archiver's steps also hand back to
// their callers.
#pragma once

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

}  // namespace quillbox::archiver
