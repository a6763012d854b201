#include "content/pack_reader.hpp"

#include <array>
#include <tuple>

#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

const json& member(const json& obj, std::string_view key) {
    static const json none;
    if (!obj.is_object()) return none;
    const auto it = obj.find(std::string(key));
    return it == obj.end() ? none : *it;
}

std::string text_or(const json& obj, std::string_view key, std::string fallback) {
    const json& v = member(obj, key);
    return v.is_string() ? v.get<std::string>() : std::move(fallback);
}

std::optional<std::uint64_t> unsigned_member(const json& obj, std::string_view key) {
    const json& v = member(obj, key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

constexpr std::string_view kUnsupported =
    "不支持的整合包格式（支持 Modrinth .mrpack、CurseForge manifest.json、MCBBS/HMCL 整合包与 .quarn.zip）";

}  // namespace

PackInfo modrinth_pack_info(const json& index) {
    PackInfo info;
    info.name = text_or(index, "name", "Modpack");
    const json& deps = member(index, "dependencies");
    info.game_version = text_or(deps, "minecraft", "");
    info.loader = "vanilla";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> loaders{{
        {"fabric-loader", "fabric"}, {"quilt-loader", "quilt"}, {"neoforge", "neoforge"}, {"forge", "forge"}}};
    for (const auto& [key, loader] : loaders) {
        if (const json& v = member(deps, key); v.is_string()) {
            info.loader = loader;
            info.loader_version = v.get<std::string>();
            break;
        }
    }
    const json& files = member(index, "files");
    if (!files.is_array()) return info;
    for (const json& f : files) {
        if (text_or(member(f, "env"), "client", "") == "unsupported") continue;
        const std::string path = text_or(f, "path", "");
        const json& downloads = member(f, "downloads");
        const std::string url =
            downloads.is_array() && !downloads.empty() && downloads[0].is_string() ? downloads[0].get<std::string>() : "";
        // A path that would leave the game directory is not a file of this pack, nor is one with
        // a line break or another control character (the rule the overrides' names follow).
        const auto clean = clean_entry_name(path);
        if (path.empty() || path.find("..") != std::string::npos || !clean || clean->empty() || url.empty() ||
            !check_no_control_chars(path))
            continue;
        PackFile file{*clean, url, std::nullopt, unsigned_member(f, "fileSize")};
        if (const json& sha1 = member(member(f, "hashes"), "sha1"); sha1.is_string()) file.sha1 = sha1.get<std::string>();
        info.files.push_back(std::move(file));
    }
    return info;
}

PackInfo mcbbs_pack_info(const json& meta) {
    PackInfo info;
    info.name = text_or(meta, "name", "MCBBS-Pack");
    info.loader = "vanilla";
    if (const json& addons = member(meta, "addons"); addons.is_array()) {
        for (const json& a : addons) {
            const std::string id = text_or(a, "id", "");
            const std::string version = text_or(a, "version", "");
            if (id == "game") {
                info.game_version = version;
            } else if (id == "forge" || id == "fabric" || id == "quilt" || id == "neoforge") {
                info.loader = id;
                info.loader_version = version;
            }
        }
    }
    if (const json& files = member(meta, "files"); files.is_array()) {
        for (const json& f : files) {
            if (const json& force = member(f, "force"); force.is_boolean() && !force.get<bool>()) continue;
            const json& project = member(f, "projectID");
            const json& file = member(f, "fileID");
            if (!project.is_number_unsigned() || !file.is_number_unsigned()) continue;
            info.curseforge_files.push_back({project.get<std::uint64_t>(), file.get<std::uint64_t>()});
        }
    }
    return info;
}

PackInfo own_pack_info(const json& manifest) {
    PackInfo info;
    info.name = text_or(manifest, "name", "Imported");
    info.game_version = text_or(manifest, "game_version", "");
    info.loader = text_or(manifest, "loader", "vanilla");
    info.loader_version = text_or(manifest, "loader_version", "");
    return info;
}

bool installs_loader(const PackInfo& info) {
    const std::string& l = info.loader;
    return (l == "fabric" || l == "quilt" || l == "forge" || l == "neoforge") && !info.loader_version.empty();
}

std::string loader_label(const PackInfo& info) {
    if (!installs_loader(info)) return "原版";
    if (info.loader == "fabric") return "Fabric";
    if (info.loader == "quilt") return "Quilt";
    if (info.loader == "forge") return "Forge";
    return "NeoForge";
}

bool is_curseforge_pack(const fs::path& archive) {
    auto zip = ZipReader::open(archive);
    return zip && zip->find("manifest.json") && !zip->find("modrinth.index.json");
}

Result<PackInfo> read_pack_info(const fs::path& archive) {
    ZipReader zip = QUARN_TRY(ZipReader::open(archive));
    static constexpr std::array<std::tuple<std::string_view, std::uint64_t, PackFormat>, 3> manifests{{
        {"modrinth.index.json", 8u << 20, PackFormat::modrinth},
        {"mcbbs.packmeta", 4u << 20, PackFormat::mcbbs},
        {"quarn-pack.json", 1u << 20, PackFormat::own},
    }};
    for (const auto& [name, limit, format] : manifests) {
        const auto entry = zip.find(name);
        if (!entry || entry->size > limit) continue;
        auto text = zip.read(*entry, limit);
        if (!text) continue;
        const json doc = QUARN_TRY(parse_json(*text));
        switch (format) {
            case PackFormat::modrinth: {
                PackInfo info = modrinth_pack_info(doc);
                if (!member(member(doc, "dependencies"), "minecraft").is_string() || info.game_version.empty())
                    return fail("整合包缺少 minecraft 版本");
                return info;
            }
            case PackFormat::mcbbs: {
                PackInfo info = mcbbs_pack_info(doc);
                if (info.game_version.empty()) return fail("mcbbs.packmeta 缺少 game 版本");
                return info;
            }
            case PackFormat::own: {
                PackInfo info = own_pack_info(doc);
                if (!member(doc, "game_version").is_string() || info.game_version.empty()) return fail("缺少 game_version");
                return info;
            }
        }
    }
    return fail(std::string(kUnsupported));
}

namespace {

// The entries a pack's overrides are.
std::optional<std::string> overrides_entry(std::string_view name) {
    for (const std::string_view prefix : {"overrides/", "client-overrides/", "clientOverrides/"})
        if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
    return std::nullopt;
}

}  // namespace

Result<void> check_overrides(const fs::path& archive, const ExtractLimit& limit) {
    return check_unpack(archive, overrides_entry, limit);
}

Result<OverridesResult> extract_overrides(const fs::path& archive, const fs::path& game_dir, const ExtractLimit& limit) {
    const UnpackResult unpacked = QUARN_TRY(unpack_archive(archive, game_dir, overrides_entry, limit));
    OverridesResult out;
    out.refused = unpacked.refused;
    for (const std::string& rel : unpacked.written) {
        if (!rel.starts_with("mods/")) continue;
        const std::string jar = rel.substr(5);
        if (jar.find('/') == std::string::npos && ascii_lower(jar).ends_with(".jar")) out.jars.push_back(jar);
    }
    return out;
}

}  // namespace quarn::content
