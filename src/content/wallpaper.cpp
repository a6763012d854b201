// The window's wallpaper, one per game root: the picked image as a data URI in
// "quarn-wallpaper.dat" directly in the root.
#include <system_error>

#include "content/commands.hpp"
#include "content/metadata.hpp"
#include "install/instance_handle.hpp"
#include "util/base64.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kWallpaperLimit = 16u << 20;
// The stored text of the largest picture: its Base64 and the prefix.
constexpr std::uint64_t kStoredLimit = (kWallpaperLimit + 2) / 3 * 4 + 64;

Result<fs::path> wallpaper_path(const std::string& root_text) {
    const install::GameRoot root = QUARN_TRY(install::open_root(root_text, install::RootUse::game));
    return root.folder("quarn-wallpaper.dat");
}

std::string media_type(const fs::path& picked) {
    const std::string name = picked.filename().native();
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : ascii_lower(name.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    return "image/png";
}

}  // namespace

Result<WallpaperData> set_wallpaper(BoxExtraReq req) {
    const std::string path_text_in = req.file_path.value_or("");
    QUARN_TRY(check_no_control_chars(path_text_in));
    const fs::path target = QUARN_TRY(wallpaper_path(req.root));
    const fs::path picked(path_text_in);
    // The size is checked before anything is read: a huge file is never loaded. A FIFO or a
    // device is refused without waiting on it.
    std::error_code ec;
    if (path_text_in.empty()) return fail("读取壁纸失败: " + system_error_text(ENOENT));
    if (fs::is_directory(picked, ec)) return fail("读取壁纸失败: " + system_error_text(EISDIR));
    auto bytes = read_regular_file(picked, kWallpaperLimit);
    if (!bytes) return fail("读取壁纸失败: " + bytes.error().message);
    if (!*bytes) return fail("壁纸图片请小于 16 MB");
    std::string text = "data:" + media_type(picked) + ";base64," + base64_encode(**bytes);
    if (auto w = write_file_atomic(target, text); !w) return std::unexpected(w.error());
    return WallpaperData{std::move(text)};
}

Result<WallpaperData> get_wallpaper(BoxExtraReq req) {
    auto target = wallpaper_path(req.root);
    if (!target) return WallpaperData{};
    auto text = read_small_file(*target, kStoredLimit);
    if (!text || !text->starts_with("data:image/") || utf8_lossy(*text) != *text) return WallpaperData{};
    return WallpaperData{std::move(*text)};
}

Result<WallpaperCleared> clear_wallpaper(BoxExtraReq req) {
    if (auto target = wallpaper_path(req.root)) {
        std::error_code ec;
        fs::remove(*target, ec);
    }
    return WallpaperCleared{};
}

}  // namespace quarn::content
