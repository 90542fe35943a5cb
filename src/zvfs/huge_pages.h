// Large buffers that are filled at once (a mount's index, a decoded member) cost a page
// fault per 4 KiB page on first touch, which in a virtual machine is most of their cost.
// Asking the kernel for huge pages there cuts the faults by a factor of 512 where it
// offers them (transparent huge pages in "madvise" or "always" mode), and changes
// nothing elsewhere.
#pragma once

#include <cstddef>

namespace quillbox::zvfs {

constexpr std::size_t kHugePageSize = 2 << 20;

// Advises the whole huge pages inside [memory, memory + size) to be backed by huge pages.
void AdviseHugePages(void* memory, std::size_t size);

// Advises a block of whole huge pages that is about to be filled to be backed by huge
// pages, and faults it in with one call, which where huge pages are not offered still
// costs half of faulting its pages in one by one.
void PrepareFilledBlock(void* block, std::size_t size);

}  // namespace quillbox::zvfs
