// The split layer: every byte of the output archive goes through split_write,
// which divides the archive into splits of split_size bytes (name.z01,
// name.z02, ... and name.zip last) and counts what the end records need; it
// writes to an OutputSink, not to the run. Every bulk copy from the input goes
// through split_copy, which crosses from one input split to the next and asks
// the user where a missing one is.
//
// Each output split is written under a temporary name. Finished splits keep
// that name until InstallSplits gives them their final names, after the end
// records are written, so a failed run (DiscardSplits) never touches older
// splits of the same name. In pause mode (-sp) a split is installed as soon as
// it is full: the user may change the medium before the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "archiver/platform/split_names.h"
#include "archiver/prompt/split_prompts.h"
#include "archiver/report/error_code.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// What split_write is given: data may be divided between two splits, headers never.
enum class RecordKind {
    Data = 0,
    LocalHeader = 1,
    CentralHeader = 2,
    OtherHeader = 3,  // data descriptor, end records, the split signature
};

// What shapes the output's splits: -s, -sp, -sb, -sv.
struct SplitSettings {
    std::uint64_t split_size = 0;
    SplitMode split_mode = SplitMode::None;
    bool split_bell = false;
    bool split_verbose = false;
};

SplitSettings SplitSettingsOf(const RunSettings& settings);

// The output archive as the split layer and the record writer see it, made
// from the run for each piece of writing and passed by value. It owns
// nothing: it refers to the open stream and the names of the splits
// (output_stream, temp_archive_path, out_archive_path; temp_dir and
// archive_path say where new splits go), to what the split layer counts
// (SplitState and output_disk), and to the message streams for failures,
// the progress dots and the -sp prompt. The run's other settings and its
// lists are out of its reach.
struct OutputSink {
    SplitSettings settings;
    ArchiveFiles& archive;
    SplitState& split;
    RunCounters& counters;
    MessageStreams& messages;
};

// The run's output as a sink.
OutputSink OutputOf(RunState& run);

// Writes size x count bytes of `buffer` to the output archive as a record of
// `kind`, moving to a new split when the record does not fit in the current
// one (data is divided there, headers go whole to the new split). Returns the
// bytes written; every failure fails the run.
std::size_t split_write(OutputSink out, const void* buffer, std::size_t size, std::size_t count,
                        RecordKind kind);

// When splitting and `bytes` do not fit in the rest of the current split,
// finishes it and opens the next one now, so that a caller can record the
// disk and offset where a header of that size will actually start.
void MakeRoomForHeader(OutputSink out, std::uint64_t bytes);

// Closes a finished output split `disk` held in `file` under `temp_path`. Its
// final name is taken now (later -sp answers may move later splits
// elsewhere); it is installed by InstallSplits, or here in pause mode.
void close_split(OutputSink out, std::uint64_t disk, std::FILE* file, const std::string& temp_path);

// Closes the split that holds the local header of the entry just written when
// it is no longer the current one (-s without -sp): the header is final.
void CloseSplitBehindHeader(OutputSink out);

// Gives every finished split its final name, and the recorded archive mode.
// Called by the update pass after the end records are written and before it
// installs the last split as out_archive_path. A failure warns "new zip file
// left as: " with the temporary name and fails the run.
void InstallSplits(RunState& run);

// A failed run: closes the open splits and removes every split file this run
// wrote that has not been installed yet.
void DiscardSplits(SplitState& split_state, RunCounters& counters);

// Copies `count` bytes from the input archive to the output as data, across
// input splits. Returns the failures of the copy to the caller, which words
// the report: OK, EOF (the last split ended before `count` bytes, or the user
// ended the archive at a missing split: kEndedByUser), ABORT (the user quit at
// a missing split), MEM, TEMP (a short write), READ (with the system's error;
// also a split that ends early under -FF), or FORM when -F/-FF skips a split
// (kSkippedSplit). A failed write of the output fails the run in split_write,
// and so do streams that cannot be put where the kernel's copy left the files
// ("could not seek after copying"): both leave the output where no caller can
// mend it. The -FF copy of an entry up to its data descriptor is
// CopyToDataDescriptor.
Outcome split_copy(RunState& run, std::uint64_t count);

}  // namespace quillbox::archiver
