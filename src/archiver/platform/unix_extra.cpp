// Unix extra fields, built and read through the record codec.
#include "archiver/platform/unix_extra.h"

#include <sys/stat.h>

#include <new>
#include <string>
#include <string_view>

#include "archiver/report/messages.h"
#include "archiver/run_state.h"
#include "common/le_fields.h"
#include "zipformat/extra_fields.h"

namespace quillbox::archiver {
namespace {

// Older Unix fields that existing archives may carry: UX with access and
// modification time, and Ux with the owner only.
constexpr std::uint16_t kOldUnixId = 0x5855;
constexpr std::uint16_t kOldUnixOwnerId = 0x7855;
constexpr std::size_t kOldUnixTimesSize = 8;

// Reads the time fields of one extra field. The first UT or Ux block decides:
// UX blocks after it count for nothing.
int ScanTimeFields(std::string_view extra, bool central, UnixTimes* times) {
    zipformat::ExtraFieldReader reader(extra);
    int flags = 0;
    bool seen_ut = false;
    while (const std::optional<zipformat::ExtraBlock> block = reader.Next()) {
        if (block->id == kOldUnixId) {
            if (block->data.size() < kOldUnixTimesSize || seen_ut) continue;
            const auto* data = reinterpret_cast<const unsigned char*>(block->data.data());
            if (times != nullptr) {
                times->access = le::Get32(data);
                times->modification = le::Get32(data + 4);
            }
            flags |= kTimeFieldModification | kTimeFieldAccess;
        } else if (block->id == kOldUnixOwnerId) {
            if (!seen_ut) flags = 0;
            seen_ut = true;
        } else if (block->id == zipformat::kExtendedTimestampExtraId) {
            seen_ut = true;
            const auto stamp = zipformat::DecodeExtendedTimestampExtra(block->data, central);
            if (!stamp || times == nullptr) {
                flags = 0;
                continue;
            }
            flags = stamp->flags;
            // A time the flags announce but the block lacks is not there.
            if (stamp->modification) {
                times->modification = *stamp->modification;
            } else {
                flags &= ~kTimeFieldModification;
            }
            if (central) return flags;
            if (stamp->access) {
                times->access = *stamp->access;
            } else if (flags & kTimeFieldAccess) {
                flags &= ~(kTimeFieldAccess | kTimeFieldChange);
            }
            if (stamp->change) {
                times->change = *stamp->change;
            } else {
                flags &= ~kTimeFieldChange;
            }
        }
    }
    return flags;
}

// Sets the local and central extra fields from the file's `look`.
void SetUnixExtraFields(ArchiveEntry& entry, const FileLook& look) {
    // The fields hold the low 32 bits of each time.
    zipformat::ExtendedTimestamp stamp;
    stamp.flags = zipformat::kTimestampModification | zipformat::kTimestampAccess;
    stamp.modification = static_cast<std::uint32_t>(look.modification);
    stamp.access = static_cast<std::uint32_t>(look.access);
    std::string local, central;
    zipformat::AppendExtendedTimestampExtra(local, stamp, false);
    zipformat::AppendExtendedTimestampExtra(central, stamp, true);

    std::string owner;
    if (zipformat::AppendUnixOwnerExtra(owner, {1, look.owner, look.group}) ==
        zipformat::Fault::NoFault) {
        local += owner;
        central += owner;
    }
    // 28 and 24 bytes: always within a header's 16-bit length.
    (void)entry.SetLocalExtra(std::move(local));
    (void)entry.SetCentralExtra(std::move(central));
}

}  // namespace

ErrorCode set_extra_field(RunSettings& settings, ArchiveEntry& entry) {
    const std::string name =
        FailOnMemoryExhaustion("set_extra_field", [&] { return WithoutSlash(entry.name); });
    const std::optional<FileLook> look = LookAtFile(settings.store_symlinks, name);
    if (!look) return ErrorCode::OPEN;
    return set_extra_field(entry, *look);
}

ErrorCode set_extra_field(ArchiveEntry& entry, const FileLook& look) {
    try {
        SetUnixExtraFields(entry, look);
    } catch (const std::bad_alloc&) {
        return ErrorCode::MEM;
    }
    return ErrorCode::OK;
}

int read_time_fields(const ArchiveEntry& entry, UnixTimes* times) {
    if (!entry.local_extra.empty()) {
        if (int flags = ScanTimeFields(entry.local_extra, false, times)) return flags;
    }
    // A central field that repeats the local one has been read already; read
    // again as a central field its UT block could claim times it lacks.
    if (entry.central_extra.empty() || entry.central_extra == entry.local_extra) return 0;
    return ScanTimeFields(entry.central_extra, true, times);
}

}  // namespace quillbox::archiver
