#include "util/zip_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn {

namespace fs = std::filesystem;

// The listing: the folders met, each with what the look at it saw (a folder given to
// `add_folder` also with its descriptor, held until the content goes), and the entries.
struct ZipContent::Listed {
    static constexpr std::uint32_t kTop = UINT32_MAX;
    struct Folder {
        std::uint32_t parent = kTop;  // kTop for a folder given to `add_folder`
        std::string name;             // its name in its parent
        std::uint64_t device = 0, inode = 0;
        std::string path;  // for messages
        int fd = -1;       // a folder given to `add_folder`
    };
    struct Item {
        std::string name;  // as stored
        ZipPacking packing = ZipPacking::sampled;
        // The length the listing found, which shares out the work and the memory; what is
        // written is what the file holds when it is read.
        std::uint64_t size = 0;
        std::optional<std::string> bytes;  // an entry held in memory: nothing below is read
        std::uint32_t folder = 0;
        std::string leaf;  // its name in its folder
    };
    std::vector<Folder> folders;
    std::vector<Item> items;

    Listed() = default;
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;
    ~Listed() {
        for (const Folder& f : folders)
            if (f.fd >= 0) ::close(f.fd);
    }
    std::string path_of(const Item& item) const { return folders[item.folder].path + "/" + utf8_lossy(item.leaf); }
};

ZipContent::ZipContent() : listed_(std::make_unique<Listed>()) {}
ZipContent::ZipContent(ZipContent&&) noexcept = default;
ZipContent& ZipContent::operator=(ZipContent&&) noexcept = default;
ZipContent::~ZipContent() = default;

std::size_t ZipContent::size() const { return listed_->items.size(); }

void ZipContent::add_bytes(std::string name, std::string bytes, ZipPacking packing) {
    Listed::Item item;
    item.name = std::move(name);
    item.packing = packing;
    item.size = bytes.size();
    item.bytes = std::move(bytes);
    listed_->items.push_back(std::move(item));
}

namespace {

Error unreadable_folder(std::string_view path, int err) {
    return Error{"无法读取文件夹：" + std::string(path) + "：" + system_error_text(err)};
}

Error replaced(std::string_view path) { return Error{"文件在写入压缩包时被替换：" + std::string(path)}; }

// The longest name an entry can have: its length is a 16-bit field of both headers.
constexpr std::size_t kMaxEntryName = 0xFFFF;

// Lists the open folder `fd` (folder `index` of `l`) into `l` depth first, every look taken in
// the folder itself and every folder below opened there without following a link.
Result<void> list_folder(ZipContent::Listed& l, std::uint32_t index, int fd, const std::string& prefix,
                         ZipPacking (*packing)(std::string_view)) {
    const std::string folder_path = l.folders[index].path;
    // A description of its own, whose place in the listing no other reader of the folder shares.
    const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        const int err = errno;
        if (listed >= 0) ::close(listed);
        return std::unexpected(unreadable_folder(folder_path, err));
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, &::closedir);
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            if (errno != 0) return std::unexpected(unreadable_folder(folder_path, errno));
            return {};
        }
        const std::string_view leaf = d->d_name;
        if (leaf == "." || leaf == "..") continue;
        // One look at each item: its type (a link not followed) and its length.
        struct stat st {};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone since the listing
            return std::unexpected(unreadable_folder(folder_path, errno));
        }
        std::string name = prefix + "/" + utf8_lossy(leaf);
        // Folders nested deeper than an entry's name can say: refused, never cut short (a cut
        // length would make an archive that cannot be read back).
        if (name.size() > kMaxEntryName)
            return std::unexpected(Error{"路径太长，无法放入压缩包：" + clip_middle(folder_path + "/" + utf8_lossy(leaf), 80),
                                         ErrorKind::other, folder_path + "/" + utf8_lossy(leaf)});
        if (S_ISDIR(st.st_mode)) {
            const std::string path = folder_path + "/" + utf8_lossy(leaf);
            const int sub = ::openat(fd, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                if (errno == ENOENT) continue;
                return std::unexpected(errno == ELOOP || errno == ENOTDIR ? replaced(path) : unreadable_folder(path, errno));
            }
            struct stat opened {};
            if (::fstat(sub, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
                ::close(sub);
                return std::unexpected(replaced(path));
            }
            l.folders.push_back({index, std::string(leaf), static_cast<std::uint64_t>(st.st_dev),
                                 static_cast<std::uint64_t>(st.st_ino), path, -1});
            auto r = list_folder(l, static_cast<std::uint32_t>(l.folders.size() - 1), sub, name, packing);
            ::close(sub);
            QUARN_TRY(std::move(r));
        } else if (S_ISREG(st.st_mode)) {
            ZipContent::Listed::Item item;
            item.packing = packing ? packing(leaf) : ZipPacking::sampled;
            item.name = std::move(name);
            item.size = static_cast<std::uint64_t>(st.st_size);
            item.folder = index;
            item.leaf = std::string(leaf);
            l.items.push_back(std::move(item));
        }
    }
}

}  // namespace

Result<void> ZipContent::add_folder(OpenFolder folder, std::string_view prefix, ZipPacking (*packing)(std::string_view)) {
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0) return std::unexpected(unreadable_folder(path_text(folder.path()), errno));
    Listed& l = *listed_;
    const std::string shown = path_text(folder.path());
    l.folders.push_back({Listed::kTop, {}, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                         shown, folder.release()});
    return list_folder(l, static_cast<std::uint32_t>(l.folders.size() - 1), l.folders.back().fd, std::string(prefix), packing);
}

Result<void> ZipContent::add_folder(const fs::path& base, const fs::path& folder, std::string_view prefix,
                                    ZipPacking (*packing)(std::string_view)) {
    auto opened = open_folder_below(base, folder);
    if (!opened && opened.error().kind == ErrorKind::not_found) return {};  // not made yet
    return add_folder(QUARN_TRY(std::move(opened)), prefix, packing);
}

Result<void> ZipContent::add_folder(const fs::path& folder, std::string_view prefix, ZipPacking (*packing)(std::string_view)) {
    return add_folder(folder, folder, prefix, packing);
}

namespace {

ZipWriteSteps& write_steps() {
    static ZipWriteSteps steps;
    return steps;
}

// Opens listed files for reading, each through its folder: the folders from the one given to
// `add_folder` down to the file's are opened one in the other without following a link, each
// checked to be the folder the listing saw. The last way down is kept, since files come folder by
// folder.
class FileOpener {
public:
    explicit FileOpener(const ZipContent::Listed& l) : l_(l) {}
    FileOpener(const FileOpener&) = delete;
    FileOpener& operator=(const FileOpener&) = delete;
    ~FileOpener() {
        for (const auto& step : way_) ::close(step.second);
    }

    // The item's file opened for reading, as it is now: a regular file at its name in the folder
    // the listing saw, whichever it is (the game saves a file by renaming a new one over it), and
    // -1 when nothing is at that name any more (a file the game saved under a temporary name and
    // then renamed). A link or anything but a regular file at the name fails. Its length as that
    // look found it goes to `length`. The descriptor is the caller's to close.
    Result<int> open(const ZipContent::Listed::Item& item, std::uint64_t& length) {
        const int dir = QUARN_TRY(folder(item.folder));
        const std::string path = l_.path_of(item);
        const int fd = ::openat(dir, item.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return -1;
            if (errno == ELOOP) return std::unexpected(replaced(path));
            return fail("无法读取文件 " + path + ": " + system_error_text(errno));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return std::unexpected(replaced(path));
        }
        if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        length = static_cast<std::uint64_t>(st.st_size);
        return fd;
    }

private:
    Result<int> folder(std::uint32_t index) {
        using Listed = ZipContent::Listed;
        if (l_.folders[index].fd >= 0) return l_.folders[index].fd;
        std::vector<std::uint32_t> down;  // from below the top folder to this one
        std::uint32_t top = index;
        for (; l_.folders[top].fd < 0; top = l_.folders[top].parent) down.push_back(top);
        std::reverse(down.begin(), down.end());
        std::size_t kept = 0;
        while (kept < way_.size() && kept < down.size() && way_[kept].first == down[kept]) ++kept;
        while (way_.size() > kept) {
            ::close(way_.back().second);
            way_.pop_back();
        }
        for (std::size_t i = kept; i < down.size(); ++i) {
            const Listed::Folder& f = l_.folders[down[i]];
            const int parent = i == 0 ? l_.folders[top].fd : way_.back().second;
            const int fd = ::openat(parent, f.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return std::unexpected(errno == ELOOP || errno == ENOTDIR ? replaced(f.path) : unreadable_folder(f.path, errno));
            struct stat st {};
            if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != f.device ||
                static_cast<std::uint64_t>(st.st_ino) != f.inode) {
                ::close(fd);
                return std::unexpected(replaced(f.path));
            }
            way_.emplace_back(down[i], fd);
        }
        return way_.back().second;
    }

    const ZipContent::Listed& l_;
    std::vector<std::pair<std::uint32_t, int>> way_;  // folders opened below a top folder, in order
};

constexpr std::uint64_t k32 = 0xFFFFFFFF;
// Sizes from here on get ZIP64 fields in the local header (a deflated stream can come out a
// little longer than its input: about 1.3 MiB longer at 4 GiB).
constexpr std::uint64_t kZip64From = k32 - (8u << 20);
// The workers read short files whole and judge longer ones by a sample: those worth deflating,
// up to this size, they read and deflate in memory; the rest, and anything larger, the writer
// streams through its one buffer as it goes. The entries that wait their turn are held up to a
// budget (counted by the lengths the listing found). The writer gathers what is shorter than
// `kChunk` into blocks of that length and writes anything longer as it is.
constexpr std::uint64_t kInMemory = 16u << 20;
constexpr std::uint64_t kMemoryBudget = 16u << 20;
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

Error read_error(std::string_view path, int err) {
    return Error{"无法读取文件 " + std::string(path) + ": " + system_error_text(err)};
}

// Reads up to `n` bytes; 0 at the end.
Result<std::size_t> read_some(int fd, char* buf, std::size_t n, std::string_view path) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(read_error(path, errno));
    }
}

// Reads what `fd` holds into `out` (never filled with zeros first), expecting about `hint`
// bytes; false, with part of it read, when it holds more than `limit`.
Result<bool> read_whole(int fd, std::uint64_t hint, std::uint64_t limit, std::string& out, std::string_view p) {
    out.clear();
    std::size_t have = 0;
    // One byte more than expected, so that the read that finds the end is the one after the last
    // byte, not a second pass.
    std::size_t room = static_cast<std::size_t>(std::min(hint, limit) + 1);
    for (;;) {
        Result<void> failed;
        bool ended = false;
        // The bytes up to `have` are kept when the string grows; the rest are written before the
        // string is read.
        out.resize_and_overwrite(room, [&](char* buf, std::size_t) {
            while (have < room) {
                auto got = read_some(fd, buf + have, room - have, p);
                if (!got) {
                    failed = std::unexpected(std::move(got.error()));
                    break;
                }
                if (*got == 0) {
                    ended = true;
                    break;
                }
                have += *got;
            }
            return have;
        });
        QUARN_TRY(std::move(failed));
        if (ended) return true;
        if (have > limit) return false;
        room = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{room} * 2, limit + 1));
    }
}

// The level entries are deflated at. A player waits on the export: exporting 300 mods whose
// bytes compress (bench/export --compressible 1) at level 4 costs 0.65x the processor time of
// level 6 (1.17 s against 1.79 s; `zip -1` 1.64 s) for an archive 3% larger (27.9 MiB against
// 27.1; `zip -1` 29.3); level 1 halves the time again for 5.5% more.
constexpr int kLevel = 4;

// A file of at least this length is judged by a sample of it, slices spread from its start to
// its end, each packed fast: one whose slices mostly do not shrink by a tenth (a jar, a picture,
// an archive) is stored. A shorter one is deflated.
constexpr std::size_t kSlice = 4u << 10, kSlices = 8, kSampleFrom = kSlice * kSlices;

// Where slice `k` of the sample of a file of `size` bytes begins.
std::uint64_t slice_at(std::uint64_t size, std::size_t k) { return (size - kSlice) * k / (kSlices - 1); }

// The compressors of a thread and the room of its trials, kept from one entry to the next: a
// fresh compressor for each entry would cost its allocation and the pages of its tables every
// time. A compressor that cannot be had packs nothing: the entry is stored.
struct Compressors {
    libdeflate_compressor* trial = libdeflate_alloc_compressor(1);
    libdeflate_compressor* packer = libdeflate_alloc_compressor(kLevel);
    char sample[kSampleFrom];
    char trial_out[kSlice];
    Compressors() = default;
    Compressors(const Compressors&) = delete;
    Compressors& operator=(const Compressors&) = delete;
    ~Compressors() {
        libdeflate_free_compressor(trial);
        libdeflate_free_compressor(packer);
    }
};
Compressors& compressors() {
    thread_local const std::unique_ptr<Compressors> kept = std::make_unique<Compressors>();
    return *kept;
}

// Whether the sample in `c` is worth deflating: half of its slices at least shrink by a tenth
// (each trial's output fits in nine tenths of its slice), so that one slice unlike the rest (a
// header of text before packed data, packed data before text) does not decide.
bool sample_shrinks(Compressors& c) {
    if (!c.trial) return true;
    std::size_t shrinking = 0;
    for (std::size_t k = 0; k < kSlices; ++k)
        shrinking += libdeflate_deflate_compress(c.trial, c.sample + k * kSlice, kSlice, c.trial_out, (kSlice * 9 - 1) / 10) != 0;
    return shrinking * 2 >= kSlices;
}

bool worth_deflating(std::string_view data) {
    if (data.size() < kSampleFrom) return true;
    Compressors& c = compressors();
    for (std::size_t k = 0; k < kSlices; ++k) std::memcpy(c.sample + k * kSlice, data.data() + slice_at(data.size(), k), kSlice);
    return sample_shrinks(c);
}

// The same for the `size` bytes of the open file `fd`; a sample that cannot be read is taken as
// worth it (the read of the whole tells what is wrong).
bool worth_deflating(int fd, std::uint64_t size) {
    if (size < kSampleFrom) return true;
    Compressors& c = compressors();
    for (std::size_t k = 0; k < kSlices; ++k) {
        std::size_t got = 0;
        while (got < kSlice) {
            const ssize_t n = ::pread(fd, c.sample + k * kSlice + got, kSlice - got, static_cast<off_t>(slice_at(size, k) + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return true;
            got += static_cast<std::size_t>(n);
        }
    }
    return sample_shrinks(c);
}

// Raw deflate of a stream given piece by piece, for files too large to hold; one is reset for
// each such file.
class Deflater {
public:
    Deflater() { ::deflateInit2(&zs_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); }
    ~Deflater() { ::deflateEnd(&zs_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    void reset() { ::deflateReset(&zs_); }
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

// A file longer than this is held in memory only to be deflated: one to be stored is streamed by
// the writer through its one buffer, while a buffer for each would cost fresh pages.
constexpr std::uint64_t kHeldStored = kSampleFrom;

// An entry made ready in memory, or word that the writer is to stream it.
struct Packed {
    std::string bytes;         // as they go into the archive
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    // Not held: the writer streams the file, stored, or as a sample of it tells (a file that
    // turned out too large to hold).
    std::optional<ZipPacking> stream_as;
    bool gone = false;  // no file is at its name any more: no entry is written
};

// Buffers whose entries are written, for the next entries to be read into: freed and allocated
// again, each would cost its pages again, and the heap would be trimmed each time one is freed.
// Kept up to a bound of memory.
class Spares {
public:
    std::string take(std::uint64_t wanted) {
        std::lock_guard lock(mutex_);
        if (kept_.empty()) return {};
        // The smallest that holds `wanted`, else the largest (grown once).
        std::size_t best = 0;
        for (std::size_t i = 1; i < kept_.size(); ++i) {
            const std::size_t have = kept_[i].capacity(), chosen = kept_[best].capacity();
            if (chosen >= wanted ? have >= wanted && have < chosen : have > chosen) best = i;
        }
        std::string s = std::move(kept_[best]);
        kept_[best] = std::move(kept_.back());
        kept_.pop_back();
        bytes_ -= s.capacity();
        return s;
    }
    void give(std::string s) {
        std::lock_guard lock(mutex_);
        if (s.capacity() <= 15 || bytes_ + s.capacity() > kKeptBytes || kept_.size() >= kKeptCount) return;
        s.clear();
        bytes_ += s.capacity();
        kept_.push_back(std::move(s));
    }

private:
    static constexpr std::size_t kKeptBytes = 16u << 20, kKeptCount = 64;
    std::mutex mutex_;
    std::vector<std::string> kept_;
    std::size_t bytes_ = 0;
};

using Item = ZipContent::Listed::Item;

// Reads an entry's file (or takes its bytes), and deflates it when that is worth it.
Result<Packed> pack(const Item& e, Spares& spares, FileOpener& files, const ZipContent::Listed& l) {
    Packed out;
    std::string read;
    std::string_view data;
    bool judged = false;  // a sample has shown it worth deflating
    if (e.bytes) {
        data = *e.bytes;
    } else {
        std::uint64_t length = 0;
        Fd in(QUARN_TRY(files.open(e, length)));
        if (in.fd < 0) {
            out.gone = true;
            return out;
        }
        if (length > kInMemory) {
            out.stream_as = e.packing;
            return out;
        }
        if (length > kHeldStored) {
            if (e.packing == ZipPacking::store || !worth_deflating(in.fd, length)) {
                out.stream_as = ZipPacking::store;
                return out;
            }
            judged = true;
        }
        read = spares.take(length + 1);
        if (!QUARN_TRY(read_whole(in.fd, length, kInMemory, read, l.path_of(e)))) {
            spares.give(std::move(read));
            out.stream_as = e.packing;
            return out;
        }
        data = read;
    }
    out.size = data.size();
    out.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
    // What is stored never costs a thread its compressors.
    libdeflate_compressor* packer = e.packing == ZipPacking::sampled ? compressors().packer : nullptr;
    if (packer && (judged || worth_deflating(data))) {
        const std::size_t bound = libdeflate_deflate_compress_bound(packer, data.size());
        std::string packed = spares.take(bound);
        std::size_t made = 0;
        packed.resize_and_overwrite(bound, [&](char* buf, std::size_t) {
            made = libdeflate_deflate_compress(packer, data.data(), data.size(), buf, bound);
            return made;
        });
        if (made > 0) {
            out.method = 8;
            out.bytes = std::move(packed);
            spares.give(std::move(read));
            return out;
        }
        spares.give(std::move(packed));
    }
    if (e.bytes) out.bytes = *e.bytes;
    else out.bytes = std::move(read);
    return out;
}

struct Central {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;
};

// The archive as it is written: buffered appends, and the local header of an entry filled in
// once its sizes are known, all through the one descriptor that made the temporary file.
class Output {
public:
    explicit Output(TempFile file) : file_(std::move(file)) {}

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
        return file_.write_at(offset, bytes);
    }
    Result<void> commit() {
        QUARN_TRY(flush());
        return file_.commit();
    }

private:
    TempFile file_;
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

// The workers that read (and deflate) the entries that fit in memory ahead of the writer, in
// entry order, holding at most the memory budget of finished entries that wait.
class Packers {
public:
    explicit Packers(const ZipContent::Listed& listed)
        : listed_(listed), entries_(listed.items), results_(entries_.size()), counted_(entries_.size()) {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (given(i)) {
                todo_.push_back(i);
                total += weight(i);
            }
        // A thread for each share of the work, up to one a core: a small archive (a skin pack) is
        // not worth the threads' start and their compressors.
        const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        const std::uint64_t n = std::min<std::uint64_t>({cores, todo_.size(), 1 + total / kShare});
        for (std::uint64_t t = 0; t < n; ++t) threads_.emplace_back([this] { work(); });
    }
    ~Packers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        threads_.clear();
    }

    // Whether entry `i` is the workers' (else the writer streams it): bytes held already, and
    // files that fit in memory, but for large ones known to be stored.
    bool given(std::size_t i) const {
        const Item& e = entries_[i];
        return e.bytes || (e.size <= kInMemory && (e.packing == ZipPacking::sampled || e.size <= kHeldStored));
    }

    // Waits for entry `i` (one of those given to the workers) and takes it.
    Result<Packed> take(std::size_t i) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return results_[i].has_value(); });
        Result<Packed> r = std::move(*results_[i]);
        results_[i].reset();
        held_ -= std::exchange(counted_[i], 0);
        changed_.notify_all();
        return r;
    }
    // The buffer of an entry written, for the next entries.
    void give_back(std::string bytes) { spares_.give(std::move(bytes)); }

private:
    static constexpr std::uint64_t kShare = 256u << 10;

    std::uint64_t weight(std::size_t i) const { return entries_[i].size; }

    void work() {
        FileOpener files(listed_);
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex_);
                // Entries are taken in order, so whatever holds the budget comes before this
                // one and the writer will free it.
                changed_.wait(lock, [&] {
                    return stop_ || next_ >= todo_.size() || held_ == 0 || held_ + weight(todo_[next_]) <= kMemoryBudget;
                });
                if (stop_ || next_ >= todo_.size()) return;
                i = todo_[next_++];
                held_ += counted_[i] = weight(i);
            }
            auto packed = pack(entries_[i], spares_, files, listed_);
            {
                std::lock_guard lock(mutex_);
                // What the writer streams holds nothing meanwhile.
                if (!packed || packed->stream_as) held_ -= std::exchange(counted_[i], 0);
                results_[i].emplace(std::move(packed));
            }
            changed_.notify_all();
        }
    }

    const ZipContent::Listed& listed_;
    const std::vector<Item>& entries_;
    std::vector<std::size_t> todo_;
    std::vector<std::optional<Result<Packed>>> results_;
    std::vector<std::uint64_t> counted_;  // what each entry a worker took counts against the budget
    Spares spares_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::uint64_t held_ = 0;
    bool stop_ = false;
    std::vector<std::jthread> threads_;  // last: joined first
};

// Streams a file into the archive, stored or as a sample of it tells (`packing`): its header's
// CRC and sizes are filled in once the data is written. The file is read once, from the
// descriptor whose length decided the header's form. False, with nothing written, when no file
// is at its name any more.
Result<bool> stream_entry(Output& out, const Item& e, ZipPacking packing, DosTime when, Central& c,
                          std::optional<Deflater>& deflater, FileOpener& files, const ZipContent::Listed& l) {
    std::uint64_t length = 0;
    Fd in(QUARN_TRY(files.open(e, length)));
    if (in.fd < 0) return false;
    const std::string path = l.path_of(e);
    const bool deflate = packing == ZipPacking::sampled && worth_deflating(in.fd, length);
    c.method = deflate ? 8 : 0;
    const bool zip64 = std::max(length, e.size) >= kZip64From;
    QUARN_TRY(out.append(local_header(e.name, c.method, when, zip64, 0, 0, 0)));
    const std::uint64_t data_at = out.at();
    if (deflate) {
        if (deflater) deflater->reset();
        else deflater.emplace();
    }
    auto write = [&](std::string_view piece) { return out.append(piece); };
    // One buffer per thread for every file it streams: a fresh one per file would cost its pages
    // again each time.
    thread_local const std::unique_ptr<char[]> buf(new char[kChunk]);
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = QUARN_TRY(read_some(in.fd, buf.get(), kChunk, path));
        const std::string_view piece(buf.get(), n);
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, piece.data(), piece.size()));
        total += n;
        if (deflate) QUARN_TRY(deflater->feed(piece, n == 0, write));
        else QUARN_TRY(write(piece));
        if (n == 0) break;
    }
    c.crc = crc;
    c.size = total;
    c.compressed = out.at() - data_at;
    if (!zip64 && (c.size >= k32 || c.compressed >= k32)) return fail("文件在写入压缩包时变大：" + path);
    QUARN_TRY(patch_header(out, c.offset, e.name, zip64, c.crc, c.compressed, c.size));
    return true;
}

// The hidden work names of earlier versions' writers: ".quarn-zip-<12 hex digits>.zip…".
bool is_old_work_name(std::string_view name) {
    constexpr std::string_view prefix = ".quarn-zip-";
    if (!name.starts_with(prefix)) return false;
    const std::string_view digits = name.substr(prefix.size(), 12);
    return digits.size() == 12 && all_hex_digits(digits, true) &&
           name.substr(prefix.size() + 12).starts_with(".zip");
}

// The folder an archive is written into, opened once (made first when it is not there) and
// locked for as long as the writer works in it; see `write_zip`.
class ArchiveFolder {
public:
    static Result<ArchiveFolder> open(const fs::path& folder) {
        const fs::path named = folder.empty() ? fs::path(".") : folder;
        std::error_code ec;
        fs::create_directories(named, ec);
        if (ec) return fail("无法创建文件夹 " + path_text(named) + ": " + system_error_text(ec.value()));
        ArchiveFolder f(::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        if (f.fd_ < 0) return fail("无法打开文件夹 " + path_text(named) + ": " + system_error_text(errno));
        // Alone: no other writer is at work in this folder, so every old work file is a leftover.
        if (::flock(f.fd_, LOCK_EX | LOCK_NB) == 0) f.sweep_old_work();
        // Another writer's sweep holds the lock only while it lists the folder; but anyone who may
        // read the folder can hold it as long as they like, so it is waited for a short while only.
        const auto until = std::chrono::steady_clock::now() + kZipFolderLockWait;
        for (;;) {
            if (::flock(f.fd_, LOCK_SH | LOCK_NB) == 0) return f;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return f;  // a folder that takes no locks
            if (std::chrono::steady_clock::now() >= until)
                return fail("文件夹 " + path_text(named) + " 正被其他程序锁定，请稍后再试", ErrorKind::refused);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ArchiveFolder(ArchiveFolder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ArchiveFolder(const ArchiveFolder&) = delete;
    ArchiveFolder& operator=(const ArchiveFolder&) = delete;
    ~ArchiveFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    explicit ArchiveFolder(int fd) : fd_(fd) {}

    void sweep_old_work() const {
        const int listed = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!dir) {
            if (listed >= 0) ::close(listed);
            return;
        }
        std::vector<std::string> found;
        while (const dirent* d = ::readdir(dir))
            if (is_old_work_name(d->d_name)) found.emplace_back(d->d_name);
        ::closedir(dir);
        for (const auto& name : found)
            if (struct stat st {}; ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                ::unlinkat(fd_, name.c_str(), 0);
    }

    int fd_ = -1;
};

}  // namespace

void set_zip_write_steps(ZipWriteSteps steps) { write_steps() = std::move(steps); }

Result<void> write_zip(const fs::path& target, const ZipContent& content, std::time_t entry_time, ZipLeftovers sweep) {
    const ZipContent::Listed& l = *content.listed_;
    if (write_steps().listed) write_steps().listed();
    const ArchiveFolder folder = QUARN_TRY(ArchiveFolder::open(target.parent_path()));
    const std::string own = target.filename().native().substr(0, 200);  // as temporary names shorten it
    sweep_temps_at(folder.fd(), [&](std::string_view name) { return sweep == ZipLeftovers::of_folder || name == own; });
    TempFile file = QUARN_TRY(TempFile::create_in(folder.fd(), target));
    if (write_steps().created) write_steps().created(file.temp_path());
    if (write_steps().renaming) file.set_rename_step([temporary = file.temp_path()] { write_steps().renaming(temporary); });

    const DosTime when = dos_time(entry_time);
    Output out(std::move(file));
    std::vector<Central> central;
    central.reserve(l.items.size());
    Packers packers(l);
    FileOpener files(l);
    std::optional<Deflater> deflater;  // for the files streamed, made for the first one

    for (std::size_t i = 0; i < l.items.size(); ++i) {
        const Item& e = l.items[i];
        Central c{e.name, 0, 0, 0, 0, out.at()};
        std::optional<Packed> p;
        if (packers.given(i)) p.emplace(QUARN_TRY(packers.take(i)));
        if (p && p->gone) continue;
        if (p && !p->stream_as) {
            c.method = p->method;
            c.crc = p->crc;
            c.compressed = p->bytes.size();
            c.size = p->size;
            const bool zip64 = c.compressed >= kZip64From || c.size >= kZip64From;
            QUARN_TRY(out.append(local_header(e.name, c.method, when, zip64, c.crc, c.compressed, c.size)));
            QUARN_TRY(out.append(p->bytes));
            packers.give_back(std::move(p->bytes));
        } else if (!QUARN_TRY(stream_entry(out, e, p ? *p->stream_as : e.packing, when, c, deflater, files, l))) {
            continue;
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
