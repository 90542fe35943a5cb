/*
 * Rounds a range inward to whole 2 MiB-aligned huge pages before advising the kernel, and
 * prefaults whole blocks that are about to be filled.
 */
#include "zvfs/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace quillbox::zvfs {

void AdviseHugePages(void* memory, std::size_t size) {
    const auto first = reinterpret_cast<std::uintptr_t>(memory);
    // For example, memory at 1 MiB with size 4 MiB gives start 2 MiB and end 4 MiB, so one huge
    // page is advised.
    const std::uintptr_t start = (first + kHugePageSize - 1) & ~(kHugePageSize - 1);
    const std::uintptr_t end = (first + size) & ~(kHugePageSize - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void PrepareFilledBlock(void* block, std::size_t size) {
    AdviseHugePages(block, size);
#ifdef MADV_POPULATE_WRITE
    madvise(block, size, MADV_POPULATE_WRITE);  // older kernels refuse it; touching then faults
#endif
}

}  // namespace quillbox::zvfs
