// Member names: UTF-8 validation, code page 437, and which form a stored name takes.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "zipformat/extra_fields.h"
#include "zvfs/member_names.h"

namespace {

using quillbox::zvfs::Cp437ToUtf8;
using quillbox::zvfs::IsValidUtf8;
using quillbox::zvfs::MemberNameOf;

TEST(MemberNames, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain/ascii.txt", true},
        {"gr\xC3\xBC\xC3\x9F", true},
        {"\xE2\x82\xAC", true},       // U+20AC
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"caf\x82", false},           // code page 437
        {"\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(MemberNames, StoredNamesBecomeTclStrings) {
    Tcl_FindExecutable(nullptr);
    std::string scratch;
    EXPECT_EQ(Cp437ToUtf8("caf\x82-\x80\xA4\xB1"), "caf\xC3\xA9-\xC3\x87\xC3\xB1\xE2\x96\x92");
    // Plain names are used as stored; names holding NUL are refused.
    EXPECT_EQ(*MemberNameOf("a/b.txt", 0, "", scratch), "a/b.txt");
    EXPECT_FALSE(MemberNameOf(std::string("a\0b", 3), 0, "", scratch));
    // Not UTF-8 and no flag: code page 437.
    EXPECT_EQ(*MemberNameOf("caf\x82", 0, "", scratch), "caf\xC3\xA9");
    // Valid UTF-8 without the flag stays UTF-8; beyond the BMP it takes Tcl's own form.
    EXPECT_EQ(*MemberNameOf("gr\xC3\xBC\xC3\x9F", 0, "", scratch), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(*MemberNameOf("\xF0\x9F\x98\x80", 0x0800, "", scratch), "\xED\xA0\xBD\xED\xB8\x80");
    // A Unicode Path block wins over the stored name when its checksum is the stored name's,
    // and is ignored when it belongs to another name.
    const std::string stored = "\x82x";  // code page 437 would make it "\xC3\xA9x"
    std::string matching;
    ASSERT_EQ(quillbox::zipformat::AppendUnicodePathExtra(matching, {1, 0x16B21138, "\xC3\xAAx"}),
              quillbox::zipformat::Fault::NoFault);
    EXPECT_EQ(*MemberNameOf(stored, 0, matching, scratch), "\xC3\xAAx");
    std::string stale;
    ASSERT_EQ(quillbox::zipformat::AppendUnicodePathExtra(stale, {1, 0x12345678, "\xC3\xAAx"}),
              quillbox::zipformat::Fault::NoFault);
    EXPECT_EQ(*MemberNameOf(stored, 0, stale, scratch), "\xC3\xA9x");
}

}  // namespace
