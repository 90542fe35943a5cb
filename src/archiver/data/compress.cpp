// Entry compression. Files are read in large blocks; a file that fits in one
// block is read whole and deflated in one call (libdeflate), and on a
// seekable output without data descriptors its local header is written once
// with the final values, as the rewrite would leave it. Larger files and
// unknown sizes are streamed through zlib's raw deflate: header first, the
// data deflated straight from the read block into the output block (encrypted
// there in place), then the header rewritten in place or a data descriptor.
#include "archiver/data/compress.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archiver/data/entry_input.h"
#include "archiver/io/extra_field_edit.h"
#include "archiver/io/output_mark.h"
#include "archiver/io/split.h"
#include "archiver/io/writer.h"
#include "archiver/platform/file_info.h"
#include "archiver/platform/signals.h"
#include "archiver/platform/unix_extra.h"
#include "archiver/report/messages.h"
#include "archiver/report/progress.h"
#include "archiver/run_state.h"
#include "cipher/traditional.h"
#include "zipformat/records.h"

namespace quillbox::archiver {

// The compressor's working storage, shared by all entries of a run: the
// run's blocks, zlib's stream and libdeflate's compressor.
struct Compressor {
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
    z_stream stream{};
    bool stream_ready = false;
    int level = -1;
    // Deflates a file read whole in one call: libdeflate, faster than zlib and
    // a little denser at the same level.
    libdeflate_compressor* whole = nullptr;
    int whole_level = -1;

    Compressor() = default;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() { Release(); }

    // Frees the buffers and both compressors; the next entry starts afresh.
    void Release() {
        if (stream_ready) {
            // Only a corrupted stream state makes deflateEnd fail; the storage goes either way.
            (void)deflateEnd(&stream);
            stream_ready = false;
        }
        level = -1;
        libdeflate_free_compressor(whole);
        whole = nullptr;
        whole_level = -1;
        std::vector<unsigned char>().swap(input);
        std::vector<unsigned char>().swap(output);
    }
};
namespace {

namespace zf = zipformat;

// Read and output blocks: large enough that a typical source file is read
// and deflated in one call, small enough for a low peak memory.
constexpr std::size_t kBlockBytes = 128 * 1024;
// Deflate output of one whole block always fits: zlib's bound for kBlockBytes.
constexpr std::size_t kOutputBytes = kBlockBytes + kBlockBytes / 1000 + 1024;
constexpr std::size_t kLinkTextBytes = 16384;

constexpr std::uint16_t kMadeByDos = 20;
constexpr std::uint16_t kMadeByUnix = 0x031F;
constexpr std::uint16_t kUnknownAttributes = 0xFFFF;

void AllocateBuffers(Compressor& compressor) {
    if (!compressor.input.empty()) return;
    FailOnMemoryExhaustion("allocating zlib file-I/O buffers", [&] {
        compressor.input.resize(kBlockBytes);
        compressor.output.resize(kOutputBytes);
    });
}

void CheckZlibVersion(MessageStreams& messages) {
    const char* running = zlibVersion();
    if (running[0] != ZLIB_VERSION[0]) {
        error(messages, std::string("incompatible zlib version (expected ") + ZLIB_VERSION +
                            ", found " + running + ")");
    }
    if (std::strcmp(running, ZLIB_VERSION) != 0) {
        WriteToMessages(messages,
                        std::string("        warning:  different zlib version (expected ") +
                            ZLIB_VERSION + ", using " + running + ")\n");
    }
}

// Makes the deflate stream ready for an entry at the run's level.
z_stream& ReadyStream(Compressor& compressor, RunSettings& settings, MessageStreams& messages) {
    AllocateBuffers(compressor);
    const int level = settings.compress_level;
    if (compressor.stream_ready && compressor.level != level) compressor.Release();
    if (!compressor.stream_ready) {
        AllocateBuffers(compressor);
        CheckZlibVersion(messages);
        compressor.stream = z_stream{};
        const int result =
            deflateInit2(&compressor.stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        if (result == Z_MEM_ERROR)
            FailRun(messages, ErrorCode::MEM, "cannot initialize zlib deflate");
        if (result != Z_OK)
            error(messages, "zlib deflateInit failure (" + std::to_string(result) + ")");
        compressor.stream_ready = true;
        compressor.level = level;
    }
    return compressor.stream;
}

libdeflate_compressor* ReadyWholeCompressor(Compressor& compressor, RunSettings& settings,
                                            MessageStreams& messages) {
    const int level = settings.compress_level;
    if (compressor.whole != nullptr && compressor.whole_level != level) {
        libdeflate_free_compressor(compressor.whole);
        compressor.whole = nullptr;
    }
    if (compressor.whole == nullptr) {
        compressor.whole = libdeflate_alloc_compressor(level);
        if (compressor.whole == nullptr)
            FailRun(messages, ErrorCode::MEM, "cannot initialize deflate");
        compressor.whole_level = level;
    }
    return compressor.whole;
}

// What a byte says about the data it is in. Every byte of every file is
// classified, so a table lookup ORed into the bits seen replaces the compares.
constexpr unsigned char kBinaryByte = 1;     // 0-6, 14-25, 28-31
constexpr unsigned char kTextByte = 2;       // tab, line ends, 32 and above
constexpr unsigned char kPrintableByte = 4;  // 32 and above
constexpr std::array<unsigned char, 256> kByteClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (c <= 6 || (c >= 14 && c <= 25) || (c >= 28 && c <= 31)) table[c] = kBinaryByte;
        if (c >= 32 || c == 9 || c == 10 || c == 13) table[c] |= kTextByte;
        if (c >= 32) table[c] |= kPrintableByte;
    }
    return table;
}();

// The class bits of all bytes, or kBinaryByte as soon as one is binary.
unsigned char ClassOfBytes(const unsigned char* bytes, std::size_t count) {
    constexpr std::size_t kStretch = 4096;  // bytes between looks for a binary one
    unsigned char seen = 0;
    for (std::size_t start = 0; start < count; start += kStretch) {
        const std::size_t end = std::min(count, start + kStretch);
        for (std::size_t i = start; i < end; ++i) seen |= kByteClass[bytes[i]];
        if (seen & kBinaryByte) return kBinaryByte;
    }
    return seen;
}

// zlib's verdict on data it deflates: binary when a byte in 0-6, 14-25 or
// 28-31 occurs, else text when a tab, line end or byte of 32 or above does.
bool LooksLikeText(const unsigned char* bytes, std::size_t count) {
    return (ClassOfBytes(bytes, count) & kTextByte) != 0;
}

// Writes entry data, encrypted in place first when the entry is encrypted.
void WriteData(RunState& run, unsigned char* data, std::size_t size, cipher::KeyState* keys) {
    if (size == 0) return;
    if (keys != nullptr) cipher::EncryptInPlace(*keys, data, size);
    if (split_write(run, data, 1, size, RecordKind::Data) != size) {
        FailRun(run.messages, ErrorCode::TEMP, "error writing to zipfile");
    }
}

bool IsSymbolicLink(std::uint32_t attributes) {
    return S_ISLNK(attributes >> 16);
}

bool SuffixSaysStore(const std::string& name, const std::string& suffixes) {
    bool any = false;
    std::size_t start = 0;
    while (start <= suffixes.size()) {
        std::size_t end = suffixes.find_first_of(":;", start);
        if (end == std::string::npos) end = suffixes.size();
        const std::string_view suffix(suffixes.data() + start, end - start);
        if (!suffix.empty()) {
            any = true;
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        start = end + 1;
    }
    return !any;
}

// Puts the output back at the start of the entry whose local header was
// written last (`mark`): the bytes after it are cut off. Output that cannot go
// back (a pipe, or an entry that crossed into a new split) fails the run: the
// bytes already sent cannot be taken back.
void AbandonEntry(ArchiveFiles& archive, SplitState& split, RunCounters& counters,
                  MessageStreams& messages, const OutputMark& mark, std::uint64_t bytes_done,
                  const ArchiveEntry& entry) {
    if (!RewindOutput(archive, split, counters, mark)) {
        FailRun(messages, ErrorCode::READ, "was reading " + entry.name);
    }
    split.entry_bytes = 0;
    archive.zip64_entry = false;
    counters.bytes_done = bytes_done;
}

// One entry being compressed.
class EntryCompression {
   public:
    explicit EntryCompression(ArchiveEntry& entry) : entry_(entry) {}
    CompressResult Run(RunState& run);

   private:
    CompressResult Examine(RunSettings& settings, MessageStreams& messages);
    CompressResult OpenInput(RunSettings& settings, InputReadFunction read_input);
    void SetHeaderFields(RunSettings& settings);
    CompressResult WriteLocalHeader(RunState& run);
    void StartEncryption(RunState& run);
    CompressResult CompressSmall(RunState& run);
    void DeflateStream(RunState& run);
    void StoreStream(RunState& run);
    void FinishDeflate(RunState& run, z_stream& stream);
    void TakeTextClass();
    void WarnAboutLineEnds(RunSettings& settings, MessageStreams& messages);
    std::uint64_t EncryptionHeaderBytes(RunSettings& settings) const {
        return keys_ || (!is_dir_ && settings.password) ? cipher::kEncryptionHeaderSize : 0;
    }
    bool Descriptors(ArchiveFiles& archive) const {
        return archive.use_descriptors || !archive.output_seekable;
    }
    void CheckOutput(ArchiveFiles& archive, MessageStreams& messages) const {
        if (std::ferror(archive.output_stream)) {
            FailRun(messages, ErrorCode::WRITE, "unexpected error on zip file");
        }
    }
    CompressResult Complete(RunState& run);
    CompressResult RewriteLocalHeader(RunState& run);
    CompressResult WriteDescriptor(RunState& run);
    void ShowResult(MessageStreams& messages);

    ArchiveEntry& entry_;
    std::uint32_t attributes_ = 0;
    std::int64_t size_ = -1;  // q: -1 when not a regular file
    DosDateTime time_ = 0;
    bool is_dir_ = false;
    bool is_link_ = false;
    int method_ = -1;  // -1 automatic
    std::optional<EntryInput> input_;
    std::string link_text_;
    std::size_t small_count_ = 0;
    std::uint64_t data_size_ = 0;  // compressed bytes, without the encryption header
    std::uint64_t input_bytes_ = 0;
    bool take_text_class_ = false;
    std::optional<bool> text_;  // deflate's verdict: the data is text
    bool prefilled_ = false;    // the input block holds the first small_count_ bytes
    std::optional<cipher::KeyState> keys_;
    OutputMark mark_{};  // where the local header begins
    std::uint64_t bytes_done_at_mark_ = 0;
    bool header_final_ = false;  // the local header was written with the final values
};

CompressResult EntryCompression::Examine(RunSettings& settings, MessageStreams& messages) {
    entry_.name_length = static_cast<std::uint16_t>(entry_.internal_name.size());
    std::int64_t size = -1;
    time_ = filetime(settings, messages, entry_.name, &attributes_, &size, nullptr);
    if (time_ == 0) return CompressResult::FileUnreadable(Unreadable::NotOpened, errno);
    size_ = size;
    is_dir_ = (attributes_ & kAttributeDirectory) != 0;
    const bool named_dir = !entry_.internal_name.empty() && entry_.internal_name.back() == '/';
    if (is_dir_ != named_dir) return CompressResult::FileUnreadable(Unreadable::KindChanged, 0);
    StartFileDots(messages);
    if (messages.show_usize) {
        ShowProgressText(
            messages,
            " (" + format_short_number(size_ < 0 ? 0 : static_cast<std::uint64_t>(size_)) + ")",
            true, false);
    }
    return {};
}

CompressResult EntryCompression::OpenInput(RunSettings& settings, InputReadFunction read_input) {
    entry_.uncompressed_size = size_ < 0 ? 0 : static_cast<std::uint64_t>(size_);
    entry_.internal_attributes = kUnknownAttributes;
    entry_.external_attributes = 0;
    const bool keep_old = settings.extra_field_policy == ExtraFieldPolicy::KeepAll;
    std::string old_local, old_central;
    if (keep_old) {
        FailOnMemoryExhaustion("extra fields copy", [&] {
            old_local = entry_.local_extra;
            old_central = entry_.central_extra;
        });
    }
    (void)entry_.SetLocalExtra({});
    (void)entry_.SetCentralExtra({});

    method_ = static_cast<int>(settings.method_choice);
    if (settings.store_only_suffixes &&
        SuffixSaysStore(entry_.name, *settings.store_only_suffixes)) {
        method_ = zf::kMethodStored;
    }

    const LineEndMode line_ends = settings.line_end_mode;
    if (entry_.name == "-") {
        input_.emplace(STDIN_FILENO, false, line_ends, read_input);
    } else {
        if (settings.extra_field_policy != ExtraFieldPolicy::Strip) {
            (void)set_extra_field(settings, entry_);
        }
        if (IsSymbolicLink(attributes_)) {
            is_link_ = true;
            method_ = zf::kMethodStored;
            link_text_.resize(kLinkTextBytes);
            const ssize_t length =
                readlink(WithoutSlash(entry_.name).c_str(), link_text_.data(), link_text_.size());
            if (length < 0) return CompressResult::FileUnreadable(Unreadable::NotOpened, errno);
            link_text_.resize(static_cast<std::size_t>(length));
            size_ = length;  // known, so that a pipe can take it stored
            input_.emplace(-1, false, LineEndMode::None);
        } else if (is_dir_) {
            size_ = 0;
            method_ = zf::kMethodStored;
        } else {
            const int fd = open(entry_.name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return CompressResult::FileUnreadable(Unreadable::NotOpened, errno);
            input_.emplace(fd, true, line_ends, read_input);
        }
    }
    if (keep_old) {
        (void)entry_.SetLocalExtra(copy_new_extra_fields(old_local, entry_.local_extra));
        (void)entry_.SetCentralExtra(copy_new_extra_fields(old_central, entry_.central_extra));
    }
    if (size_ == 0) method_ = zf::kMethodStored;
    if (method_ < 0) method_ = zf::kMethodDeflated;
    return {};
}

void EntryCompression::SetHeaderFields(RunSettings& settings) {
    entry_.crc = 0;
    entry_.SetVersionMadeBy(settings.dos_names ? kMadeByDos : kMadeByUnix);
    entry_.version_needed = method_ == zf::kMethodStored ? 10 : 20;
    entry_.flags = 0;
    if (!is_dir_) {
        entry_.flags = zf::kFlagDataDescriptor;
        if (settings.password) {
            entry_.flags |= zf::kFlagEncrypted;
            entry_.crc = time_ << 16;
        }
    }
    if (method_ == zf::kMethodDeflated && !is_dir_) {
        const int level = settings.compress_level;
        if (level <= 2) entry_.flags |= zf::kFlagFastCompression;
        if (level >= 8) entry_.flags |= zf::kFlagMaximumCompression;
    }
    entry_.local_flags = entry_.flags;
    entry_.method = static_cast<std::uint16_t>(method_);
    entry_.dos_time = time_;
    entry_.compressed_size =
        method_ == zf::kMethodStored && size_ >= 0 ? static_cast<std::uint64_t>(size_) : 0;
    entry_.uncompressed_size = size_ < 0 ? 0 : static_cast<std::uint64_t>(size_);
    if (entry_.internal_attributes == kUnknownAttributes) {
        entry_.internal_attributes = 0;
        take_text_class_ = true;
    }
    entry_.external_attributes = settings.dos_names ? (attributes_ & 0xFF) : attributes_;
}

CompressResult EntryCompression::WriteLocalHeader(RunState& run) {
    mark_ = MarkOutput(run.archive, run.split, run.counters);
    bytes_done_at_mark_ = run.counters.bytes_done;
    if (const CompressResult result = putlocal(run, entry_, PutMode::Write); !result.ok())
        return result;
    entry_.local_offset = run.split.pending_local_offset;
    entry_.disk_number = run.split.pending_local_disk;
    run.archive.write_offset +=
        zf::local_header::kFixedSize + entry_.name_length + entry_.local_extra_length;
    return {};
}

void EntryCompression::StartEncryption(RunState& run) {
    if (is_dir_ || !run.settings.password) return;
    keys_.emplace();
    std::array<unsigned char, cipher::kEncryptionHeaderSize> header =
        cipher::EncryptHeader(*keys_, run.settings.password->c_str(), time_ << 16);
    if (split_write(run, header.data(), 1, header.size(), RecordKind::Data) != header.size()) {
        FailRun(run.messages, ErrorCode::TEMP, "error writing to zipfile");
    }
    run.archive.write_offset += header.size();
}

// A regular file read whole into the input block: compressed before its
// header is written, so that the header can carry the final values.
CompressResult EntryCompression::CompressSmall(RunState& run) {
    Compressor& compressor = CompressorOf(run);
    unsigned char* in = compressor.input.data();
    std::size_t count = small_count_;
    run.counters.bytes_done += count;
    const std::uint32_t crc = input_->crc();
    bool warn_line_ends = false;
    if (method_ == zf::kMethodDeflated) {
        data_size_ = libdeflate_deflate_compress(
            ReadyWholeCompressor(compressor, run.settings, run.messages), in, count,
            compressor.output.data(), compressor.output.size());
        if (data_size_ == 0 && count != 0) {
            // Larger than the output block: only zlib's bound is sure to fit.
            z_stream& stream = ReadyStream(compressor, run.settings, run.messages);
            stream.next_in = in;
            stream.avail_in = static_cast<uInt>(count);
            stream.next_out = compressor.output.data();
            stream.avail_out = static_cast<uInt>(compressor.output.size());
            const int result = deflate(&stream, Z_FINISH);
            if (result != Z_STREAM_END) {
                error(run.messages, "unexpected zlib deflate error " + std::to_string(result));
            }
            data_size_ = stream.total_out;
            if (deflateReset(&stream) != Z_OK) error(run.messages, "zlib deflateReset failed");
        }
        if (data_size_ >= count && !Descriptors(run.archive)) {
            method_ = zf::kMethodStored;
            take_text_class_ = false;
        } else {
            text_ = LooksLikeText(in, count);
            warn_line_ends = true;
        }
    } else {
        run.counters.bytes_done -= count;  // only deflating counts its input as done
    }
    if (method_ == zf::kMethodStored) data_size_ = count;

    SetHeaderFields(run.settings);
    TakeTextClass();
    if (warn_line_ends) WarnAboutLineEnds(run.settings, run.messages);
    // A split may end inside the data, and the split holding the header
    // stays open only for a rewrite: split archives take the usual way.
    const SplitMode split_mode = run.settings.split_mode;
    if (!Descriptors(run.archive) && split_mode != SplitMode::Split &&
        split_mode != SplitMode::SplitWithPause) {
        // The header as the rewrite would leave it.
        entry_.crc = crc;
        entry_.uncompressed_size = input_->bytes_read();
        entry_.compressed_size = data_size_ + EncryptionHeaderBytes(run.settings);
        entry_.version_needed = method_ == zf::kMethodStored ? 10 : 20;
        if (!(entry_.flags & zf::kFlagEncrypted)) entry_.flags &= ~zf::kFlagDataDescriptor;
        entry_.local_flags = entry_.flags;
        header_final_ = true;
    }
    if (const CompressResult result = WriteLocalHeader(run); !result.ok()) return result;
    StartEncryption(run);
    CheckOutput(run.archive, run.messages);
    unsigned char* data = method_ == zf::kMethodStored ? in : compressor.output.data();
    WriteData(run, data, static_cast<std::size_t>(data_size_), keys_ ? &*keys_ : nullptr);
    FileDots(method_ == zf::kMethodStored).Advance(run.messages, count);
    return {};
}

void EntryCompression::TakeTextClass() {
    if (take_text_class_ && text_) entry_.internal_attributes = *text_ ? 1 : 0;
}

void EntryCompression::WarnAboutLineEnds(RunSettings& settings, MessageStreams& messages) {
    const LineEndMode mode = settings.line_end_mode;
    if (mode == LineEndMode::None || entry_.internal_attributes != 0 || !input_) return;
    const bool single = mode == LineEndMode::LfToCrLf;
    if (input_->file_kind() == 1) {
        Warn(messages, single ? "has binary so -l ignored" : "has binary so -ll ignored", "");
    } else if (input_->file_kind() == 0) {
        Warn(
            messages,
            single ? "-l used on binary file - corrupted?" : "-ll used on binary file - corrupted?",
            "");
    }
}

void EntryCompression::DeflateStream(RunState& run) {
    Compressor& compressor = CompressorOf(run);
    z_stream& stream = ReadyStream(compressor, run.settings, run.messages);
    unsigned char* in = compressor.input.data();
    unsigned char* out = compressor.output.data();
    const std::size_t out_size = compressor.output.size();
    cipher::KeyState* keys = keys_ ? &*keys_ : nullptr;
    FileDots dots(false);
    std::size_t count = prefilled_ ? small_count_ : input_->Read(run.messages, in, kBlockBytes);
    run.counters.bytes_done += count;
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(out_size);
    while (count > 0) {
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(count);
        while (stream.avail_in > 0) {
            const int result = deflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) {
                error(run.messages, "unexpected zlib deflate error " + std::to_string(result));
            }
            if (stream.avail_out == 0) {
                WriteData(run, out, out_size, keys);
                stream.next_out = out;
                stream.avail_out = static_cast<uInt>(out_size);
            }
        }
        dots.Advance(run.messages, stream.total_in);
        AbortIfSignalled(run.messages);
        if (input_->at_end() || input_->read_failed()) break;
        count = input_->Read(run.messages, in, kBlockBytes);
        run.counters.bytes_done += count;
    }
    if (input_->read_failed()) {
        if (deflateReset(&stream) != Z_OK) error(run.messages, "zlib deflateReset failed");
        return;
    }
    FinishDeflate(run, stream);
}

void EntryCompression::FinishDeflate(RunState& run, z_stream& stream) {
    Compressor& compressor = CompressorOf(run);
    unsigned char* out = compressor.output.data();
    const std::size_t out_size = compressor.output.size();
    cipher::KeyState* keys = keys_ ? &*keys_ : nullptr;
    for (;;) {
        const int result = deflate(&stream, Z_FINISH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            error(run.messages, "unexpected zlib deflate error " + std::to_string(result));
        }
        const std::size_t used = out_size - stream.avail_out;
        if (used > 0) {
            WriteData(run, out, used, keys);
            stream.next_out = out;
            stream.avail_out = static_cast<uInt>(out_size);
        }
        if (result == Z_STREAM_END) break;
        if (result == Z_BUF_ERROR && used == 0) {
            error(run.messages, "unexpected zlib deflate error " + std::to_string(result));
        }
    }
    data_size_ = stream.total_out;
    text_ = stream.data_type == Z_TEXT;
    TakeTextClass();
    if (deflateReset(&stream) != Z_OK) error(run.messages, "zlib deflateReset failed");
    WarnAboutLineEnds(run.settings, run.messages);
}

void EntryCompression::StoreStream(RunState& run) {
    Compressor& compressor = CompressorOf(run);
    unsigned char* in = compressor.input.data();
    cipher::KeyState* keys = keys_ ? &*keys_ : nullptr;
    FileDots dots(true);
    if (is_link_) {
        std::memcpy(in, link_text_.data(), link_text_.size());
        input_->Count(run.messages, in, link_text_.size());
        WriteData(run, in, link_text_.size(), keys);
        data_size_ = link_text_.size();
        return;
    }
    std::size_t count = prefilled_ ? small_count_ : input_->Read(run.messages, in, kBlockBytes);
    while (count > 0) {
        WriteData(run, in, count, keys);
        data_size_ += count;
        dots.Advance(run.messages, data_size_);
        AbortIfSignalled(run.messages);
        if (input_->at_end() || input_->read_failed()) break;
        count = input_->Read(run.messages, in, kBlockBytes);
    }
}

CompressResult EntryCompression::WriteDescriptor(RunState& run) {
    if (const CompressResult result = write_data_descriptor(run, entry_); !result.ok())
        return result;
    run.archive.write_offset += DataDescriptorSize(entry_);
    return {};
}

CompressResult EntryCompression::RewriteLocalHeader(RunState& run) {
    SplitState& split = run.split;
    if (entry_.compressed_size != split.entry_bytes) {
        WriteToMessages(run.messages, " s=" + format_unsigned(entry_.compressed_size) +
                                          ", actual=" + format_unsigned(split.entry_bytes) + " ");
        error(run.messages, "incorrect compressed size");
    }
    entry_.method = static_cast<std::uint16_t>(method_);
    entry_.version_needed = method_ == zf::kMethodStored ? 10 : 20;
    if (!(entry_.flags & zf::kFlagEncrypted)) entry_.flags &= ~zf::kFlagDataDescriptor;
    entry_.local_flags = entry_.flags;
    std::FILE* output = run.archive.output_stream;
    if (run.settings.split_mode == SplitMode::Split && split.pending_local_file != nullptr &&
        split.pending_local_file != output) {
        // The header lies in an earlier split, still open for this rewrite.
        if (fseeko(split.pending_local_file, static_cast<off_t>(split.pending_local_offset),
                   SEEK_SET) != 0) {
            return ErrorCode::READ;
        }
        return putlocal(run, entry_, PutMode::Rewrite);
    }
    const off_t end = ftello(output);
    const off_t header = end - static_cast<off_t>(split.split_bytes - split.pending_local_offset);
    if (end < 0 || header < 0 || fseeko(output, header, SEEK_SET) != 0) {
        return ErrorCode::READ;
    }
    if (const CompressResult result = putlocal(run, entry_, PutMode::Rewrite); !result.ok())
        return result;
    if (fseeko(output, end, SEEK_SET) != 0) return ErrorCode::READ;
    return {};
}

CompressResult EntryCompression::Complete(RunState& run) {
    if (input_ && run.settings.line_end_mode == LineEndMode::None && size_ >= 0 && !is_link_ &&
        static_cast<std::uint64_t>(size_) != input_->bytes_read()) {
        Warn(run.messages, " file size changed while zipping ", entry_.name);
    }
    run.archive.write_offset += data_size_;
    if (is_dir_) {
        entry_.flags &= ~zf::kFlagDataDescriptor;
        entry_.local_flags &= ~zf::kFlagDataDescriptor;
        entry_.compressed_size = 0;
        entry_.uncompressed_size = 0;
        entry_.method = zf::kMethodStored;
        entry_.version_needed = 10;
    } else {
        entry_.compressed_size = data_size_ + EncryptionHeaderBytes(run.settings);
        entry_.crc = input_->crc();
        entry_.uncompressed_size = input_->bytes_read();
        const bool encrypted = (entry_.flags & zf::kFlagEncrypted) != 0;
        if (header_final_) {
            if (encrypted) {
                if (const CompressResult result = WriteDescriptor(run); !result.ok()) return result;
            }
        } else if (Descriptors(run.archive)) {
            if (entry_.method != method_) error(run.messages, "can't rewrite method");
            if (method_ == zf::kMethodStored && size_ < 0) {
                FailRun(run.messages, ErrorCode::PARMS,
                        "zip -0 not supported for I/O on pipes or devices");
            }
            if (const CompressResult result = WriteDescriptor(run); !result.ok()) return result;
            entry_.flags = entry_.local_flags;
        } else {
            if (const CompressResult result = RewriteLocalHeader(run); !result.ok()) return result;
            if (encrypted) {
                if (const CompressResult result = WriteDescriptor(run); !result.ok()) return result;
            }
        }
    }
    if (input_) input_bytes_ = input_->bytes_read();
    input_.reset();
    (void)entry_.SetLocalExtra({});
    ShowResult(run.messages);
    return {};
}

void EntryCompression::ShowResult(MessageStreams& messages) {
    if (messages.show_progress && messages.verbosity > 0) {
        ShowProgressText(messages,
                         "        (in=" + format_unsigned(input_bytes_) +
                             ") (out=" + format_unsigned(data_size_) + ")",
                         false, false);
    }
    const std::string result =
        entry_.method == zf::kMethodDeflated
            ? " (deflated " + std::to_string(deflate_percent(input_bytes_, data_size_)) + "%)\n"
            : std::string(" (stored 0%)\n");
    ShowProgressText(messages, result, true, true);
}

CompressResult EntryCompression::Run(RunState& run) {
    Compressor& compressor = CompressorOf(run);
    if (const CompressResult result = Examine(run.settings, run.messages); !result.ok())
        return result;
    if (const CompressResult result = OpenInput(run.settings, run.read_input); !result.ok())
        return result;
    if (input_ && !is_link_ && entry_.name != "-") {
        AllocateBuffers(compressor);
        small_count_ = input_->Read(run.messages, compressor.input.data(), kBlockBytes);
        if (input_->read_failed()) {  // nothing is written yet
            return CompressResult::FileUnreadable(Unreadable::ReadFailed, input_->read_errno());
        }
        prefilled_ = true;
        if (input_->at_end()) {
            if (const CompressResult result = CompressSmall(run); !result.ok()) return result;
            return Complete(run);
        }
    }
    SetHeaderFields(run.settings);
    if (const CompressResult result = WriteLocalHeader(run); !result.ok()) return result;
    StartEncryption(run);
    CheckOutput(run.archive, run.messages);
    if (!is_dir_) {
        AllocateBuffers(compressor);
        if (method_ == zf::kMethodDeflated) {
            DeflateStream(run);
        } else {
            StoreStream(run);
        }
    }
    if (input_ && input_->read_failed()) {
        AbandonEntry(run.archive, run.split, run.counters, run.messages, mark_, bytes_done_at_mark_,
                     entry_);
        return CompressResult::FileUnreadable(Unreadable::ReadFailed, input_->read_errno());
    }
    return Complete(run);
}

}  // namespace

CompressResult compress_entry(RunState& run, ArchiveEntry& entry) {
    ArchiveEntry work =
        FailOnMemoryExhaustion("was adding files to zip file", [&] { return entry; });
    CompressResult result;
    {
        EntryCompression compression(work);
        result = compression.Run(run);
    }
    if (result.ok()) entry = std::move(work);
    return result;
}

void CompressorRelease::operator()(Compressor* compressor) const {
    delete compressor;
}

Compressor& CompressorOf(RunState& run) {
    if (!run.compressor) run.compressor.reset(new Compressor);
    return *run.compressor;
}

bool output_can_seek(std::FILE* stream) {
    const off_t position = ftello(stream);
    return position >= 0 && fseeko(stream, position, SEEK_SET) == 0;
}

bool output_can_step_back(std::FILE* stream) {
    if (stream == nullptr) return true;
    const off_t position = ftello(stream);
    if (position < 1 || fseeko(stream, position - 1, SEEK_SET) != 0) return false;
    const off_t back = ftello(stream);
    if (fseeko(stream, 1, SEEK_CUR) != 0) return false;
    return ftello(stream) == back + 1;
}

int deflate_percent(std::uint64_t in, std::uint64_t out) {
    if (in == 0) return 0;
    const std::int64_t saved = static_cast<std::int64_t>(in) - static_cast<std::int64_t>(out);
    return static_cast<int>((saved * 200 / static_cast<std::int64_t>(in) + 1) / 2);
}

bool is_text_block(const unsigned char* bytes, std::size_t count) {
    return (ClassOfBytes(bytes, count) & kPrintableByte) != 0;
}

}  // namespace quillbox::archiver
