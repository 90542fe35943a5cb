// Shared pieces of the fuzz targets: the check that stops a run at a broken
// promise (libFuzzer and the replay both report the input that broke it), the
// scratch file that holds an input for code that reads archives by path, and
// the scratch folder the archiver's runs work in.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

namespace quillbox::fuzz {

// Aborts with a message unless `holds`: a fault the fuzzer found.
inline void Require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// A file in the temporary folder, private to this process, whose content is
// replaced by each input; removed when the process ends normally.
class ScratchFile {
   public:
    explicit ScratchFile(const std::string& name)
        : path_((std::filesystem::temp_directory_path() /
                 ("quillbox-fuzz-" + std::to_string(getpid()) + "-" + name))
                    .string()) {}
    ~ScratchFile() { unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Makes the file hold exactly `size` bytes of `data`; returns its path.
    const std::string& Hold(const std::uint8_t* data, std::size_t size) const {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Require(fd >= 0, "the scratch file can be written");
        std::size_t written = 0;
        while (written < size) {
            const ssize_t now = write(fd, data + written, size - written);
            Require(now > 0, "the scratch file takes the input");
            written += static_cast<std::size_t>(now);
        }
        close(fd);
        return path_;
    }
    const std::string& path() const { return path_; }

   private:
    std::string path_;
};

// A scratch folder of this process, `name`, holding the small text files
// given (relative path, content); the current directory while it lives, so
// that runs of the archiver work in it. Removed with all it holds at the end.
class WorkFolder {
   public:
    WorkFolder(const std::string& name,
               std::initializer_list<std::pair<const char*, const char*>> files)
        : path_(std::filesystem::temp_directory_path() /
                ("quillbox-fuzz-" + std::to_string(getpid()) + "-" + name)) {
        for (const auto& [file, content] : files) {
            std::filesystem::create_directories((path_ / file).parent_path());
            std::ofstream(path_ / file) << content;
        }
        std::filesystem::current_path(path_);
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::current_path(path_.parent_path(), ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path path_;
};

}  // namespace quillbox::fuzz
