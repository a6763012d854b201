#include "game/verified.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>

#include "util/file_window.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// First line: the format and the owner. Then one line per file:
//   SHA1 SIZE MODIFIED_NS CHANGED_NS DEVICE INODE PATH
// with PATH relative to the base, "/" between its parts.
constexpr std::string_view kFormat = "quarn-verified 1 ";

template <class N>
bool take_number(std::string_view& line, N& out) {
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), out);
    if (ec != std::errc{} || p == line.data() || p == line.data() + line.size() || *p != ' ') return false;
    line.remove_prefix(static_cast<std::size_t>(p - line.data()) + 1);
    return true;
}

// A SHA-1 in hex, in either letter case, as its 20 bytes.
bool decode_sha1(std::string_view hex, std::array<unsigned char, 20>& out) { return hex_bytes(hex, out); }

// A line of the record: its path and what it says of the file.
struct Line {
    std::string_view path;
    std::array<unsigned char, 20> sha1{};
    platform::FileStamp stamp;
};

std::optional<Line> parse_line(std::string_view line) {
    Line out;
    if (line.size() < 41 || line[40] != ' ' || !decode_sha1(line.substr(0, 40), out.sha1)) return std::nullopt;
    line.remove_prefix(41);
    platform::FileStamp& s = out.stamp;
    if (!take_number(line, s.size) || !take_number(line, s.modified_ns) || !take_number(line, s.changed_ns) ||
        !take_number(line, s.device) || !take_number(line, s.inode) || line.empty())
        return std::nullopt;
    out.path = line;
    return out;
}

// The lines of an open file from its start, read through a small window rather than whole: a
// record of tens of thousands of files is read before every launch.
class LineReader {
public:
    explicit LineReader(int fd) : in_(fd) {}

    // The next line without its newline; none at the end, or when the file cannot be read. A
    // last line without a newline is no line (`incomplete`).
    std::optional<std::string_view> next() {
        for (;;) {
            const std::string_view window = in_.window();
            if (window.empty()) return std::nullopt;
            if (const auto nl = window.find('\n'); nl != std::string_view::npos) {
                in_.skip(nl + 1);
                if (carry_.empty()) return window.substr(0, nl);
                carry_.append(window.substr(0, nl));
                line_.swap(carry_);
                carry_.clear();
                return line_;
            }
            carry_.append(window);
            in_.skip(window.size());
        }
    }
    // Whether the end came with bytes after the last newline, or a read failed.
    bool incomplete() const { return in_.failed() || !carry_.empty(); }

private:
    FileWindow in_;
    std::string carry_, line_;  // a line that spans two windows
};

// A table of open addressing for `count` lines: a power of two, at least twice as large.
std::size_t table_size(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(16, count * 2)); }

}  // namespace

VerifiedFiles::VerifiedFiles(fs::path base, std::string owner) : base_(std::move(base)), owner_(std::move(owner)) {}

VerifiedFiles::~VerifiedFiles() {
    if (record_ >= 0) ::close(record_);
}

std::optional<std::string_view> VerifiedFiles::key(std::string_view full) const {
    const std::string_view base = base_.native();
    if (base.empty() || !full.starts_with(base)) return std::nullopt;
    std::string_view rel = full.substr(base.size());
    if (!base.ends_with('/')) {
        if (!rel.starts_with('/')) return std::nullopt;
        rel.remove_prefix(1);
    }
    // A plain relative path: no empty, "." or ".." part, nothing a line cannot hold.
    if (rel.empty() || rel.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
    for (std::size_t start = 0; start <= rel.size();) {
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        const std::string_view part = rel.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        start = end + 1;
    }
    return rel;
}

VerifiedFiles::Said VerifiedFiles::said(std::string_view key, const Sha1& sha1, const platform::FileStamp& stamp) {
    // The path's hash, then each word of the digest and the stamp mixed into two lanes that start
    // and mix apart (a 64-bit finaliser: every bit of a word reaches every bit of its lane).
    const auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    };
    std::uint64_t words[8] = {0, 0, 0, stamp.size, static_cast<std::uint64_t>(stamp.modified_ns),
                              static_cast<std::uint64_t>(stamp.changed_ns), stamp.device, stamp.inode};
    std::memcpy(words, sha1.data(), sha1.size());
    const std::uint64_t path = std::hash<std::string_view>{}(key);
    Said out{mix(path), mix(path ^ 0x9e3779b97f4a7c15ull)};
    for (const std::uint64_t w : words) {
        out.a = mix(out.a ^ w);
        out.b = mix(out.b + w * 0xc2b2ae3d27d4eb4full);
    }
    if (out == Said{}) out.b = 1;  // never the mark of an empty slot
    return out;
}

std::optional<std::size_t> VerifiedFiles::slot_of(const Said& s) const {
    if (table_.empty()) return std::nullopt;
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = s.a & mask;; at = (at + 1) & mask) {
        if (table_[at] == s) return at;
        if (table_[at] == Said{}) return std::nullopt;
    }
}

bool VerifiedFiles::load(const fs::path& file) {
    const auto opened = open_regular(file);
    if (!opened) return false;
    const int fd = *opened;
    const auto refuse = [fd] {
        ::close(fd);
        return false;
    };
    // Counted first, then read: the table is made once, at its size.
    std::size_t count = 0;
    {
        LineReader lines(fd);
        const auto head = lines.next();
        if (!head || !head->starts_with(kFormat) || head->substr(kFormat.size()) != owner_) return refuse();
        while (lines.next()) ++count;
        if (lines.incomplete()) return refuse();  // every line ends with a newline
    }
    std::vector<Said> table(table_size(count));
    const std::size_t mask = table.size() - 1;
    std::size_t placed = 0;
    LineReader lines(fd);
    (void)lines.next();  // the head
    while (const auto text = lines.next()) {
        const auto line = parse_line(*text);
        if (!line || ++placed > count) return refuse();  // damaged, or grown since it was counted
        const Said s = said(line->path, line->sha1, line->stamp);
        for (std::size_t at = s.a & mask;; at = (at + 1) & mask)
            if (table[at] == Said{} || table[at] == s) {
                table[at] = s;
                break;
            }
    }
    if (lines.incomplete()) return refuse();
    if (record_ >= 0) ::close(record_);
    record_ = fd;
    kept_.assign(table.size(), 0);
    table_ = std::move(table);
    return true;
}

bool VerifiedFiles::vouches(std::string_view path, std::string_view sha1, const platform::FileStamp& now) {
    const auto k = key(path);
    Sha1 expected;
    if (!k || table_.empty() || !decode_sha1(sha1, expected)) return false;
    const auto at = slot_of(said(*k, expected, now));
    if (!at) return false;
    std::atomic_ref(kept_[*at]).store(1, std::memory_order_relaxed);
    return true;
}

void VerifiedFiles::add(std::string_view path, std::string_view sha1, const platform::FileStamp& stamp) {
    const auto k = key(path);
    Added a{.stamp = stamp};
    if (!k || !decode_sha1(sha1, a.sha1)) return;
    const std::size_t slash = k->rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : k->substr(0, slash + 1);
    const std::string_view name = k->substr(folder.size());
    char hex[40];
    write_hex(a.sha1, hex);
    std::lock_guard lock(mutex_);
    auto f = folder_ids_.find(folder);
    if (f == folder_ids_.end()) {
        f = folder_ids_.emplace(std::string(folder), static_cast<std::uint32_t>(folders_.size())).first;
        folders_.push_back(&f->first);
    }
    a.folder = f->second;
    if (name == std::string_view(hex, sizeof hex)) {
        a.name_size = Added::kNamedByDigest;
    } else {
        a.name_at = static_cast<std::uint32_t>(names_.size());
        a.name_size = static_cast<std::uint32_t>(name.size());
        names_.append(name);
    }
    added_.push_back(a);
}

void VerifiedFiles::path_of(const Added& a, std::string& out) const {
    out.assign(*folders_[a.folder]);
    if (a.name_size != Added::kNamedByDigest) {
        out.append(names_, a.name_at, a.name_size);
        return;
    }
    char hex[40];
    write_hex(a.sha1, hex);
    out.append(hex, sizeof hex);
}

std::vector<std::uint32_t> VerifiedFiles::added_in_order() const {
    std::vector<std::uint32_t> order(added_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // The paths are compared without being made where that tells: two folders of which neither
    // begins the other are in the order of their texts, whatever names follow them (the ranks of
    // the folders), and two names that are digests in the order of their digests.
    std::vector<std::uint32_t> by_text(folders_.size());
    for (std::uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
    std::ranges::sort(by_text, [&](std::uint32_t a, std::uint32_t b) { return *folders_[a] < *folders_[b]; });
    std::vector<std::uint32_t> rank(folders_.size());
    std::vector<char> begins_another(folders_.size());  // the text of the next folder in order starts with it
    for (std::size_t r = 0; r < by_text.size(); ++r) {
        rank[by_text[r]] = static_cast<std::uint32_t>(r);
        if (r + 1 < by_text.size()) begins_another[by_text[r]] = folders_[by_text[r + 1]]->starts_with(*folders_[by_text[r]]);
    }
    std::string a, b;
    const auto less = [&](std::uint32_t x, std::uint32_t y) {
        const Added& p = added_[x];
        const Added& q = added_[y];
        if (p.folder == q.folder && p.name_size == Added::kNamedByDigest && q.name_size == Added::kNamedByDigest)
            return p.sha1 < q.sha1;
        if (p.folder != q.folder && !begins_another[p.folder] && !begins_another[q.folder]) return rank[p.folder] < rank[q.folder];
        path_of(p, a);
        path_of(q, b);
        return a < b;
    };
    std::ranges::stable_sort(order, less);
    // Of a path added more than once, its last entry.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && !less(order[i], order[i + 1])) continue;
        order[kept++] = order[i];
    }
    order.resize(kept);
    return order;
}

bool VerifiedFiles::added_has(const std::vector<std::uint32_t>& order, std::string_view path) const {
    std::string text;
    const auto at = std::ranges::lower_bound(order, path, std::less<>(), [&](std::uint32_t i) -> std::string_view {
        path_of(added_[i], text);
        return text;
    });
    if (at == order.end()) return false;
    path_of(added_[*at], text);
    return text == path;
}

std::vector<std::pair<std::string_view, VerifiedFiles::Entry>> VerifiedFiles::lines_kept(const std::vector<std::uint32_t>& order,
                                                                                         std::string& text) const {
    std::vector<std::pair<std::string_view, Entry>> out;
    // The loaded lines, read again from the record loaded (open since, so the same file whoever
    // has replaced it), each once, unless an entry added for their path replaces them.
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // where each kept line's path lies in `text`
    std::vector<Entry> entries;
    if (record_ >= 0) {
        std::vector<char> written(table_.size());
        LineReader reader(record_);
        (void)reader.next();  // the head
        while (const auto line_text = reader.next()) {
            const auto line = parse_line(*line_text);
            if (!line) continue;
            const auto at = slot_of(said(line->path, line->sha1, line->stamp));
            if (!at || !std::atomic_ref(kept_[*at]).load(std::memory_order_relaxed) || written[*at]) continue;
            if (added_has(order, line->path)) continue;
            written[*at] = 1;
            pieces.emplace_back(text.size(), line->path.size());
            text.append(line->path);
            entries.push_back({line->sha1, line->stamp});
        }
    }
    out.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i)
        out.emplace_back(std::string_view(text).substr(pieces[i].first, pieces[i].second), entries[i]);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::size_t VerifiedFiles::size() const {
    std::lock_guard lock(mutex_);
    std::string text;
    const auto order = added_in_order();
    return lines_kept(order, text).size() + order.size();
}

Result<void> VerifiedFiles::save(const fs::path& file) const {
    std::lock_guard lock(mutex_);
    // Unchanged when every line loaded was vouched for and every entry added says what a line
    // does: what a launch of a complete version finds, told without reading the record again.
    bool changed = false;
    for (std::size_t i = 0; i < table_.size() && !changed; ++i)
        changed = !(table_[i] == Said{}) && !std::atomic_ref(kept_[i]).load(std::memory_order_relaxed);
    std::string path;
    for (auto it = added_.begin(); it != added_.end() && !changed; ++it) {
        path_of(*it, path);
        changed = !slot_of(said(path, it->sha1, it->stamp));
    }
    if (!changed) return {};
    if (owner_.find_first_of("\n\r") != std::string::npos) return fail("无效的记录名称");

    const auto order = added_in_order();
    std::string paths;
    const auto kept = lines_kept(order, paths);
    sweep_stale_temps(file);  // left by writers of the record that were killed
    auto out = TempFile::create(file);
    if (!out) return std::unexpected(out.error());
    // Written a piece at a time: the text of tens of thousands of lines is never held whole.
    constexpr std::size_t kPiece = 256 * 1024;
    std::string text;
    text.reserve(kPiece + 4096);
    text.append(kFormat).append(owner_).push_back('\n');
    char digits[24];
    const auto number = [&](auto n) {
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        text.append(digits, end).push_back(' ');
    };
    const auto line = [&](std::string_view path, const Sha1& sha1, const platform::FileStamp& stamp) -> Result<void> {
        char hex[40];
        write_hex(sha1, hex);
        text.append(hex, sizeof hex).push_back(' ');
        number(stamp.size);
        number(stamp.modified_ns);
        number(stamp.changed_ns);
        number(stamp.device);
        number(stamp.inode);
        text.append(path).push_back('\n');
        if (text.size() >= kPiece) {
            QUARN_TRY(out->write(text));
            text.clear();
        }
        return {};
    };
    // The lines kept and the entries added, both in the order of their paths, merged.
    std::size_t k = 0;
    for (const std::uint32_t i : order) {
        const Added& a = added_[i];
        path_of(a, path);
        for (; k < kept.size() && kept[k].first < path; ++k) QUARN_TRY(line(kept[k].first, kept[k].second.sha1, kept[k].second.stamp));
        QUARN_TRY(line(path, a.sha1, a.stamp));
    }
    for (; k < kept.size(); ++k) QUARN_TRY(line(kept[k].first, kept[k].second.sha1, kept[k].second.stamp));
    if (auto w = out->write(text); !w) return w;
    return out->commit();
}

}  // namespace quarn
