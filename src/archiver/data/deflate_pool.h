// Deflating on worker threads. The run's thread hands out jobs - a whole
// file for libdeflate, or one block of a large file for zlib - and takes the
// results back in the order it asks for them; the workers compress and share
// nothing but the two queues. With one thread there are no workers: a job is
// done when it is handed out, by the same code, so the bytes are the same
// whatever the number of threads.
//
// The workers start only once two jobs wait at the same time, and a job still
// waiting when its result is asked for is done by the thread that asks: that
// thread would only sleep meanwhile, and on a busy machine a sleeping thread
// and a new one each wait for a processor. A run with a single small file to
// deflate thus starts no thread at all.
//
// Threads: a DeflatePool belongs to the thread that made it; only that
// thread calls its members. Each worker owns its compressors; a job belongs
// to whichever side holds it, and nothing else passes between them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archiver/report/report_state.h"
#include "archiver/run_state.h"

namespace quillbox::archiver {

// The window a block is primed with: the bytes before it, as deflate could
// have referred back to them in one stream.
inline constexpr std::size_t kDeflateWindowBytes = 32 * 1024;

enum class DeflateJobKind {
    WholeFile,  // libdeflate, the complete raw deflate stream of the input
    Block,      // zlib, primed with `dictionary`, ended with a full flush
                // (the stream's end instead when `last`)
};

struct DeflateJob {
    DeflateJobKind kind = DeflateJobKind::WholeFile;
    int level = 6;
    std::vector<unsigned char> input;
    std::vector<unsigned char> dictionary;  // Block: up to the 32 KiB before `input`
    bool last = false;                      // Block: the final block of its stream
    bool want_crc = false;                  // WholeFile: compute the CRC-32 of `input`

    // The worker's results.
    std::vector<unsigned char> output;
    std::uint32_t crc = 0;  // WholeFile with want_crc
    // Block: zlib saw text in the first deflate block. WholeFile: the input
    // looks like text as zlib would judge it (LooksLikeText).
    bool text = false;
    bool out_of_memory = false;  // the output is not usable
    int zlib_error = 0;          // a zlib result that is neither success nor lack of memory
};

// What a byte says about the data it is in: classes ORed over a block.
inline constexpr unsigned char kBinaryByte = 1;     // 0-6, 14-25, 28-31
inline constexpr unsigned char kTextByte = 2;       // tab, line ends, 32 and above
inline constexpr unsigned char kPrintableByte = 4;  // 32 and above

// The class bits of all bytes, or kBinaryByte as soon as one is binary.
unsigned char ClassOfBytes(const unsigned char* bytes, std::size_t count);

// zlib's verdict on data it deflates: binary when a byte in 0-6, 14-25 or
// 28-31 occurs, else text when a tab, line end or byte of 32 or above does.
bool LooksLikeText(const unsigned char* bytes, std::size_t count);

// Runs `job` on the calling thread with compressors kept in `state`, which
// one thread at a time may use; made and freed by the pool's workers. A job
// that `fault` (when given) picks runs out of memory before it starts.
struct DeflateWorkerState;
void RunDeflateJob(DeflateWorkerState& state, DeflateJob& job, DeflateJobFault fault);

class DeflatePool {
   public:
    using Ticket = std::uint64_t;

    // `thread_count` compressing threads, started when there is work for
    // them; 1 (or less) compresses on the caller's thread inside Submit.
    // `fault` is the run's test stand-in (RunState::deflate_job_fault), none
    // in a real run.
    explicit DeflatePool(int thread_count, DeflateJobFault fault = nullptr);
    // Stops the workers once their current job is done; queued jobs are dropped.
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    Ticket Submit(std::unique_ptr<DeflateJob> job);
    // Returns the job of `ticket` once it is done, doing it on the calling
    // thread when no worker has taken it yet. An interrupt that arrives while
    // waiting ends the run (AbortIfSignalled).
    std::unique_ptr<DeflateJob> Wait(MessageStreams& messages, Ticket ticket);

    int thread_count() const { return thread_count_; }

   private:
    void Work();
    // The queued job of `ticket`, taken out of the queue; nullptr when a
    // worker has it or is done with it. The caller holds mutex_.
    std::unique_ptr<DeflateJob> TakeQueued(Ticket ticket);

    int thread_count_;
    const DeflateJobFault fault_;
    Ticket next_ticket_ = 1;
    std::unique_ptr<DeflateWorkerState> inline_state_;  // the compressors of the pool's owner
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::deque<std::pair<Ticket, std::unique_ptr<DeflateJob>>> queued_;
    std::map<Ticket, std::unique_ptr<DeflateJob>> done_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The number of online processors, at least 1.
int OnlineProcessorCount();

}  // namespace quillbox::archiver
