/*
 * Unpacks a zip archive into a folder in two passes. `plan_unpack` checks the entry count, chooses
 * and cleans the entry names, sums the declared sizes and checks the total. Only then does
 * `unpack_archive` join each name onto the target folder and write it. `check_unpack` runs the
 * plan alone, so an archive that would be refused fails before anything is written.
 */
#include "util/unpack.hpp"

#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn {

namespace fs = std::filesystem;

std::optional<std::string> clean_entry_name(std::string_view stored, bool allow_drive) {
    // Backslashes become slashes before any test, so "\x" counts as absolute and "a\..\b" holds a
    // ".." part.
    const std::string name = replace_all(stored, "\\", "/");
    if (name.starts_with('/')) return std::nullopt;
    if (!allow_drive && name.size() >= 2 && name[1] == ':') return std::nullopt;
    std::string out;
    // Example: "a/./b//c/" gives "a/b/c". A name made only of "." and empty parts gives "", which
    // callers skip.
    for (const std::string_view part : split(name, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

bool is_folder_entry(std::string_view stored) {
    return !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
}

Result<void> check_extract_total(const fs::path& archive, std::uint64_t total, const ExtractLimit& limit) {
    std::error_code ec;
    const std::uint64_t own = fs::file_size(archive, ec);
    std::uint64_t cap = limit.floor;
    // With the file size unreadable or zero, the cap is `floor`. The division test keeps `own *
    // ratio` from wrapping. With the defaults, a 5 MiB archive gets 500 MiB, so the 1 GiB floor
    // holds; a 50 MiB one gets 5000 MiB.
    if (!ec && own > 0 && own <= UINT64_MAX / limit.ratio) cap = std::max(cap, own * limit.ratio);
    if (total <= cap) return {};
    return fail("压缩包解压后的大小（" + std::to_string(total) + " 字节）超出限制，疑似损坏或恶意的压缩包，已停止解压");
}

Result<void> check_entry_count(std::uint64_t count, const ExtractLimit& limit) {
    if (count <= limit.max_entries) return {};
    return fail("压缩包中的条目过多（" + std::to_string(count) + " 个），疑似损坏或恶意的压缩包，已停止解压");
}

namespace {

struct Plan {
    std::vector<std::pair<ZipEntry, std::string>> entries;
    std::size_t refused = 0;
};

// What would be written, checked against the limit before anything is.
Result<Plan> plan_unpack(const ZipReader& zip, const fs::path& archive, const UnpackSelect& select, const ExtractLimit& limit) {
    QUARN_TRY(check_entry_count(zip.count(), limit));
    Plan plan;
    std::uint64_t total = 0;
    for (ZipEntry& e : zip.entries()) {
        if (is_folder_entry(e.name)) continue;
        // The selector sees the raw name with slashes made uniform; only what it returns is
        // cleaned.
        const auto chosen = select(replace_all(e.name, "\\", "/"));
        if (!chosen) continue;
        // A link is never made, and a name with a line break or another control character is
        // no name a player's folder should hold.
        if (e.is_symlink() || !check_no_control_chars(e.name)) {
            ++plan.refused;
            continue;
        }
        auto clean = clean_entry_name(*chosen);
        if (!clean) {
            ++plan.refused;
            continue;
        }
        // An empty cleaned name is skipped without counting as refused.
        if (clean->empty()) continue;
        // Zip64 sizes are 64 bits wide: a sum past 2^64 stays at the top instead of wrapping.
        total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
        plan.entries.emplace_back(std::move(e), std::move(*clean));
    }
    QUARN_TRY(check_extract_total(archive, total, limit));
    return plan;
}

}  // namespace

Result<void> check_unpack(const fs::path& archive, const UnpackSelect& select, const ExtractLimit& limit) {
    ZipReader zip = QUARN_TRY(ZipReader::open(archive));
    QUARN_TRY(plan_unpack(zip, archive, select, limit));
    return {};
}

Result<UnpackResult> unpack_archive(const ZipReader& zip, const fs::path& archive, const fs::path& base,
                                    const UnpackSelect& select, const ExtractLimit& limit, const UnpackKeep& keep,
                                    const UnpackFailed& failed) {
    Plan plan = QUARN_TRY(plan_unpack(zip, archive, select, limit));
    UnpackResult out;
    out.refused = plan.refused;
    for (auto& [entry, rel] : plan.entries) {
        auto target = safe_join(base, rel);
        // A name that cannot be joined, or whose target falls outside `base`, is refused here,
        // after the limits have passed.
        if (!target || !check_contained(base, *target)) {
            ++out.refused;
            continue;
        }
        // A kept entry is neither written nor listed in `written`.
        if (keep && keep(entry, *target)) continue;
        if (auto put = zip.extract_to(entry, *target); !put) {
            // Without `failed`, entries written before this one stay on disk while the failure is
            // returned.
            if (!failed) return std::unexpected(std::move(put.error()));
            failed(put.error());
            continue;
        }
        out.written.push_back(std::move(rel));
    }
    return out;
}

Result<UnpackResult> unpack_archive(const fs::path& archive, const fs::path& base, const UnpackSelect& select,
                                    const ExtractLimit& limit) {
    ZipReader zip = QUARN_TRY(ZipReader::open(archive));
    return unpack_archive(zip, archive, base, select, limit);
}

}  // namespace quarn
