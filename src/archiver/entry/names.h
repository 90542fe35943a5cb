// The forms of an entry's name and their conversions: local (the bytes of the
// locale's multibyte encoding), wide (character codes), UTF-8 (the archive
// format's Unicode form), escaped (ASCII with #Uxxxx / #Lxxxxxx for every
// character that cannot be shown) and display (control bytes made visible).
//
// Names are NUL-terminated in the archive format, so every conversion reads
// its input up to the first NUL byte (or 0 code). A conversion that has no
// result for its input returns std::nullopt; memory exhaustion fails the run
// with MEM and the conversion's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbox::archiver {

using WideString = std::u32string;

// Returns the character codes of `local` in the current character-type
// locale; none when `local` is not valid there.
std::optional<WideString> local_to_wide_string(std::string_view local);

// Returns `wide` in the locale's encoding. A code the locale cannot represent
// appears in its escape form; with `escape_non_ascii` (-UN escape) every code
// that is not plain ASCII does.
std::string wide_to_local_string(const WideString& wide, bool escape_non_ascii);

// Returns "#U" and 4 lowercase hex digits for a code below 0x10000, else "#L"
// and 6 hex digits of the code's low 24 bits.
std::string wide_char_to_escape_string(char32_t code);

// Returns `wide` as ASCII: printable ASCII kept, every other code escaped.
std::string wide_to_escape_string(const WideString& wide);

// Returns `local` with each byte 0x01-0x1F shown as '^' and the byte + 0x40 (a tab is ^I).
std::string local_to_display_string(std::string_view local);

// Returns the UTF-8 encoding of `wide` (1 to 6 bytes per code, no check for
// surrogates); none when a code is 0x80000000 or more.
std::optional<std::string> wide_to_utf8_string(const WideString& wide);

// Returns the codes of `utf8` (sequences of 1 to 6 bytes, overlong forms
// accepted); none when a lead byte or a following byte is invalid, or when an
// overlong form decodes to 0.
std::optional<WideString> utf8_to_wide_string(std::string_view utf8);

// Returns the UTF-8 name in the locale's encoding (escaped as
// wide_to_local_string does); none when the UTF-8 is invalid.
std::optional<std::string> utf8_name_to_local(std::string_view utf8, bool escape_non_ascii);

// Whether `bytes` are well-formed UTF-8 as every reader takes it: no overlong
// forms, surrogates or codes above U+10FFFF.
bool IsWellFormedUtf8(std::string_view bytes);

// Returns the UTF-8 name in escaped ASCII; none when the UTF-8 is invalid.
std::optional<std::string> utf8_name_to_escaped(std::string_view utf8);

// Returns the local name in escaped ASCII. A byte that does not begin a valid
// character of the locale is shown as "\x" and two hex digits, so a listing
// of such a name still shows every byte.
std::string local_name_to_escaped(std::string_view local);

// Returns whether no byte of `text` is 0x80 or above (true for the empty string).
bool all_ascii(std::string_view text);

// Returns whether the part of `path` after its last '/' holds a '.': names
// without one get a default suffix (".zip", ".log").
bool LastComponentHasDot(std::string_view path);

// Returns whether `name` names a directory (ends in '/').
bool IsDirectoryName(std::string_view name);

}  // namespace quillbox::archiver
