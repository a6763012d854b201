#pragma once
// The content catalogues on loopback: the community mod mirror (its CurseForge API, its
// Modrinth API, its copies of both file CDNs, its translation service), Modrinth's own API and
// CDN and CurseForge's CDN, all on one FakeHttpServer under the prefixes "/mirror", "/modrinth",
// "/mrcdn", "/cfcdn" and "/cfcdn2".
//
//     test::FakeCatalog cat;                         // maps the origins while it lives
//     cat.cf_project(100, {{"name", "Jei"}}, {{.id = 5001, .name = "jei.jar", .game_versions = {"1.20.1", "Forge"}}});
//     cat.mr_project("AANobbMI", {}, {{.id = "v1", .game_versions = {"1.20.1"}, .loaders = {"fabric"}}});
//     cat.requests_under("/mirror/curseforge")       // request targets with their queries
//
// Project files answer the catalogue's own filters (gameVersion, modLoaderType, pageSize for
// CurseForge; game_versions and loaders for Modrinth) as the real services do, and Modrinth's
// version_files lookups find versions by the SHA-1 of their files. Documents carry
// the real addresses; the override maps them here. Searches and translations are left to the
// test (`on_mirror(...)`, which goes down with the rest of the mirror).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "util/json.hpp"

namespace quarn::test {

struct CfFileSpec {
    std::uint64_t id = 0;
    std::string name;                        // "fileName"
    std::vector<std::string> game_versions;  // "gameVersions": versions and loader names
    std::string bytes;                       // the file; "<name> bytes" when empty
    std::vector<std::uint64_t> required;     // required dependencies (project ids)
    bool server_pack = false;
    bool with_sha1 = true;                   // list its SHA-1 among "hashes"
    bool wrong_sha1 = false;                 // list a SHA-1 that does not match the bytes
    bool id_address = false;                 // "downloadUrl": null (the address comes from the id)
    bool archived = false;                   // missing from the batch resolution (no longer served)
};

struct MrVersionSpec {
    std::string id;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
    // File names with their bytes ("<name> bytes" when empty); `primary` marks one of them.
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::size_t> primary;
    std::vector<std::string> required;  // required dependencies (project ids)
    std::string number;                 // "version_number"; the id when empty
};

class FakeCatalog {
public:
    // Serves on a server of its own and maps the catalogue origins through QUARN_ENDPOINTS.
    FakeCatalog();
    // Serves on `server` and maps nothing: `endpoint_map()` says what to map (for a process
    // that has its own endpoint file).
    explicit FakeCatalog(FakeHttpServer& server);

    FakeHttpServer& server() { return *server_; }
    std::map<std::string, std::string> endpoint_map() const;

    // A CurseForge project (`project` gets "id" and is answered by /mods/{id}) and its files,
    // newest first.
    void cf_project(std::uint64_t id, json project, std::vector<CfFileSpec> files);
    // A Modrinth project (`project` gets "id") and its versions, newest first.
    void mr_project(const std::string& id, json project, std::vector<MrVersionSpec> versions);

    // The file object the CurseForge API gives for a file, and its bytes.
    json cf_file_json(std::uint64_t project, const CfFileSpec& f) const;
    static std::string file_bytes(std::string_view name, std::string_view bytes);
    // The version object the Modrinth API gives for a version.
    json mr_version_json(const std::string& project, const MrVersionSpec& v) const;

    // A route of the test's own under the mirror ("/mirror/…": a search, the translations); it
    // answers 502 while the mirror is down, as the catalogue's own routes do.
    void on_mirror(std::string path, FakeHandler handler);
    void on_mirror(std::string path, FakeResponse response);

    // While down, every address under the mirror answers 502.
    void set_mirror_down(bool down);
    // While down, every address of Modrinth's own API answers 503.
    void set_modrinth_down(bool down);
    // A pause before each file body (both CDNs and the mirror's copies).
    void set_file_delay(std::chrono::milliseconds delay);

    // Request targets ("path?query") that start with `prefix`, in arrival order.
    std::vector<std::string> requests_under(std::string_view prefix) const;
    // Requests for files (under the CDNs or the mirror's copies).
    std::size_t file_requests() const;

private:
    void install_routes();
    FakeResponse curseforge(const FakeRequest& r);
    FakeResponse modrinth(const FakeRequest& r, std::string_view rest);
    FakeResponse file(const FakeRequest& r, std::string_view rest);
    // POST /version_files (the versions files belong to, by SHA-1) and /version_files/update
    // (the newest version of each file's project for the body's loaders and game versions).
    FakeResponse version_files(const FakeRequest& r, bool update);

    std::unique_ptr<FakeHttpServer> own_;
    FakeHttpServer* server_;
    std::optional<EndpointOverride> override_;

    mutable std::mutex mutex_;
    struct CfProject {
        json project;
        std::vector<CfFileSpec> files;
    };
    std::map<std::uint64_t, CfProject> cf_;
    struct MrProject {
        json project;
        std::vector<MrVersionSpec> versions;
    };
    std::map<std::string, MrProject> mr_;
    std::map<std::string, std::string> files_;  // path under a CDN ("/files/…", "/data/…") -> bytes
    bool mirror_down_ = false;
    bool modrinth_down_ = false;
    std::chrono::milliseconds file_delay_{0};
};

// Percent-decoding of one address piece ("%5B" -> "[", "+" stays).
std::string percent_decode(std::string_view text);
// The query's parameters, decoded.
std::map<std::string, std::string> query_params(std::string_view query);

}  // namespace quarn::test
