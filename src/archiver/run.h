// One run of the archiver engine: the start, the command line and its checks,
// and the common end. A run is reached through RunArchiver only; it owns the
// run's RunState, which starts clean, and every ending releases what it holds.
#pragma once

#include <cstddef>
#include <string>

#include "archiver/report/error_code.h"
#include "archiver/report/report_state.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Most bytes of captured text that a run's result carries.
inline constexpr std::size_t kMaxResultBytes = 25000;

// Runs the engine over `argv[0..argc)` (argv[0] is the command word); with a
// positive `max_words` only the first `max_words` elements are read and the
// run warns about the rest. Returns
// the run's ErrorCode: 0 success, 18 some files unreadable, 12 nothing to do
// for -u or -f, or the code of the error that ended the run (4 when memory
// ran out, in whatever step). Nothing is thrown out of it.
// With `captured`, the run's captured messages (at most kMaxResultBytes, up
// to the first NUL byte) are put there; empty for live runs.
int RunArchiver(int argc, const char* const argv[], MessageMode mode = MessageMode::Capture,
                int max_words = 0, std::string* captured = nullptr);

// The same run over `run`, a RunState that nothing has used yet; what the run
// leaves in it (the settings, the captured result) stays there to be read.
int RunArchiverOn(RunState& run, int argc, const char* const argv[],
                  MessageMode mode = MessageMode::Capture, int max_words = 0);

// The common last step of every run that does not end through FailRun:
// stamps the archive's time (-o), deletes the moved files (-m) only when
// `archive_installed` (the run wrote and installed its archive normally),
// reads back the capture when still open, closes the run's files. Returns
// `code`, or the code of a failure of its own (reported, never unwound).
ErrorCode EndRun(RunState& run, ErrorCode code, bool archive_installed);

// The cleanup that a run failed with `code` owes, where RunArchiver catches
// the failure: the temporary archive is removed (an archive grown in place is
// only closed) and the run's files are closed. Returns `code`.
ErrorCode EndFailedRun(RunState& run, ErrorCode code);

// Reads the run's captured messages back into the result and closes the
// capture; later messages of the run go to standard error. A live run sends
// the messages it still holds to standard output instead. Does nothing when
// the capture was already read back.
void CaptureRunOutput(MessageStreams& messages, RunResult& result);

// What every ending of a run owes before it returns: the password is wiped,
// the archive read and the log are closed. The rest of the run's data goes
// with its RunState. Safe to call twice.
void CloseRunFiles(RunState& run);

}  // namespace quillbox::archiver
