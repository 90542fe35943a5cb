// The compressor's working storage, shared by the entries of a run: the
// store path's read block, the threads that deflate, and the files read
// ahead of their turn for them. Only the run's thread touches it.
#pragma once

#include <memory>
#include <vector>

#include "archiver/data/aes_key_supply.h"
#include "archiver/data/deflate_pool.h"
#include "archiver/data/read_ahead.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

struct Compressor {
    explicit Compressor(DeflateJobFault fault) : job_fault(fault) {}

    const DeflateJobFault job_fault;  // the run's, handed to the pool
    std::vector<unsigned char> input;
    std::unique_ptr<DeflatePool> pool;
    bool zlib_checked = false;
    ReadAheadQueue read_ahead;
    std::unique_ptr<AesKeySupply> aes_keys;  // made at the first AES entry

    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// The run's compressor, made at its first use.
Compressor& CompressorOf(RunState& run);

// The run's deflating threads (--threads, or one per online processor), made
// at their first use; the threads themselves start once jobs wait together.
DeflatePool& PoolOf(Compressor& compressor, RunSettings& settings);

}  // namespace quillbox::archiver
