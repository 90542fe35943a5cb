// -e without -P in a script's run: the built-in password stays, with a warning.
#include "archiver/command/encryption_password.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archiver_run.h"
#include "support/table.h"

namespace quillbox::archiver {
namespace {

// Count looks for this exact text, with its leading indent and trailing newline, so any change to
// the warning's wording must also be made here.
constexpr const char* kWarning =
    "        zip warning: -e without -P uses the built-in password: anyone with a copy of the "
    "quillbox runtime can read the entries it encrypts\n";

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character past each match, so overlapping matches would each count.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A writing run warns once, however many times -e is given, unless -P gives a password, whichever
// comes first. A listing (-sf) and a deletion (-d) encrypt nothing and give no warning.
TEST(EncryptionPassword, OnlyTheBuiltinPasswordOfAWritingRunWarnsOnce) {
    const struct {
        std::vector<std::string> words;
        std::size_t warnings;
    } cases[] = {
        {{"-e", "quillbox-e-test.zip", "no-such-file"}, 1},
        {{"-e", "-e", "quillbox-e-test.zip", "no-such-file"}, 1},
        {{"-e", "-P", "own", "quillbox-e-test.zip", "no-such-file"}, 0},
        {{"-P", "own", "-e", "quillbox-e-test.zip", "no-such-file"}, 0},
        // Nothing is encrypted: a listing, and a deletion, which drops the password.
        {{"-e", "-sf", "quillbox-e-test.zip", "no-such-file"}, 0},
        {{"-e", "-d", "quillbox-e-test.zip", "no-such-entry"}, 0},
    };
    test_support::ForEachRow(
        cases, [](const auto& c) { return c.words; },
        [](const auto& c) {
            // The text the run wrote is searched for the warning, and shown when the count
            // differs.
            const std::string result = test_support::RunAlone(c.words, "quillbox::makeZIP").text;
            EXPECT_EQ(Count(result, kWarning), c.warnings) << result;
        });
}

}  // namespace
}  // namespace quillbox::archiver
