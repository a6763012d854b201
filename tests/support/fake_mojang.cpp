/*
 * Stands in for the official version, library, client and asset hosts on one loopback server. The
 * constructor writes an endpoints file that maps each official origin in kHosts to a prefix of
 * that server and points QUARN_ENDPOINTS at it. local_path turns any official address into its
 * loopback path. serve registers bytes and answers their file record, publish adds a version
 * document to the manifest, and sample_version builds a whole small game from those two.
 * requests_under and file_requests count what the server saw.
 */
#include "support/fake_mojang.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "support/temp_dir.hpp"
#include "util/hash.hpp"
#include "support/zip_fixture.hpp"

namespace quarn::test {

namespace fs = std::filesystem;

namespace {

const std::pair<std::string_view, std::string_view> kHosts[] = {
    {"https://piston-meta.mojang.com", "/meta"},
    {"https://piston-data.mojang.com", "/data"},
    {"https://libraries.minecraft.net", "/libs"},
    {"https://resources.download.minecraft.net", "/res"},
    // The mirror is never meant to be asked; if it is, it answers 404 from here.
    {"https://bmclapi2.bangbang93.com", "/mirror"},
};

}  // namespace

FakeMojang::FakeMojang(const fs::path& scratch) {
    json map = json::object();
    for (const auto& [origin, prefix] : kHosts) map[std::string(origin)] = server_.url(prefix);
    endpoints_file_ = scratch / "endpoints.json";
    // The folder is made before the file is opened, since the stream's state is never checked and
    // a failed write would pass unseen.
    fs::create_directories(scratch);
    std::ofstream(endpoints_file_) << map.dump();
    env_.set("QUARN_ENDPOINTS", endpoints_file_.string());
    // Registers the still empty manifest, so a manifest request made before any publish finds a
    // document with no versions.
    refresh_manifest();
}

std::string FakeMojang::local_path(std::string_view url) {
    for (const auto& [origin, prefix] : kHosts)
        if (url.starts_with(origin)) return std::string(prefix) + std::string(url.substr(origin.size()));
    // An address outside kHosts throws invalid_argument, so a test cannot serve or count a host
    // that the endpoints file does not map.
    throw std::invalid_argument("not an official address: " + std::string(url));
}

json FakeMojang::serve(const std::string& url, std::string bytes) {
    // The hash and size are taken here, before the next line moves the bytes into the response.
    json record = {{"url", url}, {"sha1", sha1_hex(bytes)}, {"size", bytes.size()}};
    server_.on(local_path(url), FakeResponse::bytes(std::move(bytes)));
    return record;
}

std::size_t FakeMojang::requests_under(std::string_view official_prefix) const {
    // The prefix also goes through local_path, so it must start with an official origin or this
    // throws.
    const std::string prefix = local_path(official_prefix);
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path.starts_with(prefix);
    return n;
}

std::size_t FakeMojang::file_requests() const {
    std::size_t n = 0;
    // Everything under piston-meta is left out: version documents, the manifest and the asset
    // index. Client, library, asset and mirror requests count.
    for (const auto& r : server_.requests()) n += !r.path.starts_with("/meta/");
    return n;
}

std::string FakeMojang::publish(const std::string& id, const json& doc) {
    const std::string sha1 = sha1_hex(doc.dump());
    // The address holds the hash of the document. Publishing a changed document under the same id
    // therefore gives a new address and a second manifest entry.
    const std::string url = "https://piston-meta.mojang.com/v1/packages/" + sha1 + "/" + id + ".json";
    server_.on(local_path(url), FakeResponse::json(doc));
    manifest_["versions"].push_back({{"id", id},
                                     {"type", "release"},
                                     {"url", url},
                                     {"sha1", sha1},
                                     {"time", "2023-06-12T13:25:51+00:00"},
                                     {"releaseTime", "2023-06-12T13:25:51+00:00"}});
    refresh_manifest();
    return url;
}

std::string FakeMojang::url_of(const std::string& id) const {
    std::string url;
    // The loop has no break, so the last entry with that id wins; an id never published gives an
    // empty string.
    for (const auto& v : manifest_["versions"])
        if (v["id"] == id) url = v["url"];
    return url;
}

void FakeMojang::refresh_manifest() { server_.on(local_path(manifest_url), FakeResponse::json(manifest_)); }

json FakeMojang::sample_version(const std::string& id, const std::function<void(json& doc)>& adjust) {
    const std::string libs = "https://libraries.minecraft.net/";
    // Serves a library under its repository path and adds that path to the record, as the library
    // entries' downloads carry it.
    auto artifact = [&](const std::string& path, std::string bytes) {
        json rec = serve(libs + path, std::move(bytes));
        rec["path"] = path;
        return rec;
    };
    const json linux_natives = artifact("org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar",
                                        make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                                  {"liblwjgl64.so", std::string(300, 'L')},
                                                  {"linux/x64/org/lwjgl/libopenal.so", "openal"},
                                                  {"README.txt", "text"}}));
    const json windows_natives = artifact("org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-windows.jar",
                                          make_zip({{"lwjgl64.dll", "dll"}}));
    json assets = {{"virtual", true}, {"objects", json::object()}};
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"minecraft/sounds/ambient/cave/cave1.ogg", "cave sound"},
             {"icons/icon_16x16.png", "icon"},
             {"pack.mcmeta", "{\"pack\":{}}"}}) {
        const std::string hash = sha1_hex(bytes);
        // An asset object sits under the first two characters of its hash, then the whole hash.
        // The index names each object by path, with that hash and size.
        serve("https://resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash, bytes);
        assets["objects"][name] = {{"hash", hash}, {"size", bytes.size()}};
    }
    // The index lives at one fixed address, so every sample version shares it; its record gains
    // the index id and a totalSize of 0.
    json index_record = serve("https://piston-meta.mojang.com/v1/packages/idx/legacy-test.json", assets.dump());
    index_record["id"] = "legacy-test";
    index_record["totalSize"] = 0;

    // lwjgl-platform is the classifier form: it is allowed everywhere except osx, with classifier
    // downloads for linux and windows only. The two lwjgl 3.3.1 entries are each allowed on one
    // OS.
    json doc = {
        {"id", id},
        {"type", "release"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assets", "legacy-test"},
        {"assetIndex", index_record},
        {"downloads", {{"client", serve("https://piston-data.mojang.com/v1/objects/c/client.jar", "client jar bytes")}}},
        {"libraries",
         {
             {{"name", "com.mojang:brigadier:1.0.18"},
              {"downloads", {{"artifact", artifact("com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar", "brigadier")}}}},
             {{"name", "org.lwjgl.lwjgl:lwjgl-platform:2.9.4"},
              {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}, {"osx", "natives-osx"}}},
              {"rules", {{{"action", "allow"}}, {{"action", "disallow"}, {"os", {{"name", "osx"}}}}}},
              {"downloads",
               {{"classifiers", {{"natives-linux", linux_natives}, {"natives-windows", windows_natives}}}}}},
             {{"name", "org.lwjgl:lwjgl:3.3.1:natives-linux"},
              {"rules", {{{"action", "allow"}, {"os", {{"name", "linux"}}}}}},
              {"downloads", {{"artifact", artifact("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                                                   make_zip({{"liblwjgl.so", "lwjgl3"}}))}}}},
             {{"name", "org.lwjgl:lwjgl:3.3.1:natives-windows"},
              {"rules", {{{"action", "allow"}, {"os", {{"name", "windows"}}}}}},
              {"downloads", {{"artifact", artifact("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
                                                   make_zip({{"lwjgl.dll", "lwjgl3"}}))}}}},
             {{"name", "ca.weblite:java-objc-bridge:1.1"},
              {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
              {"downloads", {{"artifact", artifact("ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar", "objc")}}}},
         }},
    };
    // adjust runs before publish, so the address hashes the changed document. Every file served
    // above stays served whatever adjust removes.
    if (adjust) adjust(doc);
    publish(id, doc);
    return doc;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
    const TempDir dir;
    // Builds the archive as a file through the path form of make_zip and reads its bytes back.
    return read_text(make_zip(dir / "a.zip", members));
}

}  // namespace quarn::test
