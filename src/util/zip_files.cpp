#include "util/zip_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "util/paths.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t k32 = 0xFFFFFFFF;
// Sizes from here on get ZIP64 fields in the local header (a deflated stream can come out a
// little longer than its input).
constexpr std::uint64_t kZip64From = k32 - (1u << 20);
// Files up to this size are deflated by the workers in memory; larger ones by the writer as it
// goes. The workers together hold at most this much compressed output that waits its turn.
constexpr std::uint64_t kInMemory = 16u << 20;
constexpr std::uint64_t kMemoryBudget = 48u << 20;
constexpr std::size_t kChunk = 1u << 20;

void put16(std::string& b, std::uint64_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& b, std::uint64_t v) {
    put32(b, v & k32);
    put32(b, v >> 32);
}
void set32(char* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void set64(char* p, std::uint64_t v) {
    set32(p, v & k32);
    set32(p + 4, v >> 32);
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Error read_error(const fs::path& p, int err) { return Error{"无法读取文件 " + path_text(p) + ": " + system_error_text(err)}; }

// Reads up to `n` bytes; 0 at the end.
Result<std::size_t> read_some(int fd, char* buf, std::size_t n, const fs::path& p) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(read_error(p, errno));
    }
}

// Feeds the file through `sink(bytes)` in chunks, with its CRC-32 and length.
template <class Sink>
Result<std::pair<std::uint32_t, std::uint64_t>> stream_file(const fs::path& p, Sink&& sink) {
    const auto opened = open_regular(p);
    if (!opened) return fail("无法读取文件 " + path_text(p) + ": " + opened.error().message, opened.error().kind);
    Fd in(*opened);
    // One buffer per thread for every file it reads: a fresh one per file would cost its pages
    // again each time.
    thread_local const std::unique_ptr<char[]> buf(new char[kChunk]);
    uLong crc = ::crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = QUARN_TRY(read_some(in.fd, buf.get(), kChunk, p));
        if (n == 0) break;
        crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(buf.get()), n);
        total += n;
        QUARN_TRY(sink(std::string_view(buf.get(), n), false));
    }
    QUARN_TRY(sink(std::string_view(), true));
    return std::pair{static_cast<std::uint32_t>(crc), total};
}

// Raw deflate of a stream given piece by piece.
class Deflater {
public:
    Deflater() { ::deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); }
    ~Deflater() { ::deflateEnd(&zs_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    template <class Out>
    Result<void> feed(std::string_view in, bool last, Out&& out) {
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs_.avail_in = static_cast<uInt>(in.size());
        char buf[64 * 1024];
        int rc;
        do {
            zs_.next_out = reinterpret_cast<Bytef*>(buf);
            zs_.avail_out = sizeof buf;
            rc = ::deflate(&zs_, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) return fail("压缩失败");
            QUARN_TRY(out(std::string_view(buf, sizeof buf - zs_.avail_out)));
        } while (zs_.avail_out == 0 || (last && rc != Z_STREAM_END));
        return {};
    }

private:
    z_stream zs_{};
};

struct Packed {
    std::string bytes;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

Result<Packed> deflate_file(const fs::path& p) {
    Packed out;
    Deflater d;
    auto r = stream_file(p, [&](std::string_view in, bool last) {
        return d.feed(in, last, [&](std::string_view piece) -> Result<void> {
            out.bytes.append(piece);
            return {};
        });
    });
    if (!r) return std::unexpected(r.error());
    out.crc = r->first;
    out.size = r->second;
    return out;
}

struct Central {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;
};

// The archive as it is written: buffered appends, and the local header of an entry patched once
// its sizes are known.
class Output {
public:
    static Result<Output> create(const fs::path& target) {
        TempFile file = QUARN_TRY(TempFile::create(target));
        const int fd = ::open(file.temp_path().c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return fail("无法写入文件 " + path_text(file.temp_path()) + ": " + system_error_text(errno));
        return Output(std::move(file), fd);
    }
    Output(Output&& o) noexcept : file_(std::move(o.file_)), patch_(std::exchange(o.patch_, -1)), buf_(std::move(o.buf_)), at_(o.at_) {}
    ~Output() {
        if (patch_ >= 0) ::close(patch_);
    }

    std::uint64_t at() const { return at_; }
    Result<void> append(std::string_view bytes) {
        at_ += bytes.size();
        if (buf_.size() + bytes.size() < kChunk) {
            buf_.append(bytes);
            return {};
        }
        QUARN_TRY(flush());
        return file_.write(bytes);
    }
    Result<void> flush() {
        if (buf_.empty()) return {};
        auto r = file_.write(buf_);
        buf_.clear();
        return r;
    }
    Result<void> patch(std::uint64_t offset, std::string_view bytes) {
        QUARN_TRY(flush());
        if (::pwrite(patch_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size()))
            return fail("写入文件失败 " + path_text(file_.temp_path()) + ": " + system_error_text(errno));
        return {};
    }
    Result<void> commit() {
        QUARN_TRY(flush());
        return file_.commit();
    }

private:
    Output(TempFile f, int fd) : file_(std::move(f)), patch_(fd) {}
    TempFile file_;
    int patch_ = -1;
    std::string buf_;
    std::uint64_t at_ = 0;
};

struct DosTime {
    std::uint16_t time = 0, date = 0x21;  // 1980-01-01 00:00
};

DosTime dos_time(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) return {};
    return {static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
            static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

constexpr std::uint16_t kUtf8 = 1u << 11;

// A local header; with `zip64` its sizes are in a ZIP64 field. Sizes and CRC are patched later
// at `fields_at()` (CRC, compressed, size) or in the ZIP64 field.
std::string local_header(const std::string& name, std::uint16_t method, DosTime when, bool zip64, std::uint32_t crc,
                         std::uint64_t compressed, std::uint64_t size) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, zip64 ? 45 : 20);
    put16(h, kUtf8);
    put16(h, method);
    put16(h, when.time);
    put16(h, when.date);
    put32(h, crc);
    put32(h, zip64 ? k32 : compressed);
    put32(h, zip64 ? k32 : size);
    put16(h, name.size());
    put16(h, zip64 ? 20 : 0);
    h += name;
    if (zip64) {
        put16(h, 1);
        put16(h, 16);
        put64(h, size);
        put64(h, compressed);
    }
    return h;
}

// Puts CRC and sizes into the header written at `at`.
Result<void> patch_header(Output& out, std::uint64_t at, const std::string& name, bool zip64, std::uint32_t crc,
                          std::uint64_t compressed, std::uint64_t size) {
    char fields[12];
    set32(fields, crc);
    set32(fields + 4, zip64 ? k32 : compressed);
    set32(fields + 8, zip64 ? k32 : size);
    QUARN_TRY(out.patch(at + 14, std::string_view(fields, sizeof fields)));
    if (!zip64) return {};
    char big[16];
    set64(big, size);
    set64(big + 8, compressed);
    return out.patch(at + 30 + name.size() + 4, std::string_view(big, sizeof big));
}

std::string central_directory(const std::vector<Central>& entries, DosTime when) {
    std::string d;
    for (const auto& c : entries) {
        const bool big_c = c.compressed >= k32, big_s = c.size >= k32, big_o = c.offset >= k32;
        std::string extra;
        if (big_c || big_s || big_o) {
            put16(extra, 1);
            put16(extra, 8 * (big_s + big_c + big_o));
            if (big_s) put64(extra, c.size);
            if (big_c) put64(extra, c.compressed);
            if (big_o) put64(extra, c.offset);
        }
        put32(d, 0x02014b50);
        put16(d, (3u << 8) | 45);  // made on Unix
        put16(d, extra.empty() ? 20 : 45);
        put16(d, kUtf8);
        put16(d, c.method);
        put16(d, when.time);
        put16(d, when.date);
        put32(d, c.crc);
        put32(d, big_c ? k32 : c.compressed);
        put32(d, big_s ? k32 : c.size);
        put16(d, c.name.size());
        put16(d, extra.size());
        put16(d, 0);
        put16(d, 0);
        put16(d, 0);
        put32(d, 0100644u << 16);  // a regular file, rw-r--r--
        put32(d, big_o ? k32 : c.offset);
        d += c.name;
        d += extra;
    }
    return d;
}

std::string end_records(std::uint64_t count, std::uint64_t dir_at, std::uint64_t dir_size) {
    std::string e;
    const bool zip64 = count >= 0xFFFF || dir_at >= k32 || dir_size >= k32;
    if (zip64) {
        const std::uint64_t z64_at = dir_at + dir_size;
        put32(e, 0x06064b50);
        put64(e, 44);
        put16(e, (3u << 8) | 45);
        put16(e, 45);
        put32(e, 0);
        put32(e, 0);
        put64(e, count);
        put64(e, count);
        put64(e, dir_size);
        put64(e, dir_at);
        put32(e, 0x07064b50);
        put32(e, 0);
        put64(e, z64_at);
        put32(e, 1);
    }
    put32(e, 0x06054b50);
    put16(e, 0);
    put16(e, 0);
    put16(e, zip64 ? 0xFFFF : count);
    put16(e, zip64 ? 0xFFFF : count);
    put32(e, zip64 ? k32 : dir_size);
    put32(e, zip64 ? k32 : dir_at);
    put16(e, 0);
    return e;
}

// The workers that deflate the smaller entries ahead of the writer, in entry order, holding
// at most the memory budget of finished output that waits.
class Packers {
public:
    Packers(const std::vector<ZipFileEntry>& entries, const std::vector<std::uint64_t>& sizes)
        : entries_(entries), sizes_(sizes), results_(entries.size()) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (in_memory(i)) todo_.push_back(i);
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        for (unsigned t = 0; t < std::min<std::size_t>(n, todo_.size()); ++t) threads_.emplace_back([this] { work(); });
    }
    ~Packers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        threads_.clear();
    }

    bool in_memory(std::size_t i) const { return entries_[i].method == ZipMethod::deflate && sizes_[i] <= kInMemory; }

    // Waits for entry `i` (one of those deflated in memory) and takes it.
    Result<Packed> take(std::size_t i) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return results_[i].has_value(); });
        Result<Packed> r = std::move(*results_[i]);
        results_[i].reset();
        held_ -= sizes_[i];
        changed_.notify_all();
        return r;
    }

private:
    void work() {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex_);
                // Entries are taken in order, so whatever holds the budget comes before this
                // one and the writer will free it.
                changed_.wait(lock, [&] {
                    return stop_ || next_ >= todo_.size() || held_ == 0 || held_ + sizes_[todo_[next_]] <= kMemoryBudget;
                });
                if (stop_ || next_ >= todo_.size()) return;
                i = todo_[next_++];
                held_ += sizes_[i];
            }
            auto packed = deflate_file(entries_[i].source);
            {
                std::lock_guard lock(mutex_);
                results_[i].emplace(std::move(packed));
            }
            changed_.notify_all();
        }
    }

    const std::vector<ZipFileEntry>& entries_;
    const std::vector<std::uint64_t>& sizes_;
    std::vector<std::size_t> todo_;
    std::vector<std::optional<Result<Packed>>> results_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::uint64_t held_ = 0;
    bool stop_ = false;
    std::vector<std::jthread> threads_;  // last: joined first
};

}  // namespace

Result<void> write_zip_of_files(const fs::path& target, const std::vector<ZipFileEntry>& entries, std::time_t entry_time) {
    std::vector<std::uint64_t> sizes(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        struct stat st {};
        if (::stat(entries[i].source.c_str(), &st) != 0) return std::unexpected(read_error(entries[i].source, errno));
        sizes[i] = static_cast<std::uint64_t>(st.st_size);
    }
    const DosTime when = dos_time(entry_time);
    Output out = QUARN_TRY(Output::create(target));
    std::vector<Central> central;
    central.reserve(entries.size());
    Packers packers(entries, sizes);

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipFileEntry& e = entries[i];
        Central c{e.name, static_cast<std::uint16_t>(e.method == ZipMethod::store ? 0 : 8), 0, 0, 0, out.at()};
        if (packers.in_memory(i)) {
            const Packed p = QUARN_TRY(packers.take(i));
            c.crc = p.crc;
            c.compressed = p.bytes.size();
            c.size = p.size;
            const bool zip64 = c.compressed >= kZip64From || c.size >= kZip64From;
            QUARN_TRY(out.append(local_header(e.name, c.method, when, zip64, c.crc, c.compressed, c.size)));
            QUARN_TRY(out.append(p.bytes));
        } else {
            // Streamed: the header's CRC and sizes are filled in once the data is written.
            const bool zip64 = sizes[i] >= kZip64From;
            QUARN_TRY(out.append(local_header(e.name, c.method, when, zip64, 0, 0, 0)));
            const std::uint64_t data_at = out.at();
            auto write = [&](std::string_view piece) { return out.append(piece); };
            Deflater deflater;
            const auto [crc, size] = QUARN_TRY(stream_file(e.source, [&](std::string_view in, bool last) -> Result<void> {
                if (e.method == ZipMethod::store) return write(in);
                return deflater.feed(in, last, write);
            }));
            c.crc = crc;
            c.size = size;
            c.compressed = out.at() - data_at;
            if (!zip64 && (c.size >= k32 || c.compressed >= k32)) return fail("文件在写入压缩包时变大：" + path_text(e.source));
            QUARN_TRY(patch_header(out, c.offset, e.name, zip64, c.crc, c.compressed, c.size));
        }
        central.push_back(std::move(c));
    }
    const std::uint64_t dir_at = out.at();
    const std::string dir = central_directory(central, when);
    QUARN_TRY(out.append(dir));
    QUARN_TRY(out.append(end_records(central.size(), dir_at, dir.size())));
    return out.commit();
}

}  // namespace quarn
