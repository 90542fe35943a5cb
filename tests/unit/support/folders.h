// Folders a test works in: a scratch folder removed with all it holds, and a
// current directory that returns to the one before when the test is done, even
// when it stops at a failed assertion.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillbox::test_support {

// A new directory /tmp/<prefix>-XXXXXX, removed with all it holds when the object dies.
class ScratchDir {
   public:
    // Throws when the directory cannot be made.
    explicit ScratchDir(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path path_;
};

// Makes `folder` the current directory while it lives; the one before returns when it dies.
class CurrentFolder {
   public:
    explicit CurrentFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolder() { std::filesystem::current_path(previous_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

   private:
    std::filesystem::path previous_;
};

// A scratch folder (see ScratchDir) that is the current directory while it lives, so that the
// relative names a test gives land in it.
class CurrentScratchDir {
   public:
    explicit CurrentScratchDir(const std::string& prefix) : dir_(prefix), entered_(dir_.path()) {}

    const std::filesystem::path& path() const { return dir_.path(); }

   private:
    ScratchDir dir_;
    CurrentFolder entered_;
};

}  // namespace quillbox::test_support
