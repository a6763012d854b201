/*
 * Turns a version document's "libraries" list into the files this machine needs. rule_allows and
 * arch_allows filter the entries, and maven_path and library_url derive locations when the
 * document gives none. resolve_libraries walks the list, emitting each library's own file and then
 * its native archive, each placed under the libraries folder by safe_join. The second
 * resolve_libraries only supplies the current OS and the default repository.
 */
#include "meta/libraries.hpp"

#include "game/endpoints.hpp"
#include "meta/version_json.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::meta {

namespace fs = std::filesystem;

namespace {

// An "os" block's name and arch, when given, must equal this machine's; any feature set to true
// makes the rule not match.
bool rule_matches(const json& rule, const platform::OsInfo& os) {
    if (auto it = rule.find("os"); it != rule.end() && it->is_object()) {
        if (auto name = text_member(*it, "name"); name && *name != os.name) return false;
        if (auto arch = text_member(*it, "arch"); arch && *arch != os.arch) return false;
    }
    if (auto it = rule.find("features"); it != rule.end() && it->is_object()) {
        for (const auto& [_, v] : it->items())
            if (v.is_boolean() && v.get<bool>()) return false;
    }
    return true;
}

}  // namespace

bool rule_allows(const json& rules, const platform::OsInfo& os) {
    if (!rules.is_array()) return true;
    // Starts forbidden, so a list with no matching rule denies:
    // [{action:allow},{action:disallow,os:{name:osx}}] gives true on linux and false on osx.
    bool allowed = false;
    for (const auto& rule : rules) {
        if (!rule.is_object()) continue;
        if (rule_matches(rule, os)) allowed = text_member(rule, "action") == "allow";
    }
    return allowed;
}

bool arch_allows(std::string_view classifier, const platform::OsInfo& os) {
    // Classifiers with neither suffix suit every processor.
    if (classifier.ends_with("-arm64")) return os.is_arm64();
    if (classifier.ends_with("-x86")) return os.is_x86_32();
    return true;
}

std::optional<std::string> maven_path(std::string_view coordinate) {
    std::string_view base = coordinate, ext = "jar";
    // An "@ext" suffix replaces the default jar extension, so "a.b:c:1@zip" gives
    // "a/b/c/1/c-1.zip".
    if (auto at = coordinate.find('@'); at != std::string_view::npos) {
        base = coordinate.substr(0, at);
        ext = coordinate.substr(at + 1);
    }
    const auto p = split(base, ':');
    if (p.size() < 3) return std::nullopt;
    std::string group = replace_all(p[0], ".", "/");
    std::string file = std::string(p[1]) + "-" + std::string(p[2]);
    // A fourth part is the classifier, so "org.x:y:2:natives-linux" gives
    // "org/x/y/2/y-2-natives-linux.jar"; parts beyond it are ignored.
    if (p.size() >= 4) file += "-" + std::string(p[3]);
    file += "." + std::string(ext);
    return group + "/" + std::string(p[1]) + "/" + std::string(p[2]) + "/" + file;
}

std::string library_url(const json& library, std::string_view path, std::string_view default_repo) {
    std::string base = text_member(library, "url").value_or(std::string(default_repo));
    if (!base.ends_with('/')) base += '/';
    return base + std::string(path);
}

Result<std::vector<ResolvedLibrary>> resolve_libraries(const json& doc, const fs::path& libraries_dir,
                                                       const platform::OsInfo& os, std::string_view default_repo) {
    std::vector<ResolvedLibrary> out;
    auto libs = doc.is_object() ? doc.find("libraries") : json::const_iterator{};
    if (!doc.is_object() || libs == doc.end() || !libs->is_array()) return out;

    Result<void> fault;
    std::string name;
    // Shared by both branches below, it reads the current library's name from the loop and keeps
    // only the first placement failure while still collecting the rest.
    auto add = [&](const std::string& rel, ResolvedLibrary entry) {
        auto placed = safe_join(libraries_dir, rel);
        if (!placed) {
            if (fault) fault = fail("依赖库 " + name + ": " + placed.error().message);
            return;
        }
        entry.path = std::move(*placed);
        entry.name = name;
        out.push_back(std::move(entry));
    };

    for (const auto& lib : *libs) {
        if (!lib.is_object()) continue;
        if (auto r = lib.find("rules"); r != lib.end() && !rule_allows(*r, os)) continue;
        name = text_member(lib, "name").value_or("");
        // The classifier is read from the name without its "@ext".
        const auto parts = split(std::string_view(name).substr(0, name.find('@')), ':');
        const std::string_view classifier = parts.size() >= 4 ? parts[3] : std::string_view{};
        const bool natives_named = classifier.starts_with("natives-");
        if (natives_named && !arch_allows(classifier, os)) continue;

        static const json no_object = json::object();
        // A shared empty object lets the lookups below run when "downloads" is missing.
        const json& downloads = lib.contains("downloads") && lib["downloads"].is_object() ? lib["downloads"] : no_object;
        const bool has_natives = lib.contains("natives");

        if (auto art = downloads.find("artifact"); art != downloads.end() && art->is_object()) {
            if (auto rel = text_member(*art, "path") ? text_member(*art, "path") : maven_path(name)) {
                auto url = text_member(*art, "url");
                // An empty url counts as none, so that file is never fetched.
                if (url && url->empty()) url.reset();
                add(*rel, {{}, url, text_member(*art, "sha1"), size_member(*art, "size"), true, natives_named});
            }
        } else if (!has_natives) {
            if (auto rel = maven_path(name))
                add(*rel, {{}, library_url(lib, *rel, default_repo), text_member(lib, "sha1"), size_member(lib, "size"),
                           true, natives_named});
        }

        if (!has_natives) continue;
        auto tmpl = text_member(lib["natives"], os.name);
        if (!tmpl) continue;
        // A template like "natives-windows-${arch}" becomes "natives-windows-64", or "-32" on a
        // 32-bit x86 machine.
        const std::string key = replace_all(*tmpl, "${arch}", os.is_x86_32() ? "32" : "64");
        const json* record = nullptr;
        if (auto cls = downloads.find("classifiers"); cls != downloads.end() && cls->is_object())
            if (auto it = cls->find(key); it != cls->end() && it->is_object()) record = &*it;
        if (record) {
            auto rel = text_member(*record, "path");
            if (!rel) rel = maven_path(name + ":" + key);
            if (rel)
                add(*rel, {{}, text_member(*record, "url"), text_member(*record, "sha1"), size_member(*record, "size"),
                           false, true});
        } else if (auto rel = maven_path(name + ":" + key)) {
            // With no classifier record, the native archive is fetched from its Maven path but
            // carries no checksum or size.
            add(*rel, {{}, library_url(lib, *rel, default_repo), std::nullopt, std::nullopt, false, true});
        }
    }
    // Any placement failure fails the whole list, even though the other libraries were resolved.
    if (!fault) return std::unexpected(fault.error());
    return out;
}

Result<std::vector<ResolvedLibrary>> resolve_libraries(const json& doc, const fs::path& libraries_dir) {
    return resolve_libraries(doc, libraries_dir, platform::current_os(), endpoints::mojang_libraries);
}

}  // namespace quarn::meta
