// World archives into an instance's "saves" folder.
#include <string>
#include <vector>

#include "content/world_zip.hpp"
#include "content/worlds.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

bool in_macos_folder(std::string_view name) { return name.find("__MACOSX") != std::string_view::npos; }

// The folder name a world gets: the nine characters a Windows file name cannot hold and control
// characters become "_"; a name left empty or made only of dots becomes "DownloadedWorld".
std::string world_folder_name(std::string name) {
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    }
    if (name.find_first_not_of('.') == std::string::npos) return "DownloadedWorld";
    return name;
}

}  // namespace

Result<std::string> install_world_zip(const fs::path& archive, const fs::path& saves, const ExtractLimit& limit) {
    std::error_code ec;
    fs::create_directories(saves, ec);
    if (ec) return fail("无法创建文件夹 " + path_text(saves) + ": " + system_error_text(ec.value()));
    ZipReader zip = QUARN_TRY(ZipReader::open(archive));
    const std::vector<ZipEntry> entries = zip.entries();

    // The world is the folder of the first level.dat, in index order.
    std::optional<std::string> root;
    for (const ZipEntry& e : entries) {
        if (in_macos_folder(e.name) || is_folder_entry(e.name)) continue;
        const auto name = clean_entry_name(e.name, true);
        if (!name) continue;
        if (*name == "level.dat") {
            root = "";
            break;
        }
        if (name->ends_with("/level.dat")) {
            root = name->substr(0, name->size() - std::string_view("level.dat").size());
            break;
        }
    }
    std::string wanted;
    if (root && !root->empty()) {
        const std::string dir = root->substr(0, root->size() - 1);
        const auto slash = dir.rfind('/');
        wanted = slash == std::string::npos ? dir : dir.substr(slash + 1);
    } else {
        wanted = utf8_lossy(archive.filename().stem().string());
    }
    const std::string prefix = root.value_or("");

    // What will be written, measured before anything is.
    std::vector<std::pair<const ZipEntry*, std::string>> plan;
    std::uint64_t total = 0;
    for (const ZipEntry& e : entries) {
        if (in_macos_folder(e.name) || is_folder_entry(e.name) || zip.is_symlink(e)) continue;
        auto name = clean_entry_name(e.name, true);
        if (!name || !name->starts_with(prefix)) continue;
        // Inside the world every name must be a plain relative one.
        auto rel = clean_entry_name(name->substr(prefix.size()));
        if (!rel || rel->empty()) continue;
        total += e.size;
        plan.emplace_back(&e, std::move(*rel));
    }
    QUARN_TRY(check_extract_total(archive, total, limit));

    const std::string folder = free_world_name(saves, world_folder_name(std::move(wanted)));
    const fs::path target = saves / folder;
    QUARN_TRY(check_contained(saves, target));
    fs::create_directories(target, ec);
    if (ec) return fail("无法创建文件夹 " + path_text(target) + ": " + system_error_text(ec.value()));
    for (const auto& [entry, rel] : plan) QUARN_TRY(extract_entry(zip, *entry, target, rel));
    return folder;
}

Result<std::string> install_world_zip(const fs::path& archive, const fs::path& saves) {
    return install_world_zip(archive, saves, ExtractLimit{});
}

}  // namespace quarn::content
