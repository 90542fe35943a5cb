// Entry comments (-c) and the archive comment (-z), read from the comment
// stream or the terminal.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "archiver/report/messages.h"
#include "archiver/update/pass.h"

namespace quillbox::archiver {

// ---- Comments ----

namespace {

// Reads one line of at most 256 characters; false at the end of input.
bool ReadCommentLine(std::FILE* input, std::string& line) {
    // 257 bytes hold 256 characters and the terminating NUL; fgets leaves the rest of a longer
    // line for the next call, so that rest is read as the next line.
    char buffer[257];
    if (std::fgets(buffer, sizeof buffer, input) == nullptr) return false;
    line = buffer;
    return true;
}

}  // namespace

// Reads from the comment stream when one is set, else from a read stream opened on a duplicate of
// the standard error descriptor, so the stream holds its own descriptor rather than stderr itself.
void AskForComments(RunSettings& settings, RunLists& lists, MessageStreams& messages) {
    ShowDebug(messages, "sd: Get comment if any\n");
    if (!settings.entry_comments && !settings.archive_comment_edit) return;
    std::FILE* input = settings.comment_stream;
    FileHandle from_terminal;
    if (input == nullptr) {
        from_terminal = FileHandle(fdopen(dup(STDERR_FILENO), "r"));
        input = from_terminal.get();
        if (input == nullptr) FailRun(messages, ErrorCode::NOTE, "could not read comment lines");
    }
    std::string line;
    if (settings.entry_comments) {
        for (ArchiveEntry& entry : lists.entry_list) {
            if (entry.mark == EntryMark::NotSelected) continue;
            WriteToMessages(messages, "Enter comment for " + entry.display_name + ":\n");
            // At end of input the entry keeps its existing comment, and the remaining selected
            // entries are still prompted.
            if (!ReadCommentLine(input, line)) continue;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            line.resize(std::min(line.size(), kMaxHeaderFieldBytes));
            (void)entry.SetComment(line);
        }
    }
    if (settings.archive_comment_edit) {
        std::optional<std::string>& comment = lists.archive_comment;
        if (messages.show_progress && comment && !comment->empty()) {
            std::string shown = "current zip file comment is:\n" + *comment;
            if (shown.back() != '\n') shown += "\n";
            WriteToMessages(messages, shown);
        }
        // The old comment is dropped before reading, so input that ends at once leaves an empty
        // comment.
        comment = std::string();
        if (messages.show_progress)
            WriteToMessages(messages, "enter new zip file comment (end with .):\n");
        bool first = true;
        // A line of just "." ends the comment; a final "." with no newline is kept as text.
        while (ReadCommentLine(input, line) && line != ".\n") {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            // Lines are joined with CRLF: "a", "b", "." give "a\r\nb", and an empty first line is
            // stored as "\r\n", so "", "b" give "\r\n\r\nb".
            if (first) {
                *comment = line.empty() ? "\r\n" : line;
            } else {
                *comment += "\r\n" + line;
            }
            first = false;
        }
        // The size limit applies to the joined text, CRLF separators included.
        comment->resize(std::min(comment->size(), kMaxHeaderFieldBytes));
    }
}

}  // namespace quillbox::archiver
