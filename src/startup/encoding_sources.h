// Where Tcl finds its encodings: in the runtime's archive, never in the host's Tcl library.
#pragma once

#include <optional>
#include <string>

namespace quillbox::startup {

// Held around Tcl_FindExecutable. Tcl takes its system encoding from the locale there; UTF-8 and
// Latin-1 are built into Tcl, while any other encoding, or a locale the C library does not
// have, makes Tcl look for encoding files, and before the archive is mounted the only folder it
// knows for them is the one compiled into it: the host's Tcl library. Meanwhile Tcl is shown a
// locale whose encoding it has built in (LC_ALL is set, and restored when this goes): C.UTF-8
// for a UTF-8 locale that the C library lacks, the C locale (Latin-1, which keeps every byte)
// for any other encoding. The start-up sequence chooses the encoding again from the real locale
// once the archive's encoding files can be read.
class BuiltInEncodingLocale {
   public:
    BuiltInEncodingLocale();
    ~BuiltInEncodingLocale();
    BuiltInEncodingLocale(const BuiltInEncodingLocale&) = delete;
    BuiltInEncodingLocale& operator=(const BuiltInEncodingLocale&) = delete;

   private:
    std::optional<std::string> saved_lc_all_;
    bool changed_ = false;
};

// Makes the archive's encoding folder (tcl_library/encoding) Tcl's only one. Left to itself, Tcl
// would search the encoding folder of every library folder it knows, the host's among them.
void UseArchiveEncodingsOnly(const std::string& tcl_library);

}  // namespace quillbox::startup
