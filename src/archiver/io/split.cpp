// Split archives: the output divided into splits under temporary names, the
// input read across its splits, and the prompts for media and missing splits.
#include "archiver/io/split.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <new>
#include <optional>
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
constexpr std::size_t kOutputDirAnswerBytes = 1024;
constexpr std::size_t kInputSplitAnswerBytes = 5034;
constexpr char kCurrentDirectory[] = "(current directory)";

bool Splitting(RunSettings& settings) {
    return settings.split_size != 0 && (settings.split_mode == SplitMode::Split ||
                                        settings.split_mode == SplitMode::SplitWithPause);
}

bool Pausing(RunSettings& settings) {
    return Splitting(settings) && settings.split_mode == SplitMode::SplitWithPause;
}

// Bytes the current split can still take before it reaches the split size.
std::uint64_t RoomInSplit(RunSettings& settings, SplitState& split) {
    const std::uint64_t used = split.split_bytes;
    return used < settings.split_size ? settings.split_size - used : 0;
}

// Returns the part of `path` up to and including its last '/', '\' or ':'
// ("" when it has none), and the part after it.
std::pair<std::string, std::string> DirectoryAndFile(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\:");
    if (separator == std::string::npos) return {"", path};
    return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

std::string ShownDirectory(const std::string& directory) {
    return directory.empty() ? kCurrentDirectory : directory;
}

bool CanOpen(const std::string& path) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    return static_cast<bool>(file);
}

const std::string& OutArchivePath(ArchiveFiles& archive, MessageStreams& messages) {
    if (!archive.out_archive_path) error(messages, "split without an output archive");
    return *archive.out_archive_path;
}

// Opens a new split under a unique temporary name and makes it the output.
// In pause mode it is made where the split goes, so that a full medium shows
// while it is written and another one can be asked for; otherwise in the
// temporary directory (-b) or the archive's directory.
void OpenTempSplit(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages) {
    std::string directory;
    FailOnMemoryExhaustion("allocating temp filename", [&] {
        if (Pausing(settings)) {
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
    if (fd < 0) FailRun(messages, ErrorCode::TEMP, path);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(path.c_str());
        FailRun(messages, ErrorCode::TEMP, path);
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
    if (const ErrorCode failure = replace_file(messages, split.final_path, split.temp_path);
        failure != ErrorCode::OK) {
        Warn(messages, "new zip file left as: ", split.temp_path);
        FailRun(messages, failure, "was replacing split file");
    }
    if (archive.archive_mode_bits != 0) {
        set_file_mode(split.final_path, archive.archive_mode_bits);
    }
}

// Ends the current split: closes it, unless it holds the local header of the
// entry being written, which may still be rewritten (-s without -sp). In
// pause mode, rings and asks where the next split goes.
void FinishSplit(RunState& run) {
    SplitState& split = run.split;
    ArchiveFiles& archive = run.archive;
    RunCounters& counters = run.counters;
    split.split_bytes_before += split.split_bytes;
    const bool keep_open = run.settings.split_mode == SplitMode::Split &&
                           split.pending_local_file != nullptr &&
                           split.pending_local_disk == counters.output_disk;
    if (keep_open) {
        split.pending_local_temp_path = archive.temp_archive_path;
    } else {
        close_split(run.settings, run.archive, run.split, run.messages, counters.output_disk,
                    archive.output_stream, *archive.temp_archive_path);
    }
    archive.output_stream = nullptr;
    archive.temp_archive_path.reset();
    split.central_count_disk = 0;
    split.split_bytes = 0;
    ++counters.output_disk;
    if (run.settings.split_mode == SplitMode::SplitWithPause) {
        if (run.settings.split_bell) WriteToMessages(run.messages, "\a");
        ask_for_output_split_dir(run.archive, run.messages, counters.output_disk);
    }
}

// A header now starts the current split: the split that held the pending
// local header is closed when it is an earlier one, and this split becomes
// the pending one.
void HeaderMovedToNewSplit(RunState& run) {
    SplitState& split = run.split;
    if (run.settings.split_mode == SplitMode::Split && split.pending_local_file != nullptr &&
        split.pending_local_disk < run.counters.output_disk) {
        close_split(run.settings, run.archive, run.split, run.messages, split.pending_local_disk,
                    split.pending_local_file, split.pending_local_temp_path.value_or(""));
    }
    split.pending_local_file = run.archive.output_stream;
    split.pending_local_disk = run.counters.output_disk;
    split.pending_local_offset = 0;
    split.pending_local_temp_path = run.archive.temp_archive_path;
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
void WriteToFreshSplit(RunState& run, const char* data, std::size_t bytes, RecordKind kind) {
    ArchiveFiles& archive = run.archive;
    for (;;) {
        std::FILE* file = archive.output_stream;
        if (std::fwrite(data, 1, bytes, file) == bytes && std::fflush(file) == 0) break;
        __fpurge(file);
        std::fclose(file);
        unlink(archive.temp_archive_path->c_str());
        archive.output_stream = nullptr;
        archive.temp_archive_path.reset();
        if (run.settings.split_mode != SplitMode::SplitWithPause) {
            FailRun(run.messages, ErrorCode::WRITE, "Not enough room on disk");
        }
        Warn(run.messages, "Not enough room on disk", "");
        ask_for_output_split_dir(run.archive, run.messages, run.counters.output_disk);
        OpenTempSplit(run.settings, run.archive, run.messages);
    }
    run.split.split_bytes = bytes;
    if (kind == RecordKind::Data) run.split.entry_bytes += bytes;
}

}  // namespace

std::optional<std::string> ReadAnswer(MessageStreams& messages, std::size_t max_bytes) {
    WaitForInput(messages, STDIN_FILENO);
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() < max_bytes) line.push_back(c);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string SplitPath(MessageStreams& messages, const std::string& archive_path,
                      std::uint64_t disk) {
    if (disk + 1 > kMaxSplits) FailRun(messages, ErrorCode::BIG, "More than 99999 splits needed");
    return FailOnMemoryExhaustion("split path", [&] {
        const std::size_t keep = archive_path.size() < 3 ? 0 : archive_path.size() - 3;
        char number[24];
        std::snprintf(number, sizeof number, "z%02llu", static_cast<unsigned long long>(disk + 1));
        return archive_path.substr(0, keep) + number;
    });
}

std::size_t split_write(RunState& run, const void* buffer, std::size_t size, std::size_t count,
                        RecordKind kind) {
    SplitState& split = run.split;
    ArchiveFiles& archive = run.archive;
    if (size != 0 && count > SIZE_MAX / size) error(run.messages, "split_write: record too large");
    const std::size_t total = size * count;
    const auto* data = static_cast<const char*>(buffer);
    if (archive.output_stream == nullptr) error(run.messages, "split_write: no output");

    if (kind == RecordKind::LocalHeader) {
        split.pending_local_file = archive.output_stream;
        split.pending_local_disk = run.counters.output_disk;
        split.pending_local_offset = split.split_bytes;
        split.entry_bytes = 0;
    }

    // Data fills the split; a header that does not fit starts the next one,
    // unless this split is still empty (then no split could take it whole).
    std::size_t now = total;
    if (Splitting(run.settings) && total > RoomInSplit(run.settings, run.split) &&
        (kind == RecordKind::Data || split.split_bytes != 0)) {
        now = kind == RecordKind::Data
                  ? static_cast<std::size_t>(RoomInSplit(run.settings, run.split))
                  : 0;
    }
    if (kind == RecordKind::CentralHeader && now == total)
        CountCentralHeader(run.split, run.counters);
    const std::uint64_t record_start = split.split_bytes;
    std::size_t written = now == 0 ? 0 : std::fwrite(data, 1, now, archive.output_stream);
    // In pause mode the medium may fill before the split size is reached:
    // writing through at once shows where.
    if (written == now && now != 0 && Pausing(run.settings) &&
        std::fflush(archive.output_stream) != 0) {
        written = 0;
    }
    split.split_bytes += written;
    if (kind == RecordKind::Data) split.entry_bytes += written;

    if (written < now) {
        if (!Splitting(run.settings)) {
            if (std::ferror(archive.output_stream)) {
                FailRun(run.messages, ErrorCode::WRITE, "write error on zip file");
            }
            CountArchiveDots(run.messages, written);
            return written;
        }
        if (run.settings.split_mode == SplitMode::Split) {
            FailRun(run.messages, ErrorCode::WRITE, "Could not write split");
        }
        // Pause mode, the medium is full: the split ends where this record
        // began, and the whole record goes to the next split.
        if (record_start < kSmallestPausedSplit || !CutSplitTo(run.archive, record_start)) {
            FailRun(run.messages, ErrorCode::WRITE, "Not enough space to write split");
        }
        if (kind == RecordKind::Data) split.entry_bytes -= written;
        if (kind == RecordKind::CentralHeader) UncountCentralHeader(run.split);
        split.split_bytes = record_start;
        written = 0;
    }

    // The rest goes to new splits: a header whole, data a split size at a time.
    for (std::size_t done = written; done < total;) {
        FinishSplit(run);
        OpenTempSplit(run.settings, run.archive, run.messages);
        if (kind == RecordKind::CentralHeader) CountCentralHeader(run.split, run.counters);
        const std::size_t part = kind == RecordKind::Data
                                     ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                           total - done, run.settings.split_size))
                                     : total - done;
        WriteToFreshSplit(run, data + done, part, kind);
        done += part;
        if (kind != RecordKind::Data) HeaderMovedToNewSplit(run);
    }
    CountArchiveDots(run.messages, total);
    return total;
}

void MakeRoomForHeader(RunState& run, std::uint64_t bytes) {
    if (!Splitting(run.settings) || run.split.split_bytes == 0 ||
        bytes <= RoomInSplit(run.settings, run.split))
        return;
    if (run.archive.output_stream == nullptr) error(run.messages, "MakeRoomForHeader: no output");
    FinishSplit(run);
    OpenTempSplit(run.settings, run.archive, run.messages);
    HeaderMovedToNewSplit(run);
}

void close_split(RunSettings& settings, ArchiveFiles& archive, SplitState& split,
                 MessageStreams& messages, std::uint64_t disk, std::FILE* file,
                 const std::string& temp_path) {
    SplitState::FinishedSplit finished{
        disk, temp_path, SplitPath(messages, OutArchivePath(archive, messages), disk)};
    if (settings.split_verbose) Note(messages, "        Closing split ", finished.final_path);
    if (file == split.pending_local_file) {
        split.pending_local_file = nullptr;
        split.pending_local_temp_path.reset();
    }
    const bool closed = std::fclose(file) == 0;
    if (settings.split_mode == SplitMode::SplitWithPause && closed) {
        InstallSplit(archive, messages, finished);
        return;
    }
    // Kept for InstallSplits, or for DiscardSplits to remove when the close failed.
    KeepWaitingTempFile(archive.held_temp_files, finished.temp_path);
    split.finished_splits.push_back(std::move(finished));
    if (!closed) FailRun(messages, ErrorCode::WRITE, "Could not write split");
}

void InstallSplits(RunState& run) {
    SplitState& split = run.split;
    if (split.pending_local_file != nullptr &&
        split.pending_local_disk != run.counters.output_disk) {
        close_split(run.settings, run.archive, run.split, run.messages, split.pending_local_disk,
                    split.pending_local_file, split.pending_local_temp_path.value_or(""));
    }
    std::vector<SplitState::FinishedSplit> finished = std::move(split.finished_splits);
    split.finished_splits.clear();
    for (std::size_t i = 0; i < finished.size(); ++i) {
        FinishTempFile(run.archive.held_temp_files, finished[i].temp_path);
        if (const ErrorCode failure =
                replace_file(run.messages, finished[i].final_path, finished[i].temp_path);
            failure != ErrorCode::OK) {
            // The splits not installed stay under their temporary names.
            for (std::size_t j = i; j < finished.size(); ++j) {
                FinishTempFile(run.archive.held_temp_files, finished[j].temp_path);
                Warn(run.messages, "new zip file left as: ", finished[j].temp_path);
            }
            FailRun(run.messages, failure, "was replacing split file");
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

std::string input_split_path(SplitState& split, MessageStreams& messages, const std::string& base,
                             std::uint64_t disk) {
    if (disk + 1 == split.input_disk_count) {
        return FailOnMemoryExhaustion("base path", [&] { return base; });
    }
    return SplitPath(messages, base, disk);
}

SplitAnswer ask_for_input_split(RunState& run, std::uint64_t disk) {
    ArchiveFiles& archive = run.archive;
    if (!archive.in_archive_path)
        error(run.messages, "ask_for_input_split without an input archive");
    const bool fix = run.settings.repair_level != RepairLevel::None;
    const bool fix_fix = run.settings.repair_level == RepairLevel::FixFix;
    std::string path = input_split_path(run.split, run.messages, *archive.in_archive_path, disk);
    WriteMessageLine(run.messages, "\n\nCould not find:\n  " + path + "\n");
    bool found_elsewhere = false;
    for (;;) {
        std::string choices = "\nHit c      (change path to where this split file is)";
        if (!found_elsewhere && fix) choices += "\n    s      (skip this split)";
        choices += "\n    q      (abort archive - quit)";
        if (!found_elsewhere && fix_fix) {
            choices += "\n    e      (end this archive - no more splits)";
            choices += "\n    z      (look for .zip split - the last split)";
        }
        choices += found_elsewhere ? "\n or ENTER  (continue with this split): "
                                   : "\n or ENTER  (try reading this split again): ";
        WriteToMessages(run.messages, choices);
        const std::optional<std::string> answer = ReadAnswer(run.messages, kInputSplitAnswerBytes);
        if (!answer) return SplitAnswer::Quit;  // nobody left to answer
        const int choice =
            answer->empty() ? 0 : std::tolower(static_cast<unsigned char>((*answer)[0]));
        if (choice == 'q') return SplitAnswer::Quit;
        if (!found_elsewhere && fix && choice == 's') {
            run.split.skipped_disk = run.counters.input_disk + 1;
            return SplitAnswer::Skip;
        }
        if (!found_elsewhere && fix_fix && choice == 'e') return SplitAnswer::EndArchive;
        if (!found_elsewhere && fix_fix && choice == 'z') {
            run.split.input_disk_count = disk + 1;
            path = input_split_path(run.split, run.messages, *archive.in_archive_path, disk);
        }
        if (choice == 'c') {
            WriteToMessages(
                run.messages,
                "\nEnter path where this split is (ENTER = same dir, . = current dir)\n: ");
            const std::optional<std::string> where =
                ReadAnswer(run.messages, kInputSplitAnswerBytes);
            if (!where) return SplitAnswer::Quit;
            auto [directory, file] = DirectoryAndFile(*archive.in_archive_path);
            if (*where == ".") {
                directory.clear();
            } else if (!where->empty()) {
                directory = DirectoryAndFile(*where).first;
            }
            archive.in_archive_path = directory + file;
            path = input_split_path(run.split, run.messages, *archive.in_archive_path, disk);
            found_elsewhere = CanOpen(path);
            WriteToMessages(run.messages, found_elsewhere
                                              ? "Found:  " + path + "\n"
                                              : "\nCould not find or open\n  " + path + "\n");
            continue;
        }
        if (CanOpen(path)) {
            WriteToMessages(run.messages, "\nFound:  " + path + "\n");
            return SplitAnswer::Found;
        }
        WriteToMessages(run.messages, "\nCould not find or open\n  " + path + "\n");
        found_elsewhere = false;
    }
}

void ask_for_output_split_dir(ArchiveFiles& archive, MessageStreams& messages, std::uint64_t disk) {
    auto [directory, file] = DirectoryAndFile(OutArchivePath(archive, messages));
    WriteMessageLine(messages,
                     "\nOpening disk " + std::to_string(disk + 1) +
                         "\nHit ENTER to write to default path of\n  " + ShownDirectory(directory) +
                         "\nor enter a new directory path (. for cur dir) and hit ENTER\n");
    for (;;) {
        WriteToMessages(messages, "\nPath (or hit ENTER to continue): ");
        const std::optional<std::string> answer = ReadAnswer(messages, kOutputDirAnswerBytes);
        if (!answer || answer->empty()) return;
        directory = *answer == "." ? "" : DirectoryAndFile(*answer).first;
        archive.out_archive_path = directory + file;
        WriteToMessages(messages, "Writing to:\n  " + ShownDirectory(directory) + "\n");
    }
}

ErrorCode GiveUpAtSplitPrompt(RunState& run, SplitAnswer answer, const std::string& path) {
    if (answer == SplitAnswer::Quit) {
        Warn(run.messages, "could not find split: ", path);
        return ErrorCode::ABORT;
    }
    if (answer == SplitAnswer::EndArchive) {
        NoteFragment(run.messages, "", true);
        Warn(run.messages, "user ended reading - closing archive", "");
        return kEndedByUser;
    }
    return ErrorCode::OK;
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
    if (count < kKernelCopyMinBytes || Splitting(run.settings) || !archive.output_seekable ||
        run.messages.dots_per_archive) {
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
    // The streams read and write on from where the kernel left off.
    if (fseeko(input, input_at, SEEK_SET) != 0 || fseeko(output, output_at, SEEK_SET) != 0) {
        FailRun(run.messages, ErrorCode::READ, "could not seek after copying");
    }
    run.split.split_bytes += copied;
    run.split.entry_bytes += copied;
    return copied;
}

}  // namespace

ErrorCode split_copy(RunState& run, std::uint64_t count) {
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
            if (split_write(run, block.data(), 1, got, RecordKind::Data) != got) {
                WriteToMessages(run.messages, " fcopy: write error\n");
                return ErrorCode::TEMP;
            }
            left -= got;
        }
        if (got == want) continue;
        if (std::ferror(input)) return ErrorCode::READ;
        // This split ended before the count: the rest is on the next one, or
        // nowhere, which is an unexpected end of the archive.
        if (run.counters.input_disk + 1 >= run.split.input_disk_count) {
            return run.settings.repair_level == RepairLevel::FixFix ? ErrorCode::READ
                                                                    : ErrorCode::EOF_;
        }
        if (const ErrorCode result = OpenNextInputSplit(run); result != ErrorCode::OK)
            return result;
    }
    return ErrorCode::OK;
}

}  // namespace quillbox::archiver
