// Name conversions: escapes, UTF-8 both ways, locale conversions, display form.
#include "archiver/entry/names.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

// Switches the character-type locale for one test and restores it afterwards.
class LocaleScope {
   public:
    // previous_ copies the current name at once, because the string setlocale returns may be
    // overwritten by the next setlocale call. The destructor restores that name even when an
    // ASSERT ends the test early.
    explicit LocaleScope(const char* name) : previous_(std::setlocale(LC_CTYPE, nullptr)) {
        available_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, previous_.c_str()); }
    // Tests ASSERT on this, so a host without the locale fails the test instead of passing it by
    // accident.
    bool available() const { return available_; }

   private:
    std::string previous_;
    bool available_ = false;
};

class NamesTest : public ::testing::Test {};

// Codes up to 0xFFFF become #U with four digits; larger codes become #L with six digits, keeping
// only the low 24 bits. For example, 0x1234567 gives #L234567 and 0x7FFFFFFF gives #Lffffff.
TEST_F(NamesTest, EscapeFormUsesFourOrSixLowercaseHexDigits) {
    const struct {
        char32_t code;
        const char* escape;
    } cases[] = {
        {0x0, "#U0000"},          {0x7F, "#U007f"},        {0xE9, "#U00e9"},
        {0xFFFF, "#Uffff"},       {0x10000, "#L010000"},   {0x1F600, "#L01f600"},
        {0x7FFFFFFF, "#Lffffff"}, {0x1234567, "#L234567"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wide_char_to_escape_string(c.code), c.escape)
            << std::hex << static_cast<std::uint32_t>(c.code);
    }
}

TEST_F(NamesTest, EscapedStringKeepsOnlyPrintableAscii) {
    // Space and tilde stay. Tab, DEL and every code from 0x80 take their escape forms.
    EXPECT_EQ(wide_to_escape_string(U"a b~\t\x7F\xE9\x1F600z"), "a b~#U0009#U007f#U00e9#L01f600z");
    EXPECT_EQ(wide_to_escape_string(U""), "");
}

// Each code must encode to exactly these bytes and decode back. Codes from 0x200000 take the five-
// and six-byte forms, which run past Unicode's range.
TEST_F(NamesTest, Utf8EncodingTakesOneToSixBytes) {
    const struct {
        char32_t code;
        std::string bytes;
    } cases[] = {
        {0x41, "\x41"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0xD800, "\xED\xA0\x80"},  // surrogates are not checked
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        const WideString wide(1, c.code);
        EXPECT_EQ(wide_to_utf8_string(wide), c.bytes)
            << std::hex << static_cast<std::uint32_t>(c.code);
        EXPECT_EQ(utf8_to_wide_string(c.bytes), wide)
            << std::hex << static_cast<std::uint32_t>(c.code);
    }
}

// One code with bit 31 set makes the whole conversion return nullopt, not just that character. An
// empty input gives an empty string, not nullopt.
TEST_F(NamesTest, Utf8EncodingRefusesCodesFromBit31) {
    EXPECT_EQ(wide_to_utf8_string(WideString{U'a', 0x80000000}), std::nullopt);
    EXPECT_EQ(wide_to_utf8_string(WideString{0xFFFFFFFF}), std::nullopt);
    EXPECT_EQ(wide_to_utf8_string(U""), "");
}

// Every string here must be refused by all three decoders. A bad sequence anywhere fails the whole
// name, even after a valid start.
TEST_F(NamesTest, Utf8DecodingRejectsBadLeadAndFollowingBytes) {
    const std::string invalid[] = {
        "\xC3",           // sequence cut by the end of the string
        "\x80",           // continuation byte as lead
        "\xBF",           //
        "\xFE",           // no sequence starts with FE or FF
        "\xFF",           //
        "a\xC3\x41",      // following byte outside 80-BF
        "\xE0\xA0",       // three-byte sequence cut short
        "\xF0\x90\x80",   // four-byte sequence cut short
        "ok\xC3",         // valid start does not save the string
        "a\xC0\x80\x62",  // a, overlong NUL, b: the NUL would cut the name short
        "\xE0\x80\x80",   // so would its three-byte form
    };
    for (const std::string& bytes : invalid) {
        EXPECT_EQ(utf8_to_wide_string(bytes), std::nullopt) << testing::PrintToString(bytes);
        EXPECT_EQ(utf8_name_to_local(bytes, false), std::nullopt);
        EXPECT_EQ(utf8_name_to_escaped(bytes), std::nullopt);
    }
}

// Overlong forms other than those of NUL decode to their code: C1 BF gives 0x7F, and E0 80 AF
// gives '/'.
TEST_F(NamesTest, Utf8DecodingAcceptsOverlongForms) {
    EXPECT_EQ(utf8_to_wide_string("\xC1\xBF"), WideString(1, 0x7F));
    EXPECT_EQ(utf8_to_wide_string("\xE0\x80\xAF"), WideString(1, U'/'));
    EXPECT_EQ(utf8_to_wide_string(""), WideString());
}

// Bytes after the first NUL are dropped without being checked, so the FF after it does no harm.
// This holds in both directions.
TEST_F(NamesTest, NamesEndAtTheFirstNulByte) {
    const std::string with_nul("ab\0\xFF", 4);
    EXPECT_EQ(utf8_to_wide_string(with_nul), WideString(U"ab"));
    EXPECT_EQ(local_to_display_string(with_nul), "ab");
    EXPECT_EQ(wide_to_utf8_string(WideString(U"ab\0\xE9", 4)), "ab");
}

TEST_F(NamesTest, DisplayFormShowsControlBytesWithCaret) {
    const struct {
        std::string local;
        std::string display;
    } cases[] = {
        {"tab\there", "tab^Ihere"}, {"line\nend", "line^Jend"},     {"\x01\x1F", "^A^_"},
        {"del\x7F", "del\x7F"},     {"caf\xC3\xA9", "caf\xC3\xA9"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(local_to_display_string(c.local), c.display);
}

// Only bytes from 0x80 count as non-ASCII; DEL and the empty string pass.
TEST_F(NamesTest, AllAsciiLooksForBytesFrom0x80) {
    EXPECT_TRUE(all_ascii(""));
    EXPECT_TRUE(all_ascii("plain/name.txt\x7F"));
    EXPECT_FALSE(all_ascii("caf\xC3\xA9"));
    EXPECT_FALSE(all_ascii("\x80"));
}

TEST_F(NamesTest, LocalConversionsInUtf8Locale) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.available());

    // Local bytes are decoded by the locale. A lone E9 is no UTF-8 sequence, so the conversion
    // gives nullopt.
    EXPECT_EQ(local_to_wide_string("caf\xC3\xA9"), WideString(U"caf\xE9"));
    EXPECT_EQ(local_to_wide_string("caf\xE9"), std::nullopt);
    EXPECT_EQ(local_to_wide_string(""), WideString());

    const WideString cafe = U"caf\xE9\x1F600";
    EXPECT_EQ(wide_to_local_string(cafe, false), "caf\xC3\xA9\xF0\x9F\x98\x80");
    // A surrogate has no encoding in the locale: its escape takes its place.
    EXPECT_EQ(wide_to_local_string(WideString{U'a', 0xD800, U'b'}, false), "a#Ud800b");

    // With true, every non-ASCII code takes its escape form, even when the locale could encode it.
    EXPECT_EQ(wide_to_local_string(cafe, true), "caf#U00e9#L01f600");
    EXPECT_EQ(utf8_name_to_local("caf\xC3\xA9", true), "caf#U00e9");
    EXPECT_EQ(utf8_name_to_local("caf\xC3\xA9", false), "caf\xC3\xA9");
    // utf8_name_to_escaped escapes control bytes such as tab too, and keeps '/'.
    EXPECT_EQ(utf8_name_to_escaped("caf\xC3\xA9/\t"), "caf#U00e9/#U0009");
}

TEST_F(NamesTest, LocalConversionsInTheCLocale) {
    LocaleScope locale("C");
    ASSERT_TRUE(locale.available());

    // Only ASCII is valid here: every other code takes its escape form.
    EXPECT_EQ(wide_to_local_string(U"\xE9", false), "#U00e9");
    EXPECT_EQ(wide_to_local_string(U"caf\xE9\x1F600", false), "caf#U00e9#L01f600");
    EXPECT_EQ(local_to_wide_string("caf\xE9"), std::nullopt);
    EXPECT_EQ(local_to_wide_string("cafe"), WideString(U"cafe"));
    // A valid UTF-8 name that the C locale cannot hold comes out with escapes instead of failing.
    EXPECT_EQ(utf8_name_to_local("caf\xC3\xA9", false), "caf#U00e9");
}

TEST_F(NamesTest, CodesFromBit31BecomeEscapesInLocalNames) {
    for (const char* name : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(name);
        LocaleScope locale(name);
        ASSERT_TRUE(locale.available());
        // Unlike wide_to_utf8_string, which refuses such codes, local conversion writes them as #L
        // escapes of their low 24 bits: 0x80000041 gives #L000041. This holds under either locale.
        EXPECT_EQ(wide_to_local_string(WideString{U'a', 0x80000041, U'b'}, false), "a#L000041b");
        EXPECT_EQ(wide_to_local_string(WideString{0xFFFFFFFF}, false), "#Lffffff");
    }
}

TEST_F(NamesTest, LocalNameToEscapedShowsUndecodableBytesInHex) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.available());
    // Bytes the locale decodes become escapes. Bytes it cannot decode show as a backslash, x and
    // two lowercase hex digits, and the rest of the name goes on.
    EXPECT_EQ(local_name_to_escaped("caf\xC3\xA9"), "caf#U00e9");
    EXPECT_EQ(local_name_to_escaped("caf\xE9.txt"), "caf\\xe9.txt");
    EXPECT_EQ(local_name_to_escaped("\xFF\xC3\xA9\t"), "\\xff#U00e9#U0009");
}

}  // namespace
}  // namespace quillbox::archiver
