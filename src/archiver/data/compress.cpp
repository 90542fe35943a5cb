// Entry compression. A file smaller than kWholeFileBytes is read whole and
// deflated in one call (libdeflate), and on a seekable output without data
// descriptors its local header is written once with the final values, as the
// rewrite would leave it. Larger files and unknown sizes are cut into blocks
// of kDeflateBlockBytes that zlib deflates independently, each primed with
// the 32 KiB before it: header first, the blocks' data in order (encrypted in
// place), then the header rewritten in place or a data descriptor. Both kinds
// of work go to the run's DeflatePool, so the threads only change when the
// work is done, never its bytes.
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

#include "archiver/data/compressor.h"
#include "archiver/data/deflate_pool.h"
#include "archiver/data/entry_input.h"
#include "archiver/data/read_ahead.h"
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
#include "cipher/aes_entry.h"
#include "cipher/traditional.h"
#include "zipformat/extra_fields.h"
#include "zipformat/records.h"

namespace quillbox::archiver {

namespace {

namespace zf = zipformat;

// Blocks of larger files: big enough that the flush between them costs
// nothing measurable, small enough for many in flight.
constexpr std::size_t kDeflateBlockBytes = 128 * 1024;
// Blocks in flight per thread: one being deflated, one waiting.
constexpr std::size_t kBlocksPerThread = 2;
// The store path's read block.
constexpr std::size_t kBlockBytes = 128 * 1024;
constexpr std::size_t kLinkTextBytes = 16384;

constexpr std::uint16_t kMadeByDos = 20;
constexpr std::uint16_t kMadeByUnix = 0x031F;
constexpr std::uint16_t kUnknownAttributes = 0xFFFF;

void AllocateBuffers(Compressor& compressor) {
    if (!compressor.input.empty()) return;
    FailOnMemoryExhaustion("allocating zlib file-I/O buffers",
                           [&] { compressor.input.resize(kBlockBytes); });
}

void CheckZlibVersion(Compressor& compressor, MessageStreams& messages) {
    if (compressor.zlib_checked) return;
    compressor.zlib_checked = true;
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

// Takes a finished job back; a job the worker could not do fails the run.
std::unique_ptr<DeflateJob> FinishedJob(DeflatePool& pool, MessageStreams& messages,
                                        DeflatePool::Ticket ticket) {
    std::unique_ptr<DeflateJob> job = pool.Wait(messages, ticket);
    if (job->out_of_memory) FailRun(messages, ErrorCode::MEM, "cannot initialize zlib deflate");
    if (job->zlib_error != 0) {
        error(messages, "unexpected zlib deflate error " + std::to_string(job->zlib_error));
    }
    return job;
}

// How an entry's data is encrypted as it is written: not at all, the
// traditional way, or with AES.
struct DataEncryption {
    cipher::KeyState* keys = nullptr;
    cipher::AesStream* aes = nullptr;
};

void WriteBytes(RunState& run, const unsigned char* data, std::size_t size) {
    if (split_write(OutputOf(run), data, 1, size, RecordKind::Data) != size) {
        FailRun(run.messages, ErrorCode::TEMP, "error writing to zipfile", LastSystemError());
    }
}

// Writes entry data, encrypted in place first when the entry is encrypted.
void WriteData(RunState& run, unsigned char* data, std::size_t size, DataEncryption encryption) {
    if (size == 0) return;
    if (encryption.keys != nullptr) cipher::EncryptInPlace(*encryption.keys, data, size);
    if (encryption.aes != nullptr) encryption.aes->Encrypt(data, size);
    WriteBytes(run, data, size);
}

// The AES key strength for --aes-bits.
cipher::AesStrength AesStrengthOf(int bits) {
    return bits == 128   ? cipher::AesStrength::Aes128
           : bits == 192 ? cipher::AesStrength::Aes192
                         : cipher::AesStrength::Aes256;
}

bool IsSymbolicLink(std::uint32_t attributes) {
    return S_ISLNK(attributes >> 16);
}

// Puts the output back at the start of the entry whose local header was
// written last (`mark`): the bytes after it are cut off. Output that cannot go
// back (a pipe, or an entry that crossed into a new split) fails the run: the
// bytes already sent cannot be taken back.
void AbandonEntry(OutputSink out, const OutputMark& mark, std::uint64_t bytes_done,
                  const ArchiveEntry& entry) {
    if (!RewindOutput(out, mark)) {
        FailRun(out.messages, ErrorCode::READ, "was reading " + entry.name, LastSystemError());
    }
    out.split.entry_bytes = 0;
    out.counters.bytes_done = bytes_done;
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
    void TakeReadAhead(RunState& run);
    void DropReadAhead(RunState& run);
    CompressResult ReadFirstPart(RunState& run);
    std::vector<unsigned char> ReadBlock(RunState& run);
    void DeflateBlocks(RunState& run);
    void WriteBlock(RunState& run, DeflateJob& job, std::uint64_t& total_in, FileDots& dots);
    void StoreStream(RunState& run);
    void TakeTextClass();
    void WarnAboutLineEnds(RunSettings& settings, MessageStreams& messages);
    bool Encrypted(const RunSettings& settings) const { return !is_dir_ && settings.password; }
    bool AesEncrypted(const RunSettings& settings) const {
        return Encrypted(settings) && settings.aes_bits != 0;
    }
    // Traditional encryption needs a data descriptor: the check bytes of its
    // header come from the time, as the CRC is not known when it is written.
    bool NeedsDescriptor(const RunSettings& settings) const {
        return Encrypted(settings) && settings.aes_bits == 0;
    }
    // Bytes encryption adds to the data: a header, and for AES an authentication code.
    std::uint64_t EncryptionOverheadBytes(const RunSettings& settings) const {
        if (!Encrypted(settings)) return 0;
        return settings.aes_bits != 0 ? cipher::AesOverheadBytes(AesStrengthOf(settings.aes_bits))
                                      : cipher::kEncryptionHeaderSize;
    }
    DataEncryption Encryption() { return {keys_ ? &*keys_ : nullptr, aes_.get()}; }
    // The method and version fields: an AES entry names method 99 in its
    // headers and the real method in its 0x9901 block.
    void SetMethodFields(const RunSettings& settings);
    void StartAesEncryption(RunState& run);
    void WriteAuthCode(RunState& run);
    bool Descriptors(ArchiveFiles& archive) const {
        return archive.use_descriptors || !archive.output_seekable;
    }
    void CheckOutput(ArchiveFiles& archive, MessageStreams& messages) const {
        // The error indicator keeps no error number: the last call's stands for it.
        if (std::ferror(archive.output_stream)) {
            FailRun(messages, ErrorCode::WRITE, "unexpected error on zip file", LastSystemError());
        }
    }
    CompressResult Complete(RunState& run);
    CompressResult RewriteLocalHeader(RunState& run);
    CompressResult WriteDescriptor(RunState& run);
    void ShowResult(MessageStreams& messages);
    // An entry that is encrypted before its CRC is known takes the encryption
    // header's check bytes from its time, which the local header already holds.
    std::uint32_t TimeCheckValue() const { return static_cast<std::uint32_t>(time_.time) << 16; }

    ArchiveEntry& entry_;
    std::uint32_t attributes_ = 0;
    std::int64_t size_ = -1;  // q: -1 when not a regular file
    zipformat::DosDateTime time_;
    bool is_dir_ = false;
    bool is_link_ = false;
    MethodChoice method_ = MethodChoice::Automatic;
    std::unique_ptr<EntryInput> input_;
    std::unique_ptr<ReadAheadFile> ahead_;   // the file as read ahead of its turn
    std::unique_ptr<DeflateJob> whole_job_;  // its deflate job, done
    std::string link_text_;
    // The first bytes of the input, read before the path was chosen: the
    // whole file, or the start of one that goes in blocks.
    std::vector<unsigned char> first_part_;
    std::size_t first_part_taken_ = 0;  // bytes of first_part_ already handed to blocks
    std::uint64_t data_size_ = 0;       // compressed bytes, without the encryption header
    std::uint64_t input_bytes_ = 0;
    bool take_text_class_ = false;
    std::optional<bool> text_;  // deflate's verdict: the data is text
    std::optional<cipher::KeyState> keys_;
    std::unique_ptr<cipher::AesStream> aes_;
    OutputMark mark_{};                // where the local header begins
    LocalHeaderWritten local_header_;  // what its first write made
    std::uint64_t bytes_done_at_mark_ = 0;
    bool header_final_ = false;  // the local header was written with the final values
};

CompressResult EntryCompression::Examine(RunSettings& settings, MessageStreams& messages) {
    entry_.name_length = static_cast<std::uint16_t>(entry_.internal_name.size());
    std::int64_t size = -1;
    if (entry_.name == "-") {
        time_ = filetime(settings, messages, entry_.name, &attributes_, &size, nullptr);
    } else {
        // The look the header records comes before any read of the file:
        // reading moves its access time.
        if (!entry_.look) entry_.look = LookAtFile(settings.store_symlinks, entry_.name);
        if (!entry_.look) return CompressResult::FileUnreadable(Unreadable::NotOpened, errno);
        time_ = FileTimeOf(*entry_.look, &attributes_, &size, nullptr);
    }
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

    method_ = settings.method_choice;
    if (settings.store_only_suffixes &&
        SuffixSaysStore(entry_.name, *settings.store_only_suffixes)) {
        method_ = MethodChoice::Store;
    }

    const LineEndMode line_ends = settings.line_end_mode;
    if (entry_.name == "-") {
        input_ = std::make_unique<EntryInput>(STDIN_FILENO, false, line_ends, read_input);
    } else {
        if (settings.extra_field_policy != ExtraFieldPolicy::Strip) {
            (void)set_extra_field(entry_, *entry_.look);
        }
        if (IsSymbolicLink(attributes_)) {
            is_link_ = true;
            method_ = MethodChoice::Store;
            link_text_.resize(kLinkTextBytes);
            const ssize_t length =
                readlink(WithoutSlash(entry_.name).c_str(), link_text_.data(), link_text_.size());
            if (length < 0) return CompressResult::FileUnreadable(Unreadable::NotOpened, errno);
            link_text_.resize(static_cast<std::size_t>(length));
            size_ = length;  // known, so that a pipe can take it stored
            input_ = std::make_unique<EntryInput>(-1, false, LineEndMode::None);
        } else if (is_dir_) {
            size_ = 0;
            method_ = MethodChoice::Store;
        } else if (ahead_) {
            input_ = std::move(ahead_->input);
        } else {
            const int fd = open(entry_.name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return CompressResult::FileUnreadable(Unreadable::NotOpened, errno);
            input_ = std::make_unique<EntryInput>(fd, true, line_ends, read_input,
                                                  S_ISREG(entry_.look->mode));
        }
    }
    if (keep_old) {
        (void)entry_.SetLocalExtra(copy_new_extra_fields(old_local, entry_.local_extra));
        (void)entry_.SetCentralExtra(copy_new_extra_fields(old_central, entry_.central_extra));
    }
    if (size_ == 0) method_ = MethodChoice::Store;
    if (method_ == MethodChoice::Automatic) method_ = MethodChoice::Deflate;
    return {};
}

void EntryCompression::SetHeaderFields(RunSettings& settings) {
    entry_.crc = 0;
    entry_.SetVersionMadeBy(settings.dos_names ? kMadeByDos : kMadeByUnix);
    entry_.flags = 0;
    if (!is_dir_) {
        entry_.flags = zf::kFlagDataDescriptor;
        if (settings.password) entry_.flags |= zf::kFlagEncrypted;
        if (NeedsDescriptor(settings)) entry_.crc = TimeCheckValue();
    }
    if (method_ == MethodChoice::Deflate && !is_dir_) {
        const int level = settings.compress_level;
        if (level <= 2) entry_.flags |= zf::kFlagFastCompression;
        if (level >= 8) entry_.flags |= zf::kFlagMaximumCompression;
    }
    entry_.local_flags = entry_.flags;
    SetMethodFields(settings);
    if (AesEncrypted(settings)) {
        std::string block;
        zf::AppendAesExtra(block, {2, static_cast<std::uint8_t>(AesStrengthOf(settings.aes_bits)),
                                   static_cast<std::uint16_t>(method_)});
        (void)entry_.SetLocalExtra(copy_new_extra_fields(entry_.local_extra, block));
        (void)entry_.SetCentralExtra(copy_new_extra_fields(entry_.central_extra, block));
    }
    entry_.dos_time = time_;
    entry_.compressed_size =
        method_ == MethodChoice::Store && size_ >= 0 ? static_cast<std::uint64_t>(size_) : 0;
    entry_.uncompressed_size = size_ < 0 ? 0 : static_cast<std::uint64_t>(size_);
    if (entry_.internal_attributes == kUnknownAttributes) {
        entry_.internal_attributes = 0;
        take_text_class_ = true;
    }
    entry_.external_attributes = settings.dos_names ? (attributes_ & 0xFF) : attributes_;
}

void EntryCompression::SetMethodFields(const RunSettings& settings) {
    const bool aes = AesEncrypted(settings);
    entry_.method = aes ? zf::kMethodAes : static_cast<std::uint16_t>(method_);
    entry_.version_needed = aes ? zf::kAesVersionNeeded : method_ == MethodChoice::Store ? 10 : 20;
}

CompressResult EntryCompression::WriteLocalHeader(RunState& run) {
    mark_ = MarkOutput(OutputOf(run));
    bytes_done_at_mark_ = run.counters.bytes_done;
    local_header_ = putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry_, PutMode::Write);
    if (const CompressResult result = local_header_.result; !result.ok()) return result;
    entry_.local_offset = local_header_.offset;
    entry_.disk_number = local_header_.disk;
    run.archive.write_offset += zf::local_header::kFixedSize + entry_.name_length +
                                entry_.local_extra_length +
                                static_cast<std::uint64_t>(local_header_.name_growth);
    return {};
}

void EntryCompression::StartEncryption(RunState& run) {
    if (!Encrypted(run.settings)) return;
    if (run.settings.aes_bits != 0) return StartAesEncryption(run);
    keys_.emplace();
    std::array<unsigned char, cipher::kEncryptionHeaderSize> header =
        cipher::EncryptHeader(*keys_, run.settings.password->c_str(), TimeCheckValue());
    if (split_write(OutputOf(run), header.data(), 1, header.size(), RecordKind::Data) !=
        header.size()) {
        FailRun(run.messages, ErrorCode::TEMP, "error writing to zipfile", LastSystemError());
    }
    run.archive.write_offset += header.size();
}

// Salt and verifier in front of the data; the stream that encrypts the data.
void EntryCompression::StartAesEncryption(RunState& run) {
    if (run.settings.builtin_password) {  // never: the password settles before any entry
        FailRun(run.messages, ErrorCode::LOGIC, "AES without a password of the user's");
    }
    const cipher::AesStrength strength = AesStrengthOf(run.settings.aes_bits);
    const std::size_t salt_bytes = cipher::AesSaltBytes(strength);
    Compressor& compressor = CompressorOf(run);
    std::unique_ptr<DerivedAesKeys> derived =
        FailOnMemoryExhaustion("setting up AES encryption", [&] {
            if (!compressor.aes_keys) {
                const int threads = run.settings.thread_count > 0 ? run.settings.thread_count
                                                                  : OnlineProcessorCount();
                compressor.aes_keys =
                    std::make_unique<AesKeySupply>(*run.settings.password, strength, threads);
            }
            return compressor.aes_keys->Next();
        });
    if (!derived) {
        FailRun(run.messages, ErrorCode::LOGIC, "no random salt or keys for AES encryption");
    }
    std::array<unsigned char, cipher::kAesMaxSaltBytes + cipher::kAesVerifierSize> header{};
    std::memcpy(header.data(), derived->salt.data(), salt_bytes);
    std::memcpy(header.data() + salt_bytes, derived->keys.verifier.data(),
                cipher::kAesVerifierSize);
    aes_ = FailOnMemoryExhaustion("setting up AES encryption", [&] {
        return std::make_unique<cipher::AesStream>(derived->keys);
    });
    const std::size_t size = salt_bytes + cipher::kAesVerifierSize;
    WriteBytes(run, header.data(), size);
    run.archive.write_offset += size;
}

// The authentication code of the encrypted data, behind it.
void EntryCompression::WriteAuthCode(RunState& run) {
    if (!aes_) return;
    const std::array<unsigned char, cipher::kAesAuthCodeSize> code = aes_->FinishAuthCode();
    aes_.reset();
    WriteBytes(run, code.data(), code.size());
    run.archive.write_offset += code.size();
}

// A regular file read whole: compressed before its header is written, so
// that the header can carry the final values.
CompressResult EntryCompression::CompressSmall(RunState& run) {
    std::unique_ptr<DeflateJob> job = std::move(whole_job_);
    const std::size_t count = job ? job->input.size() : first_part_.size();
    run.counters.bytes_done += count;
    const std::uint32_t crc = input_->crc();
    bool warn_line_ends = false;
    if (method_ == MethodChoice::Deflate) {
        if (!job) {
            DeflatePool& pool = PoolOf(CompressorOf(run), run.settings);
            job = FailOnMemoryExhaustion("allocating zlib file-I/O buffers",
                                         [] { return std::make_unique<DeflateJob>(); });
            job->level = run.settings.compress_level;
            job->input = std::move(first_part_);
            job = FinishedJob(pool, run.messages, pool.Submit(std::move(job)));
        }
        data_size_ = job->output.size();
        if (data_size_ >= count && !Descriptors(run.archive)) {
            method_ = MethodChoice::Store;
            take_text_class_ = false;
        } else {
            text_ = job->text;
            warn_line_ends = true;
        }
    } else {
        run.counters.bytes_done -= count;  // only deflating counts its input as done
    }
    if (method_ == MethodChoice::Store) data_size_ = count;

    SetHeaderFields(run.settings);
    TakeTextClass();
    if (warn_line_ends) WarnAboutLineEnds(run.settings, run.messages);
    // A split may end inside the data, and the split holding the header
    // stays open only for a rewrite: split archives take the usual way.
    const SplitMode split_mode = run.settings.split_mode;
    if (!Descriptors(run.archive) && split_mode != SplitMode::Split &&
        split_mode != SplitMode::SplitWithPause) {
        // The header as the rewrite would leave it.
        entry_.crc = AesEncrypted(run.settings) ? 0 : crc;  // AES entries store no CRC
        entry_.uncompressed_size = input_->bytes_read();
        entry_.compressed_size = data_size_ + EncryptionOverheadBytes(run.settings);
        SetMethodFields(run.settings);
        if (!NeedsDescriptor(run.settings)) entry_.flags &= ~zf::kFlagDataDescriptor;
        entry_.local_flags = entry_.flags;
        header_final_ = true;
    }
    if (const CompressResult result = WriteLocalHeader(run); !result.ok()) return result;
    StartEncryption(run);
    CheckOutput(run.archive, run.messages);
    unsigned char* data = !job                             ? first_part_.data()
                          : method_ == MethodChoice::Store ? job->input.data()
                                                           : job->output.data();
    WriteData(run, data, static_cast<std::size_t>(data_size_), Encryption());
    FileDots(method_ == MethodChoice::Store).Advance(run.messages, count);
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

// The next block of the input: first what the first read brought, then
// fresh reads; shorter than a block only at the end of the input.
std::vector<unsigned char> EntryCompression::ReadBlock(RunState& run) {
    std::vector<unsigned char> block =
        FailOnMemoryExhaustion("allocating zlib file-I/O buffers",
                               [] { return std::vector<unsigned char>(kDeflateBlockBytes); });
    const std::size_t from_first =
        std::min(kDeflateBlockBytes, first_part_.size() - first_part_taken_);
    if (from_first != 0) {  // an empty first part has no storage to copy from
        std::memcpy(block.data(), first_part_.data() + first_part_taken_, from_first);
    }
    first_part_taken_ += from_first;
    if (first_part_taken_ == first_part_.size()) {
        std::vector<unsigned char>().swap(first_part_);
        first_part_taken_ = 0;
    }
    std::size_t count = from_first;
    if (count < kDeflateBlockBytes && !input_->at_end() && !input_->read_failed()) {
        count += input_->Read(run.messages, block.data() + count, kDeflateBlockBytes - count);
    }
    block.resize(count);
    return block;
}

void EntryCompression::WriteBlock(RunState& run, DeflateJob& job, std::uint64_t& total_in,
                                  FileDots& dots) {
    if (total_in == 0) text_ = job.text;  // zlib's verdict on the file's first deflate block
    WriteData(run, job.output.data(), job.output.size(), Encryption());
    data_size_ += job.output.size();
    total_in += job.input.size();
    run.counters.bytes_done += job.input.size();
    dots.Advance(run.messages, total_in);
    AbortIfSignalled(run.messages);
}

// Deflates the input block by block. The main thread reads each block (and
// one ahead, to know which is last), hands it out with the window before it,
// and writes the results in order; a bounded number of blocks is in flight.
void EntryCompression::DeflateBlocks(RunState& run) {
    Compressor& compressor = CompressorOf(run);
    CheckZlibVersion(compressor, run.messages);
    DeflatePool& pool = PoolOf(compressor, run.settings);
    const std::size_t most_in_flight =
        kBlocksPerThread * static_cast<std::size_t>(pool.thread_count());
    std::deque<DeflatePool::Ticket> in_flight;
    std::uint64_t total_in = 0;
    FileDots dots(false);
    std::vector<unsigned char> window;
    std::vector<unsigned char> block = ReadBlock(run);
    for (;;) {
        std::vector<unsigned char> next;
        if (!input_->at_end() && !input_->read_failed()) next = ReadBlock(run);
        if (input_->read_failed()) break;
        auto job = FailOnMemoryExhaustion("allocating zlib file-I/O buffers",
                                          [] { return std::make_unique<DeflateJob>(); });
        job->kind = DeflateJobKind::Block;
        job->level = run.settings.compress_level;
        job->dictionary = window;
        const std::size_t keep = std::min(block.size(), kDeflateWindowBytes);
        if (block.size() >= kDeflateWindowBytes) window.clear();
        window.insert(window.end(), block.end() - static_cast<std::ptrdiff_t>(keep), block.end());
        if (window.size() > kDeflateWindowBytes) {
            window.erase(window.begin(),
                         window.end() - static_cast<std::ptrdiff_t>(kDeflateWindowBytes));
        }
        job->input = std::move(block);
        job->last = next.empty();
        in_flight.push_back(pool.Submit(std::move(job)));
        const bool last = next.empty();
        while (!in_flight.empty() && (last || in_flight.size() >= most_in_flight)) {
            WriteBlock(run, *FinishedJob(pool, run.messages, in_flight.front()), total_in, dots);
            in_flight.pop_front();
        }
        if (last) break;
        block = std::move(next);
    }
    // A read failed: the entry is abandoned, its blocks still in flight dropped.
    for (const DeflatePool::Ticket ticket : in_flight) (void)pool.Wait(run.messages, ticket);
    if (input_->read_failed()) return;
    TakeTextClass();
    WarnAboutLineEnds(run.settings, run.messages);
}

void EntryCompression::StoreStream(RunState& run) {
    Compressor& compressor = CompressorOf(run);
    unsigned char* in = compressor.input.data();
    const DataEncryption keys = Encryption();
    FileDots dots(true);
    if (is_link_) {
        std::memcpy(in, link_text_.data(), link_text_.size());
        input_->Count(run.messages, in, link_text_.size());
        WriteData(run, in, link_text_.size(), keys);
        data_size_ = link_text_.size();
        return;
    }
    if (!first_part_.empty()) {
        WriteData(run, first_part_.data(), first_part_.size(), keys);
        data_size_ += first_part_.size();
        dots.Advance(run.messages, data_size_);
        std::vector<unsigned char>().swap(first_part_);
    }
    while (!input_->at_end() && !input_->read_failed()) {
        AbortIfSignalled(run.messages);
        const std::size_t count = input_->Read(run.messages, in, kBlockBytes);
        if (count == 0) break;
        WriteData(run, in, count, keys);
        data_size_ += count;
        dots.Advance(run.messages, data_size_);
    }
}

CompressResult EntryCompression::WriteDescriptor(RunState& run) {
    if (const CompressResult result = write_data_descriptor(OutputOf(run), entry_); !result.ok())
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
    SetMethodFields(run.settings);
    if (!NeedsDescriptor(run.settings)) entry_.flags &= ~zf::kFlagDataDescriptor;
    entry_.local_flags = entry_.flags;
    std::FILE* output = run.archive.output_stream;
    if (run.settings.split_mode == SplitMode::Split && split.pending_local_file != nullptr &&
        split.pending_local_file != output) {
        // The header lies in an earlier split, still open for this rewrite.
        if (fseeko(split.pending_local_file, static_cast<off_t>(local_header_.offset), SEEK_SET) !=
            0) {
            return {ErrorCode::READ, LastSystemError()};
        }
        return putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry_, local_header_)
            .result;
    }
    const off_t end = ftello(output);
    const off_t header = end - static_cast<off_t>(split.split_bytes - local_header_.offset);
    if (end < 0 || header < 0 || fseeko(output, header, SEEK_SET) != 0) {
        return {ErrorCode::READ, LastSystemError()};
    }
    if (const CompressResult result =
            putlocal(OutputOf(run), HeaderSettingsOf(run.settings), entry_, local_header_).result;
        !result.ok())
        return result;
    if (fseeko(output, end, SEEK_SET) != 0) return {ErrorCode::READ, LastSystemError()};
    return {};
}

CompressResult EntryCompression::Complete(RunState& run) {
    if (input_ && run.settings.line_end_mode == LineEndMode::None && size_ >= 0 && !is_link_ &&
        static_cast<std::uint64_t>(size_) != input_->bytes_read()) {
        Warn(run.messages, " file size changed while zipping ", entry_.name);
    }
    run.archive.write_offset += data_size_;
    WriteAuthCode(run);
    if (is_dir_) {
        entry_.flags &= ~zf::kFlagDataDescriptor;
        entry_.local_flags &= ~zf::kFlagDataDescriptor;
        entry_.compressed_size = 0;
        entry_.uncompressed_size = 0;
        entry_.method = zf::kMethodStored;
        entry_.version_needed = 10;
    } else {
        entry_.compressed_size = data_size_ + EncryptionOverheadBytes(run.settings);
        entry_.crc = AesEncrypted(run.settings) ? 0 : input_->crc();  // AES entries store no CRC
        entry_.uncompressed_size = input_->bytes_read();
        const bool traditional = NeedsDescriptor(run.settings);
        if (header_final_) {
            if (traditional) {
                if (const CompressResult result = WriteDescriptor(run); !result.ok()) return result;
            }
        } else if (Descriptors(run.archive)) {
            const int method =
                AesEncrypted(run.settings) ? zf::kMethodAes : static_cast<int>(method_);
            if (entry_.method != method) error(run.messages, "can't rewrite method");
            if (method_ == MethodChoice::Store && size_ < 0) {
                FailRun(run.messages, ErrorCode::PARMS,
                        "zip -0 not supported for I/O on pipes or devices");
            }
            if (const CompressResult result = WriteDescriptor(run); !result.ok()) return result;
            entry_.flags = entry_.local_flags;
        } else {
            if (const CompressResult result = RewriteLocalHeader(run); !result.ok()) return result;
            if (traditional) {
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
        method_ == MethodChoice::Deflate && !is_dir_
            ? " (deflated " + std::to_string(deflate_percent(input_bytes_, data_size_)) + "%)\n"
            : std::string(" (stored 0%)\n");
    ShowProgressText(messages, result, true, true);
}

// Reads the start of the file: all of it when it ends before
// kWholeFileBytes, which decides the path by the size alone. A file read
// ahead was read so already, and its deflate job is on its way.
CompressResult EntryCompression::ReadFirstPart(RunState& run) {
    if (ahead_ && ahead_->ticket != 0) {
        DeflatePool& pool = PoolOf(CompressorOf(run), run.settings);
        whole_job_ = FinishedJob(pool, run.messages, ahead_->ticket);
        input_->TakeCrc(whole_job_->crc);
        if (!input_->at_end() ||
            method_ != MethodChoice::Deflate) {  // it grew, or goes stored after all
            first_part_ = std::move(whole_job_->input);
            whole_job_.reset();
        }
    } else if (!ahead_) {
        first_part_ = FailOnMemoryExhaustion("allocating zlib file-I/O buffers", [&] {
            return std::vector<unsigned char>(WholeFileCapacity(size_, run.settings.line_end_mode));
        });
        first_part_.resize(input_->Read(run.messages, first_part_.data(), first_part_.size()));
    }
    ahead_.reset();
    if (input_->read_failed()) {  // nothing is written yet
        return CompressResult::FileUnreadable(Unreadable::ReadFailed, input_->read_errno());
    }
    return {};
}

// Takes the file if it was read ahead of its turn.
void EntryCompression::TakeReadAhead(RunState& run) {
    Compressor& compressor = CompressorOf(run);
    if (!compressor.pool) return;
    ahead_ = compressor.read_ahead.Take(run.messages, *compressor.pool, entry_.name);
}

// Lets go of a file read ahead that turned out not to be a regular file.
void EntryCompression::DropReadAhead(RunState& run) {
    if (!ahead_ || !ahead_->input) return;
    if (ahead_->ticket != 0) (void)CompressorOf(run).pool->Wait(run.messages, ahead_->ticket);
    ahead_.reset();
}

CompressResult EntryCompression::Run(RunState& run) {
    Compressor& compressor = CompressorOf(run);
    if (const CompressResult result = Examine(run.settings, run.messages); !result.ok())
        return result;
    TakeReadAhead(run);
    const CompressResult opened = OpenInput(run.settings, run.read_input);
    DropReadAhead(run);
    if (!opened.ok()) return opened;
    if (input_ && !is_link_ && entry_.name != "-") {
        if (const CompressResult result = ReadFirstPart(run); !result.ok()) return result;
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
        if (method_ == MethodChoice::Deflate) {
            DeflateBlocks(run);
        } else {
            StoreStream(run);
        }
    }
    if (input_ && input_->read_failed()) {
        AbandonEntry(OutputOf(run), mark_, bytes_done_at_mark_, entry_);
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
    if (result.ok()) {
        entry = std::move(work);
        entry.look.reset();  // the entry is written; the file need not be remembered
    }
    return result;
}

void CompressorRelease::operator()(Compressor* compressor) const {
    delete compressor;
}

Compressor& CompressorOf(RunState& run) {
    if (!run.compressor) run.compressor.reset(new Compressor(run.deflate_job_fault));
    return *run.compressor;
}

DeflatePool& PoolOf(Compressor& compressor, RunSettings& settings) {
    if (!compressor.pool) {
        const int threads =
            settings.thread_count > 0 ? settings.thread_count : OnlineProcessorCount();
        compressor.pool = std::make_unique<DeflatePool>(threads, compressor.job_fault);
    }
    return *compressor.pool;
}

bool ReadAheadForCompression(RunState& run, const std::string& name,
                             const std::optional<FileLook>& look) {
    Compressor& compressor = CompressorOf(run);
    return compressor.read_ahead.Offer(run.settings, run.messages, PoolOf(compressor, run.settings),
                                       run.read_input, name, look);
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
