// Times the archiver's reading of an archive: read_archive builds the entry
// list and both sorted lookup tables from the central directory.
// usage: archiver-read-bench ARCHIVE   prints "<microseconds> <entries>"
#include <chrono>
#include <clocale>
#include <cstdio>

#include "archiver/io/reader.h"
#include "archiver/report/messages.h"
#include "archiver/run_state.h"

int main(int argc, char** argv) {
    using namespace quillbox::archiver;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
        return 2;
    }
    // As a run does: names convert in a UTF-8 character locale.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    RunState run;
    run.messages.message_stream = stderr;
    run.archive.archive_path = run.archive.in_archive_path = run.archive.out_archive_path = argv[1];
    const auto start = std::chrono::steady_clock::now();
    try {
        read_archive(run);
    } catch (const RunFailure& failure) {  // the archive could not be read: its code
        return static_cast<int>(failure.code);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%lld %zu\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()),
                run.lists.entries_by_name.size());
    return 0;
}
