// The questions a split archive asks at the terminal, and what their answers do.
#include "archiver/prompt/split_prompts.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "archiver/platform/split_names.h"
#include "archiver/prompt/answer.h"
#include "archiver/report/messages.h"
#include "common/file_handle.h"

namespace quillbox::archiver {
namespace {

constexpr std::size_t kOutputDirAnswerBytes = 1024;
constexpr std::size_t kInputSplitAnswerBytes = 5034;
constexpr char kCurrentDirectory[] = "(current directory)";

// An empty directory stands for the current one and is shown by that label.
std::string ShownDirectory(const std::string& directory) {
    return directory.empty() ? kCurrentDirectory : directory;
}

// The split counts as present only if it can be opened for reading, not merely if its name exists.
bool CanOpen(const std::string& path) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    return static_cast<bool>(file);
}

}  // namespace

SplitAnswer ask_for_input_split(RunState& run, std::uint64_t disk) {
    ArchiveFiles& archive = run.archive;
    if (!archive.in_archive_path)
        error(run.messages, "ask_for_input_split without an input archive");
    // fix holds for -F and -FF (any repair level but None); fix_fix holds for -FF alone.
    const bool fix = run.settings.repair_level != RepairLevel::None;
    const bool fix_fix = run.settings.repair_level == RepairLevel::FixFix;
    std::string path = input_split_path(run.split, run.messages, *archive.in_archive_path, disk);
    WriteMessageLine(run.messages, "\n\nCould not find:\n  " + path + "\n");
    // Set once 'c' has found the split in a new directory. While it is set, the skip, end and .zip
    // choices are neither offered nor accepted, and ENTER continues with that split.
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
        // End of input leaves nobody to answer, so the run quits rather than asking forever.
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
            // 'z' makes this disk the last of disk + 1 splits and recomputes its path. It then
            // falls through to the open test like ENTER.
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
            // Only the directory part of in_archive_path changes and the file name is kept. ENTER
            // keeps the old directory and "." empties it. Any other answer gives its directory
            // part as DirectoryAndFile splits it.
            auto [directory, file] = DirectoryAndFile(*archive.in_archive_path);
            if (*where == ".") {
                directory.clear();
            } else if (!where->empty()) {
                directory = DirectoryAndFile(*where).first;
            }
            archive.in_archive_path = directory + file;
            path = input_split_path(run.split, run.messages, *archive.in_archive_path, disk);
            // The result decides the next menu: a split found there shrinks it to continue, quit
            // or change path again.
            found_elsewhere = CanOpen(path);
            WriteToMessages(run.messages, found_elsewhere
                                              ? "Found:  " + path + "\n"
                                              : "\nCould not find or open\n  " + path + "\n");
            // The menu is shown again instead of opening now, so the user confirms the new path
            // with ENTER.
            continue;
        }
        if (CanOpen(path)) {
            WriteToMessages(run.messages, "\nFound:  " + path + "\n");
            return SplitAnswer::Found;
        }
        WriteToMessages(run.messages, "\nCould not find or open\n  " + path + "\n");
        // A failed open brings back the full menu, with skip and end again allowed.
        found_elsewhere = false;
    }
}

// Each answer replaces the directory of out_archive_path and keeps its file name. Answers may
// follow one another, and the last one given before an empty line stands.
void ask_for_output_split_dir(ArchiveFiles& archive, MessageStreams& messages, std::uint64_t disk) {
    auto [directory, file] = DirectoryAndFile(OutArchivePath(archive, messages));
    WriteMessageLine(messages,
                     "\nOpening disk " + std::to_string(disk + 1) +
                         "\nHit ENTER to write to default path of\n  " + ShownDirectory(directory) +
                         "\nor enter a new directory path (. for cur dir) and hit ENTER\n");
    for (;;) {
        WriteToMessages(messages, "\nPath (or hit ENTER to continue): ");
        const std::optional<std::string> answer = ReadAnswer(messages, kOutputDirAnswerBytes);
        // End of input counts like ENTER: the current path is kept.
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
    // Found and Skip both go on; what a skip means is left to the caller.
    return ErrorCode::OK;
}

}  // namespace quillbox::archiver
