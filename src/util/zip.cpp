#include "util/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/failure.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22, kLocatorSize = 20, kZip64EndSize = 56, kCentralSize = 46, kLocalSize = 30;
// The reasons a player reads; what exactly was wrong goes to the error's detail.
constexpr std::string_view kNotZip = "不是 zip 压缩包", kDamaged = "压缩包已损坏或不完整",
                           kDamagedData = "压缩包中的数据已损坏", kReadFailed = "读取失败";
// A directory larger than this is not a jar's; no archive makes the reader hold more.
constexpr std::uint64_t kMaxDirectory = 256u << 20;

std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}
std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) |
           (static_cast<std::uint32_t>(u[2]) << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}
std::uint64_t le64(const char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// The ZIP64 extra field of a directory record fills in, in this order, the values whose
// 32-bit field is all ones.
bool take_zip64_extra(std::string_view extra, ZipEntry& e, bool need_size, bool need_compressed,
                      bool need_offset) {
    while (extra.size() >= 4) {
        const std::uint16_t id = le16(extra.data()), len = le16(extra.data() + 2);
        if (extra.size() - 4 < len) return false;
        if (id == 0x0001) {
            std::string_view body = extra.substr(4, len);
            auto take = [&body](std::uint64_t& v) {
                if (body.size() < 8) return false;
                v = le64(body.data());
                body.remove_prefix(8);
                return true;
            };
            if (need_size && !take(e.size)) return false;
            if (need_compressed && !take(e.compressed)) return false;
            if (need_offset && !take(e.local_offset)) return false;
            return true;
        }
        extra.remove_prefix(4u + len);
    }
    return !(need_size || need_compressed || need_offset);
}

// The entry of the directory record at `r` (its lengths already checked against the directory),
// its offset as the record gives it; false when the ZIP64 extra field lacks a value it must hold.
bool take_record(const char* r, ZipEntry& e) {
    const std::size_t name_len = le16(r + 28), extra_len = le16(r + 30);
    e.system = static_cast<std::uint16_t>(le16(r + 4) >> 8);
    e.flags = le16(r + 8);
    e.method = le16(r + 10);
    e.dos_time = le16(r + 12);
    e.dos_date = le16(r + 14);
    e.crc = le32(r + 16);
    e.attributes = le32(r + 38);
    e.compressed = le32(r + 20);
    e.size = le32(r + 24);
    e.local_offset = le32(r + 42);
    e.name = std::string_view(r + kCentralSize, name_len);
    const bool big_size = e.size == 0xFFFFFFFF, big_compressed = e.compressed == 0xFFFFFFFF,
               big_offset = e.local_offset == 0xFFFFFFFF;
    return !(big_size || big_compressed || big_offset) ||
           take_zip64_extra(std::string_view(r + kCentralSize + name_len, extra_len), e, big_size, big_compressed,
                            big_offset);
}

std::size_t record_length(const char* r) { return kCentralSize + le16(r + 28) + le16(r + 30) + le16(r + 32); }

// The directory buffer of the last reader this thread closed, kept for the next (up to a size
// that a jar's directory seldom reaches).
constexpr std::size_t kKeptDirectoryBytes = 4u << 20, kFreshDirectoryBytes = 1u << 20;
struct Spare {
    std::unique_ptr<char[]> directory;
    std::size_t capacity = 0;
};
thread_local Spare spare;

// What a decoder's step came to.
enum class Coded { going, end, damaged, no_memory };

// One call of a library's decoder (`decode`) on its stream, whose fields are named alike in zlib,
// libbz2 and liblzma: given the input and the room, it tells back how far the call got.
template <class Stream, class Decode>
auto decode_step(Stream& s, const char*& in, std::size_t& in_left, char* out, std::size_t space, std::size_t& made,
                 Decode&& decode) {
    s.next_in = reinterpret_cast<decltype(s.next_in)>(const_cast<char*>(in));
    s.avail_in = static_cast<decltype(s.avail_in)>(in_left);
    s.next_out = reinterpret_cast<decltype(s.next_out)>(out);
    s.avail_out = static_cast<decltype(s.avail_out)>(space);
    const auto rc = decode();
    in += in_left - s.avail_in;
    in_left = s.avail_in;
    made = space - s.avail_out;
    return rc;
}

// What a decoder's answer came to: the stream's end, a step on, or a failure.
Coded coded(bool end, bool going, bool no_memory) {
    return end ? Coded::end : going ? Coded::going : no_memory ? Coded::no_memory : Coded::damaged;
}

// The decoders of the methods read, each behind the same step: it takes from the input at `in`
// (`in_left` bytes, both moved past what it took) and writes at most `space` bytes at `out`
// (`made` of them).

// Deflate (method 8), through zlib.
class Inflater {
public:
    Inflater() { ready_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready_) inflateEnd(&zs_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ready() const { return ready_; }
    Coded step(const char*& in, std::size_t& in_left, char* out, std::size_t space, std::size_t& made) {
        const int rc = decode_step(zs_, in, in_left, out, space, made, [&] { return inflate(&zs_, Z_NO_FLUSH); });
        return coded(rc == Z_STREAM_END, rc == Z_OK || rc == Z_BUF_ERROR, rc == Z_MEM_ERROR);
    }

private:
    z_stream zs_{};
    bool ready_ = false;
};

// bzip2 (method 12), through libbz2: one stream.
class Bunzipper {
public:
    Bunzipper() { ready_ = BZ2_bzDecompressInit(&bs_, 0, 0) == BZ_OK; }
    ~Bunzipper() {
        if (ready_) BZ2_bzDecompressEnd(&bs_);
    }
    Bunzipper(const Bunzipper&) = delete;
    Bunzipper& operator=(const Bunzipper&) = delete;
    bool ready() const { return ready_; }
    Coded step(const char*& in, std::size_t& in_left, char* out, std::size_t space, std::size_t& made) {
        const int rc = decode_step(bs_, in, in_left, out, space, made, [&] { return BZ2_bzDecompress(&bs_); });
        return coded(rc == BZ_STREAM_END, rc == BZ_OK, rc == BZ_MEM_ERROR);
    }

private:
    bz_stream bs_{};
    bool ready_ = false;
};

constexpr std::uint16_t kLzmaProperties = 5;
// The most an LZMA entry's dictionary may hold (what the program then holds while it decodes):
// the largest that 7-Zip's and Python's presets use.
constexpr std::uint32_t kMaxLzmaDictionary = 64u << 20;

// LZMA (method 14), through liblzma's raw LZMA1 decoder, told the declared length: the stream
// ends there, with or without its end marker. A dictionary larger than the entry is never needed
// (nothing refers back past its start), so it is made no larger.
class Unlzma {
public:
    Unlzma(const char* properties, std::uint64_t size) {
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        const lzma_ret read = lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const std::uint8_t*>(properties),
                                                     kLzmaProperties);
        if (read != LZMA_OK) {
            state_ = read == LZMA_MEM_ERROR ? Coded::no_memory : Coded::damaged;
            return;
        }
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        const std::uint64_t needed = std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN);
        if (options->dict_size > needed) options->dict_size = static_cast<std::uint32_t>(needed);
        too_large_ = options->dict_size > kMaxLzmaDictionary;
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(*options, size);
        if (!too_large_) {
            const lzma_ret made = lzma_raw_decoder(&strm_, filters);
            state_ = coded(false, made == LZMA_OK, made == LZMA_MEM_ERROR);
        }
        std::free(options);
    }
    ~Unlzma() { lzma_end(&strm_); }
    Unlzma(const Unlzma&) = delete;
    Unlzma& operator=(const Unlzma&) = delete;
    bool ready() const { return state_ == Coded::going; }
    // Why it is not ready: properties that make no stream, or no memory for the decoder.
    Coded state() const { return state_; }
    bool too_large() const { return too_large_; }
    Coded step(const char*& in, std::size_t& in_left, char* out, std::size_t space, std::size_t& made) {
        const lzma_ret rc = decode_step(strm_, in, in_left, out, space, made, [&] { return lzma_code(&strm_, LZMA_RUN); });
        return coded(rc == LZMA_STREAM_END, rc == LZMA_OK || rc == LZMA_BUF_ERROR, rc == LZMA_MEM_ERROR);
    }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
    Coded state_ = Coded::no_memory;
    bool too_large_ = false;
};

}  // namespace

ZipReader::ZipReader(ZipReader&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      bytes_(std::move(o.bytes_)),
      file_size_(o.file_size_),
      data_end_(o.data_end_),
      shift_(o.shift_),
      count_(std::exchange(o.count_, 0)),
      directory_(std::move(o.directory_)),
      directory_size_(std::exchange(o.directory_size_, 0)),
      directory_capacity_(std::exchange(o.directory_capacity_, 0)),
      display_(std::move(o.display_)) {}

ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        bytes_ = std::move(o.bytes_);
        file_size_ = o.file_size_;
        data_end_ = o.data_end_;
        shift_ = o.shift_;
        count_ = std::exchange(o.count_, 0);
        directory_ = std::move(o.directory_);
        directory_size_ = std::exchange(o.directory_size_, 0);
        directory_capacity_ = std::exchange(o.directory_capacity_, 0);
        display_ = std::move(o.display_);
    }
    return *this;
}

ZipReader::~ZipReader() {
    if (fd_ >= 0) ::close(fd_);
    if (directory_ && directory_capacity_ > spare.capacity && directory_capacity_ <= kKeptDirectoryBytes) {
        spare.directory = std::move(directory_);
        spare.capacity = directory_capacity_;
    }
}

Error ZipReader::error(std::string_view why, std::string detail) const {
    return Error{"无法打开压缩包 " + display_ + ": " + std::string(why), ErrorKind::other, std::move(detail)};
}

Error ZipReader::entry_error(const ZipEntry& entry, std::string_view why, std::string detail) const {
    // The entry's name, however long, is clipped in the sentence and kept whole in the detail.
    const std::string name = utf8_lossy(entry.name);
    return Error{"读取压缩包条目失败 " + clip_middle(name, 60) + " (" + display_ + "): " + std::string(why), ErrorKind::other,
                 name.size() > 60 ? name + (detail.empty() ? "" : "：" + detail) : std::move(detail)};
}

bool ZipReader::read_at(std::uint64_t offset, std::size_t length, char* out) const {
    if (offset > file_size_ || length > file_size_ - offset) return false;
    if (length == 0) return true;  // an empty directory: nothing to copy, and `out` may be null
    if (fd_ < 0) {
        std::memcpy(out, bytes_.data() + offset, length);
        return true;
    }
    while (length > 0) {
        const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

Result<ZipReader> ZipReader::open(const fs::path& archive) {
    ZipReader z;
    z.display_ = path_text(archive);
    const auto fd = open_regular(archive, &z.file_size_);
    if (!fd) return std::unexpected(z.error(fd.error().message, fd.error().detail));
    z.fd_ = *fd;
    QUARN_TRY(z.load());
    return z;
}

Result<ZipReader> ZipReader::open(const fs::path& archive, std::uint64_t size) {
    ZipReader z;
    z.display_ = path_text(archive);
    // Without waiting, as `open_regular` opens: what is no longer a regular file (a FIFO put in
    // its place) opens at once, and its first positioned read fails.
    z.fd_ = ::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (z.fd_ < 0) return std::unexpected(z.error(system_error_text(errno), {}));
    z.file_size_ = size;
    QUARN_TRY(z.load());
    return z;
}

Result<ZipReader> ZipReader::open_bytes(std::string bytes) {
    ZipReader z;
    z.display_ = "(内存)";
    z.bytes_ = std::move(bytes);
    z.file_size_ = z.bytes_.size();
    QUARN_TRY(z.load());
    return z;
}

Result<void> ZipReader::load() {
    // The end record is in the last 22 + 65,535 bytes (its comment is at most that long);
    // the last signature whose comment fits the file is taken. Most archives have no comment:
    // their last 22 bytes are the record, and only those are read.
    if (file_size_ < kEndSize) return std::unexpected(error(kNotZip, "shorter than an end record"));
    std::string tail(kEndSize, '\0');
    std::uint64_t tail_at = file_size_ - kEndSize;
    if (!read_at(tail_at, kEndSize, tail.data())) return std::unexpected(error(kReadFailed, "end record unreadable"));
    std::optional<std::size_t> end_pos;
    if (le32(tail.data()) == kEndSig && le16(tail.data() + 20) == 0) {
        end_pos = 0;
    } else {
        const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(file_size_, kEndSize + 0xFFFF));
        tail.assign(tail_len, '\0');
        tail_at = file_size_ - tail_len;
        if (!read_at(tail_at, tail_len, tail.data())) return std::unexpected(error(kReadFailed, "end of the file unreadable"));
        for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;) {
            if (le32(tail.data() + i) == kEndSig && i + kEndSize + le16(tail.data() + i + 20) <= tail_len) {
                end_pos = i;
                break;
            }
        }
    }
    if (!end_pos) return std::unexpected(error(kNotZip, "no end of central directory record"));
    const char* end = tail.data() + *end_pos;
    const std::uint64_t end_at = tail_at + *end_pos;
    std::uint64_t disk = le16(end + 4), cd_disk = le16(end + 6), on_disk = le16(end + 8), total = le16(end + 10);
    std::uint64_t cd_size = le32(end + 12), cd_offset = le32(end + 16);
    std::uint64_t records_end = end_at;  // where the directory (or its ZIP64 end record) must stop

    // A ZIP64 end record is named by the locator right before the end record.
    if (*end_pos + tail_at >= kLocatorSize) {
        char loc[kLocatorSize];
        if (read_at(end_at - kLocatorSize, kLocatorSize, loc) && le32(loc) == kZip64LocatorSig) {
            const std::uint64_t z64_at = le64(loc + 8);
            char z64[kZip64EndSize];
            // The record may sit elsewhere when data precedes the archive: it ends right
            // before the locator whatever its offset says.
            std::uint64_t at = z64_at;
            if (!read_at(at, kZip64EndSize, z64) || le32(z64) != kZip64EndSig) {
                if (end_at < kLocatorSize + kZip64EndSize) return std::unexpected(error(kDamaged, "zip64 end record missing"));
                at = end_at - kLocatorSize - kZip64EndSize;
                if (!read_at(at, kZip64EndSize, z64) || le32(z64) != kZip64EndSig)
                    return std::unexpected(error(kDamaged, "zip64 end record missing"));
            }
            disk = le32(z64 + 16);
            cd_disk = le32(z64 + 20);
            on_disk = le64(z64 + 24);
            total = le64(z64 + 32);
            cd_size = le64(z64 + 40);
            cd_offset = le64(z64 + 48);
            records_end = at;
        }
    }
    if (disk != 0 || cd_disk != 0 || on_disk != total) return std::unexpected(error("不支持分卷压缩包", "archive spans disks"));
    if (cd_size > records_end || cd_size > kMaxDirectory) return std::unexpected(error(kDamaged, "central directory length past the file"));
    if (total > cd_size / kCentralSize) return std::unexpected(error(kDamaged, "more entries than the central directory holds"));
    // The directory is where the end record says; when it is not there, data before the
    // archive (a launcher stub) has shifted every offset by its length, and the directory
    // ends where the end records begin. Whether there is a directory to look for is told by its
    // length: a count of 0 may be 65,536 entries cut to 16 bits.
    std::uint64_t cd_at = cd_offset;
    char sig[4];
    if (cd_offset > records_end || cd_size > records_end - cd_offset ||
        (cd_size > 0 && (!read_at(cd_offset, 4, sig) || le32(sig) != kCentralSig))) {
        cd_at = records_end - cd_size;
        if (cd_offset > cd_at) return std::unexpected(error(kDamaged, "central directory offset past the file"));
    }
    const std::uint64_t shift = cd_at - cd_offset;

    directory_size_ = static_cast<std::size_t>(cd_size);
    if (spare.directory && spare.capacity >= directory_size_) {
        directory_ = std::move(spare.directory);
        directory_capacity_ = std::exchange(spare.capacity, 0);
    } else {
        // Room for the directories of most jars, so that the next reader finds it large
        // enough; the pages past what is read are never touched.
        directory_capacity_ = std::max(directory_size_, kFreshDirectoryBytes);
        directory_ = std::make_unique_for_overwrite<char[]>(directory_capacity_);
    }
    if (!read_at(cd_at, directory_size_, directory_.get())) return std::unexpected(error(kReadFailed, "central directory unreadable"));
    data_end_ = cd_at;
    // Every record is checked now, so that a damaged one anywhere fails the opening; an entry
    // itself is decoded again only when `find` comes to it. The directory is read to its end, as
    // Java reads a jar: a writer without ZIP64 records counts more than 65,535 entries in the end
    // record's 16 bits as 0xFFFF or cut short, and the records past that count are entries all
    // the same. Fewer records than the count is a damaged directory.
    std::size_t pos = 0;
    std::uint64_t records = 0;
    for (;; ++records) {
        const bool counted = records < total;
        if (!counted && (directory_size_ - pos < kCentralSize || le32(directory_.get() + pos) != kCentralSig)) break;
        const std::uint64_t i = records;
        if (directory_size_ - pos < kCentralSize || le32(directory_.get() + pos) != kCentralSig)
            return std::unexpected(error(kDamaged, "central directory record " + std::to_string(i) + " damaged"));
        const char* r = directory_.get() + pos;
        const std::size_t length = record_length(r);
        if (directory_size_ - pos < length)
            return std::unexpected(error(kDamaged, "central directory record " + std::to_string(i) + " overruns the directory"));
        ZipEntry e;
        if (!take_record(r, e)) return std::unexpected(error(kDamaged, "zip64 field of record " + std::to_string(i) + " missing"));
        if (e.local_offset > cd_offset)
            return std::unexpected(error(kDamaged, "local header of record " + std::to_string(i) + " past the data"));
        pos += length;
    }
    shift_ = shift;
    count_ = static_cast<std::size_t>(records);
    return {};
}

std::vector<ZipEntry> ZipReader::entries() const {
    std::vector<ZipEntry> out(count_);
    const char* r = directory_.get();
    for (ZipEntry& e : out) {
        take_record(r, e);
        e.local_offset += shift_;
        r += record_length(r);
    }
    return out;
}

std::optional<ZipEntry> ZipReader::find(std::string_view name) const {
    // The records were checked when the directory was read: each one's lengths stay inside it.
    const char* r = directory_.get();
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t name_len = le16(r + 28);
        if (name_len == name.size() && (name_len == 0 || std::memcmp(r + kCentralSize, name.data(), name_len) == 0)) {
            ZipEntry e;
            take_record(r, e);
            e.local_offset += shift_;
            return e;
        }
        r += record_length(r);
    }
    return std::nullopt;
}

Result<std::uint64_t> ZipReader::data_of(const ZipEntry& e) const {
    if (e.flags & 0x1) return std::unexpected(entry_error(e, "压缩包已加密，无法读取", "encrypted"));
    if (e.method != 0 && e.method != 8 && e.method != 12 && e.method != 14)
        return std::unexpected(entry_error(e, "不支持这种压缩方式", "method " + std::to_string(e.method)));
    char local[kLocalSize];
    if (!read_at(e.local_offset, kLocalSize, local) || le32(local) != kLocalSig)
        return std::unexpected(entry_error(e, kDamagedData, "local header damaged"));
    const std::uint64_t data_at = e.local_offset + kLocalSize + le16(local + 26) + le16(local + 28);
    if (data_at > data_end_ || e.compressed > data_end_ - data_at)
        return std::unexpected(entry_error(e, kDamagedData, "data past the end of the entries"));
    return data_at;
}

template <class Sink>
Result<void> ZipReader::produce(const ZipEntry& e, char* window, std::size_t room, Sink&& sink) const {
    const std::uint64_t data_at = QUARN_TRY(data_of(e));
    const std::uint64_t size = e.size;
    std::uint32_t crc = 0;
    // Hands the window's first `n` bytes on.
    auto emit = [&](std::size_t n) -> Result<void> {
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, window, n));
        return sink(std::string_view(window, n));
    };
    // Decodes the `left` bytes at `at` into the declared length and no further; the input is read
    // in pieces, so a huge compressed length costs nothing unless the stream goes on.
    auto decode = [&](auto& codec, std::uint64_t at, std::uint64_t left) -> Result<void> {
        if (!codec.ready()) return std::unexpected(entry_error(e, "内存不足", "decoder not made"));
        char in[64 * 1024];
        const char* next = in;
        std::size_t avail = 0;   // of `in`, from `next` on
        std::uint64_t produced = 0;
        std::size_t filled = 0;  // of the window
        char spill = 0;          // one byte past the declared length shows an entry that is longer
        bool filled_up = false;  // the last step used all the room it had: it may hold more
        bool ended = false;
        while (!ended) {
            if (avail == 0 && (left > 0 || !filled_up)) {
                if (left == 0) break;
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof in));
                if (!read_at(at, n, in)) return std::unexpected(entry_error(e, kReadFailed, "data unreadable"));
                at += n;
                left -= n;
                next = in;
                avail = n;
            }
            const bool full = produced == size;
            if (!full && filled == room) {
                QUARN_TRY(emit(filled));
                filled = 0;
            }
            const std::size_t space = full ? 1
                                           : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 {size - produced, room - filled, std::uint64_t{1} << 30}));
            const std::size_t had = avail;
            std::size_t made = 0;
            const Coded step = codec.step(next, avail, full ? &spill : window + filled, space, made);
            if (step == Coded::damaged) return std::unexpected(entry_error(e, kDamagedData, "compressed stream damaged"));
            if (step == Coded::no_memory) return std::unexpected(entry_error(e, "内存不足", "decoder out of memory"));
            filled_up = made == space;
            if (full && made > 0) return std::unexpected(entry_error(e, kDamagedData, "inflates past its declared length"));
            produced += made;
            if (!full) filled += made;
            ended = step == Coded::end;
            // Input and room at hand, and nothing taken or made: the stream cannot go on.
            if (!ended && made == 0 && avail == had && avail != 0)
                return std::unexpected(entry_error(e, kDamagedData, "compressed stream damaged"));
        }
        if (!ended || produced != size)
            return std::unexpected(entry_error(e, kDamagedData, "inflates short of its declared length"));
        if (filled > 0) QUARN_TRY(emit(filled));
        return {};
    };
    if (e.method == 0) {
        if (e.compressed != size) return std::unexpected(entry_error(e, kDamagedData, "stored length differs"));
        for (std::uint64_t left = size, at = data_at; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
            if (!read_at(at, n, window)) return std::unexpected(entry_error(e, kReadFailed, "data unreadable"));
            QUARN_TRY(emit(n));
            at += n;
            left -= n;
        }
    } else if (e.method == 8) {
        Inflater codec;
        QUARN_TRY(decode(codec, data_at, e.compressed));
    } else if (e.method == 12) {
        Bunzipper codec;
        QUARN_TRY(decode(codec, data_at, e.compressed));
    } else {
        // LZMA: a version (2 bytes) and the length of the properties (2 bytes), then LZMA1's five
        // bytes of properties, then the raw stream, with or without its end marker.
        char head[4 + kLzmaProperties];
        if (e.compressed < sizeof head) return std::unexpected(entry_error(e, kDamagedData, "LZMA header cut short"));
        if (!read_at(data_at, sizeof head, head)) return std::unexpected(entry_error(e, kReadFailed, "data unreadable"));
        if (le16(head + 2) != kLzmaProperties) return std::unexpected(entry_error(e, kDamagedData, "LZMA properties of another length"));
        Unlzma codec(head + 4, size);
        if (codec.too_large()) return std::unexpected(entry_error(e, "条目解压所需内存过多", "LZMA dictionary over the limit"));
        if (codec.state() == Coded::damaged) return std::unexpected(entry_error(e, kDamagedData, "LZMA properties damaged"));
        QUARN_TRY(decode(codec, data_at + sizeof head, e.compressed - sizeof head));
    }
    if (crc != e.crc) return std::unexpected(entry_error(e, kDamagedData, "CRC-32 differs"));
    return {};
}

Result<std::string> ZipReader::read(const ZipEntry& e, std::uint64_t max_bytes) const {
    if (e.size > max_bytes) return std::unexpected(entry_error(e, "条目过大", "declared length over the limit"));
    // The entry's bytes are written straight into the answer, which is never filled first.
    std::string out;
    Result<void> filled;
    const auto size = static_cast<std::size_t>(e.size);
    out.resize_and_overwrite(size, [&](char* buf, std::size_t) {
        filled = produce(e, buf, size, [](std::string_view) -> Result<void> { return {}; });
        return filled ? size : 0;
    });
    QUARN_TRY(std::move(filled));
    return out;
}

Result<std::optional<std::string>> ZipReader::read(std::string_view name, std::uint64_t max_bytes) const {
    const auto entry = find(name);
    if (!entry) return std::optional<std::string>{};
    return std::optional<std::string>(QUARN_TRY(read(*entry, max_bytes)));
}

Result<void> ZipReader::extract_to(const ZipEntry& e, const fs::path& target) const {
    TempFile file = QUARN_TRY(TempFile::create(target));
    // One window per thread for every entry it unpacks: a fresh one per entry would cost its pages
    // again each time.
    constexpr std::size_t kWindow = 256u << 10;
    thread_local const std::unique_ptr<char[]> window(new char[kWindow]);
    QUARN_TRY(produce(e, window.get(), kWindow, [&](std::string_view piece) { return file.write(piece); }));
    return file.commit();
}

}  // namespace quarn
