/*
 * Finds archive records by scanning a buffered stream byte by byte for "PK" followed by two bytes
 * of at most 15, and checks that an expected signature comes next.
 */
#include "archiver/io/signatures.h"

#include <sys/types.h>

#include "archiver/run_state.h"
#include "common/le_fields.h"

namespace quillbox::archiver {
namespace {

constexpr int kHighestSignatureByte = 15;

}  // namespace

bool next_signature(ArchiveFiles& archive, std::FILE* file) {
    // The first two bytes are always "PK", so only the last two are filled in per find.
    unsigned char found[4] = {'P', 'K', 0, 0};
    int byte = getc_unlocked(file);
    while (byte != EOF) {
        if (byte != 'P') {
            byte = getc_unlocked(file);
            continue;
        }
        byte = getc_unlocked(file);
        if (byte != 'K') continue;  // the byte read may itself start a signature
        bool restart = false;
        for (int index = 2; index < 4; ++index) {
            byte = getc_unlocked(file);
            if (byte == EOF) return false;
            // A 'P' stays in byte, so the outer loop tests it as the start of a new "PK" instead
            // of skipping it.
            if (byte == 'P' || byte > kHighestSignatureByte) {
                restart = true;
                break;
            }
            found[index] = static_cast<unsigned char>(byte);
        }
        if (restart) continue;
        archive.signature_bytes = le::Get32(found);
        // The position is just past the four bytes, where the record's fields begin.
        archive.signature_position = static_cast<std::uint64_t>(ftello(file));
        return true;
    }
    return false;
}

bool signature_follows(std::FILE* file, std::uint32_t signature) {
    unsigned char bytes[4];
    // A short read counts as no match.
    return std::fread(bytes, 1, 4, file) == 4 && le::Get32(bytes) == signature;
}

}  // namespace quillbox::archiver
