// One archive entry, old or new: the record every step of a run reads,
// selects, writes, copies or repairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "archiver/entry/file_look.h"
#include "archiver/entry/optional_text.h"
#include "zipformat/dos_time.h"

namespace quillbox::archiver {

// The most bytes that a 16-bit length field of a header can describe.
inline constexpr std::size_t kMaxHeaderFieldBytes = 0xFFFF;

// What the update pass does with an entry.
enum class EntryMark {
    NotSelected = 0,
    Selected = 1,     // for the run's action
    CommentOnly = 2,  // not selected, but -c asks for its comment
};

struct ArchiveEntry {
    std::uint16_t version_made_by = 0;  // high byte host system, low byte version x 10
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;  // bit 0 encrypted, bit 3 data descriptor, bit 11 UTF-8 name
    std::uint16_t method = 0;
    zipformat::DosDateTime dos_time;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    // The four lengths follow their fields (and dos_flag follows
    // version_made_by): the setters below change each pair together.
    std::uint16_t name_length = 0;
    std::uint16_t local_extra_length = 0;
    std::uint16_t central_extra_length = 0;
    std::uint16_t comment_length = 0;
    std::uint64_t disk_number = 0;
    std::uint16_t internal_attributes = 0;
    std::uint16_t local_flags = 0;
    std::uint64_t local_offset = 0;
    std::uint32_t external_attributes = 0;  // high 16 bits: Unix mode on Unix-made entries

    std::string name;  // external (file-system) name
    std::string local_extra;
    std::string central_extra;
    std::string comment;
    std::string internal_name;  // stored name, in the local character set
    std::string external_name;
    std::string display_name;  // printable form used in every message about the entry
    OptionalText utf8_name;
    OptionalText utf8_external_name;
    OptionalText utf8_display_name;
    // The file on disk as the run first saw it (name), when it looked.
    std::optional<FileLook> look;

    EntryMark mark = EntryMark::NotSelected;
    bool trash = false;      // not taken although its file exists within the -t/-tt dates
    bool current = false;    // -FS: the file on disk matches the entry
    bool dos_flag = false;   // made on MS-DOS (host byte 0)
    bool in_output = false;  // its bytes are in the new archive: -FS and -DF describe only these

    // Each setter stores a header's variable field together with its length
    // field and returns true; more bytes than a 16-bit length can describe
    // are refused (false), leaving the entry as it was.
    [[nodiscard]] bool SetInternalName(std::string text) {
        return SetField(internal_name, name_length, std::move(text));
    }
    [[nodiscard]] bool SetLocalExtra(std::string bytes) {
        return SetField(local_extra, local_extra_length, std::move(bytes));
    }
    [[nodiscard]] bool SetCentralExtra(std::string bytes) {
        return SetField(central_extra, central_extra_length, std::move(bytes));
    }
    [[nodiscard]] bool SetComment(std::string bytes) {
        return SetField(comment, comment_length, std::move(bytes));
    }

    // Sets version_made_by, and dos_flag from its host byte.
    void SetVersionMadeBy(std::uint16_t value) {
        version_made_by = value;
        dos_flag = (value >> 8) == 0;
    }

   private:
    // Stores `bytes` in `field` and their count in `length`; returns false,
    // changing nothing, when the count does not fit.
    static bool SetField(std::string& field, std::uint16_t& length, std::string bytes) {
        if (bytes.size() > kMaxHeaderFieldBytes) return false;
        length = static_cast<std::uint16_t>(bytes.size());
        field = std::move(bytes);
        return true;
    }
};

}  // namespace quillbox::archiver
