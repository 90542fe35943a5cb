// Reading files ahead of their turn, within a memory budget.
#include "archiver/data/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "archiver/report/messages.h"

namespace quillbox::archiver {
namespace {

// Input and output of the files read ahead together; with the blocks of the
// entry being written and the current whole file it keeps the run well
// below 64 MiB.
constexpr std::size_t kReadAheadBudget = 24 * 1024 * 1024;
// Files read ahead at most, whatever their size: each holds a descriptor.
constexpr std::size_t kReadAheadFiles = 64;

// What a whole file's deflate job holds at once: its bytes and at most a
// little more than as many deflated.
std::size_t BudgetFor(std::size_t capacity) {
    return 2 * capacity + capacity / 64 + 1024;
}

// The file at `name`, seen as `look`, is a regular file of some bytes that will be deflated.
bool WillBeDeflated(RunSettings& settings, const std::string& name,
                    const std::optional<FileLook>& look) {
    if (name == "-" || !look || settings.method_choice == MethodChoice::Store) return false;
    if (settings.store_only_suffixes && SuffixSaysStore(name, *settings.store_only_suffixes)) {
        return false;
    }
    return S_ISREG(look->mode) && look->size > 0 &&
           static_cast<std::uint64_t>(look->size) < kWholeFileBytes;
}

}  // namespace

bool ReadAheadQueue::Offer(RunSettings& settings, MessageStreams& messages, DeflatePool& pool,
                           InputReadFunction read_input, const std::string& name,
                           const std::optional<FileLook>& look) {
    if (pool.thread_count() < 2) return false;  // nothing would run beside the run's thread
    if (Holds(name)) return true;
    if (files_.size() >= kReadAheadFiles) return false;
    if (!WillBeDeflated(settings, name, look)) return true;
    const std::size_t capacity = WholeFileCapacity(look->size, settings.line_end_mode);
    const std::size_t budget = BudgetFor(capacity);
    if (reserved_ + budget > kReadAheadBudget) return false;
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // its turn reports it
    auto file = FailOnMemoryExhaustion("allocating zlib file-I/O buffers", [&] {
        auto made = std::make_unique<ReadAheadFile>();
        made->name = name;
        return made;
    });
    file->input = std::make_unique<EntryInput>(fd, true, settings.line_end_mode, read_input, true);
    file->input->DeferCrc();  // the deflate job computes it
    auto job = FailOnMemoryExhaustion("allocating zlib file-I/O buffers", [&] {
        auto made = std::make_unique<DeflateJob>();
        made->input.resize(capacity);
        return made;
    });
    job->level = settings.compress_level;
    job->want_crc = true;
    job->input.resize(file->input->Read(messages, job->input.data(), capacity));
    if (!file->input->read_failed()) file->ticket = pool.Submit(std::move(job));
    file->reserved = budget;
    reserved_ += budget;
    files_.push_back(std::move(file));
    return true;
}

bool ReadAheadQueue::Holds(const std::string& name) const {
    return std::any_of(files_.begin(), files_.end(),
                       [&](const auto& file) { return file->name == name; });
}

std::unique_ptr<ReadAheadFile> ReadAheadQueue::Take(MessageStreams& messages, DeflatePool& pool,
                                                    const std::string& name) {
    if (!Holds(name)) return nullptr;
    for (;;) {
        std::unique_ptr<ReadAheadFile> file = std::move(files_.front());
        files_.pop_front();
        reserved_ -= file->reserved;
        if (file->name == name) return file;
        if (file->ticket != 0) (void)pool.Wait(messages, file->ticket);
    }
}

bool SuffixSaysStore(const std::string& name, const std::string& suffixes) {
    bool any = false;
    std::size_t start = 0;
    while (start <= suffixes.size()) {
        std::size_t end = suffixes.find_first_of(":;", start);
        if (end == std::string::npos) end = suffixes.size();
        const std::string_view suffix(suffixes.data() + start, end - start);
        if (!suffix.empty()) {
            any = true;
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        start = end + 1;
    }
    return !any;
}

std::size_t WholeFileCapacity(std::int64_t size, LineEndMode line_ends) {
    if (size < 0) return kWholeFileBytes;
    // -l can make every byte two.
    const std::uint64_t most = line_ends == LineEndMode::LfToCrLf
                                   ? 2 * static_cast<std::uint64_t>(size)
                                   : static_cast<std::uint64_t>(size);
    return static_cast<std::size_t>(std::min<std::uint64_t>(kWholeFileBytes, most + 1));
}

}  // namespace quillbox::archiver
