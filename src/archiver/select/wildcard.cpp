#include "archiver/select/wildcard.h"

#include <cstddef>

#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

using Size = std::string_view::size_type;

// Whether `rest` holds a '*', '?' or '[' that is not escaped by '\'.
bool HasUnescapedWildcard(std::string_view rest) {
    for (Size i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '\\') {
            ++i;
        } else if (c == '*' || c == '?' || c == '[') {
            return true;
        }
    }
    return false;
}

// Tries `rest` at every position of `name` from `from` to `to` (both
// included); returns the first result that is not a mismatch, else 0.
int TryEachPosition(std::string_view rest, std::string_view name, Size from, Size to,
                    const WildcardRules& rules) {
    for (Size at = from; at <= to; ++at) {
        if (const int result = wild_compare(rest, name.substr(at), rules)) return result;
    }
    return 0;
}

// A '*' that may cross '/'. `rest` is the pattern after it. The rest is tried
// at the name's end too, so that "a**" matches "a".
int MatchStar(std::string_view rest, std::string_view name, const WildcardRules& rules) {
    if (rest.empty()) return 1;
    if (HasUnescapedWildcard(rest)) {
        const int result = TryEachPosition(rest, name, 0, name.size(), rules);
        return result ? result : kWildAbandon;
    }
    // A literal rest can only match the end of the name.
    if (name.size() < rest.size()) return 0;
    return name.substr(name.size() - rest.size()) == rest ? 1 : 0;
}

// A '*' under -ws: it matches within one component. `rest` is the pattern
// after it. Returns the result, or -1 when matching goes on with `rest`
// against `name` from `*resume` (the rest begins at the component's '/').
// A rest that cannot match at the '/' is a plain mismatch, not an abandon: a
// '**' before this star may still match it at a later component.
int MatchStarInComponent(std::string_view rest, std::string_view name, Size* resume,
                         const WildcardRules& rules) {
    const Size slash = name.find('/');
    const Size stop = slash == std::string_view::npos ? name.size() : slash;
    if (stop > 0) {
        if (const int result = TryEachPosition(rest, name, 0, stop - 1, rules)) return result;
    }
    if (rest.empty()) return stop == name.size() ? 1 : 0;
    if (rest[0] == '/' || (rest.size() > 1 && rest[0] == '\\' && rest[1] == '/')) {
        *resume = stop;
        return -1;
    }
    return 0;
}

// A bracket class at the start of `pattern` (which begins with '['), tried
// against the byte `c`. Returns the length of the class including its ']',
// or 0 when there is no closing ']' or `c` is not taken by the class.
Size MatchBracket(std::string_view pattern, unsigned char c) {
    Size at = 1;
    bool negated = false;
    if (at < pattern.size() && (pattern[at] == '^' || pattern[at] == '!')) {
        negated = true;
        ++at;
    }
    Size close = at;
    while (close < pattern.size() && !(pattern[close] == ']' && pattern[close - 1] != '\\')) {
        ++close;
    }
    if (close >= pattern.size()) return 0;
    bool member = false;
    Size i = at;
    while (i < close) {
        if (pattern[i] == '\\' && i + 1 < close) ++i;
        const auto low = static_cast<unsigned char>(pattern[i]);
        ++i;
        // "a-z" is a range unless the '-' is the class's last byte.
        if (i + 1 < close && pattern[i] == '-') {
            Size end_at = i + 1;
            if (pattern[end_at] == '\\' && end_at + 1 < close) ++end_at;
            const auto high = static_cast<unsigned char>(pattern[end_at]);
            if (low <= c && c <= high) member = true;
            i = end_at + 1;
        } else if (low == c) {
            member = true;
        }
    }
    return member != negated ? close + 1 : 0;
}

}  // namespace

int wild_compare(std::string_view pattern, std::string_view name, const WildcardRules& rules) {
    Size p = 0, s = 0;
    while (p < pattern.size()) {
        const char c = pattern[p];
        const bool name_ended = s == name.size();
        if (c == '?') {
            if (name_ended || (rules.star_stops_at_slash && name[s] == '/')) return 0;
            ++p, ++s;
            continue;
        }
        if (rules.wildcards_off) {
            if (name_ended || name[s] != c) return 0;
            ++p, ++s;
            continue;
        }
        if (c == '*') {
            const bool double_star = p + 1 < pattern.size() && pattern[p + 1] == '*';
            if (rules.star_stops_at_slash && !double_star) {
                Size resume = 0;
                const int result =
                    MatchStarInComponent(pattern.substr(p + 1), name.substr(s), &resume, rules);
                if (result >= 0) return result;
                ++p;
                s += resume;
                continue;
            }
            const Size rest = rules.star_stops_at_slash ? p + 2 : p + 1;
            return MatchStar(pattern.substr(rest), name.substr(s), rules);
        }
        if (c == '[') {
            if (name_ended) return 0;
            const Size length =
                MatchBracket(pattern.substr(p), static_cast<unsigned char>(name[s]));
            if (length == 0) return 0;
            p += length, ++s;
            continue;
        }
        if (c == '\\') {
            if (p + 1 == pattern.size() || name_ended || name[s] != pattern[p + 1]) return 0;
            p += 2, ++s;
            continue;
        }
        if (name_ended || name[s] != c) return 0;
        ++p, ++s;
    }
    return s == name.size() ? 1 : 0;
}

bool wild_match(RunSettings& settings, std::string_view pattern, std::string_view name) {
    const WildcardRules rules{settings.wildcards_off, settings.star_stops_at_slash};
    return wild_compare(pattern, name, rules) == 1;
}

}  // namespace quillbox::archiver
