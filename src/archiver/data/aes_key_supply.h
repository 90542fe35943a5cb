// Salts and keys for AES entries, derived ahead of their entries. Deriving an
// entry's keys (PBKDF2, 1000 rounds) costs as much CPU as deflating tens of
// kilobytes, and depends on nothing but the password and a fresh salt, so
// threads of its own make them while the run reads, deflates and writes.
//
// Threads: the supply belongs to the run's thread; only its workers and the
// queue they fill are shared, under its mutex.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cipher/aes_entry.h"

namespace quillbox::archiver {

struct DerivedAesKeys {
    std::array<unsigned char, cipher::kAesMaxSaltBytes> salt{};
    cipher::AesKeys keys;
};

class AesKeySupply {
   public:
    // `threads` workers (none for 1 or less: each entry derives its own keys when it needs them).
    AesKeySupply(const std::string& password, cipher::AesStrength strength, int threads);
    ~AesKeySupply();
    AesKeySupply(const AesKeySupply&) = delete;
    AesKeySupply& operator=(const AesKeySupply&) = delete;

    // A fresh salt and its keys, used by no other entry; null when the kernel
    // gives no random bytes or libcrypto fails.
    std::unique_ptr<DerivedAesKeys> Next();

   private:
    std::unique_ptr<DerivedAesKeys> Derive() const;
    void Work();

    std::string password_;
    const cipher::AesStrength strength_;
    const int thread_count_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<DerivedAesKeys>> queue_;
    std::size_t in_progress_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace quillbox::archiver
