// Mapping the input archive a window at a time, with reads as the fallback.
#include "archiver/data/archive_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "archiver/platform/file_info.h"

namespace quillbox::archiver {
namespace {

// A window holds the local headers of many entries, and keeps the memory the
// view occupies the same whatever the archive's size.
constexpr std::uint64_t kWindowBytes = 8 * 1024 * 1024;

std::uint64_t PageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

}  // namespace

ArchiveView::~ArchiveView() {
    Release();
}

void ArchiveView::Unmap() {
    if (map_ != nullptr) munmap(const_cast<char*>(map_), map_length_);
    map_ = nullptr;
    map_start_ = 0;
    map_length_ = 0;
}

void ArchiveView::Release() {
    Unmap();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
}

void ArchiveView::Show(int fd, std::uint64_t size) {
    Release();
    // A descriptor of the view's own: the caller's may be closed and opened
    // again meanwhile.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    size_ = fd_ < 0 ? 0 : size;
    mappable_ = true;
}

bool ArchiveView::MapAround(std::uint64_t offset, std::size_t length) {
    Unmap();
    const std::uint64_t start = offset - offset % PageSize();
    const std::uint64_t end = std::min(
        size_, std::max(start + kWindowBytes, offset + static_cast<std::uint64_t>(length)));
    CountHeaderRead();
    void* map = mmap(nullptr, end - start, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(start));
    if (map == MAP_FAILED) return false;
    map_ = static_cast<const char*>(map);
    map_start_ = start;
    map_length_ = end - start;
    return true;
}

std::string_view ArchiveView::Bytes(std::uint64_t offset, std::size_t length) {
    if (offset >= size_) return {};
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    const bool inside =
        map_ != nullptr && offset >= map_start_ && offset + count <= map_start_ + map_length_;
    if (inside || (mappable_ && (mappable_ = MapAround(offset, count)))) {
        return {map_ + (offset - map_start_), count};
    }
    CountHeaderRead();
    read_.resize(count);
    const ssize_t got = pread(fd_, read_.data(), count, static_cast<off_t>(offset));
    if (got < 0) return {};
    return {read_.data(), static_cast<std::size_t>(got)};
}

}  // namespace quillbox::archiver
