/*
 * Lists an instance's PNG screenshots for the page, and deletes one by name. list_screenshot_items
 * keeps regular ".png" files no larger than kScreenshotMaxFile and sorts them newest first. It
 * then inlines each one as a data URL until the reply budget is spent. list_screenshots opens the
 * instance for reading and passes its folder with the default budget. delete_screenshot checks the
 * name and resolves it inside the instance's screenshots folder before removing it.
 */
#include "content/screenshots.hpp"

#include <algorithm>

#include "content/commands.hpp"
#include "catalog/unicode.hpp"
#include "content/files.hpp"
#include "content/icon_size.hpp"
#include "content/metadata.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

Result<std::vector<ScreenshotItem>> list_screenshot_items(const fs::path& folder, std::uint64_t reply_bytes) {
    struct Shot {
        ScreenshotItem item;
        fs::path path;
    };
    std::vector<Shot> shots;
    const auto listed = QUARN_TRY(folder_items(folder));
    for (const auto& item : listed) {
        const fs::directory_entry* it = &item;
        std::string name = utf8_lossy(it->path().filename().native());
        if (!catalog::unicode_lower(name).ends_with(".png")) continue;
        std::error_code e;
        // A file whose type or size cannot be read is skipped rather than failing the listing.
        if (!it->is_regular_file(e) || e) continue;
        const auto size = it->file_size(e);
        if (e || size > kScreenshotMaxFile) continue;
        Shot s{{std::move(name), size, 0, {}}, it->path()};
        // An unreadable time leaves modified at 0, so that file sorts last, as the oldest.
        if (auto t = it->last_write_time(e); !e) s.item.modified = unix_seconds(t);
        shots.push_back(std::move(s));
    }
    std::stable_sort(shots.begin(), shots.end(),
                     [](const Shot& a, const Shot& b) { return a.item.modified > b.item.modified; });
    std::vector<ScreenshotItem> out;
    out.reserve(shots.size());
    std::uint64_t inlined = 0;
    bool full = false;  // once one picture did not fit, the older ones stay out too
    for (auto& s : shots) {
        // Example with a 48 MB budget and files of 20, 20 and 10 MB, newest first: 20 and then 40
        // fit, but 50 exceeds the budget. The third file and every older one are listed without a
        // data_url.
        full = full || inlined + s.item.size > reply_bytes;
        if (!full) {
            auto bytes = read_small_file(s.path, kScreenshotMaxFile);
            // Gone, unreadable, or no picture the program can decode (the page would show it
            // broken): left out.
            if (!bytes || !png_decodes(*bytes)) continue;
            inlined += bytes->size();
            // The size becomes the count of bytes actually read, which is also what the budget
            // counts.
            s.item.size = bytes->size();
            s.item.data_url = png_data_url(*bytes);
        }
        out.push_back(std::move(s.item));
    }
    return out;
}

Result<std::vector<ScreenshotItem>> list_screenshots(FsText root, FsText id) {
    const install::InstanceHandle inst = QUARN_TRY(open_content_instance(root.text, id.text, install::RootUse::read));
    const fs::path folder = QUARN_TRY(inst.game_folder("screenshots"));
    return list_screenshot_items(folder);
}

Result<void> delete_screenshot(FsText root, FsText id, FsText file_name) {
    QUARN_TRY(check_file_name(file_name.text));
    const install::InstanceHandle inst = QUARN_TRY(open_content_instance(root.text, id.text));
    const fs::path path = QUARN_TRY(content_file(inst, "screenshots", file_name.text));
    std::error_code ec;
    // symlink_status makes a link count as itself, so a link is removed rather than its target.
    const auto st = fs::symlink_status(path, ec);
    if (!fs::exists(st)) return fail("删除失败：" + system_error_text(ENOENT));
    if (fs::is_directory(st)) return fail("删除失败：" + system_error_text(EISDIR));
    fs::remove(path, ec);
    if (ec) return fail("删除失败：" + system_error_text(ec.value()));
    return {};
}

}  // namespace quarn::content
