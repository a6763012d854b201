#include "content/mod_cache.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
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

bool take_text(std::string_view& text, std::size_t n, std::string& out) {
    if (text.size() < n) return false;
    out.assign(text.substr(0, n));
    text.remove_prefix(n);
    return true;
}

}  // namespace

ModCache::ModCache(const fs::path& mods) : file_(mods.parent_path() / kFileName) {
    if (!load()) items_.clear();
    loaded_ = items_.size();
}

bool ModCache::load() {
    std::error_code ec;
    const auto size = fs::file_size(file_, ec);
    if (ec || size > kMaxFile) return false;
    // Read in one piece into a buffer of the file's length; the icons are left in it.
    bytes_.reset(new char[static_cast<std::size_t>(size)]);
    {
        std::ifstream in(file_, std::ios::binary);
        if (!in.read(bytes_.get(), static_cast<std::streamsize>(size)) || in.peek() != EOF) return false;
    }
    const std::string_view bytes(bytes_.get(), static_cast<std::size_t>(size));
    const bool old_icons = std::any_of(std::begin(kFormatsOfOldIcons), std::end(kFormatsOfOldIcons),
                                       [&](std::string_view f) { return bytes.starts_with(f); });
    if (!old_icons && !bytes.starts_with(kFormat)) return false;
    std::string_view rest = bytes.substr(kFormat.size());
    std::size_t count = 0;
    while (!rest.starts_with("end ")) {
        struct {
            platform::FileStamp stamp;
            CachedMod mod;
        } item;
        platform::FileStamp& s = item.stamp;
        unsigned flags = 0;
        if (!take_number(rest, s.size) || !take_number(rest, s.modified_ns) || !take_number(rest, s.device) ||
            !take_number(rest, s.inode) || !take_number(rest, flags) || flags > (kHasMeta | kHasIcon))
            return false;
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) return false;
        const std::string_view sha1 = rest.substr(0, space);
        if (sha1 != "-" && !is_sha1(sha1)) return false;
        // Written in small letters, as the catalogue's lookups by hash take it.
        item.mod.sha1 = sha1 == "-" ? std::string() : ascii_lower(sha1);
        rest.remove_prefix(space + 1);
        std::size_t name_len = 0, version_len = 0, description_len = 0, icon_len = 0;
        if (!take_number(rest, name_len) || !take_number(rest, version_len) || !take_number(rest, description_len) ||
            !take_number(rest, icon_len, '\n'))
            return false;
        CachedMod& m = item.mod;
        m.has_meta = flags & kHasMeta;
        if (!take_text(rest, name_len, m.name) || !take_text(rest, version_len, m.version) ||
            !take_text(rest, description_len, m.description) || rest.size() < icon_len)
            return false;
        const std::string_view icon = rest.substr(0, icon_len);
        rest.remove_prefix(icon_len);
        if (!rest.starts_with('\n') || (!(flags & kHasIcon) && !icon.empty())) return false;
        rest.remove_prefix(1);
        if (old_icons) {
            m.has_meta = false;
            m.name.clear(), m.version.clear(), m.description.clear();
            flags &= ~kHasIcon;
        }
        items_.erase(Key{s.device, s.inode});  // the last line of a file counts
        const auto it = items_.try_emplace(Key{s.device, s.inode}, s, std::move(item.mod), false).first;
        if (flags & kHasIcon) it->second.loaded_icon = icon;
        ++count;
    }
    rest.remove_prefix(4);
    std::size_t declared = 0;
    return take_number(rest, declared, '\n') && rest.empty() && declared == count;
}

std::optional<CachedMod> ModCache::find(const platform::FileStamp& stamp) const {
    std::shared_lock lock(mutex_);
    const auto it = items_.find(Key{stamp.device, stamp.inode});
    if (it == items_.end() || it->second.stamp.size != stamp.size || it->second.stamp.modified_ns != stamp.modified_ns)
        return std::nullopt;
    it->second.used.store(true, std::memory_order_relaxed);
    if (it->second.lent) return std::nullopt;
    CachedMod mod = it->second.mod;
    mod.icon = it->second.icon();
    return mod;
}

std::optional<CachedMod> ModCache::take(const platform::FileStamp& stamp, Take which) {
    std::unique_lock lock(mutex_);
    const auto it = items_.find(Key{stamp.device, stamp.inode});
    if (it == items_.end() || it->second.lent || it->second.stamp.size != stamp.size ||
        it->second.stamp.modified_ns != stamp.modified_ns || (which == Take::with_meta && !it->second.mod.has_meta))
        return std::nullopt;
    it->second.used.store(true, std::memory_order_relaxed);
    it->second.lent = true;
    CachedMod mod = std::move(it->second.mod);
    if (!mod.icon && it->second.loaded_icon) mod.icon = std::string(*it->second.loaded_icon);
    it->second.loaded_icon.reset();
    return mod;
}

void ModCache::give_back(const platform::FileStamp& stamp, CachedMod mod) {
    std::unique_lock lock(mutex_);
    const auto it = items_.find(Key{stamp.device, stamp.inode});
    if (it == items_.end() || !it->second.lent) return;
    it->second.mod = std::move(mod);
    it->second.lent = false;
    it->second.loaded_icon.reset();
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
        it->second.loaded_icon.reset();
        it->second.used.store(true, std::memory_order_relaxed);
    }
    changed_ = true;
}

void ModCache::save() const {
    std::string text;
    {
        std::shared_lock lock(mutex_);
        std::size_t seen = 0, used = 0, bytes = 0;
        for (const auto& [key, item] : items_) {
            seen += item.used.load(std::memory_order_relaxed);
            if (!item.used || item.lent) continue;  // a lent item not handed back is left out
            ++used;
            bytes += 128 + item.mod.name.size() + item.mod.version.size() + item.mod.description.size() +
                     (item.mod.icon ? item.mod.icon->size() : item.loaded_icon ? item.loaded_icon->size() : 0);
        }
        if (!changed_ && seen == loaded_) return;
        text.reserve(bytes + kFormat.size() + 32);
        text += kFormat;
        for (const auto& [key, item] : items_) {
            if (!item.used || item.lent) continue;
            const auto& s = item.stamp;
            const auto& m = item.mod;
            const std::optional<std::string_view> icon =
                m.icon ? std::optional<std::string_view>(*m.icon) : item.loaded_icon;
            const unsigned flags = (m.has_meta ? kHasMeta : 0) | (icon ? kHasIcon : 0);
            text += std::to_string(s.size) + ' ' + std::to_string(s.modified_ns) + ' ' + std::to_string(s.device) + ' ' +
                    std::to_string(s.inode) + ' ' + std::to_string(flags) + ' ' + (m.sha1.empty() ? "-" : m.sha1) +
                    ' ' + std::to_string(m.name.size()) + ' ' + std::to_string(m.version.size()) + ' ' +
                    std::to_string(m.description.size()) + ' ' + std::to_string(icon ? icon->size() : 0) + '\n';
            text.append(m.name).append(m.version).append(m.description);
            if (icon) text.append(*icon);
            text += '\n';
        }
        text += "end " + std::to_string(used) + '\n';
    }
    auto out = TempFile::create(file_);
    if (!out || !out->write(text)) return;
    (void)out->commit();
}

}  // namespace quarn::content
