// -e without -P in a script's run: the built-in password stays, with a warning.
#include "archiver/command/encryption_password.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/run.h"

namespace quillbox::archiver {
namespace {

constexpr const char* kWarning =
    "        zip warning: -e without -P uses the built-in password: anyone with a copy of the "
    "quillbox runtime can read the entries it encrypts\n";

std::string CapturedRun(const std::vector<std::string>& words) {
    std::vector<const char*> argv{"quillbox::makeZIP"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    std::string result;
    RunArchiver(static_cast<int>(argv.size()) - 1, argv.data(), MessageMode::Capture, 0, &result);
    return result;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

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
    for (const auto& c : cases) {
        const std::string result = CapturedRun(c.words);
        EXPECT_EQ(Count(result, kWarning), c.warnings) << testing::PrintToString(c.words) << result;
    }
}

}  // namespace
}  // namespace quillbox::archiver
