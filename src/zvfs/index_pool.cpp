#include "zvfs/index_pool.h"

#include <sanitizer/asan_interface.h>
#include <tcl.h>

#include <cstdlib>

#include "zvfs/huge_pages.h"

namespace quillbox::zvfs {
namespace {

// The first block serves the runtime's own small archive; later ones are one huge
// page each, so that a large mount costs a few faults instead of thousands.
constexpr std::size_t kFirstBlockSize = 256 << 10;

std::size_t Rounded(std::size_t size, std::size_t grain) {
    return (size + grain - 1) / grain * grain;
}

}  // namespace

void IndexPool::BlockDeleter::operator()(char* block) const {
    std::free(block);
}

void IndexPool::AddBlock() {
    const std::size_t size = blocks_.empty() ? kFirstBlockSize : kHugePageSize;
    auto* block = static_cast<char*>(std::aligned_alloc(size, size));
    if (block == nullptr) Tcl_Panic("unable to alloc %lu bytes", static_cast<unsigned long>(size));
    if (size == kHugePageSize) PrepareFilledBlock(block, size);
    blocks_.emplace_back(block);
    next_ = block;
    end_ = block + size;
}

void* IndexPool::Allocate(std::size_t size) {
    size = Rounded(size, kGrain);
    if (size > kLargestPooled) {
        void* memory = std::malloc(size);
        if (memory == nullptr)
            Tcl_Panic("unable to alloc %lu bytes", static_cast<unsigned long>(size));
        return memory;
    }
    if (FreeBlock*& reused = free_[size / kGrain]; reused != nullptr) {
        FreeBlock* memory = reused;
        ASAN_UNPOISON_MEMORY_REGION(memory, size);
        reused = memory->next;
        return memory;
    }
    if (static_cast<std::size_t>(end_ - next_) < size) AddBlock();
    void* memory = next_;
    next_ += size;
    return memory;
}

void IndexPool::Release(void* memory, std::size_t size) {
    size = Rounded(size, kGrain);
    if (size > kLargestPooled) {
        std::free(memory);
        return;
    }
    auto* block = static_cast<FreeBlock*>(memory);
    block->next = free_[size / kGrain];
    free_[size / kGrain] = block;
    // Whatever still points into a released record is caught by the sanitizer build.
    ASAN_POISON_MEMORY_REGION(block + 1, size - sizeof(FreeBlock));
}

IndexPool& TheIndexPool() {
    // Lives as long as the index, which has no teardown: exit handlers may still look up
    // members after static objects are gone.
    static IndexPool& pool = *new IndexPool;
    return pool;
}

}  // namespace quillbox::zvfs
