#include "content/mod_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/hash.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

// First line: the format. Then per file one line
//   SIZE MODIFIED_NS DEVICE INODE FLAGS SHA1|- NAME_LEN VERSION_LEN DESCRIPTION_LEN ICON_LEN
// followed by those four texts back to back and a line end; the last line is "end COUNT".
constexpr std::string_view kFormat = "quarn-mods-cache 3\n";
// The formats before icons were kept at the size the list shows them (1) and before an icon
// that does not decode was left out (2): the same lines, whose hashes still hold but whose
// names and icons are read from the jars again.
constexpr std::string_view kFormatsOfOldIcons[] = {"quarn-mods-cache 1\n", "quarn-mods-cache 2\n"};
constexpr unsigned kHasMeta = 1, kHasIcon = 2;
// A cache larger than this is not one this program wrote for a mods folder.
constexpr std::uintmax_t kMaxFile = 1u << 30;

template <class N>
bool take_number(std::string_view& text, N& out, char after = ' ') {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || p == text.data() || p == text.data() + text.size() || *p != after) return false;
    text.remove_prefix(static_cast<std::size_t>(p - text.data()) + 1);
    return true;
}

// The file read front to back through a small window: each text and icon is copied from it
// straight into its own string, so the file is never held whole beside what is taken from it.
class Reader {
public:
    Reader(int fd, std::uint64_t size) : fd_(fd), unread_(size) {}

    // The next line with its line end; false when none ends within the window.
    bool line(std::string_view& out) {
        for (;;) {
            if (const void* at = std::memchr(buf_ + pos_, '\n', end_ - pos_)) {
                const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(at) - (buf_ + pos_)) + 1;
                out = std::string_view(buf_ + pos_, n);
                pos_ += n;
                return true;
            }
            if (end_ - pos_ == sizeof buf_ || !fill()) return false;
        }
    }

    // The next `n` bytes into `out` (nothing kept when `out` is null); false when the file has
    // fewer left.
    bool bytes(std::size_t n, std::string* out) {
        if (n > end_ - pos_ + unread_) return false;
        if (out) out->resize(n);
        std::size_t done = std::min(n, end_ - pos_);
        if (out) std::memcpy(out->data(), buf_ + pos_, done);
        pos_ += done;
        while (done < n) {
            if (!fill()) return false;
            const std::size_t more = std::min(n - done, end_ - pos_);
            if (out) std::memcpy(out->data() + done, buf_ + pos_, more);
            pos_ += more;
            done += more;
        }
        return true;
    }

    bool take(char c) {
        if (pos_ == end_ && !fill()) return false;
        if (buf_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // Everything read, and the file no longer than it was.
    bool at_end() {
        char extra;
        return pos_ == end_ && unread_ == 0 && ::read(fd_, &extra, 1) == 0;
    }

private:
    // Moves what is left to the front and reads more behind it; false when nothing more came.
    bool fill() {
        std::memmove(buf_, buf_ + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf_ - end_, unread_));
        if (want == 0) return false;
        ssize_t got;
        do got = ::read(fd_, buf_ + end_, want);
        while (got < 0 && errno == EINTR);
        if (got <= 0) return false;
        end_ += static_cast<std::size_t>(got);
        unread_ -= static_cast<std::uint64_t>(got);
        return true;
    }

    int fd_;
    std::uint64_t unread_;
    std::size_t pos_ = 0, end_ = 0;
    char buf_[64 * 1024];
};

}  // namespace

ModCache::ModCache(const fs::path& mods) : file_(mods.parent_path() / kFileName) {
    if (!load()) items_.clear();
    loaded_ = items_.size();
}

bool ModCache::load() {
    // Opened without waiting (a FIFO in its place never blocks the listing), read only when
    // it is a regular file of a size this program could have written.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxFile) return false;
    auto reader = std::make_unique<Reader>(fd, static_cast<std::uint64_t>(st.st_size));
    Reader& in = *reader;
    std::string_view line;
    if (!in.line(line)) return false;
    const bool old_icons = std::any_of(std::begin(kFormatsOfOldIcons), std::end(kFormatsOfOldIcons),
                                       [&](std::string_view f) { return line == f; });
    if (!old_icons && line != kFormat) return false;
    std::size_t count = 0;
    for (;;) {
        if (!in.line(line)) return false;
        if (line.starts_with("end ")) break;
        platform::FileStamp s;
        CachedMod m;
        unsigned flags = 0;
        if (!take_number(line, s.size) || !take_number(line, s.modified_ns) || !take_number(line, s.device) ||
            !take_number(line, s.inode) || !take_number(line, flags) || flags > (kHasMeta | kHasIcon))
            return false;
        const auto space = line.find(' ');
        if (space == std::string_view::npos) return false;
        const std::string_view sha1 = line.substr(0, space);
        if (sha1 != "-" && !is_sha1(sha1)) return false;
        // Written in small letters, as the catalogue's lookups by hash take it.
        m.sha1 = sha1 == "-" ? std::string() : ascii_lower(sha1);
        line.remove_prefix(space + 1);
        std::size_t name_len = 0, version_len = 0, description_len = 0, icon_len = 0;
        if (!take_number(line, name_len) || !take_number(line, version_len) || !take_number(line, description_len) ||
            !take_number(line, icon_len, '\n') || !line.empty())
            return false;
        m.has_meta = flags & kHasMeta;
        if (!(flags & kHasIcon) && icon_len != 0) return false;
        // The texts of a former format are read from the jar again; only the hash is kept.
        const bool keep = !old_icons;
        if (!in.bytes(name_len, keep ? &m.name : nullptr) || !in.bytes(version_len, keep ? &m.version : nullptr) ||
            !in.bytes(description_len, keep ? &m.description : nullptr))
            return false;
        if (keep && (flags & kHasIcon)) m.icon.emplace();
        if (!in.bytes(icon_len, m.icon ? &*m.icon : nullptr) || !in.take('\n')) return false;
        if (old_icons) m.has_meta = false;
        items_.erase(Key{s.device, s.inode});  // the last line of a file counts
        items_.try_emplace(Key{s.device, s.inode}, s, std::move(m), false);
        ++count;
    }
    line.remove_prefix(4);
    std::size_t declared = 0;
    return take_number(line, declared, '\n') && line.empty() && declared == count && in.at_end();
}

std::optional<CachedMod> ModCache::find(const platform::FileStamp& stamp) const {
    std::shared_lock lock(mutex_);
    const auto it = items_.find(Key{stamp.device, stamp.inode});
    if (it == items_.end() || it->second.stamp.size != stamp.size || it->second.stamp.modified_ns != stamp.modified_ns)
        return std::nullopt;
    it->second.used.store(true, std::memory_order_relaxed);
    if (it->second.lent) return std::nullopt;
    return it->second.mod;
}

std::optional<CachedMod> ModCache::take(const platform::FileStamp& stamp, Take which) {
    std::unique_lock lock(mutex_);
    const auto it = items_.find(Key{stamp.device, stamp.inode});
    if (it == items_.end() || it->second.lent || it->second.stamp.size != stamp.size ||
        it->second.stamp.modified_ns != stamp.modified_ns || (which == Take::with_meta && !it->second.mod.has_meta))
        return std::nullopt;
    it->second.used.store(true, std::memory_order_relaxed);
    it->second.lent = true;
    return std::move(it->second.mod);
}

void ModCache::give_back(const platform::FileStamp& stamp, CachedMod mod) {
    std::unique_lock lock(mutex_);
    const auto it = items_.find(Key{stamp.device, stamp.inode});
    if (it == items_.end() || !it->second.lent) return;
    it->second.mod = std::move(mod);
    it->second.lent = false;
}

bool ModCache::needs_save() const {
    std::shared_lock lock(mutex_);
    if (changed_) return true;
    std::size_t used = 0;
    for (const auto& [key, item] : items_) used += item.used.load(std::memory_order_relaxed);
    return used != loaded_;
}

void ModCache::store(const platform::FileStamp& stamp, CachedMod mod) {
    std::unique_lock lock(mutex_);
    const auto [it, fresh] = items_.try_emplace(Key{stamp.device, stamp.inode}, stamp, std::move(mod), true);
    if (!fresh) {
        it->second.stamp = stamp;
        it->second.mod = std::move(mod);
        it->second.lent = false;
        it->second.used.store(true, std::memory_order_relaxed);
    }
    changed_ = true;
}

void ModCache::save() const {
    std::shared_lock lock(mutex_);
    std::size_t seen = 0, used = 0;
    for (const auto& [key, item] : items_) {
        seen += item.used.load(std::memory_order_relaxed);
        used += item.used && !item.lent;  // a lent item not handed back is left out
    }
    if (!changed_ && seen == loaded_) return;
    auto out = TempFile::create(file_);
    if (!out) return;
    // Written through a block of 64 KiB rather than put together whole first: the icons of a
    // large folder of mods are megabytes that would otherwise be copied into fresh memory once
    // more.
    constexpr std::size_t kBlock = 64u << 10;
    std::string block;
    block.reserve(kBlock + 4096);
    const auto flush = [&] {
        const bool ok = static_cast<bool>(out->write(block));
        block.clear();
        return ok;
    };
    block += kFormat;
    for (const auto& [key, item] : items_) {
        if (!item.used || item.lent) continue;
        const auto& s = item.stamp;
        const auto& m = item.mod;
        const auto& icon = m.icon;
        const unsigned flags = (m.has_meta ? kHasMeta : 0) | (icon ? kHasIcon : 0);
        block += std::to_string(s.size) + ' ' + std::to_string(s.modified_ns) + ' ' + std::to_string(s.device) + ' ' +
                 std::to_string(s.inode) + ' ' + std::to_string(flags) + ' ' + (m.sha1.empty() ? "-" : m.sha1) + ' ' +
                 std::to_string(m.name.size()) + ' ' + std::to_string(m.version.size()) + ' ' +
                 std::to_string(m.description.size()) + ' ' + std::to_string(icon ? icon->size() : 0) + '\n';
        block.append(m.name).append(m.version).append(m.description);
        if (icon) block.append(*icon);
        block += '\n';
        if (block.size() >= kBlock && !flush()) return;
    }
    block += "end " + std::to_string(used) + '\n';
    if (!flush()) return;
    (void)out->commit();
}

}  // namespace quarn::content
