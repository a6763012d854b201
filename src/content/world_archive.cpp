// World archives into an instance's "saves" folder.
#include <string>
#include <vector>

#include "content/world_zip.hpp"
#include "content/worlds.hpp"
#include "util/paths.hpp"
#include "util/staging.hpp"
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
    QUARN_TRY(check_entry_count(zip.count(), limit));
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

    // The world is unpacked out of sight and takes its name only when it is whole.
    sweep_stale_staging(saves);
    StagingFolder staging = QUARN_TRY(StagingFolder::create(saves));
    QUARN_TRY(unpack_archive(
        zip, archive, staging.path(),
        [&](std::string_view stored) -> std::optional<std::string> {
            if (in_macos_folder(stored)) return std::nullopt;
            auto name = clean_entry_name(stored, true);
            if (!name || !name->starts_with(prefix)) return std::nullopt;
            // Inside the world every name must be a plain relative one (checked by the routine).
            return name->substr(prefix.size());
        },
        limit));
    return place_world(staging, world_folder_name(std::move(wanted)));
}

Result<std::string> install_world_zip(const fs::path& archive, const fs::path& saves) {
    return install_world_zip(archive, saves, ExtractLimit{});
}

}  // namespace quarn::content
