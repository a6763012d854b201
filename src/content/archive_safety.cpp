/*
 * Checks archive entries before extraction. Names are made into relative slash paths, the total
 * unpacked size is bounded, and each entry is written only after its target has been joined and
 * confirmed inside the base.
 */
#include "content/archive_safety.hpp"

#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

std::optional<std::string> clean_entry_name(std::string_view stored, bool allow_drive) {
    // Backslashes become slashes first, so names with either separator are checked the same way.
    const std::string name = replace_all(stored, "\\", "/");
    if (name.starts_with('/')) return std::nullopt;
    if (!allow_drive && name.size() >= 2 && name[1] == ':') return std::nullopt;
    std::string out;
    // Empty and "." segments are dropped, and any ".." rejects the whole name. For example,
    // "a//./b\\c" becomes "a/b/c".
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
    // cap is the larger of floor and the archive size times ratio. An unreadable or zero size, or
    // a product that would overflow 64 bits, leaves cap at floor.
    if (!ec && own > 0 && own <= UINT64_MAX / limit.ratio) cap = std::max(cap, own * limit.ratio);
    if (total <= cap) return {};
    return fail("压缩包解压后的大小（" + std::to_string(total) + " 字节）超出限制，疑似损坏或恶意的压缩包，已停止解压");
}

Result<fs::path> extract_entry(ZipReader& zip, const ZipEntry& entry, const fs::path& base, std::string_view rel) {
    // Joining and the containment check both happen before any byte is written.
    const fs::path target = QUARN_TRY(safe_join(base, rel));
    QUARN_TRY(check_contained(base, target));
    QUARN_TRY(zip.extract_to(entry, target));
    return target;
}

}  // namespace quarn::content
