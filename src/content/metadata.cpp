#include "content/metadata.hpp"

#include <fstream>
#include <system_error>

#include "content/icon_size.hpp"
#include "game/mods.hpp"
#include "util/base64.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

std::optional<std::string> read_zip_entry(const ZipReader& zip, std::string_view name, std::uint64_t limit) {
    // The reader stops at the declared size and refuses an entry that inflates past it, so
    // the bytes decompressed stay within the limit whatever the archive claims.
    auto r = zip.read(name, limit);
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
}

std::string png_data_url(std::string_view bytes) {
    std::string url = "data:image/png;base64,";
    base64_append(url, bytes);
    return url;
}

std::optional<std::string> read_small_file(const fs::path& p, std::uint64_t limit) {
    auto bytes = read_regular_file(p, limit);
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
}

namespace {

void take_mod_meta(const Result<ZipReader>& zip, FileEntry& entry) {
    if (!zip) return;
    auto meta = read_mod_display(*zip);
    if (!meta) return;
    entry.name = std::move(meta->name);
    entry.version = std::move(meta->version);
    entry.description = std::move(meta->description);
    if (meta->icon_path.empty()) return;
    auto icon = zip->read(meta->icon_path, kIconLimit);
    if (!icon || !*icon) return;
    // The list shows icons small: a larger one is sent (and kept in the mods cache) at the
    // size it is shown; one that cannot be made that small is left out.
    if (auto shown = shown_icon(std::move(**icon))) entry.icon = png_data_url(*shown);
}

}  // namespace

// Only the metadata and the icon are inflated.
void read_mod_meta(const fs::path& jar, FileEntry& entry) { take_mod_meta(ZipReader::open(jar), entry); }

void read_mod_meta(const fs::path& jar, std::uint64_t size, FileEntry& entry) {
    take_mod_meta(ZipReader::open(jar, size), entry);
}

std::string text_component_to_string(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    std::string out;
    if (v.is_array()) {
        for (const auto& e : v) out += text_component_to_string(e);
    } else if (v.is_object()) {
        if (auto t = v.find("text"); t != v.end() && t->is_string()) out = t->get<std::string>();
        if (auto extra = v.find("extra"); extra != v.end() && extra->is_array())
            for (const auto& e : *extra) out += text_component_to_string(e);
    }
    return out;
}

std::string strip_format_codes(std::string_view text) {
    static constexpr std::string_view section = "\xC2\xA7";  // §
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, section.size()) == section) {
            i += section.size();
            if (i < text.size()) i += first_chars(text.substr(i), 1).size();
            continue;
        }
        out += text[i++];
    }
    return out;
}

namespace {

void take_description(const std::optional<std::string>& mcmeta, FileEntry& entry) {
    // Read strictly: a text that begins with a byte-order mark is not JSON.
    if (!mcmeta || mcmeta->starts_with("\xEF\xBB\xBF") || utf8_lossy(*mcmeta) != *mcmeta) return;
    auto doc = parse_json(*mcmeta);
    if (!doc) return;
    const json* d = nullptr;
    if (doc->is_object())
        if (auto pack = doc->find("pack"); pack != doc->end() && pack->is_object())
            if (auto it = pack->find("description"); it != pack->end()) d = &*it;
    entry.description = d ? strip_format_codes(text_component_to_string(*d)) : std::string();
}

}  // namespace

void read_pack_meta(const fs::path& path, bool is_folder, FileEntry& entry) {
    // An icon the program cannot decode is left out: the page would show it broken.
    if (is_folder) {
        if (auto icon = read_small_file(path / "pack.png", kFolderIconLimit); icon && png_decodes(*icon))
            entry.icon = png_data_url(*icon);
        take_description(read_small_file(path / "pack.mcmeta", kMetaLimit), entry);
        return;
    }
    auto zip = ZipReader::open(path);
    if (!zip) return;
    if (auto icon = read_zip_entry(*zip, "pack.png", kIconLimit); icon && png_decodes(*icon)) entry.icon = png_data_url(*icon);
    take_description(read_zip_entry(*zip, "pack.mcmeta", kMetaLimit), entry);
}

}  // namespace quarn::content
