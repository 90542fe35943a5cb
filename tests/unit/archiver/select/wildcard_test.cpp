// The wildcard matcher: stars, question marks, bracket classes, escapes,
// and what -nw and -ws change.
#include "archiver/select/wildcard.h"

#include <gtest/gtest.h>

namespace quillbox::archiver {
namespace {

struct WildCase {
    const char* pattern;
    const char* name;
    WildcardRules rules;
    int expected;
};

constexpr WildcardRules kPlain{};
constexpr WildcardRules kNoWild{true, false};
constexpr WildcardRules kStopAtSlash{false, true};

TEST(WildCompareTest, MatchesAsTheRulesSay) {
    const WildCase cases[] = {
        {"", "", kPlain, 1},
        {"", "a", kPlain, 0},
        {"abc", "abc", kPlain, 1},
        {"abc", "abd", kPlain, 0},
        {"A*", "abc", kPlain, 0},  // case matters
        {"*", "", kPlain, 1},
        {"*.c", "a.c", kPlain, 1},
        {"*.c", "a/b.c", kPlain, 1},
        {"a*c", "ac", kPlain, 1},
        {"ab*bc", "abc", kPlain, 0},  // the literal rest is longer than what is left
        {"*a*b", "xaxb", kPlain, 1},
        {"*x*", "abc", kPlain, kWildAbandon},
        {"a**", "a", kPlain, 1},  // stars alone match the empty tail
        {"a?", "ab", kPlain, 1},
        {"a?", "a", kPlain, 0},
        {"[a-c]x", "bx", kPlain, 1},
        {"[a-c]x", "dx", kPlain, 0},
        {"[!a-c]x", "dx", kPlain, 1},
        {"[^a-c]x", "bx", kPlain, 0},
        {"[a-c", "a", kPlain, 0},  // no closing bracket
        {"[a-c", "[a-c", kPlain, 0},
        {"[c-a]", "b", kPlain, 0},  // a range that runs backwards takes nothing
        {"[-a]", "-", kPlain, 1},
        {"[a-]", "-", kPlain, 1},
        {"[a\\-z]", "-", kPlain, 1},
        {"[a\\-z]", "b", kPlain, 0},
        {"[\xe0-\xef]", "\xe9", kPlain, 1},  // bytes compare unsigned
        {"[ab]", "", kPlain, 0},
        {"\\*", "*", kPlain, 1},
        {"\\*", "a", kPlain, 0},
        {"a\\", "a", kPlain, 0},  // an escape at the end
        {"a*", "a*", kNoWild, 1},
        {"a*", "ab", kNoWild, 0},
        {"a?", "ab", kNoWild, 1},
        {"[ab]", "a", kNoWild, 0},
        {"[ab]", "[ab]", kNoWild, 1},
        {"*.c", "b.c", kStopAtSlash, 1},
        {"*.c", "a/b.c", kStopAtSlash, 0},
        {"**.c", "a/b.c", kStopAtSlash, 1},
        {"**/*.c", "a/b/x.c", kStopAtSlash, 1},  // a star that stops at '/' abandons nothing
        {"**/*.c", "a/b/x.h", kStopAtSlash, kWildAbandon},
        {"a/*/c", "a/b/c", kStopAtSlash, 1},
        {"a/*/c", "a/b/x/c", kStopAtSlash, 0},
        {"*\\/c", "b/c", kStopAtSlash, 1},
        {"a*", "a/", kStopAtSlash, 0},
        {"a?c", "a/c", kStopAtSlash, 0},
        {"a?c", "a/c", kPlain, 1},
    };
    for (const WildCase& c : cases) {
        EXPECT_EQ(wild_compare(c.pattern, c.name, c.rules), c.expected)
            << "pattern '" << c.pattern << "' name '" << c.name << "' -nw " << c.rules.wildcards_off
            << " -ws " << c.rules.star_stops_at_slash;
    }
}

}  // namespace
}  // namespace quillbox::archiver
