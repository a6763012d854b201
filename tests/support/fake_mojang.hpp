#pragma once
// A fake of Mojang's version, library, client and asset hosts on one loopback server.
//
//     test::TempDir scratch;
//     test::FakeMojang mojang(scratch.path());          // sets QUARN_ENDPOINTS while it lives
//     json doc = mojang.sample_version("1.20.1");       // a small game: jar, libraries, natives, assets
//     mojang.env()                                      // {"QUARN_ENDPOINTS", file} for a child process
//
// Addresses in the documents are the official ones; the endpoint override maps each official
// origin to a prefix of the loopback server ("/meta", "/data", "/libs", "/res"), so nothing
// can leave the machine.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "util/json.hpp"

namespace quarn::test {

class FakeMojang {
public:
    explicit FakeMojang(const std::filesystem::path& scratch);

    FakeHttpServer& server() { return server_; }
    const std::filesystem::path& endpoints_file() const { return endpoints_file_; }
    std::pair<std::string, std::string> env() const { return {"QUARN_ENDPOINTS", endpoints_file_.string()}; }

    // Serves `bytes` at an official address and answers its file record {url, sha1, size}.
    json serve(const std::string& official_url, std::string bytes);
    // The loopback path that stands for an official address ("/libs/org/x.jar").
    static std::string local_path(std::string_view official_url);
    std::size_t count(std::string_view official_url) const { return server_.count(local_path(official_url)); }
    // Requests for addresses that start with an official prefix.
    std::size_t requests_under(std::string_view official_prefix) const;
    // Requests other than for version documents and the manifest.
    std::size_t file_requests() const;

    // Publishes a version document in the manifest; answers its official address.
    std::string publish(const std::string& id, const json& doc);
    // The address of a published version (the last one of that id).
    std::string url_of(const std::string& id) const;

    // A small game version: client jar, a plain library, natives in the old (classifier) and
    // the new (own coordinate) forms for linux and windows, a macOS-only library and an asset
    // index marked "virtual" with three objects. Published under `id`, after `adjust` (when
    // given) has changed the document.
    json sample_version(const std::string& id, const std::function<void(json& doc)>& adjust = {});

    // Official addresses used by the sample, for assertions.
    static constexpr std::string_view manifest_url = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
    static constexpr std::string_view osx_library_url =
        "https://libraries.minecraft.net/ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar";
    static constexpr std::string_view windows_natives_url =
        "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar";

private:
    void refresh_manifest();

    FakeHttpServer server_;
    std::filesystem::path endpoints_file_;
    ScopedEnv env_;
    json manifest_ = {{"latest", {{"release", ""}, {"snapshot", ""}}}, {"versions", json::array()}};
};

// A zip archive in memory with the given members (support/zip_fixture.hpp: the same members
// always make the same bytes).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace quarn::test
