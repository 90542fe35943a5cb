// The new archive's output: opened (a temporary file, the old archive grown
// in place, or standard output), ended with the central directory, closed,
// tested and put in place of the old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "archiver/data/compress.h"
#include "archiver/data/copy.h"
#include "archiver/io/split.h"
#include "archiver/io/writer.h"
#include "archiver/platform/file_info.h"
#include "archiver/platform/replace_file.h"
#include "archiver/platform/signals.h"
#include "archiver/platform/temp_files.h"
#include "archiver/report/messages.h"
#include "archiver/update/archive_check.h"
#include "archiver/update/pass.h"

namespace quillbox::archiver {

// ---- Preparing the output ----

namespace {

constexpr std::size_t kOutputBufferBytes = 1 << 17;
constexpr char kSplitSignature[4] = {0x50, 0x4B, 0x07, 0x08};

// The mode the new archive gets: the old archive's, or what a new file would
// get. Checks, without opening it, that the archive can be written there.
void RecordArchiveMode(ArchiveFiles& archive, MessageStreams& messages) {
    const std::string& out = *archive.out_archive_path;
    struct stat info;
    if (stat(out.c_str(), &info) == 0) {
        if (access(out.c_str(), W_OK) != 0)
            FailRun(messages, ErrorCode::CREAT, out, LastSystemError());
        archive.archive_mode_bits = static_cast<int>(info.st_mode & 07777);
        return;
    }
    if (archive.temp_dir_given && !archive.archive_exists) return;
    const std::size_t slash = out.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : out.substr(0, slash + 1);
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        FailRun(messages, ErrorCode::CREAT, out, LastSystemError());
    archive.archive_mode_bits = 0666 & ~ProcessUmask();
}

// -O naming the archive being read under another spelling would have the run
// read what it writes: the same file is the same device and inode.
void RefuseOutputOverInput(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages) {
    if (!settings.output_given || !archive.archive_exists) return;
    struct stat in, out;
    if (stat(archive.in_archive_path.value_or(*archive.archive_path).c_str(), &in) != 0) return;
    if (stat(archive.out_archive_path->c_str(), &out) != 0) return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        FailRun(messages, ErrorCode::PARMS,
                "--out path must be different than in path: " + *archive.out_archive_path);
    }
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Makes the temporary archive, after removing what dead runs left where this
// run makes its temporary files: there, and beside the archive it writes.
void CreateTempArchive(ArchiveFiles& archive, MessageStreams& messages) {
    std::string directory = DirectoryOf(*archive.archive_path);
    if (archive.temp_dir) {
        directory = *archive.temp_dir;
        if (directory.empty() || directory.back() != '/') directory += '/';
    }
    RemoveDeadRunTempFiles(directory);
    if (const std::string out = DirectoryOf(*archive.out_archive_path); out != directory) {
        RemoveDeadRunTempFiles(out);
    }
    std::string path;
    const int fd = CreateTempFile(directory, path, archive.held_temp_files);
    if (fd < 0) FailRun(messages, ErrorCode::TEMP, path, LastSystemError());
    archive.temp_archive_path = path;
    SetSignalCleanupPath(archive.temp_archive_path->c_str());
    archive.output_stream = fdopen(fd, "wb");
    if (archive.output_stream == nullptr) {
        const SystemError failure = LastSystemError();
        close(fd);
        FailRun(messages, ErrorCode::TEMP, path, failure);
    }
}

void OpenForGrowing(ArchiveFiles& archive, SplitState& split, MessageStreams& messages) {
    if (split.input_disk_count > 1)
        FailRun(messages, ErrorCode::PARMS, "cannot grow split archive");
    archive.output_stream = std::fopen(archive.archive_path->c_str(), "r+b");
    if (archive.output_stream == nullptr) FailRun(messages, ErrorCode::NAME, *archive.archive_path);
    archive.temp_archive_path = *archive.archive_path;
    if (fseeko(archive.output_stream, static_cast<off_t>(archive.central_start), SEEK_SET) != 0) {
        FailRun(messages, std::ferror(archive.output_stream) ? ErrorCode::READ : ErrorCode::EOF_,
                *archive.archive_path, LastSystemError());
    }
    // New entries go over the old central directory: a failed run puts it back.
    std::string tail;
    char block[16384];
    while (const std::size_t got = std::fread(block, 1, sizeof block, archive.output_stream)) {
        tail.append(block, got);
    }
    if (std::ferror(archive.output_stream) ||
        fseeko(archive.output_stream, static_cast<off_t>(archive.central_start), SEEK_SET) != 0) {
        FailRun(messages, ErrorCode::READ, *archive.archive_path, LastSystemError());
    }
    archive.grown_archive_tail = std::move(tail);
    archive.write_offset = archive.central_start;
    split.split_bytes = archive.central_start;
}

}  // namespace

void PrepareOutput(RunState& run, Pass& pass) {
    RunSettings& settings = run.settings;
    ArchiveFiles& archive = run.archive;
    const bool has_entries = !run.lists.entry_list.empty();
    std::uint64_t data_start = archive.data_start.value_or(0);
    pass.grow = settings.grow_in_place && pass.taken == 0 && archive.archive_exists &&
                (has_entries || data_start != 0);
    settings.grow_in_place = pass.grow;
    if (has_entries && run.split.input_disk_count != 1 && data_start == 4) data_start = 0;
    run.lists.arguments.clear();
    if (run.archive.to_stdout) {
        archive.archive_mode_bits = 0;
    } else {
        RefuseOutputOverInput(run.settings, run.archive, run.messages);
        RecordArchiveMode(run.archive, run.messages);
    }
    if (settings.strip_prefix) data_start = 0;
    // -pp belongs in front of new names only, once: copies and updates keep theirs.
    pass.name_prefix = settings.name_prefix.value_or("");
    ShowDebug(run.messages, "sd: Open zip file and create temp file\n");
    archive.write_offset = 0;
    if (run.archive.to_stdout) {
        archive.output_stream = stdout;
        archive.temp_archive_path = "-";
    } else if (!pass.grow) {
        ShowDebug(run.messages, "sd: Creating new zip file\n");
        CreateTempArchive(run.archive, run.messages);
    } else {
        OpenForGrowing(run.archive, run.split, run.messages);
    }
    // The archive is written through one stream at a time, and this buffer
    // outlives each of them; the C library would give a file stream just
    // one file-system block, and a write call for each.
    if (!archive.output_buffer)
        archive.output_buffer.reset(new (std::nothrow) char[kOutputBufferBytes]);
    char* const buffer = archive.output_stream == stdout ? nullptr : archive.output_buffer.get();
    if (std::setvbuf(archive.output_stream, buffer, _IOFBF, kOutputBufferBytes) != 0) {
        FailRun(run.messages, ErrorCode::MEM, archive.temp_archive_path.value_or(""));
    }
    archive.output_seekable = output_can_seek(archive.output_stream);
    if (!archive.output_seekable) archive.use_descriptors = true;
    if (!run.archive.to_stdout && !pass.grow) {
        if (data_start != 0) CopyArchivePrefix(run, data_start);
        if (settings.split_mode != SplitMode::None) {
            ShowDebug(run.messages, "sd: Adding spanning/splitting signature at top of archive\n");
            split_write(OutputOf(run), kSplitSignature, 1, sizeof kSplitSignature,
                        RecordKind::OtherHeader);
            archive.write_offset += sizeof kSplitSignature;
        }
    }
    pass.unreadable = false;
    if (has_entries) ShowDebug(run.messages, "sd: Going through old zip file\n");
}

// ---- Central directory and end ----

namespace {

std::uint64_t TotalWritten(SplitState& split) {
    return split.split_bytes_before + split.split_bytes;
}

}  // namespace

void WriteCentralDirectory(RunState& run) {
    const RunSettings& settings = run.settings;
    ArchiveFiles& archive = run.archive;
    if (run.messages.dots_per_archive) NoteFragment(run.messages, "", true);
    ShowDebug(run.messages, "sd: Writing central directory\n");
    const std::uint64_t start = archive.write_offset;
    const std::uint64_t before = TotalWritten(run.split);
    const bool only_written = settings.filesync_run || settings.diff_run;
    std::uint64_t count = 0, uncompressed = 0, compressed = 0;
    for (ArchiveEntry& entry : run.lists.entry_list) {
        if (only_written && !entry.in_output) continue;
        // The writer returns a bare code: its system error is what its last call left.
        if (const ErrorCode code =
                write_central_header(OutputOf(run), HeaderSettingsOf(settings), entry);
            code != ErrorCode::OK) {
            FailRun(run.messages, code, archive.temp_archive_path.value_or(""), LastSystemError());
        }
        ++count;
        uncompressed += entry.uncompressed_size;
        compressed += entry.compressed_size;
    }
    const std::uint64_t size = TotalWritten(run.split) - before;
    archive.write_offset += size;
    if (count == 0) Warn(run.messages, "zip file empty", "");
    if (run.messages.verbosity > 0) {
        Note(run.messages,
             "total bytes=" + std::to_string(uncompressed) +
                 ", compressed=" + std::to_string(compressed) + " -> " +
                 std::to_string(deflate_percent(uncompressed, compressed)) + "% savings",
             "");
    }
    ShowDebug(run.messages, "sd: Writing end of central directory\n");
    if (const ErrorCode code =
            write_end_records(OutputOf(run), HeaderSettingsOf(settings), count, size, start,
                              run.lists.archive_comment.value_or(""));
        code != ErrorCode::OK) {
        FailRun(run.messages, code, archive.temp_archive_path.value_or(""), LastSystemError());
    }
}

// ---- Closing and replacing ----

void CloseOutput(ArchiveFiles& archive, MessageStreams& messages, const Pass& pass) {
    std::FILE* output = archive.output_stream;
    const ErrorCode failure = pass.grow ? ErrorCode::WRITE : ErrorCode::TEMP;
    const std::string& name = archive.temp_archive_path.value_or("");
    if (std::fflush(output) != 0) FailRun(messages, failure, name, LastSystemError());
    // A rewritten file may have held more than the new archive: nothing stale
    // may follow the end record.
    if (output != stdout && archive.output_seekable) {
        const off_t end = ftello(output);
        if (end < 0 || ftruncate(fileno(output), end) != 0)
            FailRun(messages, failure, name, LastSystemError());
    }
    archive.output_stream = nullptr;
    if (output != stdout && std::fclose(output) != 0)
        FailRun(messages, failure, name, LastSystemError());
    archive.input_stream.reset();
}

void InstallArchive(RunState& run, const Pass& pass) {
    ArchiveFiles& archive = run.archive;
    if (run.settings.test_after)
        TestArchive(run.settings, run.archive, run.messages, *archive.temp_archive_path);
    // The last look before the old archive is given up: an interrupt that came
    // while the last entry's input ended or the central directory was written
    // still keeps the old archive.
    AbortIfSignalled(run.messages);
    if (!run.archive.to_stdout && !pass.grow) {
        ShowDebug(run.messages, "sd: Replacing old zip file\n");
        if (run.settings.split_mode != SplitMode::None) InstallSplits(run);
        const std::string temp = *archive.temp_archive_path;
        FinishTempFile(archive.held_temp_files, temp);
        if (const Outcome replaced = replace_file(run.messages, *archive.out_archive_path, temp);
            !replaced.ok()) {
            Warn(run.messages, "new zip file left as: ", temp);
            archive.temp_archive_path.reset();
            SetSignalCleanupPath(nullptr);
            FailRun(run.messages, replaced, "was replacing the original zip file");
        }
    }
    SetSignalCleanupPath(nullptr);
    archive.temp_archive_path.reset();
    archive.grown_archive_tail.reset();
    if (archive.archive_mode_bits != 0 && !run.archive.to_stdout) {
        set_file_mode(*archive.out_archive_path, archive.archive_mode_bits);
    }
    if (!run.archive.to_stdout) ShowDebug(run.messages, "sd: Setting file type\n");
}

}  // namespace quillbox::archiver
