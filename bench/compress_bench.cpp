// Times entry compression alone: every file named on standard input (one
// path a line) is compressed through compress_entry into ARCHIVE, whose
// central directory and end record the writer adds. The whole run's other
// steps (selection, the update pass) are not part of it.
// usage: compress-bench ARCHIVE [-e] < paths   prints "<microseconds> <entries>"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <string>

#include "archiver/data/compress.h"
#include "archiver/io/writer.h"
#include "archiver/run_state.h"
#include "cipher/traditional.h"

int main(int argc, char** argv) {
    using namespace quillbox::archiver;
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "-e") != 0)) {
        std::fprintf(stderr, "usage: %s ARCHIVE [-e] < paths\n", argv[0]);
        return 2;
    }
    RunState run;
    if (argc == 3) {
        char password[quillbox::cipher::kBuiltinPasswordBufferSize];
        run.settings.password = quillbox::cipher::BuiltinPassword(password);
    }
    // Messages go where a run's capture would hold them: a file.
    std::FILE* messages = std::tmpfile();
    run.messages.message_stream = messages;
    std::FILE* output = std::fopen(argv[1], "wb");
    if (output == nullptr || messages == nullptr) return 1;
    static char buffer[16384];  // the update pass's output buffer
    std::setvbuf(output, buffer, _IOFBF, sizeof buffer);
    run.archive.output_stream = output;
    run.archive.output_seekable = output_can_seek(output);

    const auto start = std::chrono::steady_clock::now();
    std::list<ArchiveEntry> entries;
    for (std::string path; std::getline(std::cin, path);) {
        ArchiveEntry entry;
        if (!entry.SetInternalName(path.substr(path.find_first_not_of('/')))) continue;
        entry.name = path;
        entry.external_name = entry.display_name = entry.internal_name;
        if (compress_entry(run, entry).ok()) entries.push_back(std::move(entry));
    }
    const std::uint64_t directory_start = run.archive.write_offset;
    for (ArchiveEntry& entry : entries) {
        if (write_central_header(OutputOf(run), HeaderSettingsOf(run.settings), entry) !=
            ErrorCode::OK)
            return 1;
        run.archive.write_offset += 46 + entry.name_length + entry.central_extra_length;
    }
    if (write_end_records(OutputOf(run), HeaderSettingsOf(run.settings), entries.size(),
                          run.archive.write_offset - directory_start, directory_start,
                          "") != ErrorCode::OK ||
        std::fclose(output) != 0) {
        return 1;
    }
    run.compressor.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%lld %zu\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()),
                entries.size());
    return 0;
}
