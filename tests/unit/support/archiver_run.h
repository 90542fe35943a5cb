// Running the archiver in this process over a command line given as words, as
// quillbox-zip and quillbox::makeZIP do, and keeping what a test checks: the
// code the run ended with and the text it captured. The RunState the run used
// can stay with the test, which then reads the settings and lists it left.
// A table of such runs is checked by ExpectRuns.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archiver/run.h"
#include "archiver/run_state.h"
#include "support/table.h"
#include "support/text.h"

namespace quillbox::test_support {

struct RunOutcome {
    int code;          // the run's ErrorCode
    std::string text;  // the messages it captured
};

// Runs the archiver over `command` and `words` on `run`, which nothing has
// run on yet (a test may have set hooks such as read_input in it).
inline RunOutcome RunOn(archiver::RunState& run, const std::vector<std::string>& words,
                        const std::string& command = "zip") {
    std::vector<const char*> argv{command.c_str()};
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    const int code = archiver::RunArchiverOn(run, static_cast<int>(argv.size()) - 1, argv.data());
    return {code, run.result.last_result};
}

// The same on `run` made clean first, so that one RunState serves a test's runs in turn.
inline RunOutcome RunWith(archiver::RunState& run, const std::vector<std::string>& words,
                          const std::string& command = "zip") {
    run = archiver::RunState{};
    return RunOn(run, words, command);
}

// The same on a run of its own, for a test that reads only the code and the text.
inline RunOutcome RunAlone(const std::vector<std::string>& words,
                           const std::string& command = "zip") {
    const auto run = std::make_unique<archiver::RunState>();
    return RunOn(*run, words, command);
}

// One row of a table of runs: a command line, the code its run ends with and a part of the
// text it captures.
struct RunCase {
    std::vector<std::string> words;
    int code;
    std::string text;
};

// Runs each case in turn, each on a clean run, and expects its code and its part of the text; a
// failure names the row by its words and shows the whole text.
inline void ExpectRuns(const std::vector<RunCase>& cases) {
    archiver::RunState run;
    ForEachRow(
        cases, [](const RunCase& c) { return c.words; },
        [&](const RunCase& c) {
            const RunOutcome outcome = RunWith(run, c.words);
            EXPECT_EQ(outcome.code, c.code) << outcome.text;
            EXPECT_TRUE(Contains(outcome.text, c.text)) << outcome.text;
        });
}

}  // namespace quillbox::test_support
