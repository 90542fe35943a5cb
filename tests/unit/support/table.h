// Tables of cases: a test lists its cases as rows and checks each in turn;
// every failure names the row it came from, by its place in the table and by
// what the test says identifies the row.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

namespace quillbox::test_support {

// Calls `check` on each row of `rows` (an array or container) in order. A
// failure inside `check` is shown with "row N: " and the printed value of
// `name(row)` (a case's words, its description, its input). A fatal failure
// (ASSERT_*) ends the table there, as it would end a loop.
template <class Rows, class Name, class Check>
void ForEachRow(const Rows& rows, Name name, Check check) {
    std::size_t place = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "row " << ++place << ": " << ::testing::PrintToString(name(row)));
        check(row);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace quillbox::test_support
