/*
 * Derives AES salts and keys either on demand or through workers that start on the first Next
 * call. Workers keep the ready queue plus the derivations in progress below capacity_. Next waits
 * for a key or a failure and wakes a worker after each pop. The destructor sets stopping_, wakes
 * and joins the workers, then wipes the password.
 */
#include "archiver/data/aes_key_supply.h"

namespace quillbox::archiver {

namespace {
// Keys kept ready per worker: enough to cover a run of small files.
constexpr std::size_t kReadyPerThread = 8;
}  // namespace

// One thread or fewer gives thread_count_ 0 and capacity 0, so Next derives each entry's keys
// itself. Four threads give a capacity of 32.
AesKeySupply::AesKeySupply(const std::string& password, cipher::AesStrength strength, int threads)
    : password_(password),
      strength_(strength),
      thread_count_(threads > 1 ? threads : 0),
      capacity_(kReadyPerThread * static_cast<std::size_t>(thread_count_)) {}

AesKeySupply::~AesKeySupply() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    cipher::Cleanse(password_.data(), password_.size());
}

std::unique_ptr<DerivedAesKeys> AesKeySupply::Derive() const {
    auto derived = std::make_unique<DerivedAesKeys>();
    if (!cipher::FillRandom(derived->salt.data(), cipher::AesSaltBytes(strength_)) ||
        !cipher::DeriveAesKeys(password_, derived->salt.data(), strength_, derived->keys)) {
        return nullptr;
    }
    return derived;
}

void AesKeySupply::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Derivations in progress count against capacity, so the workers never overshoot the queue
        // limit.
        room_.wait(lock, [&] { return stopping_ || queue_.size() + in_progress_ < capacity_; });
        if (stopping_) return;
        ++in_progress_;
        lock.unlock();
        std::unique_ptr<DerivedAesKeys> derived = Derive();
        lock.lock();
        --in_progress_;
        if (derived) {
            queue_.push_back(std::move(derived));
        } else {
            // A failure stays set, so Next returns null once the queue has drained.
            failed_ = true;
        }
        ready_.notify_one();
    }
}

std::unique_ptr<DerivedAesKeys> AesKeySupply::Next() {
    if (thread_count_ == 0) return Derive();
    std::unique_lock<std::mutex> lock(mutex_);
    if (workers_.empty()) {
        for (int i = 0; i < thread_count_; ++i) workers_.emplace_back([this] { Work(); });
    }
    ready_.wait(lock, [&] { return !queue_.empty() || failed_; });
    if (queue_.empty()) return nullptr;
    std::unique_ptr<DerivedAesKeys> derived = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    room_.notify_one();
    return derived;
}

}  // namespace quillbox::archiver
