// The wildcard matcher of file names and patterns: '*', '?', bracket classes
// and '\' escapes, byte by byte and with case.
#pragma once

#include <string_view>

#include "archiver/run_state.h"

namespace quillbox::archiver {

// The settings that change what a pattern means.
struct WildcardRules {
    bool wildcards_off = false;        // -nw: only '?' stays a wildcard
    bool star_stops_at_slash = false;  // -ws: '*' and '?' do not cross '/'; '**' does
};

// Results of wild_compare besides a plain match (1) or mismatch (0): no later
// position of the name can match either, so the caller stops trying.
inline constexpr int kWildAbandon = 2;

// Returns 1 when `pattern` matches all of `name`, 0 when it does not, and
// kWildAbandon when no shorter tail of the name can match.
int wild_compare(std::string_view pattern, std::string_view name, const WildcardRules& rules);

// Returns whether `pattern` matches `name` under the run's -nw and -ws.
bool wild_match(RunSettings& settings, std::string_view pattern, std::string_view name);

}  // namespace quillbox::archiver
