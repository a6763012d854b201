/*
 * Serves a fake mod catalog (CurseForge and Modrinth APIs behind a mirror, Modrinth's own API and
 * three download hosts) from one FakeHttpServer, answering from projects that tests register.
 * cf_project and mr_project fill cf_, mr_ and files_ under mutex_, and the handlers installed by
 * install_routes read those maps under the same lock, rendering JSON through cf_file_json and
 * mr_version_json. Published sizes and SHA-1/MD5 values are computed by file_bytes from the same
 * bytes stored for download. The mirror-down, Modrinth-down and delay switches are read on each
 * request, so tests may flip them at any time.
 */
#include "support/fake_catalog.hpp"

#include <algorithm>
#include <cstdlib>

#include "game/endpoints.hpp"
#include "util/hash.hpp"
#include "util/http.hpp"
#include "util/text.hpp"

namespace quarn::test {

namespace ep = endpoints;

// Replaces '%' plus two hex digits with that byte, so "a%2Bb" becomes "a+b"; a '%' without valid
// hex after it stays as written, and '+' is not turned into a space.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex(text.substr(i + 1, 2));
            char* end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// "a=1&b&c=%20" gives a="1", b="" and c=" "; empty parts are skipped and a repeated key keeps its
// last value.
std::map<std::string, std::string> query_params(std::string_view query) {
    std::map<std::string, std::string> out;
    for (auto part : split(query, '&')) {
        if (part.empty()) continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) out[percent_decode(part)] = "";
        else out[percent_decode(part.substr(0, eq))] = percent_decode(part.substr(eq + 1));
    }
    return out;
}

// Owning its server, the catalog also installs an override from its endpoint_map after the routes
// exist; the borrowing constructor leaves that to whoever owns the shared server.
FakeCatalog::FakeCatalog() : own_(std::make_unique<FakeHttpServer>()), server_(own_.get()) {
    install_routes();
    override_.emplace(endpoint_map());
}

FakeCatalog::FakeCatalog(FakeHttpServer& server) : server_(&server) { install_routes(); }

std::map<std::string, std::string> FakeCatalog::endpoint_map() const {
    return {
        {std::string(ep::mod_mirror), server_->url("/mirror")},
        {std::string(ep::modrinth_api), server_->url("/modrinth")},
        {std::string(ep::modrinth_cdn), server_->url("/mrcdn")},
        {std::string(ep::curseforge_cdn), server_->url("/cfcdn")},
        {std::string(ep::curseforge_cdn2), server_->url("/cfcdn2")},
    };
}

// Without given bytes a file's content is its name plus " bytes", so differently named files hash
// differently.
std::string FakeCatalog::file_bytes(std::string_view name, std::string_view bytes) {
    return bytes.empty() ? std::string(name) + " bytes" : std::string(bytes);
}

namespace {

// Id 123456 with "a b.jar" gives "/files/123/456/a b.jar"; the name is stored unencoded because
// file() decodes request paths before lookup.
std::string cf_file_path(std::uint64_t id, std::string_view name) {
    return "/files/" + std::to_string(id / 1000) + "/" + std::to_string(id % 1000) + "/" + std::string(name);
}

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
    return std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return iequals_ascii(t, tag); });
}

// Any other code gives "?", which matches no usual tag and so filters every file out.
std::string loader_of_type(std::string_view type) {
    if (type == "1") return "forge";
    if (type == "4") return "fabric";
    if (type == "5") return "quilt";
    if (type == "6") return "neoforge";
    return "?";
}

// Query values arrive as JSON array text such as ["1.20.1"]; anything else yields an empty list,
// meaning no filter.
std::vector<std::string> json_list(const std::string& text) {
    std::vector<std::string> out;
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_array())
        for (const auto& v : doc)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

}  // namespace

// The SHA-1 entry is optional and can be forty 'a's when wrong_sha1 is set, while the MD5 always
// matches the stored bytes.
json FakeCatalog::cf_file_json(std::uint64_t project, const CfFileSpec& f) const {
    const std::string bytes = file_bytes(f.name, f.bytes);
    json hashes = json::array();
    if (f.with_sha1)
        hashes.push_back({{"value", f.wrong_sha1 ? std::string(40, 'a') : sha1_hex(bytes)}, {"algo", 1}});
    hashes.push_back({{"value", md5_hex(bytes)}, {"algo", 2}});
    json deps = json::array();
    for (auto d : f.required) deps.push_back({{"modId", d}, {"relationType", 3}});
    json file = {{"id", f.id},
                 {"modId", project},
                 {"fileName", f.name},
                 {"fileLength", bytes.size()},
                 {"gameVersions", f.game_versions},
                 {"hashes", hashes},
                 {"dependencies", deps},
                 {"isServerPack", f.server_pack}};
    // Unless id_address is set, the URL is on the CurseForge CDN origin, which endpoint_map sends
    // to "/cfcdn", where file() finds the path cf_file_path stored.
    file["downloadUrl"] = f.id_address ? json(nullptr)
                                       : json(std::string(ep::curseforge_cdn) + "/files/" + std::to_string(f.id / 1000) +
                                              "/" + std::to_string(f.id % 1000) + "/" + http::percent_encode(f.name));
    return file;
}

// Stores each file's bytes at the path its downloadUrl leads to, then replaces any project already
// under id.
void FakeCatalog::cf_project(std::uint64_t id, json project, std::vector<CfFileSpec> files) {
    std::lock_guard lock(mutex_);
    project["id"] = id;
    for (const auto& f : files) files_[cf_file_path(f.id, f.name)] = file_bytes(f.name, f.bytes);
    cf_[id] = {std::move(project), std::move(files)};
}

void FakeCatalog::mr_project(const std::string& id, json project, std::vector<MrVersionSpec> versions) {
    std::lock_guard lock(mutex_);
    project["id"] = id;
    if (!project.contains("slug")) project["slug"] = id;  // every project names one
    for (const auto& v : versions)
        for (const auto& [name, bytes] : v.files)
            files_["/data/" + id + "/versions/" + v.id + "/" + name] = file_bytes(name, bytes);
    mr_[id] = {std::move(project), std::move(versions)};
}

void FakeCatalog::on_mirror(std::string path, FakeHandler handler) {
    server_->on(std::move(path), [this, handler = std::move(handler)](const FakeRequest& r) {
        {
            std::lock_guard lock(mutex_);
            if (mirror_down_) return FakeResponse::with_status(502, "mirror down");
        }
        // The lock is released before the handler runs, so a handler may call members that take
        // the non-recursive mutex_.
        return handler(r);
    });
}

void FakeCatalog::on_mirror(std::string path, FakeResponse response) {
    on_mirror(std::move(path), [response = std::move(response)](const FakeRequest&) { return response; });
}

void FakeCatalog::set_mirror_down(bool down) {
    std::lock_guard lock(mutex_);
    mirror_down_ = down;
}

void FakeCatalog::set_modrinth_down(bool down) {
    std::lock_guard lock(mutex_);
    modrinth_down_ = down;
}

void FakeCatalog::set_file_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    file_delay_ = delay;
}

std::vector<std::string> FakeCatalog::requests_under(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) {
        std::string target = r.query.empty() ? r.path : r.path + "?" + r.query;
        if (target.starts_with(prefix)) out.push_back(std::move(target));
    }
    return out;
}

// Prefixes are disjoint ("/cfcdn/" does not match "/cfcdn2/x"), so each request counts at most
// once.
std::size_t FakeCatalog::file_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_->requests())
        for (std::string_view p : {"/mrcdn/", "/cfcdn/", "/cfcdn2/", "/mirror/files/", "/mirror/data/"})
            if (r.path.starts_with(p)) ++n;
    return n;
}

void FakeCatalog::install_routes() {
    // After the down check, "/mirror" is removed for downloads, so "/mirror/files/1/2/x.jar" looks
    // up "/files/1/2/x.jar".
    server_->on_prefix("/mirror/", [this](const FakeRequest& r) {
        {
            std::lock_guard lock(mutex_);
            if (mirror_down_) return FakeResponse::with_status(502, "mirror down");
        }
        const std::string_view path = r.path;
        if (path.starts_with("/mirror/curseforge/v1/")) return curseforge(r);
        if (path.starts_with("/mirror/modrinth/v2/")) return modrinth(r, path.substr(std::string_view("/mirror/modrinth/v2").size()));
        if (path.starts_with("/mirror/files/") || path.starts_with("/mirror/data/"))
            return file(r, path.substr(std::string_view("/mirror").size()));
        return FakeResponse::with_status(404, "no such mirror path");
    });
    server_->on_prefix("/modrinth/v2/", [this](const FakeRequest& r) {
        {
            std::lock_guard lock(mutex_);
            if (modrinth_down_) return FakeResponse::with_status(503, "modrinth down");
        }
        return modrinth(r, std::string_view(r.path).substr(std::string_view("/modrinth/v2").size()));
    });
    // prefix is captured by value because the loop variable ends each iteration; the trailing '/'
    // keeps "/cfcdn/" from catching "/cfcdn2/" paths.
    for (std::string prefix : {"/mrcdn", "/cfcdn", "/cfcdn2"})
        server_->on_prefix(prefix + "/", [this, prefix](const FakeRequest& r) {
            return file(r, std::string_view(r.path).substr(prefix.size()));
        });
}

// Reached only through the mirror; mutex_ is held for the whole lookup.
FakeResponse FakeCatalog::curseforge(const FakeRequest& r) {
    const std::string rest = percent_decode(std::string_view(r.path).substr(std::string_view("/mirror/curseforge/v1").size()));
    const auto q = query_params(r.query);
    std::lock_guard lock(mutex_);
    // A batch lookup returns, in requested order, each non-archived file whose id is listed,
    // across all projects; non-numeric ids are ignored.
    if (rest == "/mods/files" && r.method == "POST") {
        const json body = json::parse(r.body, nullptr, false);
        json data = json::array();
        if (body.is_object() && body.contains("fileIds"))
            for (const auto& want : body["fileIds"])
                for (const auto& [pid, p] : cf_)
                    for (const auto& f : p.files)
                        if (!f.archived && want.is_number() && want.get<std::uint64_t>() == f.id)
                            data.push_back(cf_file_json(pid, f));
        return FakeResponse::json({{"data", data}});
    }
    const auto parts = split(rest, '/');  // "", "mods", id, ["files", [fid]]
    if (parts.size() < 3 || parts[1] != "mods") return FakeResponse::with_status(404, "no route");
    const auto pid = std::strtoull(std::string(parts[2]).c_str(), nullptr, 10);
    auto it = cf_.find(pid);
    // Re-rendering the id rejects text strtoull reads only partly: "12abc" parses as 12, renders
    // "12" and gets 404.
    if (it == cf_.end() || std::to_string(pid) != parts[2]) return FakeResponse::with_status(404, "no such project");
    if (parts.size() == 3) return FakeResponse::json({{"data", it->second.project}});
    if (parts[3] != "files") return FakeResponse::with_status(404, "no route");
    // A single-file lookup also finds archived files; only listings skip them.
    if (parts.size() == 5) {
        for (const auto& f : it->second.files)
            if (std::to_string(f.id) == parts[4]) return FakeResponse::json({{"data", cf_file_json(pid, f)}});
        return FakeResponse::with_status(404, "no such file");
    }
    json data = json::array();
    // pageSize, default 50, caps the returned files, and totalCount reports the returned count.
    const std::size_t page = q.contains("pageSize") ? std::stoul(q.at("pageSize")) : 50;
    for (const auto& f : it->second.files) {
        if (f.archived) continue;
        if (q.contains("gameVersion") && !has_tag(f.game_versions, q.at("gameVersion"))) continue;
        // The loader name is matched case-insensitively against gameVersions, so modLoaderType 4
        // keeps files tagged "Fabric" there.
        if (q.contains("modLoaderType") && !has_tag(f.game_versions, loader_of_type(q.at("modLoaderType")))) continue;
        if (data.size() < page) data.push_back(cf_file_json(pid, f));
    }
    return FakeResponse::json({{"data", data}, {"pagination", {{"totalCount", data.size()}}}});
}

// primary marks the file at index v.primary, and size and SHA-1 come from the same bytes file()
// serves.
json FakeCatalog::mr_version_json(const std::string& project, const MrVersionSpec& v) const {
    json files = json::array();
    for (std::size_t i = 0; i < v.files.size(); ++i) {
        const auto& [name, b] = v.files[i];
        const std::string bytes = file_bytes(name, b);
        files.push_back({{"url", std::string(ep::modrinth_cdn) + "/data/" + project + "/versions/" + v.id + "/" +
                                     http::percent_encode(name)},
                         {"filename", name},
                         {"primary", v.primary == i},
                         {"size", bytes.size()},
                         {"hashes", {{"sha1", sha1_hex(bytes)}, {"sha512", "x"}}}});
    }
    json deps = json::array();
    for (const auto& d : v.required) deps.push_back({{"project_id", d}, {"dependency_type", "required"}});
    return {{"id", v.id},
            {"project_id", project},
            {"version_number", v.number.empty() ? v.id : v.number},
            {"game_versions", v.game_versions},
            {"loaders", v.loaders},
            {"files", files},
            {"dependencies", deps}};
}

namespace {

bool any_listed(const std::vector<std::string>& want, const std::vector<std::string>& have) {
    return want.empty() || std::any_of(want.begin(), want.end(), [&](const std::string& w) { return has_tag(have, w); });
}

std::vector<std::string> text_list(const json& body, const char* key) {
    std::vector<std::string> out;
    if (body.is_object() && body.contains(key) && body[key].is_array())
        for (const auto& v : body[key])
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

}  // namespace

// Runs with mutex_ already held by modrinth(). Each hash is answered from the first project, in id
// order, owning a file with that SHA-1, and only the first owning version counts.
FakeResponse FakeCatalog::version_files(const FakeRequest& r, bool update) {
    const json body = json::parse(r.body, nullptr, false);
    if (r.method != "POST" || !body.is_object() || body.value("algorithm", "") != "sha1")
        return FakeResponse::with_status(400, "bad version_files request");
    const auto loaders = text_list(body, "loaders");
    const auto game_versions = text_list(body, "game_versions");
    json out = json::object();
    for (const auto& hash : text_list(body, "hashes")) {
        for (const auto& [pid, p] : mr_) {
            const MrVersionSpec* owner = nullptr;
            for (const auto& v : p.versions)
                for (const auto& [name, b] : v.files)
                    if (!owner && sha1_hex(file_bytes(name, b)) == hash) owner = &v;
            if (!owner) continue;
            if (!update) {
                out[hash] = mr_version_json(pid, *owner);
            } else {
                // The newest version that fits, as the service answers an update lookup.
                for (const auto& v : p.versions)
                    if (any_listed(loaders, v.loaders) && any_listed(game_versions, v.game_versions)) {
                        // The first fitting version in the spec's order is taken as newest; if
                        // none fits, the hash is left out of the reply.
                        out[hash] = mr_version_json(pid, v);
                        break;
                    }
            }
            break;
        }
    }
    return FakeResponse::json(out);
}

// "/project/<id>" returns the project and "/project/<id>/version" its versions, filtered by the
// JSON-array query values; an absent filter passes every version.
FakeResponse FakeCatalog::modrinth(const FakeRequest& r, std::string_view raw_rest) {
    const std::string rest = percent_decode(raw_rest);
    const auto q = query_params(r.query);
    std::lock_guard lock(mutex_);
    if (rest == "/version_files") return version_files(r, false);
    if (rest == "/version_files/update") return version_files(r, true);
    const auto parts = split(rest, '/');  // "", "project", id, ["version"]
    if (parts.size() < 3 || parts[1] != "project") return FakeResponse::with_status(404, "no route");
    auto it = mr_.find(std::string(parts[2]));
    if (it == mr_.end()) return FakeResponse::with_status(404, "no such project");
    if (parts.size() == 3) return FakeResponse::json(it->second.project);
    if (parts[3] != "version") return FakeResponse::with_status(404, "no route");
    const auto want_versions = q.contains("game_versions") ? json_list(q.at("game_versions")) : std::vector<std::string>{};
    const auto want_loaders = q.contains("loaders") ? json_list(q.at("loaders")) : std::vector<std::string>{};
    json out = json::array();
    for (const auto& v : it->second.versions)
        if (any_listed(want_versions, v.game_versions) && any_listed(want_loaders, v.loaders))
            out.push_back(mr_version_json(it->first, v));
    return FakeResponse::json(out);
}

// Bytes and delay are copied inside the lock scope and the delay rides on the response, so no wait
// happens while mutex_ is held.
FakeResponse FakeCatalog::file(const FakeRequest&, std::string_view rest) {
    std::chrono::milliseconds delay;
    std::optional<std::string> bytes;
    {
        std::lock_guard lock(mutex_);
        delay = file_delay_;
        if (auto it = files_.find(percent_decode(rest)); it != files_.end()) bytes = it->second;
    }
    if (!bytes) return FakeResponse::with_status(404, "no such file");
    auto resp = FakeResponse::bytes(*bytes);
    resp.delay = delay;
    return resp;
}

}  // namespace quarn::test
