// Split file names, and the directory and file parts of an archive's path.
#include "archiver/platform/split_names.h"

#include <cstdio>

#include "archiver/report/messages.h"

namespace quillbox::archiver {

std::string SplitPath(MessageStreams& messages, const std::string& archive_path,
                      std::uint64_t disk) {
    // disk 99998 still passes and gives .z99999; disk 99999 would need a 100000th split and fails
    // with BIG.
    if (disk + 1 > kMaxSplits) FailRun(messages, ErrorCode::BIG, "More than 99999 splits needed");
    return FailOnMemoryExhaustion("split path", [&] {
        // Example: "a.zip" (size 5) keeps "a." and appends "z01" for disk 0, giving "a.z01"; a
        // path shorter than three characters is replaced whole.
        const std::size_t keep = archive_path.size() < 3 ? 0 : archive_path.size() - 3;
        char number[24];
        std::snprintf(number, sizeof number, "z%02llu", static_cast<unsigned long long>(disk + 1));
        return archive_path.substr(0, keep) + number;
    });
}

std::string input_split_path(SplitState& split, MessageStreams& messages, const std::string& base,
                             std::uint64_t disk) {
    // The final disk is the base archive itself, so no numbered name is built and the split limit
    // is not checked.
    if (disk + 1 == split.input_disk_count) {
        return FailOnMemoryExhaustion("base path", [&] { return base; });
    }
    return SplitPath(messages, base, disk);
}

std::pair<std::string, std::string> DirectoryAndFile(const std::string& path) {
    // Example: "C:dir/x.zip" splits after the '/' into "C:dir/" and "x.zip".
    const std::size_t separator = path.find_last_of("/\\:");
    if (separator == std::string::npos) return {"", path};
    return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

const std::string& OutArchivePath(ArchiveFiles& archive, MessageStreams& messages) {
    if (!archive.out_archive_path) error(messages, "split without an output archive");
    return *archive.out_archive_path;
}

}  // namespace quillbox::archiver
