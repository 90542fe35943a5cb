// The pool that holds the archive index: records never overlap, are aligned for any
// type, and memory given back is handed out again for the same size.
#include "zvfs/index_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

using quillbox::zvfs::IndexPool;

namespace {

bool IsAligned(const void* memory) {
    return reinterpret_cast<std::uintptr_t>(memory) % alignof(std::max_align_t) == 0;
}

TEST(IndexPool, RecordsAreAlignedAndDisjointAcrossBlocks) {
    IndexPool pool;
    // Enough for several blocks, in the sizes of entries, nodes and long paths.
    std::vector<std::pair<char*, std::size_t>> records;
    const std::size_t sizes[] = {1, 24, 96, 120, 513, 4000};
    for (int i = 0; i < 60000; ++i) {
        const std::size_t size = sizes[i % std::size(sizes)];
        auto* memory = static_cast<char*>(pool.Allocate(size));
        ASSERT_TRUE(IsAligned(memory)) << size;
        std::memset(memory, i & 0xFF, size);
        records.emplace_back(memory, size);
    }
    std::sort(records.begin(), records.end());
    for (std::size_t i = 1; i < records.size(); ++i) {
        ASSERT_LE(records[i - 1].first + records[i - 1].second, records[i].first);
    }
    for (const auto& [memory, size] : records) pool.Release(memory, size);
}

TEST(IndexPool, ReleasedRecordsServeTheNextRequestOfTheirSize) {
    IndexPool pool;
    void* first = pool.Allocate(96);
    void* second = pool.Allocate(96);
    pool.Release(first, 96);
    pool.Release(second, 96);
    EXPECT_EQ(pool.Allocate(90), second);  // same size once rounded to the alignment
    EXPECT_EQ(pool.Allocate(96), first);
    void* other = pool.Allocate(48);
    EXPECT_NE(other, first);
    EXPECT_NE(other, second);
}

}  // namespace
