// Mapping the input archive, with reads as the fallback.
#include "archiver/data/archive_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "archiver/platform/file_info.h"

namespace quillbox::archiver {

ArchiveView::~ArchiveView() {
    Release();
}

void ArchiveView::Release() {
    if (map_ != nullptr) munmap(const_cast<char*>(map_), size_);
    if (fd_ >= 0) close(fd_);
    map_ = nullptr;
    fd_ = -1;
    size_ = 0;
}

void ArchiveView::Show(int fd, std::uint64_t size) {
    Release();
    size_ = size;
    if (size == 0) return;
    CountHeaderRead();
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
        map_ = static_cast<const char*>(map);
        return;
    }
    // Reads go through a descriptor of the view's own: the caller's may be
    // closed and opened again meanwhile.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) size_ = 0;
}

std::string_view ArchiveView::Bytes(std::uint64_t offset, std::size_t length) {
    if (offset >= size_) return {};
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    if (map_ != nullptr) return {map_ + offset, count};
    CountHeaderRead();
    read_.resize(count);
    const ssize_t got = pread(fd_, read_.data(), count, static_cast<off_t>(offset));
    if (got < 0) return {};
    return {read_.data(), static_cast<std::size_t>(got)};
}

}  // namespace quillbox::archiver
