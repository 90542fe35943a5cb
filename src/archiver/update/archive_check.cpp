// The -T test of a finished archive. The archive's name and the password are
// handed to the system shell, so each goes in as one single-quoted word that
// no character of it can break out of.
#include "archiver/update/archive_check.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "archiver/platform/tied_command.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {
namespace {

// The product name that the default test program, unzip, prints first in
// its -v output, followed by a blank and its version.
constexpr std::string_view kTestProgramProduct = "UnZip";
constexpr double kZip64TestVersion = 6.0;
constexpr std::size_t kMaxProgramText = 4000;
constexpr int kVersionLineBytes = 1000;

struct PipeCloser {
    void operator()(std::FILE* pipe) const { pclose(pipe); }
};
using Pipe = std::unique_ptr<std::FILE, PipeCloser>;

// Returns `text` as one shell word: in single quotes, each ' written as '\''.
std::string ShellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Replaces the first "{p}" in `text` by the quoted password; returns whether there was one.
bool InsertPassword(std::string& text, const std::string& password) {
    const std::size_t at = text.find("{p}");
    if (at == std::string::npos) return false;
    text.replace(at, 3, ShellQuoted(password));
    return true;
}

// Returns the -TT command for `archive_file`: the file takes the place of the
// first "{}", or is appended. The password fills the first "{p}" of the
// command's own text, never one that the file name or password brings in.
std::string CommandFromTemplate(RunSettings& settings, const std::string& command_template,
                                const std::string& archive_file) {
    const std::size_t slot = command_template.find("{}");
    const bool has_slot = slot != std::string::npos;
    std::string before;
    std::string after;
    FailOnMemoryExhaustion("building command string for testing archive", [&] {
        before = has_slot ? command_template.substr(0, slot) : command_template;
        if (has_slot) after = command_template.substr(slot + 2);
    });
    if (settings.password) {
        FailOnMemoryExhaustion("was creating unzip cmd2", [&] {
            if (!InsertPassword(before, *settings.password))
                InsertPassword(after, *settings.password);
        });
    }
    return FailOnMemoryExhaustion("building command string for testing archive", [&] {
        if (!has_slot) return before + " " + ShellQuoted(archive_file);
        return before + " " + ShellQuoted(archive_file) + " " + after;
    });
}

// Returns the name the test's messages give the archive: the run's archive,
// or the file tested when the run names none.
const std::string& ArchiveName(ArchiveFiles& archive, const std::string& archive_file) {
    return archive.archive_path ? *archive.archive_path : archive_file;
}

// Returns "unzip -t [-qq] 'archive_file'" once unzip proved able to test this archive.
std::string DefaultCommand(ArchiveFiles& archive, MessageStreams& messages,
                           const std::string& archive_file) {
    if (!ProbeTestProgram(archive, messages, "unzip"))
        FailRun(messages, ErrorCode::TEST, ArchiveName(archive, archive_file));
    return FailOnMemoryExhaustion("building command string for testing archive", [&] {
        return std::string(messages.verbosity ? "unzip -t " : "unzip -t -qq ") +
               ShellQuoted(archive_file);
    });
}

// Returns the version at the start of `line` after "`product` ", or a
// negative value when the line does not begin that way.
double VersionFromLine(std::string_view line, std::string_view product) {
    if (line.substr(0, product.size()) != product) return -1;
    line.remove_prefix(product.size());
    if (line.size() < 2 || line[0] != ' ' || !std::isdigit(static_cast<unsigned char>(line[1]))) {
        return -1;
    }
    double version = 0;
    std::from_chars(line.data() + 1, line.data() + line.size(), version);
    return version;
}

// Returns the version that "`program` -v" reports, 0 when it reports none.
double ReadProgramVersion(MessageStreams& messages, const std::string& program) {
    const std::string command = program.substr(0, kMaxProgramText) + " -v";
    Pipe pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        std::perror("unzip pipe error");
        return 0;
    }
    char line[kVersionLineBytes + 1];
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        Warn(messages, "could not get version information from: ", command);
        return 0;
    }
    std::string_view first_line(line);
    if (!first_line.empty() && first_line.back() == '\n') first_line.remove_suffix(1);
    const double version = VersionFromLine(first_line, kTestProgramProduct);
    if (version < 0) {
        Warn(messages, "unexpected output from " + command + ": ", first_line);
        return 0;
    }
    char rest[4096];
    while (std::fread(rest, 1, sizeof rest, pipe.get()) > 0) {
    }
    return version;
}

}  // namespace

bool ProbeTestProgram(ArchiveFiles& archive, MessageStreams& messages, const std::string& program) {
    const double version = ReadProgramVersion(messages, program);
    if (version >= kZip64TestVersion || !archive.zip64_archive) return true;
    char found[32];
    std::snprintf(found, sizeof found, "%4.2f", version);
    Warn(messages, "found " + program + " version ", found);
    Warn(messages, program + " version 6.00 or later is needed to test this Zip64 archive", "");
    return false;
}

void TestArchive(RunSettings& settings, ArchiveFiles& archive, MessageStreams& messages,
                 const std::string& archive_file) {
    std::string command;
    if (settings.test_command) {
        command = CommandFromTemplate(settings, *settings.test_command, archive_file);
        settings.test_command.reset();
    } else {
        command = DefaultCommand(archive, messages, archive_file);
    }
    if (RunTiedCommand(command) != 0) {
        // Even with -q: the line introduces the error that ends the run.
        WriteMessageLine(messages, "test of " + ArchiveName(archive, archive_file) + " FAILED\n");
        FailRun(messages, ErrorCode::TEST, "original files unmodified");
    }
    Note(messages, "test of " + ArchiveName(archive, archive_file), " OK");
}

}  // namespace quillbox::archiver
