// The input archive seen as memory: the local headers of the entries an
// update keeps are checked where they lie, with no read of the file for
// each. The file is mapped a window of some MiB at a time, so that the
// memory it occupies does not grow with the archive; where it cannot be
// mapped, each look reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillbox::archiver {

class ArchiveView {
   public:
    ArchiveView() = default;
    ~ArchiveView();
    ArchiveView(const ArchiveView&) = delete;
    ArchiveView& operator=(const ArchiveView&) = delete;

    // Shows the file open as `fd`, `size` bytes long; any earlier file is let
    // go. `fd` itself is not kept: the view takes a descriptor of its own.
    void Show(int fd, std::uint64_t size);

    // Up to `length` bytes from `offset` (fewer at the file's end, none past
    // it or on a read error). The bytes stay valid until the next call.
    std::string_view Bytes(std::uint64_t offset, std::size_t length);

   private:
    void Unmap();
    void Release();
    // Maps the window that begins at the page holding `offset`.
    bool MapAround(std::uint64_t offset, std::size_t length);

    int fd_ = -1;  // the view's own descriptor
    std::uint64_t size_ = 0;
    bool mappable_ = true;  // no mapping has failed yet
    const char* map_ = nullptr;
    std::uint64_t map_start_ = 0;
    std::uint64_t map_length_ = 0;
    std::string read_;  // the bytes of the last look, when the file cannot be mapped
};

}  // namespace quillbox::archiver
