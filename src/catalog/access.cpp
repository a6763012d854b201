/*
 * Every catalogue request takes the same path: a getter joins base and path and hands the address
 * to get_json, which sends one GET, turns each failure into an Error and checks the parsed answer
 * against its document kind. The getter then puts the catalogue's own message in front and keeps
 * the inner error as its cause. The id tables are plain lookups, and both catalogues share
 * kCategories, so any slug CurseForge knows is also a slug Modrinth is given.
 */
#include "catalog/access.hpp"

#include <array>
#include <utility>

#include "game/endpoints.hpp"
#include "game/mod_loader.hpp"
#include "util/failure.hpp"
#include "util/http.hpp"

namespace quarn::catalog {

namespace ep = endpoints;

namespace {

// One GET through the shared proxied client: the parsed answer when it is of its kind, or what
// failed in the user's words (an answer with an error status counts as a failure).
Result<json> get_json(const std::string& url, DocumentKind kind) {
    http::Request request = http::Request::get(url);
    // The kind's byte cap is set on the request before anything is received.
    request.max_body = document_rule(kind).max_bytes;
    auto r = http::proxied_client().send(request);
    if (!r) return std::unexpected(r.error());
    // The status is checked before the body, so an error page that also arrived cut short is
    // reported by its status.
    if (r->error_status()) return std::unexpected(r->status_error());
    if (r->body_error) return std::unexpected(Error{*r->body_error, ErrorKind::network, url});
    auto doc = r->json_value();
    if (!doc) return std::unexpected(doc.error());
    // Only the host goes into the message; the full address is put into the detail.
    if (auto wrong = check_document(kind, *doc, host_of(url) + " ")) {
        wrong->detail = url + " -> " + wrong->detail;
        return std::unexpected(std::move(*wrong));
    }
    return doc;
}

// Slug to CurseForge category id; the order matters only as the search order of the two lookups
// below.
constexpr std::array<std::pair<std::string_view, int>, 12> kCategories{{
    {"technology", 412},
    {"magic", 419},
    {"adventure", 422},
    {"utility", 5191},
    {"optimization", 6814},
    {"food", 436},
    {"decoration", 424},
    {"worldgen", 406},
    {"equipment", 434},
    {"storage", 420},
    {"mobs", 411},
    {"library", 421},
}};

}  // namespace

Result<json> curseforge_get(std::string_view path, DocumentKind kind) {
    auto doc = get_json(std::string(ep::curseforge_api) + std::string(path), kind);
    if (!doc) return fail("CurseForge 镜像不可用：" + doc.error().message, doc.error());
    return doc;
}

Result<json> modrinth_get(std::string_view path, DocumentKind kind) {
    const std::string mirror = std::string(ep::modrinth_mirror_api) + std::string(path);
    const std::string official = std::string(ep::modrinth_official_api) + std::string(path);
    // The mirror's failure is dropped: when the official address fails too, only its error reaches
    // the message.
    if (auto doc = get_json(mirror, kind)) return doc;
    auto doc = get_json(official, kind);
    if (!doc) return fail("Modrinth 不可用：" + doc.error().message, doc.error());
    return doc;
}

std::string enc(std::string_view value) { return http::percent_encode(value); }

std::string enc_json_list(std::string_view value) {
    // Compact dump without ASCII escaping, so non-ASCII text stays UTF-8 before percent-encoding,
    // and bytes that are not valid UTF-8 are replaced rather than throwing.
    return enc(json::array({std::string(value)}).dump(-1, ' ', false, json::error_handler_t::replace));
}

int curseforge_class_id(std::string_view project_type) {
    if (project_type == "modpack") return 4471;
    if (project_type == "resourcepack") return 12;
    if (project_type == "shader") return 6552;
    if (project_type == "world") return 17;
    if (project_type == "datapack") return 6945;
    return 6;
}

std::optional<int> curseforge_category_id(std::string_view category) {
    for (const auto& [slug, id] : kCategories)
        if (slug == category) return id;
    return std::nullopt;
}

int curseforge_loader_type(ModLoader loader) {
    switch (loader) {
        case ModLoader::forge: return 1;
        case ModLoader::fabric: return 4;
        case ModLoader::quilt: return 5;
        case ModLoader::neoforge: return 6;
    }
    // Reached only for a value outside the four enumerators, which then maps like NeoForge.
    return 6;
}

std::optional<int> curseforge_loader_type(std::string_view loader) {
    // A name instance_loader answers with an error and one it maps to nothing both become nullopt.
    const std::optional<ModLoader> known = instance_loader(loader).value_or(std::nullopt);
    if (!known) return std::nullopt;
    return curseforge_loader_type(*known);
}

std::optional<std::string> modrinth_category(std::string_view category) {
    for (const auto& [slug, id] : kCategories)
        if (slug == category) return std::string(slug);
    return std::nullopt;
}

std::string modrinth_project_page(std::string_view id) { return std::string(ep::modrinth_project_page) + enc(id); }

}  // namespace quarn::catalog
