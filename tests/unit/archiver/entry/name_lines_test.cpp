// The lines of a name list (-@, @ pattern files).
#include "archiver/entry/name_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

using test_support::RunFixture;

class NameLinesTest : public RunFixture {
   protected:
    // Feeds text byte by byte the way fgetc would, as unsigned char values and then EOF. It
    // collects lines until read_name_line returns nullopt.
    std::vector<std::string> ReadAll(const std::string& text) {
        std::size_t at = 0;
        const auto next_byte = [&] {
            return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF;
        };
        std::vector<std::string> lines;
        while (std::optional<std::string> line = read_name_line(run.messages, next_byte))
            lines.push_back(*line);
        return lines;
    }
};

TEST_F(NameLinesTest, CrAndLfEndLinesEmptyLinesAreSkippedSpacesStay) {
    // CR or LF alone ends a line, and the last line needs no ending. The empty lines between
    // endings are dropped, while spaces inside a line are kept.
    EXPECT_EQ(ReadAll("a\r\n\n b \rc"), (std::vector<std::string>{"a", " b ", "c"}));
    EXPECT_EQ(ReadAll("\n\r\n"), std::vector<std::string>{});
    EXPECT_EQ(Messages(), "");
}

TEST_F(NameLinesTest, ALineOverTheLimitIsSkippedWithAWarningAndTheListGoesOn) {
    // A line of exactly kMaxNameLine characters is kept; one character more is skipped. The
    // warning quotes only the skipped line's first 60 characters followed by "...", and the lines
    // after it are still read.
    const std::string longest(kMaxNameLine, 'n');
    const std::string over = "o" + std::string(kMaxNameLine, 'x');
    EXPECT_EQ(ReadAll("first\n" + longest + "\n" + over + "\nlast"),
              (std::vector<std::string>{"first", longest, "last"}));
    EXPECT_EQ(Messages(), "        zip warning: name list line over 9000 characters skipped: o" +
                              std::string(59, 'x') + "...\n");
}

}  // namespace
}  // namespace quillbox::archiver
