// Files read ahead of their turn. While the run writes one entry, the next
// files that will be deflated whole are read and handed to the deflating
// threads, so that small files keep every thread busy; compression takes
// them back in order. Memory held for them is bounded by a budget, not by
// the files' sizes.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archiver/data/deflate_pool.h"
#include "archiver/data/entry_input.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// Files below this size are deflated whole by libdeflate; larger ones in
// blocks. The size keeps a few whole files in flight within the memory
// budget (each needs its input and its output at once).
inline constexpr std::size_t kWholeFileBytes = 8 * 1024 * 1024;

// A file read ahead: its input as read (CRC, byte count, any read error),
// and the ticket of its deflate job, which holds the bytes.
struct ReadAheadFile {
    std::string name;
    std::unique_ptr<EntryInput> input;
    DeflatePool::Ticket ticket = 0;
    std::size_t reserved = 0;  // bytes of the budget it holds
};

class ReadAheadQueue {
   public:
    // Reads file `name` and hands it to `pool` when it will be deflated
    // whole and the budget has room. Returns false when the budget is full
    // (offer nothing more before the next entry is taken), and always with a
    // pool of one thread.
    // `look` is the look its entry records; without one nothing is read.
    bool Offer(RunSettings& settings, MessageStreams& messages, DeflatePool& pool,
               InputReadFunction read_input, const std::string& name,
               const std::optional<FileLook>& look);
    // Takes the file read ahead for `name` when it is the next one read
    // ahead; files read ahead before it are dropped (their entries were not
    // compressed after all).
    std::unique_ptr<ReadAheadFile> Take(MessageStreams& messages, DeflatePool& pool,
                                        const std::string& name);
    bool Holds(const std::string& name) const;

   private:
    std::deque<std::unique_ptr<ReadAheadFile>> files_;
    std::size_t reserved_ = 0;
};

// True when `name` ends in one of the suffixes of the list (separated by ':'
// or ';'), or when the list holds none.
bool SuffixSaysStore(const std::string& name, const std::string& suffixes);

// Room for reading a file of `size` (-1 unknown) whole: one byte more than
// its size, so that the read sees its end, up to kWholeFileBytes.
std::size_t WholeFileCapacity(std::int64_t size, LineEndMode line_ends);

}  // namespace quillbox::archiver
