// The input archive seen as memory: the local headers of the entries an
// update keeps are checked where they lie, with no read of the file for
// each. The file is mapped once; where it cannot be, each look reads it.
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
    // go. `fd` itself is not kept.
    void Show(int fd, std::uint64_t size);

    // Up to `length` bytes from `offset` (fewer at the file's end, none past
    // it or on a read error). The bytes stay valid until the next call.
    std::string_view Bytes(std::uint64_t offset, std::size_t length);

   private:
    void Release();

    int fd_ = -1;  // the view's own descriptor, when the file could not be mapped
    std::uint64_t size_ = 0;
    const char* map_ = nullptr;  // the whole file, when it could be mapped
    std::string read_;           // the bytes of the last look, when it could not
};

}  // namespace quillbox::archiver
