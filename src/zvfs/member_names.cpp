/*
 * Turns a central directory record's stored name into the UTF-8 form Tcl keeps strings in.
 * MemberNameOf picks the source: flagged or valid UTF-8 bytes, a matching Unicode Path extra
 * block, or code page 437 through kCp437High and AppendUtf8. TclFormOfUtf8 converts names with
 * characters beyond the Basic Multilingual Plane through Tcl's utf-8 encoding. IsValidUtf8 gates
 * each branch, and converted results land in the caller's scratch string.
 */
#include "zvfs/member_names.h"

#include <libdeflate.h>
#include <tcl.h>

#include <algorithm>

#include "common/tcl_raii.h"
#include "zipformat/extra_fields.h"
#include "zipformat/records.h"

namespace quillbox::zvfs {
namespace {

namespace zf = zipformat;

// Code page 437 from 0x80 on.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Encodes one UTF-16 unit as one to three UTF-8 bytes; its only caller passes code page 437
// values, so no surrogate or four-byte form arises. For example, 0x41 stays one byte, and 0x100 to
// 0x7FF take two.
void AppendUtf8(std::string& out, char16_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

// Returns valid UTF-8 in Tcl's string form. Tcl's form differs from UTF-8 only for
// characters beyond the Basic Multilingual Plane, which Tcl's own decoder spells
// as script literals are spelled.
std::string TclFormOfUtf8(std::string_view utf8) {
    // In valid UTF-8 a byte of 0xF0 or more can only start a four-byte sequence, so its absence
    // means the text needs no conversion.
    const bool beyond_bmp = std::any_of(
        utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
    if (!beyond_bmp) return std::string(utf8);
    static Tcl_Encoding const kUtf8 = Tcl_GetEncoding(nullptr, "utf-8");
    DString converted;
    Tcl_ExternalToUtfDString(kUtf8, utf8.data(), static_cast<int>(utf8.size()), converted.get());
    return std::string(converted.value(), static_cast<std::size_t>(converted.length()));
}

// Returns the UTF-8 name of a Unicode Path block that belongs to the stored name
// (its checksum is that of the stored bytes), or nothing.
std::optional<std::string_view> UnicodePathName(std::string_view stored, std::string_view extra) {
    const std::optional<zf::ExtraBlock> block = zf::FindExtraBlock(extra, zf::kUnicodePathExtraId);
    if (!block) return std::nullopt;
    const zf::Decoded<zf::UnicodePath> path = zf::DecodeUnicodePathExtra(block->data);
    // The checksum must match that of the stored bytes, so a block left behind after the stored
    // name changed is ignored.
    if (!path || path->version != zf::kUnicodePathVersion || path->utf8_name.empty() ||
        path->name_crc32 != libdeflate_crc32(0, stored.data(), stored.size()) ||
        !IsValidUtf8(path->utf8_name)) {
        return std::nullopt;
    }
    return path->utf8_name;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07;
        } else {
            return false;
        }
        // Rejects a sequence whose continuation bytes would run past the end, before any of them
        // is read.
        if (length > n - i) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms by the smallest code each length may carry: C0 80 decodes to 0,
        // below the 0x80 a two-byte form must reach.
        constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string Cp437ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        // Bytes below 0x80 pass through unchanged; a higher byte indexes the table at c - 0x80, so
        // 0x80 takes entry 0.
        AppendUtf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
    }
    return out;
}

std::optional<std::string_view> MemberNameOf(std::string_view stored, std::uint16_t flags,
                                             std::string_view extra, std::string& scratch) {
    // A NUL byte anywhere rejects the whole name before any conversion.
    if (stored.find('\0') != std::string_view::npos) return std::nullopt;
    // Returns a view of stored itself and leaves scratch untouched; an ASCII name with an extra
    // field still goes on, since a Unicode Path block may supply its name.
    if (IsAscii(stored) && extra.empty()) return stored;
    const bool flagged = (flags & zf::kFlagUtf8Name) != 0;
    if (!flagged || !IsValidUtf8(stored)) {
        // Only an unflagged name consults a Unicode Path block; a flagged name that failed
        // validation falls through to code page 437 below.
        const std::optional<std::string_view> unicode =
            flagged ? std::nullopt : UnicodePathName(stored, extra);
        if (unicode && unicode->find('\0') == std::string_view::npos) {
            scratch = TclFormOfUtf8(*unicode);
        } else if (IsValidUtf8(stored)) {
            scratch = TclFormOfUtf8(stored);
        } else {
            scratch = Cp437ToUtf8(stored);
        }
        // The view points into scratch, so it stays good only until the caller reuses scratch for
        // the next name.
        return scratch;
    }
    scratch = TclFormOfUtf8(stored);
    return scratch;
}

}  // namespace quillbox::zvfs
