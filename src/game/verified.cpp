#include "game/verified.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "util/hash.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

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

}  // namespace

VerifiedFiles::VerifiedFiles(fs::path base, std::string owner) : base_(std::move(base)), owner_(std::move(owner)) {}

std::optional<std::string_view> VerifiedFiles::key(const fs::path& path) const {
    const std::string_view full = path.native(), base = base_.native();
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

bool VerifiedFiles::load(const fs::path& file) {
    auto text = read_file(file);
    if (!text) return false;
    std::string_view rest = *text;
    auto next_line = [&rest]() -> std::optional<std::string_view> {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // every line ends with one
        const auto line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line;
    };
    const auto head = next_line();
    if (!head || !head->starts_with(kFormat) || head->substr(kFormat.size()) != owner_) return false;

    std::unordered_map<std::string, Loaded, TextHash, std::equal_to<>> entries;
    entries.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')));
    while (!rest.empty()) {
        auto line = next_line();
        if (!line || line->size() < 41 || (*line)[40] != ' ') return false;
        Entry e;
        if (!is_sha1(line->substr(0, 40))) return false;
        std::copy_n(line->data(), 40, e.sha1.begin());
        line->remove_prefix(41);
        platform::FileStamp& s = e.stamp;
        if (!take_number(*line, s.size) || !take_number(*line, s.modified_ns) || !take_number(*line, s.changed_ns) ||
            !take_number(*line, s.device) || !take_number(*line, s.inode) || line->empty())
            return false;
        const auto [it, fresh] = entries.try_emplace(std::string(*line), std::move(e));
        if (!fresh) it->second.entry = std::move(e);  // the last line of a path counts
    }
    loaded_ = std::move(entries);
    return true;
}

bool VerifiedFiles::vouches(const fs::path& path, std::string_view sha1, const platform::FileStamp& now) {
    const auto k = key(path);
    if (!k) return false;
    const auto it = loaded_.find(*k);
    const Entry* recorded = it == loaded_.end() ? nullptr : &it->second.entry;
    if (!recorded || !(recorded->stamp == now) ||
        !hex_digest_equal(sha1, std::string_view(recorded->sha1.data(), recorded->sha1.size())))
        return false;
    it->second.kept.store(true, std::memory_order_relaxed);
    return true;
}

void VerifiedFiles::add(const fs::path& path, std::string_view sha1, const platform::FileStamp& stamp) {
    const auto k = key(path);
    const std::string lower = ascii_lower(sha1);
    if (!k || !is_sha1(lower)) return;
    Entry e{{}, stamp};
    std::copy_n(lower.begin(), 40, e.sha1.begin());
    std::lock_guard lock(mutex_);
    added_.insert_or_assign(std::string(*k), e);
}

std::size_t VerifiedFiles::size() const {
    std::size_t n = 0;
    std::lock_guard lock(mutex_);
    for (const auto& [path, l] : loaded_) n += l.kept.load(std::memory_order_relaxed) && !added_.contains(path);
    return n + added_.size();
}

Result<void> VerifiedFiles::save(const fs::path& file) const {
    std::map<std::string_view, const Entry*> kept;
    bool changed = false;
    std::lock_guard lock(mutex_);
    for (const auto& [path, l] : loaded_) {
        if (l.kept.load(std::memory_order_relaxed)) kept.emplace(path, &l.entry);
        else changed = true;
    }
    for (const auto& [path, e] : added_) {
        const auto old = loaded_.find(path);
        changed = changed || old == loaded_.end() || !(old->second.entry == e);
        kept.insert_or_assign(path, &e);
    }
    if (!changed) return {};
    if (owner_.find_first_of("\n\r") != std::string::npos) return fail("无效的记录名称");

    std::string text;
    text.reserve(kept.size() * 128);
    text.append(kFormat).append(owner_).push_back('\n');
    for (const auto& [path, e] : kept) {
        const auto& s = *e;
        text.append(s.sha1.data(), s.sha1.size()).push_back(' ');
        text += std::to_string(s.stamp.size) + ' ' + std::to_string(s.stamp.modified_ns) + ' ' +
                std::to_string(s.stamp.changed_ns) + ' ' + std::to_string(s.stamp.device) + ' ' +
                std::to_string(s.stamp.inode) + ' ';
        text.append(path).push_back('\n');
    }
    auto out = TempFile::create(file);
    if (!out) return std::unexpected(out.error());
    if (auto w = out->write(text); !w) return w;
    return out->commit();
}

}  // namespace quarn
