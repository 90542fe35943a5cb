// Member names as the archive filesystem shows them: turned once, at mount, into
// Tcl's own string form, so that a name reads the same whether it comes from
// zvfs::list, glob or a script literal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::zvfs {

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Returns the UTF-8 form of bytes read as code page 437, the character set of
// names that carry no UTF-8 flag.
std::string Cp437ToUtf8(std::string_view bytes);

// Returns the name of a central directory record in Tcl's string form, from its
// stored bytes, general purpose flags and extra field: UTF-8 when flagged or
// valid; else the UTF-8 name of a Unicode Path block that matches the stored
// name; else code page 437. Nothing for a name holding a NUL byte, which no path
// can name. The result is stored itself when it needs no conversion, else it is kept in
// scratch, which the caller reuses from name to name.
std::optional<std::string_view> MemberNameOf(std::string_view stored, std::uint16_t flags,
                                             std::string_view extra, std::string& scratch);

}  // namespace quillbox::zvfs
