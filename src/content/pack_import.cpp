// Modpack import: a pack archive on disk becomes a ready-to-start instance.
#include "catalog/pack_install.hpp"
#include "content/commands.hpp"
#include "install/instance_handle.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

// Trims, strips any number of double quotes from both ends, then trims again, so a pasted `
// "C:\packs\a.zip" ` becomes `C:\packs\a.zip`.
std::string clean_pack_path(std::string_view text) {
    std::string_view s = trim_unicode(text);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return std::string(trim_unicode(s));
}

}  // namespace

Result<std::string> import_pack(Job& job, FsText root, TrimmedFsText pack_path, std::optional<FsText> custom_name,
                                DownloadSource source) {
    // The source is set before anything else so that the installer below downloads through it.
    job.set_source(source);
    const std::string cleaned = clean_pack_path(pack_path.text);
    std::error_code ec;
    // An empty path, a missing file or a failed status check all give the same message, which
    // shows the cleaned path.
    if (cleaned.empty() || !fs::exists(fs::status(cleaned, ec))) return fail("找不到文件：" + cleaned);
    const auto game_root = QUARN_TRY(install::open_root(root.text, install::RootUse::game));
    // The custom name is passed on only when one was given.
    return catalog::install_pack_archive(job, game_root, cleaned, custom_name ? std::optional(custom_name->text) : std::nullopt);
}

}  // namespace quarn::content
