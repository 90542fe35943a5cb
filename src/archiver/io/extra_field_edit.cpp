#include "archiver/io/extra_field_edit.h"

#include <optional>
#include <vector>

#include "archiver/report/messages.h"
#include "zipformat/extra_fields.h"
#include "zipformat/records.h"

namespace quillbox::archiver {
namespace {

using zipformat::ExtraBlock;
using zipformat::ExtraFieldReader;
using zipformat::kExtraBlockHeaderSize;

// A block's whole bytes within its field (the codec hands out the data only).
std::string_view WholeBlock(std::string_view field, const ExtraBlock& block) {
    const std::size_t data_at = static_cast<std::size_t>(block.data.data() - field.data());
    return field.substr(data_at - kExtraBlockHeaderSize, kExtraBlockHeaderSize + block.data.size());
}

// The whole blocks of a field, in order, up to any block that runs past its end.
struct Blocks {
    std::vector<std::pair<std::uint16_t, std::string_view>> list;
    bool overrun = false;
};

Blocks BlocksOf(std::string_view field) {
    Blocks blocks;
    ExtraFieldReader reader(field);
    while (const std::optional<ExtraBlock> block = reader.Next()) {
        blocks.list.emplace_back(block->id, WholeBlock(field, *block));
    }
    blocks.overrun = reader.fault() != zipformat::Fault::NoFault;
    return blocks;
}

std::uint16_t IdOf(std::string_view block) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(block[0]) |
                                      (static_cast<unsigned char>(block[1]) << 8));
}

}  // namespace

std::string_view FindWholeExtraBlock(std::string_view field, std::uint16_t id) {
    ExtraFieldReader reader(field);
    while (const std::optional<ExtraBlock> block = reader.Next()) {
        if (block->id == id) return WholeBlock(field, *block);
    }
    return {};
}

bool PlaceExtraBlock(MessageStreams& messages, std::string& field, std::string_view block,
                     SameSizeBlock same_size, std::string_view who) {
    const std::uint16_t id = IdOf(block);
    const Blocks blocks = BlocksOf(field);
    if (blocks.overrun) {
        Warn(messages, "extra field block runs past the end of its field, rest dropped: ", who);
    }
    std::string result;
    bool seen = false, placed = false;
    for (const auto& [block_id, bytes] : blocks.list) {
        if (block_id == id && !seen) {
            seen = true;
            if (same_size == SameSizeBlock::OverwriteInPlace && bytes.size() == block.size()) {
                result.append(block);
                placed = true;
            }
            // Otherwise the older block goes and the new one is appended at the end.
            continue;
        }
        result.append(bytes);
    }
    if (!placed) result.append(block);
    if (result.size() > zipformat::kMaxVariableLength) return false;
    field = std::move(result);
    return true;
}

std::string copy_new_extra_fields(std::string_view old_field, std::string_view new_field) {
    return FailOnMemoryExhaustion("extra field copy", [&] {
        if (old_field.empty()) return std::string(new_field);
        const Blocks new_blocks = BlocksOf(new_field);
        const auto in_new = [&](std::uint16_t id) {
            for (const auto& block : new_blocks.list) {
                if (block.first == id) return true;
            }
            return false;
        };
        std::string merged;
        for (const auto& [id, bytes] : BlocksOf(old_field).list) {
            if (in_new(id)) continue;
            // The field's length is 16 bits: old blocks that do not fit beside the new
            // field are left out rather than cutting the field at an arbitrary byte.
            if (merged.size() + bytes.size() + new_field.size() > zipformat::kMaxVariableLength) {
                continue;
            }
            merged.append(bytes);
        }
        merged.append(new_field);
        return merged;
    });
}

}  // namespace quillbox::archiver
