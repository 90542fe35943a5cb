// The pattern table of -i, -x and -R (with @ pattern files) and its verdict on names.
#include "archiver/select/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/run_state.h"
#include "run_fixture.h"

namespace quillbox::archiver {
namespace {

using Kind = FilterPattern::Kind;
using test_support::FailureCode;
using test_support::RunFixture;
using test_support::ScratchDir;
using test_support::WriteFile;

// Filter appends raw rows that build_pattern_table has not seen yet; Patterns lists the built
// table's patterns in order.
class FiltersTest : public RunFixture {
   protected:
    void Filter(Kind kind, const std::string& pattern) {
        run.lists.filters.push_back({kind, pattern});
    }
    std::vector<std::string> Patterns() const {
        std::vector<std::string> patterns;
        for (const FilterPattern& row : run.lists.pattern_table) patterns.push_back(row.pattern);
        return patterns;
    }
    ScratchDir scratch_{"quillbox-filters"};
};

// No rows means a table of 0 rows, HavePatterns false, and a pass for any name.
TEST_F(FiltersTest, WithoutPatternsEveryNamePasses) {
    EXPECT_EQ(build_pattern_table(run.settings, run.lists, run.messages), 0);
    EXPECT_FALSE(HavePatterns(run.lists));
    EXPECT_TRUE(passes_filters(run.settings, run.lists, "anything/at/all"));
}

// The exclusion is listed first, yet "test.c", matched by both rows, is refused; "a.h" matches no
// inclusion, and once an inclusion exists a name must match one.
TEST_F(FiltersTest, AnExclusionWinsOverAnInclusionInAnyOrder) {
    Filter(Kind::Exclude, "test*");
    Filter(Kind::Include, "*.c");
    ASSERT_EQ(build_pattern_table(run.settings, run.lists, run.messages), 2);
    EXPECT_TRUE(passes_filters(run.settings, run.lists, "a.c"));
    EXPECT_FALSE(passes_filters(run.settings, run.lists, "test.c"));
    EXPECT_FALSE(passes_filters(run.settings, run.lists, "a.h"));
}

TEST_F(FiltersTest, RecursePatternsCompareTheTailWithAsManyComponents) {
    Filter(Kind::Recurse, "*.c");
    Filter(Kind::Recurse, "src/*.h");
    build_pattern_table(run.settings, run.lists, run.messages);
    EXPECT_EQ(run.lists.recursive_pattern_count, 2);
    EXPECT_TRUE(passes_filters(run.settings, run.lists, "b.c"));
    EXPECT_TRUE(passes_filters(run.settings, run.lists, "src/b.c"));
    EXPECT_FALSE(passes_filters(run.settings, run.lists, "src/"))
        << "a directory entry is not a .c file";
    EXPECT_TRUE(passes_filters(run.settings, run.lists, "x/src/b.h"));
    EXPECT_FALSE(passes_filters(run.settings, run.lists, "x/lib/b.h"));
    EXPECT_FALSE(passes_filters(run.settings, run.lists, "b.h"));
}

// A leading "./" or "/" is stripped from each pattern, but its directories stay even though
// store_paths is false, and store_paths is false again once the table is built.
TEST_F(FiltersTest, PatternsAreStoredNamesThatKeepTheirDirectoriesUnderJunkPaths) {
    run.settings.store_paths = false;
    Filter(Kind::Exclude, "./a/*");
    Filter(Kind::Include, "/b/*.c");
    build_pattern_table(run.settings, run.lists, run.messages);
    EXPECT_EQ(Patterns(), (std::vector<std::string>{"a/*", "b/*.c"}));
    EXPECT_FALSE(run.settings.store_paths) << "-j is back in force after the table";
    EXPECT_FALSE(passes_filters(run.settings, run.lists, "a/b/c.txt"));
}

// Blank and "\r\n" lines are skipped, and a lone "\r" ends a line too, so "*.h" and the
// 9001-character run are separate lines. The run is over 9000 and is skipped with its first 60
// characters shown. The file's rows take the place of "@list", so include_pattern_count is 4.
TEST_F(FiltersTest, PatternFilesExpandInPlaceLineByLine) {
    const std::string list = (scratch_.path() / "list").string();
    WriteFile(list, "*.c\n\n\r\n*.h\r" + std::string(9001, 'x') + "\nlast dir/*\n");
    Filter(Kind::Include, "first");
    Filter(Kind::Include, "@" + list);
    Filter(Kind::Exclude, "after");
    build_pattern_table(run.settings, run.lists, run.messages);
    EXPECT_EQ(Patterns(), (std::vector<std::string>{"first", "*.c", "*.h", "last dir/*", "after"}));
    EXPECT_EQ(run.lists.include_pattern_count, 4);
    EXPECT_EQ(Messages(), "        zip warning: name list line over 9000 characters skipped: " +
                              std::string(60, 'x') + "...\n");
}

// A bare "@" fails with code 16; a missing pattern file behind an exclusion fails with code 18,
// naming the argument as given.
TEST_F(FiltersTest, PatternFileErrors) {
    Filter(Kind::Include, "@");
    EXPECT_EQ(FailureCode([&] { build_pattern_table(run.settings, run.lists, run.messages); }), 16);
    EXPECT_NE(Messages().find("(missing file after @)"), std::string::npos) << Messages();

    // The lists are reset so the first failing row does not carry into the second build.
    run.lists = RunLists{};
    const std::string missing = "@" + (scratch_.path() / "none").string();
    Filter(Kind::Exclude, missing);
    EXPECT_EQ(FailureCode([&] { build_pattern_table(run.settings, run.lists, run.messages); }), 18);
    EXPECT_NE(Messages().find("(x pattern file '" + missing + "')"), std::string::npos)
        << Messages();
}

}  // namespace
}  // namespace quillbox::archiver
