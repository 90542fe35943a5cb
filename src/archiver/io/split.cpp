// Split archives: the output divided into splits under temporary names, and
// the input read across its splits (the prompts for media and missing splits
// are prompt/split_prompts.h).
#include "archiver/io/split.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "archiver/platform/file_info.h"
#include "archiver/platform/replace_file.h"
#include "archiver/platform/signals.h"
#include "archiver/platform/temp_files.h"
#include "archiver/report/messages.h"
#include "archiver/report/progress.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

constexpr std::size_t kCopyBlockBytes = 16384;
// Copies at least this long go through the kernel: below it the flush and
// the repositioning they need cost more than the copy through memory.
constexpr std::uint64_t kKernelCopyMinBytes = 64 * 1024;
// One kernel copy at most, so that an interrupt is seen between them.
constexpr std::size_t kKernelCopyStepBytes = 64 * 1024 * 1024;
constexpr std::size_t kOutputBufferBytes = 16384;
// In pause mode a split that holds less than this when the medium fills up
// is not worth keeping: the run fails instead of asking for the next medium.
constexpr std::uint64_t kSmallestPausedSplit = 65536;

bool Splitting(const SplitSettings& settings) {
    return settings.split_size != 0 && (settings.split_mode == SplitMode::Split ||
                                        settings.split_mode == SplitMode::SplitWithPause);
}

bool Pausing(const SplitSettings& settings) {
    return Splitting(settings) && settings.split_mode == SplitMode::SplitWithPause;
}

// Bytes the current split can still take before it reaches the split size.
std::uint64_t RoomInSplit(const SplitSettings& settings, const SplitState& split) {
    const std::uint64_t used = split.split_bytes;
    return used < settings.split_size ? settings.split_size - used : 0;
}

// Opens a new split under a unique temporary name and makes it the output.
// In pause mode it is made where the split goes, so that a full medium shows
// while it is written and another one can be asked for; otherwise in the
// temporary directory (-b) or the archive's directory.
void OpenTempSplit(OutputSink out) {
    ArchiveFiles& archive = out.archive;
    MessageStreams& messages = out.messages;
    std::string directory;
    FailOnMemoryExhaustion("allocating temp filename", [&] {
        if (Pausing(out.settings)) {
            directory = DirectoryAndFile(OutArchivePath(archive, messages)).first;
        } else if (archive.temp_dir) {
            directory = *archive.temp_dir;
            if (directory.empty() || directory.back() != '/') directory += '/';
        } else if (archive.archive_path) {
            const std::size_t slash = archive.archive_path->rfind('/');
            if (slash != std::string::npos) directory = archive.archive_path->substr(0, slash + 1);
        }
    });
    std::string path;
    const int fd = CreateTempFile(directory, path, archive.held_temp_files);
    if (fd < 0) FailRun(messages, ErrorCode::TEMP, path, LastSystemError());
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const SystemError failure = LastSystemError();
        close(fd);
        unlink(path.c_str());
        FailRun(messages, ErrorCode::TEMP, path, failure);
    }
    std::setvbuf(file, nullptr, _IOFBF, kOutputBufferBytes);
    archive.output_stream = file;
    archive.temp_archive_path = path;
    SetSignalCleanupPath(path.c_str());
}

// Throws away what the current split holds past `length` bytes, including
// anything still buffered for it. False when the split holds less than that.
bool CutSplitTo(ArchiveFiles& archive, std::uint64_t length) {
    std::FILE* file = archive.output_stream;
    std::fflush(file);
    __fpurge(file);
    std::clearerr(file);
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || static_cast<std::uint64_t>(info.st_size) < length) {
        return false;
    }
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0 &&
           fseeko(file, static_cast<off_t>(length), SEEK_SET) == 0;
}

// Installs one finished split under its final name, with the archive's mode.
void InstallSplit(ArchiveFiles& archive, MessageStreams& messages,
                  const SplitState::FinishedSplit& split) {
    FinishTempFile(archive.held_temp_files, split.temp_path);
    if (const Outcome replaced = replace_file(messages, split.final_path, split.temp_path);
        !replaced.ok()) {
        Warn(messages, "new zip file left as: ", split.temp_path);
        FailRun(messages, replaced, "was replacing split file");
    }
    if (archive.archive_mode_bits != 0) {
        set_file_mode(split.final_path, archive.archive_mode_bits);
    }
}

// Ends the current split: closes it, unless it holds the local header of the
// entry being written, which may still be rewritten (-s without -sp). In
// pause mode, rings and asks where the next split goes.
void FinishSplit(OutputSink out) {
    SplitState& split = out.split;
    ArchiveFiles& archive = out.archive;
    RunCounters& counters = out.counters;
    split.split_bytes_before += split.split_bytes;
    const bool keep_open = out.settings.split_mode == SplitMode::Split &&
                           split.pending_local_file != nullptr &&
                           split.pending_local_disk == counters.output_disk;
    if (keep_open) {
        split.pending_local_temp_path = archive.temp_archive_path;
    } else {
        close_split(out, counters.output_disk, archive.output_stream, *archive.temp_archive_path);
    }
    archive.output_stream = nullptr;
    archive.temp_archive_path.reset();
    split.central_count_disk = 0;
    split.split_bytes = 0;
    ++counters.output_disk;
    if (out.settings.split_mode == SplitMode::SplitWithPause) {
        if (out.settings.split_bell) WriteToMessages(out.messages, "\a");
        ask_for_output_split_dir(out.archive, out.messages, counters.output_disk);
    }
}

// A header now starts the current split: the split that held the pending
// local header is closed when it is an earlier one, and this split becomes
// the pending one.
void HeaderMovedToNewSplit(OutputSink out) {
    SplitState& split = out.split;
    if (out.settings.split_mode == SplitMode::Split && split.pending_local_file != nullptr &&
        split.pending_local_disk < out.counters.output_disk) {
        close_split(out, split.pending_local_disk, split.pending_local_file,
                    split.pending_local_temp_path.value_or(""));
    }
    split.pending_local_file = out.archive.output_stream;
    split.pending_local_disk = out.counters.output_disk;
    split.pending_local_offset = 0;
    split.pending_local_temp_path = out.archive.temp_archive_path;
}

void CountCentralHeader(SplitState& split, RunCounters& counters) {
    if (split.central_start_disk < 0) {
        split.central_start_disk = static_cast<std::int64_t>(counters.output_disk);
        split.central_start_offset = split.split_bytes;
    }
    ++split.central_count_disk;
    ++split.central_count_total;
}

// Takes back the count of a central header that could not be written where it was counted.
void UncountCentralHeader(SplitState& split) {
    --split.central_count_disk;
    if (--split.central_count_total == 0) split.central_start_disk = -1;
}

// Writes `bytes` as the first record of the fresh current split. A medium
// that does not take them all is given up: its file is removed and, in pause
// mode, the whole record goes to a new split file where the user says.
void WriteToFreshSplit(OutputSink out, const char* data, std::size_t bytes, RecordKind kind) {
    ArchiveFiles& archive = out.archive;
    for (;;) {
        std::FILE* file = archive.output_stream;
        if (std::fwrite(data, 1, bytes, file) == bytes && std::fflush(file) == 0) break;
        const SystemError failure = LastSystemError();
        __fpurge(file);
        std::fclose(file);
        unlink(archive.temp_archive_path->c_str());
        archive.output_stream = nullptr;
        archive.temp_archive_path.reset();
        if (out.settings.split_mode != SplitMode::SplitWithPause) {
            FailRun(out.messages, ErrorCode::WRITE, "Not enough room on disk", failure);
        }
        Warn(out.messages, "Not enough room on disk", "");
        ask_for_output_split_dir(out.archive, out.messages, out.counters.output_disk);
        OpenTempSplit(out);
    }
    out.split.split_bytes = bytes;
    if (kind == RecordKind::Data) out.split.entry_bytes += bytes;
}

}  // namespace

SplitSettings SplitSettingsOf(const RunSettings& settings) {
    return {settings.split_size, settings.split_mode, settings.split_bell, settings.split_verbose};
}

OutputSink OutputOf(RunState& run) {
    return {SplitSettingsOf(run.settings), run.archive, run.split, run.counters, run.messages};
}

std::size_t split_write(OutputSink out, const void* buffer, std::size_t size, std::size_t count,
                        RecordKind kind) {
    SplitState& split = out.split;
    ArchiveFiles& archive = out.archive;
    if (size != 0 && count > SIZE_MAX / size) error(out.messages, "split_write: record too large");
    const std::size_t total = size * count;
    const auto* data = static_cast<const char*>(buffer);
    if (archive.output_stream == nullptr) error(out.messages, "split_write: no output");

    if (kind == RecordKind::LocalHeader) {
        split.pending_local_file = archive.output_stream;
        split.pending_local_disk = out.counters.output_disk;
        split.pending_local_offset = split.split_bytes;
        split.entry_bytes = 0;
    }

    // Data fills the split; a header that does not fit starts the next one,
    // unless this split is still empty (then no split could take it whole).
    std::size_t now = total;
    if (Splitting(out.settings) && total > RoomInSplit(out.settings, out.split) &&
        (kind == RecordKind::Data || split.split_bytes != 0)) {
        now = kind == RecordKind::Data
                  ? static_cast<std::size_t>(RoomInSplit(out.settings, out.split))
                  : 0;
    }
    if (kind == RecordKind::CentralHeader && now == total)
        CountCentralHeader(out.split, out.counters);
    const std::uint64_t record_start = split.split_bytes;
    std::size_t written = now == 0 ? 0 : std::fwrite(data, 1, now, archive.output_stream);
    // In pause mode the medium may fill before the split size is reached:
    // writing through at once shows where.
    if (written == now && now != 0 && Pausing(out.settings) &&
        std::fflush(archive.output_stream) != 0) {
        written = 0;
    }
    const SystemError write_failure = LastSystemError();
    split.split_bytes += written;
    if (kind == RecordKind::Data) split.entry_bytes += written;

    if (written < now) {
        if (!Splitting(out.settings)) {
            if (std::ferror(archive.output_stream)) {
                FailRun(out.messages, ErrorCode::WRITE, "write error on zip file", write_failure);
            }
            CountArchiveDots(out.messages, written);
            return written;
        }
        if (out.settings.split_mode == SplitMode::Split) {
            FailRun(out.messages, ErrorCode::WRITE, "Could not write split", write_failure);
        }
        // Pause mode, the medium is full: the split ends where this record
        // began, and the whole record goes to the next split.
        if (record_start < kSmallestPausedSplit || !CutSplitTo(out.archive, record_start)) {
            FailRun(out.messages, ErrorCode::WRITE, "Not enough space to write split",
                    LastSystemError());
        }
        if (kind == RecordKind::Data) split.entry_bytes -= written;
        if (kind == RecordKind::CentralHeader) UncountCentralHeader(out.split);
        split.split_bytes = record_start;
        written = 0;
    }

    // The rest goes to new splits: a header whole, data a split size at a time.
    for (std::size_t done = written; done < total;) {
        FinishSplit(out);
        OpenTempSplit(out);
        if (kind == RecordKind::CentralHeader) CountCentralHeader(out.split, out.counters);
        const std::size_t part = kind == RecordKind::Data
                                     ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                           total - done, out.settings.split_size))
                                     : total - done;
        WriteToFreshSplit(out, data + done, part, kind);
        done += part;
        if (kind != RecordKind::Data) HeaderMovedToNewSplit(out);
    }
    CountArchiveDots(out.messages, total);
    return total;
}

void MakeRoomForHeader(OutputSink out, std::uint64_t bytes) {
    if (!Splitting(out.settings) || out.split.split_bytes == 0 ||
        bytes <= RoomInSplit(out.settings, out.split))
        return;
    if (out.archive.output_stream == nullptr) error(out.messages, "MakeRoomForHeader: no output");
    FinishSplit(out);
    OpenTempSplit(out);
    HeaderMovedToNewSplit(out);
}

void close_split(OutputSink out, std::uint64_t disk, std::FILE* file,
                 const std::string& temp_path) {
    ArchiveFiles& archive = out.archive;
    SplitState& split = out.split;
    MessageStreams& messages = out.messages;
    SplitState::FinishedSplit finished{
        disk, temp_path, SplitPath(messages, OutArchivePath(archive, messages), disk)};
    if (out.settings.split_verbose) Note(messages, "        Closing split ", finished.final_path);
    if (file == split.pending_local_file) {
        split.pending_local_file = nullptr;
        split.pending_local_temp_path.reset();
    }
    const bool closed = std::fclose(file) == 0;
    const SystemError close_failure = LastSystemError();
    if (out.settings.split_mode == SplitMode::SplitWithPause && closed) {
        InstallSplit(archive, messages, finished);
        return;
    }
    // Kept for InstallSplits, or for DiscardSplits to remove when the close failed.
    KeepWaitingTempFile(archive.held_temp_files, finished.temp_path);
    split.finished_splits.push_back(std::move(finished));
    if (!closed) FailRun(messages, ErrorCode::WRITE, "Could not write split", close_failure);
}

void CloseSplitBehindHeader(OutputSink out) {
    SplitState& split = out.split;
    if (out.settings.split_mode == SplitMode::Split && split.pending_local_file != nullptr &&
        split.pending_local_disk != out.counters.output_disk) {
        close_split(out, split.pending_local_disk, split.pending_local_file,
                    split.pending_local_temp_path.value_or(""));
    }
}

void InstallSplits(RunState& run) {
    SplitState& split = run.split;
    if (split.pending_local_file != nullptr &&
        split.pending_local_disk != run.counters.output_disk) {
        close_split(OutputOf(run), split.pending_local_disk, split.pending_local_file,
                    split.pending_local_temp_path.value_or(""));
    }
    std::vector<SplitState::FinishedSplit> finished = std::move(split.finished_splits);
    split.finished_splits.clear();
    for (std::size_t i = 0; i < finished.size(); ++i) {
        FinishTempFile(run.archive.held_temp_files, finished[i].temp_path);
        if (const Outcome replaced =
                replace_file(run.messages, finished[i].final_path, finished[i].temp_path);
            !replaced.ok()) {
            // The splits not installed stay under their temporary names.
            for (std::size_t j = i; j < finished.size(); ++j) {
                FinishTempFile(run.archive.held_temp_files, finished[j].temp_path);
                Warn(run.messages, "new zip file left as: ", finished[j].temp_path);
            }
            FailRun(run.messages, replaced, "was replacing split file");
        }
        if (run.archive.archive_mode_bits != 0) {
            set_file_mode(finished[i].final_path, run.archive.archive_mode_bits);
        }
    }
}

void DiscardSplits(SplitState& split, RunCounters& counters) {
    if (split.pending_local_file != nullptr && split.pending_local_disk != counters.output_disk) {
        std::fclose(split.pending_local_file);
        if (split.pending_local_temp_path) unlink(split.pending_local_temp_path->c_str());
    }
    split.pending_local_file = nullptr;
    split.pending_local_temp_path.reset();
    for (const SplitState::FinishedSplit& finished : split.finished_splits) {
        unlink(finished.temp_path.c_str());
    }
    split.finished_splits.clear();
}

namespace {

// Opens the next input split after the current one ended, asking the user
// where it is when it cannot be opened. Returns OK when it is open, else the
// result split_copy ends with.
ErrorCode OpenNextInputSplit(RunState& run) {
    ArchiveFiles& archive = run.archive;
    RunCounters& counters = run.counters;
    SplitState& split = run.split;
    const RepairLevel repair = run.settings.repair_level;
    ++counters.input_disk;
    archive.input_stream.reset();
    for (;;) {
        if (counters.input_disk >= split.input_disk_count) return ErrorCode::EOF_;
        const std::string path = input_split_path(run.split, run.messages, *archive.in_archive_path,
                                                  counters.input_disk);
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            archive.input_stream = FileHandle(file);
            break;
        }
        if (repair == RepairLevel::Fix && split.skipped_disk != 0) return kSkippedSplit;
        const SplitAnswer answer = ask_for_input_split(run, counters.input_disk);
        if (const ErrorCode given_up = GiveUpAtSplitPrompt(run, answer, path);
            given_up != ErrorCode::OK) {
            return given_up;
        }
        if (answer == SplitAnswer::Skip) {
            if (repair != RepairLevel::FixFix) return kSkippedSplit;
            Warn(run.messages, "skipping split file: ", path);
            ++counters.input_disk;
        }
    }
    if (repair == RepairLevel::FixFix && split.skipped_disk != 0) return kSkippedSplit;
    return ErrorCode::OK;
}

}  // namespace

namespace {

// Copies up to `count` bytes from the input archive to an unsplit, seekable
// output with copy_file_range, which moves them inside the kernel (or shares
// the blocks, on file systems that can). Returns the bytes copied; 0 when the
// kernel refuses (another file system, an old kernel) or the copy does not
// apply, and the caller copies the rest through memory, which also meets any
// error. Per-archive dots count write sizes, so they keep the copy in blocks.
std::uint64_t KernelCopy(RunState& run, std::uint64_t count) {
    ArchiveFiles& archive = run.archive;
    if (count < kKernelCopyMinBytes || Splitting(SplitSettingsOf(run.settings)) ||
        !archive.output_seekable || run.messages.dots_per_archive) {
        return 0;
    }
    std::FILE* input = archive.input_stream.get();
    std::FILE* output = archive.output_stream;
    off_t input_at = ftello(input);
    if (input_at < 0 || std::fflush(output) != 0) return 0;
    off_t output_at = ftello(output);
    if (output_at < 0) return 0;
    std::uint64_t copied = 0;
    while (copied < count) {
        AbortIfSignalled(run.messages);
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, kKernelCopyStepBytes));
        const ssize_t moved =
            copy_file_range(fileno(input), &input_at, fileno(output), &output_at, step, 0);
        if (moved <= 0) break;  // refused, failed or at the input's end: memory takes over
        copied += static_cast<std::uint64_t>(moved);
    }
    // The streams read and write on from where the kernel left off. Streams
    // that cannot follow leave the output where no caller can mend it.
    if (fseeko(input, input_at, SEEK_SET) != 0 || fseeko(output, output_at, SEEK_SET) != 0) {
        FailRun(run.messages, ErrorCode::READ, "could not seek after copying", LastSystemError());
    }
    run.split.split_bytes += copied;
    run.split.entry_bytes += copied;
    return copied;
}

}  // namespace

Outcome split_copy(RunState& run, std::uint64_t count) {
    ArchiveFiles& archive = run.archive;
    if (!archive.input_stream) error(run.messages, "split_copy: no input");
    std::uint64_t left = count - KernelCopy(run, count);
    if (left == 0) return ErrorCode::OK;
    std::vector<char> block;
    try {
        block.resize(kCopyBlockBytes);
    } catch (const std::bad_alloc&) {
        return ErrorCode::MEM;
    }
    while (left > 0) {
        AbortIfSignalled(run.messages);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), left));
        std::FILE* input = archive.input_stream.get();
        const std::size_t got = std::fread(block.data(), 1, want, input);
        if (got > 0) {
            if (split_write(OutputOf(run), block.data(), 1, got, RecordKind::Data) != got) {
                const SystemError failure = LastSystemError();
                WriteToMessages(run.messages, " fcopy: write error\n");
                return {ErrorCode::TEMP, failure};
            }
            left -= got;
        }
        if (got == want) continue;
        if (std::ferror(input)) return {ErrorCode::READ, LastSystemError()};
        // This split ended before the count: the rest is on the next one, or
        // nowhere, which is an unexpected end of the archive.
        if (run.counters.input_disk + 1 >= run.split.input_disk_count) {
            return {run.settings.repair_level == RepairLevel::FixFix ? ErrorCode::READ
                                                                     : ErrorCode::EOF_,
                    LastSystemError()};
        }
        if (const ErrorCode result = OpenNextInputSplit(run); result != ErrorCode::OK)
            return result;
    }
    return ErrorCode::OK;
}

}  // namespace quillbox::archiver
