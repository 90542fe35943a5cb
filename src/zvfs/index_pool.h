// The memory that the archive index keeps its entries and path nodes in. A mount
// indexes tens of thousands of small records at once, and on a fresh heap most of
// its time went into faulting in pages one by one. The pool hands them out of large
// blocks that the kernel may back with huge pages, and keeps what an unmount gives
// back for the next mount, as Tcl's own allocator does.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace quillbox::zvfs {

class IndexPool {
   public:
    // Returns size bytes aligned for any index record; never null (a failure to get
    // memory ends the process, as Tcl's allocator does).
    void* Allocate(std::size_t size);

    // Gives back memory that Allocate returned for the same size.
    void Release(void* memory, std::size_t size);

   private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct BlockDeleter {
        void operator()(char* block) const;
    };

    static constexpr std::size_t kGrain = alignof(std::max_align_t);
    // Records larger than this (nodes of very long paths) come from the heap directly.
    static constexpr std::size_t kLargestPooled = 512;

    void AddBlock();

    std::vector<std::unique_ptr<char, BlockDeleter>> blocks_;
    char* next_ = nullptr;  // the unused rest of the newest block
    char* end_ = nullptr;
    FreeBlock* free_[kLargestPooled / kGrain + 1] = {};  // given back, by size in grains
};

// The pool of the process-wide archive index.
IndexPool& TheIndexPool();

}  // namespace quillbox::zvfs
