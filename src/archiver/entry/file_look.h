// What one look at a file on disk tells a run: everything the selection, the
// update's comparisons and the entry's header need, so that none of them has
// to look again - and so that all of them see the file as it was before
// anything read it (reading moves its access time).
#pragma once

#include <cstdint>

namespace quillbox::archiver {

struct FileLook {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;  // st_mode: type and permission bits
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::int64_t size = 0;
    std::int64_t access = 0;  // seconds since the epoch
    std::int64_t modification = 0;
    std::int64_t change = 0;
};

}  // namespace quillbox::archiver
