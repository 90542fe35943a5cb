// Deflating on worker threads: whole files and blocks of one stream come back
// as the same bytes whatever the number of threads, and inflate to the input.
#include "archiver/data/deflate_pool.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillbox::archiver {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes MixedData(std::size_t size) {
    Bytes data;
    std::uint32_t state = 7;
    for (int line = 0; data.size() < size; ++line) {
        const std::string text = "row " + std::to_string(line % 977) + " of the table\n";
        data.insert(data.end(), text.begin(), text.end());
        for (int i = 0; i < line % 5; ++i) {  // a little noise between the lines
            // A fixed linear congruential step started at 7 makes every call with the same size
            // return the same bytes.
            state = state * 1664525u + 1013904223u;
            data.push_back(static_cast<unsigned char>(state >> 24));
        }
    }
    data.resize(size);
    return data;
}

Bytes Inflate(const Bytes& deflated, std::size_t expected_size) {
    // One spare byte lets output longer than expected get past avail_out. The comparison with the
    // input then shows the mismatch. The spare byte also keeps the buffer non-empty for a 0-byte
    // input.
    Bytes out(expected_size + 1);
    z_stream stream{};
    // Negative window bits select raw deflate, with no zlib header or checksum, which is the form
    // the pool's joined blocks take.
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    stream.next_in = const_cast<unsigned char*>(deflated.data());
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// Deflates `data` in blocks of `block_size` the way the compressor does,
// taking the results back in order.
Bytes DeflateInBlocks(DeflatePool& pool, const Bytes& data, std::size_t block_size) {
    MessageStreams messages;
    std::vector<DeflatePool::Ticket> tickets;
    std::size_t start = 0;
    // do-while submits one job even for empty input, so a 0-byte file still yields a final block
    // that ends the stream.
    do {
        auto job = std::make_unique<DeflateJob>();
        job->kind = DeflateJobKind::Block;
        const std::size_t end = std::min(data.size(), start + block_size);
        job->input.assign(data.begin() + start, data.begin() + end);
        // Each block is primed with up to kDeflateWindowBytes of the bytes before it. The first
        // block gets none, and `start - window` never goes below the beginning.
        const std::size_t window = std::min(start, kDeflateWindowBytes);
        job->dictionary.assign(data.begin() + start - window, data.begin() + start);
        // Only the job whose input reaches the end of the data is marked last.
        job->last = end == data.size();
        tickets.push_back(pool.Submit(std::move(job)));
        start = end;
    } while (start < data.size());
    Bytes joined;
    // Results are collected in submission order. Concatenating the blocks' outputs must form one
    // raw deflate stream that inflates to the whole input.
    for (const DeflatePool::Ticket ticket : tickets) {
        const std::unique_ptr<DeflateJob> job = pool.Wait(messages, ticket);
        EXPECT_FALSE(job->out_of_memory);
        EXPECT_EQ(job->zlib_error, 0);
        joined.insert(joined.end(), job->output.begin(), job->output.end());
    }
    return joined;
}

TEST(DeflatePool, BlocksJoinIntoOneStreamWithTheSameBytesOnAnyNumberOfThreads) {
    struct Case {
        std::size_t size;
        std::size_t block;
    };
    // The sizes cover empty input, one byte, exactly one block, one byte over a block, many
    // blocks, and 20000-byte blocks whose primed window reaches back across earlier blocks.
    const Case cases[] = {{0, 65536},       {1, 65536},     {65536, 65536}, {65537, 65536},
                          {1000000, 65536}, {100000, 20000}};  // blocks below the window too
    for (const Case& c : cases) {
        const Bytes data = MixedData(c.size);
        DeflatePool one(1);
        // The single-thread result is the reference. Two and four threads must reproduce it byte
        // for byte, not just inflate to the same data.
        const Bytes reference = DeflateInBlocks(one, data, c.block);
        EXPECT_EQ(Inflate(reference, data.size()), data) << c.size;
        for (const int threads : {2, 4}) {
            DeflatePool pool(threads);
            EXPECT_EQ(DeflateInBlocks(pool, data, c.block), reference) << c.size << " " << threads;
        }
    }
}

TEST(DeflatePool, PrimedBlocksCostLittleOverOneStream) {
    const Bytes data = MixedData(2000000);
    DeflatePool pool(2);
    const std::size_t blocks = DeflateInBlocks(pool, data, 128 * 1024).size();
    uLongf single = compressBound(static_cast<uLong>(data.size()));
    Bytes one(single);
    ASSERT_EQ(compress2(one.data(), &single, data.data(), static_cast<uLong>(data.size()), 6),
              Z_OK);
    // Priming each block with its predecessor's window keeps the joined output within 0.5% of one
    // compress2 stream at level 6.
    EXPECT_LT(static_cast<double>(blocks), static_cast<double>(single) * 1.005);
}

TEST(DeflatePool, WholeFilesComeBackInTheOrderAskedFor) {
    MessageStreams messages;
    DeflatePool pool(3);
    std::vector<Bytes> inputs;
    std::vector<DeflatePool::Ticket> tickets;
    // Jobs without a kind set are whole files. The sizes range from 0 bytes to several megabytes,
    // so they may finish in any order.
    for (const std::size_t size : {3000000u, 10u, 0u, 70000u}) {
        inputs.push_back(MixedData(size));
        auto job = std::make_unique<DeflateJob>();
        job->input = inputs.back();
        tickets.push_back(pool.Submit(std::move(job)));
    }
    DeflatePool one(1);
    // Waiting from the last ticket to the first checks that each ticket returns its own job,
    // whatever order the jobs finished in.
    for (std::size_t i = tickets.size(); i-- > 0;) {  // the last asked for first
        const std::unique_ptr<DeflateJob> job = pool.Wait(messages, tickets[i]);
        EXPECT_EQ(Inflate(job->output, inputs[i].size()), inputs[i]);
        auto alone = std::make_unique<DeflateJob>();
        alone->input = inputs[i];
        EXPECT_EQ(one.Wait(messages, one.Submit(std::move(alone)))->output, job->output);
    }
}

// The threads that ran jobs, as the fault hook sees them (it is called on the
// thread that runs each job, and lets every job run).
std::mutex job_threads_mutex;
std::set<std::thread::id> job_threads;

bool NoteJobThread(const DeflateJob&) {
    // The lock is needed because several worker threads may run the hook at the same time.
    std::lock_guard<std::mutex> lock(job_threads_mutex);
    job_threads.insert(std::this_thread::get_id());
    // Returning false lets the job run normally.
    return false;
}

TEST(DeflatePool, ALoneJobIsDoneByTheThreadThatWaitsForIt) {
    MessageStreams messages;
    const Bytes data = MixedData(200000);
    Bytes reference;
    {
        DeflatePool one(1);
        auto job = std::make_unique<DeflateJob>();
        job->input = data;
        reference = one.Wait(messages, one.Submit(std::move(job)))->output;
    }
    for (const int threads : {2, 4}) {
        job_threads.clear();
        DeflatePool pool(threads, &NoteJobThread);
        auto job = std::make_unique<DeflateJob>();
        job->input = data;
        EXPECT_EQ(pool.Wait(messages, pool.Submit(std::move(job)))->output, reference) << threads;
        // With only one job waited on, the waiting thread runs it itself, so the single recorded
        // thread is the test's own.
        EXPECT_EQ(job_threads, std::set<std::thread::id>{std::this_thread::get_id()}) << threads;
    }
}

// A job run by the test's thread holds it until another thread has run one
// too (or a generous while has passed, when no worker ever starts).
std::condition_variable job_elsewhere;
std::thread::id test_thread;

bool AWorkerRanAJob() {
    // count is 0 or 1 for the test thread, so this is true once any other thread's id is in the
    // set.
    return job_threads.size() > job_threads.count(test_thread);
}

bool WaitForAWorker(const DeflateJob& job) {
    // The thread is recorded before the lock is taken, because NoteJobThread takes the same mutex
    // itself.
    NoteJobThread(job);
    std::unique_lock<std::mutex> lock(job_threads_mutex);
    if (std::this_thread::get_id() == test_thread) {
        // The test thread waits up to 20 seconds for a worker to run a job, and the predicate is
        // rechecked under the lock. A worker thread instead wakes it.
        job_elsewhere.wait_for(lock, std::chrono::seconds(20), AWorkerRanAJob);
    } else {
        job_elsewhere.notify_all();
    }
    return false;
}

TEST(DeflatePool, JobsThatWaitTogetherGoToTheWorkers) {
    MessageStreams messages;
    test_thread = std::this_thread::get_id();
    job_threads.clear();
    {
        DeflatePool pool(2, &WaitForAWorker);
        std::vector<DeflatePool::Ticket> tickets;
        // Both jobs are submitted before any Wait, so they are queued together and can be picked
        // up by workers.
        for (int i = 0; i < 2; ++i) {
            auto job = std::make_unique<DeflateJob>();
            job->input = MixedData(1000);
            tickets.push_back(pool.Submit(std::move(job)));
        }
        // The pool is destroyed at the end of this scope, before the set is read.
        for (const DeflatePool::Ticket ticket : tickets) (void)pool.Wait(messages, ticket);
    }
    std::lock_guard<std::mutex> lock(job_threads_mutex);
    EXPECT_TRUE(AWorkerRanAJob());
}

}  // namespace
}  // namespace quillbox::archiver
