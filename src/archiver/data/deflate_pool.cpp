// Worker threads and the two kinds of deflate job.
#include "archiver/data/deflate_pool.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <new>

#include "archiver/platform/signals.h"

namespace quillbox::archiver {

// One thread's compressors, made at their first use and kept for its later jobs.
struct DeflateWorkerState {
    // The libdeflate compressor and the level it was made at. The level starts at -1, so the first
    // whole-file job always allocates one.
    libdeflate_compressor* whole = nullptr;
    int whole_level = -1;
    // The raw zlib stream. stream_ready is true only after deflateInit2 succeeded, so deflateEnd
    // runs only on a stream that was set up.
    z_stream stream{};
    bool stream_ready = false;
    int stream_level = -1;

    DeflateWorkerState() = default;
    // A copy would free the same compressor and end the same stream a second time.
    DeflateWorkerState(const DeflateWorkerState&) = delete;
    DeflateWorkerState& operator=(const DeflateWorkerState&) = delete;
    ~DeflateWorkerState() {
        libdeflate_free_compressor(whole);
        if (stream_ready) (void)deflateEnd(&stream);
    }
};

namespace {

// Every byte of every file is classified, so a table lookup ORed into the
// bits seen replaces the compares.
constexpr std::array<unsigned char, 256> kByteClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        // Each byte gets a class: 0-6, 14-25 and 28-31 are binary; tab, LF, CR and 32 and above
        // are text; 32 and above are also printable. So 'A' (65) gets 6, tab gets 2, and bytes 7,
        // 8, 11, 12, 26 and 27 get 0.
        if (c <= 6 || (c >= 14 && c <= 25) || (c >= 28 && c <= 31)) table[c] = kBinaryByte;
        if (c >= 32 || c == 9 || c == 10 || c == 13) table[c] |= kTextByte;
        if (c >= 32) table[c] |= kPrintableByte;
    }
    return table;
}();

bool ReadyWhole(DeflateWorkerState& state, int level) {
    // The compressor is reused only at the same level. A failed allocation leaves whole null, so
    // the next job tries to allocate again.
    if (state.whole != nullptr && state.whole_level == level) return true;
    libdeflate_free_compressor(state.whole);
    state.whole = libdeflate_alloc_compressor(level);
    state.whole_level = level;
    return state.whole != nullptr;
}

// Makes the zlib stream ready at `level`; returns zlib's result.
int ReadyStream(DeflateWorkerState& state, int level) {
    // At the same level, deflateReset keeps the allocated stream and starts it fresh for the next
    // block. At any other level, the stream is ended and made again.
    if (state.stream_ready && state.stream_level == level) return deflateReset(&state.stream);
    if (state.stream_ready) (void)deflateEnd(&state.stream);
    state.stream = z_stream{};
    // Cleared before init, so a failed deflateInit2 leaves nothing for the destructor to end.
    state.stream_ready = false;
    const int result =
        deflateInit2(&state.stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (result == Z_OK) {
        state.stream_ready = true;
        state.stream_level = level;
    }
    return result;
}

void DeflateWhole(DeflateWorkerState& state, DeflateJob& job) {
    if (!ReadyWhole(state, job.level)) {
        job.out_of_memory = true;
        return;
    }
    // The bound gives the output room for any input, so the compress call is not cut short for
    // lack of space.
    job.output.resize(libdeflate_deflate_compress_bound(state.whole, job.input.size()));
    const std::size_t size = libdeflate_deflate_compress(
        state.whole, job.input.data(), job.input.size(), job.output.data(), job.output.size());
    job.output.resize(size);
    job.text = LooksLikeText(job.input.data(), job.input.size());
    if (job.want_crc) job.crc = libdeflate_crc32(0, job.input.data(), job.input.size());
}

// The block's deflate data: a stream primed with the window before it that
// ends byte-aligned (full flush) so that the next block's data can follow.
void DeflateBlock(DeflateWorkerState& state, DeflateJob& job) {
    const int ready = ReadyStream(state, job.level);
    // A memory failure is reported as out_of_memory. Any other failed result goes into zlib_error
    // instead.
    if (ready == Z_MEM_ERROR) job.out_of_memory = true;
    if (ready != Z_OK) {
        if (!job.out_of_memory) job.zlib_error = ready;
        return;
    }
    z_stream& stream = state.stream;
    // The first block has no dictionary. Later blocks are primed so their matches may refer back
    // into the preceding data.
    if (!job.dictionary.empty()) {
        const int result = deflateSetDictionary(&stream, job.dictionary.data(),
                                                static_cast<uInt>(job.dictionary.size()));
        if (result != Z_OK) {
            job.zlib_error = result;
            return;
        }
    }
    // The flush markers add at most a few bytes beyond the bound.
    job.output.resize(deflateBound(&stream, static_cast<uLong>(job.input.size())) + 64);
    stream.next_in = job.input.data();
    stream.avail_in = static_cast<uInt>(job.input.size());
    stream.next_out = job.output.data();
    stream.avail_out = static_cast<uInt>(job.output.size());
    // A full flush ends the output byte-aligned, so the next block's data can be appended
    // directly. Z_FINISH writes the final block of the stream.
    const int flush = job.last ? Z_FINISH : Z_FULL_FLUSH;
    const int result = deflate(&stream, flush);
    // A middle block counts as done only when all input is consumed and output room is left. With
    // avail_out at 0, the flush may still be unfinished.
    const bool complete = job.last ? result == Z_STREAM_END
                                   : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    if (!complete) {
        // A plain Z_OK that did not finish is reported as Z_BUF_ERROR, so zlib_error is never 0 on
        // failure.
        job.zlib_error = result == Z_OK ? Z_BUF_ERROR : result;
        return;
    }
    job.output.resize(job.output.size() - stream.avail_out);
    job.text = stream.data_type == Z_TEXT;
}

}  // namespace

unsigned char ClassOfBytes(const unsigned char* bytes, std::size_t count) {
    // The buffer is scanned in 4096-byte stretches. A binary byte at offset 10 of a 1 MB buffer
    // ends the scan after the first stretch, and only kBinaryByte is returned.
    constexpr std::size_t kStretch = 4096;  // bytes between looks for a binary one
    unsigned char seen = 0;
    for (std::size_t start = 0; start < count; start += kStretch) {
        const std::size_t end = std::min(count, start + kStretch);
        for (std::size_t i = start; i < end; ++i) seen |= kByteClass[bytes[i]];
        if (seen & kBinaryByte) return kBinaryByte;
    }
    return seen;
}

bool LooksLikeText(const unsigned char* bytes, std::size_t count) {
    // Empty input gives 0, which is not text.
    return (ClassOfBytes(bytes, count) & kTextByte) != 0;
}

void RunDeflateJob(DeflateWorkerState& state, DeflateJob& job, DeflateJobFault fault) {
    try {
        // The fault hook takes the same path as a real allocation failure.
        if (fault != nullptr && fault(job)) throw std::bad_alloc();
        if (job.kind == DeflateJobKind::WholeFile) {
            DeflateWhole(state, job);
        } else {
            DeflateBlock(state, job);
        }
    } catch (const std::bad_alloc&) {
        job.out_of_memory = true;
    }
    // A failed job's output is emptied and its capacity released by swapping with an empty vector.
    if (job.out_of_memory || job.zlib_error != 0) std::vector<unsigned char>().swap(job.output);
}

DeflatePool::DeflatePool(int thread_count, DeflateJobFault fault)
    : thread_count_(thread_count < 1 ? 1 : thread_count),
      fault_(fault),
      inline_state_(std::make_unique<DeflateWorkerState>()) {}

DeflatePool::~DeflatePool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Queued jobs are dropped. A worker in the middle of a job finishes it, posts it, then
        // returns on the next loop because stopping_ is set.
        queued_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

DeflatePool::Ticket DeflatePool::Submit(std::unique_ptr<DeflateJob> job) {
    // Tickets start at 1 and increase, so each submitted job has its own.
    const Ticket ticket = next_ticket_++;
    if (thread_count_ == 1) {
        // With one thread, the job is done here. done_ is touched only by the owner, so no lock is
        // taken.
        RunDeflateJob(*inline_state_, *job, fault_);
        done_.emplace(ticket, std::move(job));
        return ticket;
    }
    bool start_workers = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.emplace_back(ticket, std::move(job));
        // Workers start only when two jobs are queued at once. A lone job that Wait takes back
        // never starts a thread.
        start_workers = workers_.empty() && queued_.size() > 1;
    }
    if (!start_workers) {
        // Without workers, this notification reaches no one, and the job waits for Wait to run it.
        work_ready_.notify_one();
        return ticket;
    }
    workers_.reserve(static_cast<std::size_t>(thread_count_));
    // All workers start together. Because Wait can also run a queued job, up to thread_count_ + 1
    // threads may be compressing at once.
    for (int i = 0; i < thread_count_; ++i) workers_.emplace_back([this] { Work(); });
    return ticket;
}

std::unique_ptr<DeflateJob> DeflatePool::TakeQueued(Ticket ticket) {
    for (auto at = queued_.begin(); at != queued_.end(); ++at) {
        if (at->first != ticket) continue;
        std::unique_ptr<DeflateJob> job = std::move(at->second);
        queued_.erase(at);
        return job;
    }
    return nullptr;
}

std::unique_ptr<DeflateJob> DeflatePool::Wait(MessageStreams& messages, Ticket ticket) {
    if (thread_count_ == 1) {  // done when it was handed out
        // at() throws when the ticket is unknown or was already waited for, so each ticket may be
        // waited for only once.
        std::unique_ptr<DeflateJob> job = std::move(done_.at(ticket));
        done_.erase(ticket);
        return job;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto found = done_.find(ticket);
        if (found != done_.end()) {
            std::unique_ptr<DeflateJob> job = std::move(found->second);
            done_.erase(found);
            return job;
        }
        if (std::unique_ptr<DeflateJob> job = TakeQueued(ticket)) {
            lock.unlock();
            // The lock is released while compressing, so workers can keep taking and posting other
            // jobs.
            RunDeflateJob(*inline_state_, *job, fault_);
            return job;
        }
        // An interrupt does not wake the wait: look for one now and then.
        job_done_.wait_for(lock, std::chrono::milliseconds(100));
        lock.unlock();
        AbortIfSignalled(messages);
        lock.lock();
    }
}

void DeflatePool::Work() {
    // Each worker has its own compressors, freed when Work returns.
    DeflateWorkerState state;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        // stopping_ is checked before the queue, so no job starts once the destructor has begun.
        if (stopping_) return;
        // Jobs are taken first in, first out.
        auto [ticket, job] = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        RunDeflateJob(state, *job, fault_);
        lock.lock();
        done_.emplace(ticket, std::move(job));
        // This wakes the owner, which rechecks done_ for its ticket.
        job_done_.notify_all();
    }
}

int OnlineProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on error. Any count below 1 becomes 1.
    return count < 1 ? 1 : static_cast<int>(count);
}

}  // namespace quillbox::archiver
