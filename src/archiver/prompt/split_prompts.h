// The prompts of split archives: where a missing input split is (-F and -FF
// may also skip it or end the archive there), and in pause mode (-sp) where
// the next output split goes.
#pragma once

#include <cstdint>
#include <string>

#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Answers of ask_for_input_split.
enum class SplitAnswer {
    Found,       // retry: the split's path may have changed
    EndArchive,  // -FF: no more splits
    Skip,        // -F, -FF: skip this split
    Quit,
};

// What split_copy ends with when the user ended the archive at a missing
// split, or when -F/-FF skipped one: the entry being copied is cut short.
inline constexpr ErrorCode kEndedByUser = ErrorCode::EOF_;
inline constexpr ErrorCode kSkippedSplit = ErrorCode::FORM;

// Tells the user that input split `disk` is missing and reads the answer from
// standard input. Returns Found (in_archive_path may now name another
// directory), Quit, and under -F/-FF also Skip, under -FF EndArchive.
SplitAnswer ask_for_input_split(RunState& run, std::uint64_t disk);

// The result a copy or a scan ends with after `answer` of ask_for_input_split
// for the split at `path`: ABORT for quit, kEndedByUser for end (-FF), each
// after its warning; OK for the answers that go on.
ErrorCode GiveUpAtSplitPrompt(RunState& run, SplitAnswer answer, const std::string& path);

// -sp: asks on standard input where split `disk` goes; an answer changes the
// directory of out_archive_path.
void ask_for_output_split_dir(ArchiveFiles& archive, MessageStreams& messages, std::uint64_t disk);

}  // namespace quillbox::archiver
