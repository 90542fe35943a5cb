// Name conversions between the locale's encoding, character codes, UTF-8,
// the escaped ASCII form and the display form.
#include "archiver/entry/names.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cwchar>

#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

// Codes at or above this need more than the 31 bits that a six-byte UTF-8 form can carry.
constexpr char32_t kUtf8Limit = 0x80000000;

// Returns `wide` up to its first 0 code, as UpToNul does for bytes.
std::u32string_view UpToNul(const WideString& wide) {
    return std::u32string_view(wide).substr(0, wide.find(U'\0'));
}

// Decodes one character of the locale at the start of `local`; returns the
// bytes it takes, or 0 when they do not form a character there.
std::size_t DecodeLocalChar(std::string_view local, std::mbstate_t& state, char32_t& code) {
    wchar_t wide = 0;
    // mbrtowc returns (size_t)-1 for an invalid sequence and (size_t)-2 for one cut short by the
    // end of `local`; both count as no character.
    const std::size_t taken = std::mbrtowc(&wide, local.data(), local.size(), &state);
    if (taken == static_cast<std::size_t>(-1) || taken == static_cast<std::size_t>(-2)) return 0;
    code = static_cast<char32_t>(wide);
    // mbrtowc returns 0 for a NUL character; counting it as one byte keeps the callers' loops
    // moving forward.
    return taken == 0 ? 1 : taken;
}

// Returns the number of bytes of the UTF-8 sequence that `lead` starts, 0 for an invalid lead.
int Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0x80 to 0xBF are continuation bytes, which cannot start a sequence; 0xFE and 0xFF are never
    // lead bytes.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    if (lead < 0xFE) return 6;
    return 0;
}

// Returns the number of continuation bytes that the UTF-8 form of `code` (0x80 or above) needs.
int Utf8ContinuationCount(char32_t code) {
    if (code <= 0x7FF) return 1;
    if (code <= 0xFFFF) return 2;
    if (code <= 0x1FFFFF) return 3;
    if (code <= 0x3FFFFFF) return 4;
    return 5;
}

// Appends the UTF-8 form of `code` (below 0x80000000) to `out`.
void AppendUtf8(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    const int continuation = Utf8ContinuationCount(code);
    // Sets the top continuation+1 bits of the lead byte: for 2 continuation bytes (0xFF00 >> 3) &
    // 0xFF = 0xE0. For U+20AC this gives the lead 0xE0 | 0x2 = 0xE2, then 0x82 and 0xAC.
    const unsigned lead_bits = (0xFF00u >> (continuation + 1)) & 0xFFu;
    out += static_cast<char>(lead_bits | (code >> (6 * continuation)));
    for (int shift = 6 * (continuation - 1); shift >= 0; shift -= 6) {
        out += static_cast<char>(0x80 | ((code >> shift) & 0x3F));
    }
}

}  // namespace

std::optional<WideString> local_to_wide_string(std::string_view local) {
    return FailOnMemoryExhaustion("local_to_wide_string", [&]() -> std::optional<WideString> {
        // The shift state starts in the initial state and carries across characters, as a stateful
        // encoding needs.
        std::string_view rest = UpToNul(local);
        std::mbstate_t state{};
        WideString wide;
        while (!rest.empty()) {
            char32_t code = 0;
            const std::size_t taken = DecodeLocalChar(rest, state, code);
            // One undecodable character makes the whole name have no wide form.
            if (taken == 0) return std::nullopt;
            wide += code;
            rest.remove_prefix(taken);
        }
        return wide;
    });
}

std::string wide_to_local_string(const WideString& wide, bool escape_non_ascii) {
    return FailOnMemoryExhaustion("wide_to_local_string", [&] {
        std::string local;
        std::mbstate_t state{};
        char bytes[MB_LEN_MAX];
        for (char32_t code : UpToNul(wide)) {
            const std::size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(code), &state);
            const bool converted = length != static_cast<std::size_t>(-1);
            const bool plain_ascii =
                converted && length == 1 && static_cast<unsigned char>(bytes[0]) < 0x80;
            // Without escaping, any convertible code is kept; with escaping, only a single byte
            // below 0x80 is kept, so é becomes #U00e9 even when the locale has it.
            if (escape_non_ascii ? plain_ascii : converted) {
                local.append(bytes, length);
            } else {
                // The state is reset so that the next conversion starts from the initial shift
                // state after the escape text.
                state = std::mbstate_t{};
                local += wide_char_to_escape_string(code);
            }
        }
        return local;
    });
}

std::string wide_char_to_escape_string(char32_t code) {
    return FailOnMemoryExhaustion("wide_char_to_escape_string", [&] {
        char escape[16];
        if (code < 0x10000) {
            // For example 0xE9 gives "#U00e9", while 0x1F600 gives "#L01f600"; codes above
            // 0xFFFFFF lose their high bits.
            std::snprintf(escape, sizeof escape, "#U%04x", static_cast<unsigned>(code));
        } else {
            std::snprintf(escape, sizeof escape, "#L%06x", static_cast<unsigned>(code & 0xFFFFFF));
        }
        return std::string(escape);
    });
}

std::string wide_to_escape_string(const WideString& wide) {
    return FailOnMemoryExhaustion("wide_to_escape_string", [&] {
        std::string escaped;
        for (char32_t code : UpToNul(wide)) {
            // Codes above 127 are escaped without calling isprint, whose argument must fit an
            // unsigned char or be EOF.
            if (code <= 127 && std::isprint(static_cast<int>(code))) {
                escaped += static_cast<char>(code);
            } else {
                escaped += wide_char_to_escape_string(code);
            }
        }
        return escaped;
    });
}

std::string local_to_display_string(std::string_view local) {
    return FailOnMemoryExhaustion("local_to_display_string", [&] {
        const std::string_view name = UpToNul(local);
        const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
        // Nearly every name has nothing to show differently: it is taken whole.
        if (std::none_of(name.begin(), name.end(), is_control)) return std::string(name);
        std::string display;
        // Each byte becomes at most two, so one reservation covers the whole result.
        display.reserve(2 * name.size());
        for (char c : name) {
            if (is_control(c)) {
                display += '^';
                // Adding 0x40 maps 0x01 to 'A' and 0x1B to '['; a tab (0x09) becomes "^I".
                display += static_cast<char>(c + 0x40);
            } else {
                display += c;
            }
        }
        return display;
    });
}

std::optional<std::string> wide_to_utf8_string(const WideString& wide) {
    return FailOnMemoryExhaustion("wide_to_utf8_string", [&]() -> std::optional<std::string> {
        std::string utf8;
        for (char32_t code : UpToNul(wide)) {
            if (code >= kUtf8Limit) return std::nullopt;
            AppendUtf8(code, utf8);
        }
        return utf8;
    });
}

std::optional<WideString> utf8_to_wide_string(std::string_view utf8) {
    return FailOnMemoryExhaustion("utf8_to_wide_string", [&]() -> std::optional<WideString> {
        const std::string_view bytes = UpToNul(utf8);
        WideString wide;
        for (std::size_t at = 0; at < bytes.size();) {
            const auto lead = static_cast<unsigned char>(bytes[at]);
            const int length = Utf8SequenceLength(lead);
            if (length == 0) return std::nullopt;
            // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three,
            // down to 0x01 for six.
            char32_t code = lead & (0x7Fu >> (length == 1 ? 0 : length));
            for (int i = 1; i < length; ++i) {
                // A sequence cut short by the end of the name, or by its first NUL, is invalid.
                if (at + i >= bytes.size()) return std::nullopt;
                const auto next = static_cast<unsigned char>(bytes[at + i]);
                if ((next & 0xC0) != 0x80) return std::nullopt;
                code = (code << 6) | (next & 0x3F);
            }
            // Only an overlong form gets here with 0; taken as a name's end it
            // would cut the name short, hiding the bytes after it.
            if (code == 0) return std::nullopt;
            wide += code;
            at += static_cast<std::size_t>(length);
        }
        return wide;
    });
}

std::optional<std::string> utf8_name_to_local(std::string_view utf8, bool escape_non_ascii) {
    const std::optional<WideString> wide = utf8_to_wide_string(utf8);
    if (!wide) return std::nullopt;
    return wide_to_local_string(*wide, escape_non_ascii);
}

std::optional<std::string> utf8_name_to_escaped(std::string_view utf8) {
    const std::optional<WideString> wide = utf8_to_wide_string(utf8);
    if (!wide) return std::nullopt;
    return wide_to_escape_string(*wide);
}

std::string local_name_to_escaped(std::string_view local) {
    // The whole-name conversion is tried first; the loop below runs only when some byte is not a
    // valid character of the locale.
    if (const std::optional<WideString> wide = local_to_wide_string(local)) {
        return wide_to_escape_string(*wide);
    }
    return FailOnMemoryExhaustion("local_name_to_escaped", [&] {
        std::string escaped;
        std::string_view rest = UpToNul(local);
        std::mbstate_t state{};
        while (!rest.empty()) {
            char32_t code = 0;
            std::size_t taken = DecodeLocalChar(rest, state, code);
            if (taken == 0) {
                char byte_text[8];
                std::snprintf(byte_text, sizeof byte_text, "\\x%02x",
                              static_cast<unsigned char>(rest.front()));
                escaped += byte_text;
                state = std::mbstate_t{};
                taken = 1;
            } else {
                // A valid character still follows the usual escape rules: printable ASCII as
                // itself, anything else as #U or #L.
                escaped += wide_to_escape_string(WideString(1, code));
            }
            rest.remove_prefix(taken);
        }
        return escaped;
    });
}

bool all_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool LastComponentHasDot(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // The search starts after the last '/': "dir.d/file" has a dot only in the directory part and
    // gives false, while "file.txt" gives true.
    return path.find('.', slash == std::string_view::npos ? 0 : slash + 1) !=
           std::string_view::npos;
}

bool IsDirectoryName(std::string_view name) {
    return !name.empty() && name.back() == '/';
}

bool IsWellFormedUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        // C0 and C1 could only give overlong two-byte forms, so the two-byte leads start at C2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 needs A0 or more as its second byte (no overlong three-byte form); ED needs 9F or
            // less (no surrogates D800 to DFFF).
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 needs 90 or more (no overlong four-byte form); F4 needs 8F or less, which keeps
            // codes at or below U+10FFFF.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The length check comes first so that p[i + 1] is never read past the end; for example ED
        // A0 80, a surrogate, fails here because A0 is above 9F.
        if (size - i < length || p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            // The third and fourth bytes have no range narrower than the usual 80 to BF.
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace quillbox::archiver
