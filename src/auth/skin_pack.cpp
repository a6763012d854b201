#include "auth/skin_pack.hpp"

#include <array>
#include <ctime>
#include <system_error>
#include <vector>

#include "util/base64.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip_files.hpp"

namespace quarn::auth {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kResourceLinePrefix = "resourcePacks:[";

std::string default_resource_line() { return std::string(kResourceLinePrefix) + "\"vanilla\"," + std::string(kSkinPackEntry) + "]"; }

constexpr std::string_view kPackMeta =
    "{\n"
    "  \"pack\": {\n"
    "    \"description\": \"§aQuarn 离线角色自定义皮肤\",\n"
    "    \"pack_format\": 15,\n"
    "    \"supported_formats\": [\n"
    "      1,\n"
    "      99\n"
    "    ]\n"
    "  }\n"
    "}";

constexpr std::array<std::string_view, 9> kSkinNames = {"steve", "alex", "ari", "efe", "kai",
                                                        "makena", "noor", "sunny", "zuri"};

std::optional<std::string> skin_bytes(const Account& account) {
    if (account.kind != "offline" || !account.skin) return std::nullopt;
    const auto b64 = strip_data_uri_prefix(*account.skin);
    if (!b64) return std::nullopt;
    return base64_decode_lenient(*b64);
}

// The pack, whole or not at all: a writer that fails leaves whatever was there before.
Result<void> write_pack(const fs::path& pack, const std::string& png) {
    ZipContent content;
    content.add_bytes("pack.mcmeta", std::string(kPackMeta), ZipPacking::store);
    content.add_bytes("pack.png", png, ZipPacking::store);
    const std::string textures = "assets/minecraft/textures/entity/";
    for (const char* legacy : {"steve", "alex"}) content.add_bytes(textures + legacy + ".png", png, ZipPacking::store);
    for (const char* arms : {"wide", "slim"})
        for (auto name : kSkinNames)
            content.add_bytes(textures + "player/" + arms + "/" + std::string(name) + ".png", png, ZipPacking::store);
    return write_zip(pack, content, std::time(nullptr));
}

// Where "options.txt" is written: through a link the player made (options shared between
// instances), so that it stays a link; nowhere for a link that leads to nothing.
std::optional<fs::path> options_written(const fs::path& options) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(options, ec))) return options;
    fs::path real = fs::canonical(options, ec);
    if (ec) return std::nullopt;
    return real;
}

Result<void> write_options(const fs::path& options, std::string_view text) {
    if (auto target = options_written(options)) return write_file_atomic(*target, text);
    return {};
}

}  // namespace

std::optional<std::string_view> strip_data_uri_prefix(std::string_view text) {
    constexpr std::string_view prefix = "data:image/png;base64,";
    if (!text.starts_with(prefix)) return std::nullopt;
    return text.substr(prefix.size());
}

std::optional<std::string> options_with_skin_pack(std::string_view text) {
    if (text.empty()) return default_resource_line() + "\n";
    if (text.find(kSkinPackEntry) != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> lines = split(text, '\n');
    if (text.ends_with('\n')) lines.pop_back();  // the line feed ends the last line
    std::string out;
    bool found = false;
    for (auto line : lines) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(kResourceLinePrefix) && line.ends_with(']')) {
            found = true;
            const auto packs = trim_unicode(line.substr(kResourceLinePrefix.size(),
                                                        line.size() - kResourceLinePrefix.size() - 1));
            if (packs.empty()) out += default_resource_line();
            else out += std::string(kResourceLinePrefix) + std::string(packs) + "," + std::string(kSkinPackEntry) + "]";
        } else {
            out += line;
        }
        out += '\n';
    }
    if (!found) out += default_resource_line() + "\n";
    return out;
}

std::optional<std::string> options_without_skin_pack(std::string_view text) {
    if (text.find(kSkinPackEntry) == std::string_view::npos) return std::nullopt;
    const std::string entry(kSkinPackEntry);
    std::string out = replace_all(text, "," + entry, "");
    out = replace_all(out, entry + ",", "");
    return replace_all(out, entry, "");
}

Result<void> sync_offline_skin_pack(const install::InstanceHandle& instance, const Account& account) {
    auto checked = instance.game_folder("resourcepacks");
    if (!checked) return {};
    const fs::path& packs = *checked;
    const fs::path pack = packs / kSkinPackFile;
    const fs::path options = instance.game_dir() / "options.txt";
    std::error_code ec;
    const auto png = skin_bytes(account);
    if (!png) {
        // A pack left behind does nothing once the options no longer name it.
        fs::remove(pack, ec);
        auto text = read_file(options);
        if (!text) return {};
        if (auto changed = options_without_skin_pack(*text))
            if (auto written = write_options(options, *changed); !written)
                return fail("无法从 options.txt 中移除离线皮肤包：" + written.error().message, written.error());
        return {};
    }
    // Only a pack written whole is named in the options: the game would show a half-written
    // one, or none, and the player's options would name what is not there.
    if (auto written = write_pack(pack, *png); !written) return fail("无法写入离线皮肤包：" + written.error().message, written.error());
    // The file is handled as bytes, so options the game wrote in another encoding survive.
    std::string text;
    if (auto read = read_file(options)) text = std::move(*read);
    else if (fs::symlink_status(options, ec).type() != fs::file_type::not_found) return {};  // never lose options
    if (auto changed = options_with_skin_pack(text))
        if (auto written = write_options(options, *changed); !written)
            return fail("无法在 options.txt 中启用离线皮肤包：" + written.error().message, written.error());
    return {};
}

}  // namespace quarn::auth
