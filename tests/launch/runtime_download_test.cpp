/*
 * These tests drive the Java runtime downloader against a local HTTP server that serves a runtime
 * index and a file manifest. The fixture points the mojang_meta endpoint at that server and clears
 * proxies, so every request is recorded. Each test builds manifest entries with file_entry and
 * then calls ensure_java or download_java_runtime. It checks what lands under the root's "runtime"
 * folder: modes, directories and links, refused entries, checksum and version checks, and reuse
 * without new downloads. A last test checks how a "runtime" folder that is itself a symbolic link
 * is handled.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "game/endpoints.hpp"
#include "launch/java.hpp"
#include "launch/runtime.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/recording_app.hpp"
#include "util/hash.hpp"
#include "util/proxy.hpp"

namespace quarn::launch {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using test::FakeResponse;
using test::TempDir;

// OsInfo carries name, arch and path separator. osx x64 maps to plain "mac-os" and linux x64 to
// plain "linux", while other arches get a suffix such as "-arm64" or "-i386".
TEST(RuntimePlatform, KeysOfMojangsIndex) {
    const std::pair<platform::OsInfo, const char*> cases[] = {
        {platform::OsInfo::windows_x64(), "windows-x64"},
        {{"windows", "arm64", ';'}, "windows-arm64"},
        {{"windows", "x86", ';'}, "windows-x86"},
        {{"osx", "arm64", ':'}, "mac-os-arm64"},
        {{"osx", "x64", ':'}, "mac-os"},
        {platform::OsInfo::linux_x64(), "linux"},
        {{"linux", "x86", ':'}, "linux-i386"},
        // Not served by Mojang: asking for it fails instead of installing another processor's runtime.
        {platform::OsInfo::linux_arm64(), "linux-arm64"},
    };
    for (const auto& [os, key] : cases) EXPECT_EQ(runtime_platform(os), key) << os.name << " " << os.arch;
}

// A stand-in Java program: answers "-version" like a real one.
std::string fake_java(std::string_view version) {
    // The script writes an "openjdk version" line with the given version to stderr, where the
    // version check reads it, and exits 0.
    return "#!/bin/sh\necho 'openjdk version \"" + std::string(version) + "\" 2024-04-16' >&2\n";
}

struct RuntimeDownload : ::testing::Test {
    test::ScopedEnv env;
    FakeHttpServer server;
    TempDir root;
    test::RecordingApp app;
    std::unique_ptr<test::EndpointOverride> endpoints;
    // The index is keyed by the host's own platform key, so the downloader finds its entries on
    // whichever system runs the tests.
    std::string platform_key = runtime_platform(platform::current_os());
    // The local path of the index is its URL with the mojang_meta prefix replaced by "/meta". This
    // matches the endpoint override set up in the constructor.
    const std::string index_path = "/meta" + std::string(endpoints::java_runtime_index.substr(
                                                 endpoints::mojang_meta.size()));

    RuntimeDownload() {
        // Proxy variables and QUARN_ENDPOINTS are removed and the proxy cache is cleared. Without
        // this, a setting from the environment could send requests somewhere other than the local
        // server.
        env.without_proxies().unset("QUARN_ENDPOINTS");
        proxy::clear_proxy_cache();
        endpoints = std::make_unique<test::EndpointOverride>(
            std::map<std::string, std::string>{{std::string(endpoints::mojang_meta), server.url("/meta")}});
    }

    void serve_index(std::string_view component) {
        json index = {{platform_key, {{component, json::array({{{"manifest", {{"url", server.url("/m.json")}}}}})}}},
                      {"gamecore", json::object()}};
        server.on(index_path, FakeResponse::json(index));
    }

    json file_entry(const std::string& name, const std::string& body, bool executable, std::string served = {}) {
        // The route serves `served` when it is non-empty and `body` otherwise. The SHA-1 and size
        // in the entry always come from `body`, so a different `served` makes the checksum fail.
        server.on("/f/" + name, FakeResponse::bytes(served.empty() ? body : served));
        return {{"type", "file"},
                {"executable", executable},
                {"downloads", {{"raw", {{"url", server.url("/f/" + name)}, {"sha1", sha1_hex(body)}, {"size", body.size()}}}}}};
    }

    // Only "/f/" paths are counted. Index and manifest reads are left out.
    std::size_t file_requests() {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path.starts_with("/f/");
        return n;
    }

    static platform::JavaPlaces no_places() { return {}; }
};

TEST_F(RuntimeDownload, InstallsFilesExecutablesAndInsideLinksThenIsFoundAndReused) {
    serve_index("java-runtime-delta");
    // The manifest mixes kinds of entries: kept files and links; links that are absolute or climb
    // above the runtime; a path starting with ".."; and an unknown "socket" type. The checks below
    // show which of them land.
    json files = {
        {"bin", {{"type", "directory"}}},
        {"bin/java", file_entry("java", fake_java("21.0.3"), true)},
        {"lib", {{"type", "directory"}}},
        {"lib/empty", {{"type", "directory"}}},
        {"lib/modules", file_entry("modules", "module data", false)},
        {"lib/alias", {{"type", "link"}, {"target", "./modules"}}},
        {"legal/java.base/NOTICE", file_entry("notice", "notice", false)},
        {"legal/java.xml/NOTICE", {{"type", "link"}, {"target", "../java.base/NOTICE"}}},
        {"bin/escape", {{"type", "link"}, {"target", "../../../../etc/passwd"}}},
        {"bin/absolute", {{"type", "link"}, {"target", "/etc/passwd"}}},
        // A link that climbs out through another link: written relative to its own real folder.
        {"p/q/a", {{"type", "link"}, {"target", "b/../.."}}},
        {"p/q/b", {{"type", "link"}, {"target", "../../t"}}},
        {"t", {{"type", "directory"}}},
        {"../outside.txt", file_entry("outside", "nope", false)},
        {"odd", {{"type", "socket"}}},
    };
    server.on("/m.json", FakeResponse::json({{"files", files}}));

    // No runtime is installed yet, so asking for major 21 downloads the java-runtime-delta
    // component listed in the index.
    auto java = ensure_java(app.job(), root.path(), 21, no_places());
    ASSERT_TRUE(java) << java.error().message;
    const fs::path runtime = root / "runtime/java-runtime-delta";
    EXPECT_EQ(*java, (runtime / "bin/java").string());

    struct stat st {};
    ASSERT_EQ(::stat(java->c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(::stat((runtime / "lib/modules").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IXUSR);
    EXPECT_TRUE(fs::is_directory(runtime / "lib/empty"));

    // The stored target "./modules" is written back as "modules".
    EXPECT_EQ(fs::read_symlink(runtime / "lib/alias"), "modules");
    EXPECT_EQ(test::read_text(runtime / "legal/java.xml/NOTICE"), "notice");
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "bin/escape")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "bin/absolute")));
    EXPECT_FALSE(fs::exists(root / "runtime/outside.txt"));
    EXPECT_FALSE(fs::exists(runtime / "odd"));
    // The target "b/../.." collapses lexically to "..". From p/q that reaches p, so the link stays
    // inside the runtime even though b itself is a link.
    EXPECT_EQ(fs::read_symlink(runtime / "p/q/a"), "..");
    // canonical resolves any links in the root's own path, so the prefix check compares the same
    // form that weakly_canonical returns.
    const auto real_root = fs::canonical(runtime);
    for (const char* link : {"p/q/a", "p/q/b", "lib/alias"}) {
        const auto resolved = fs::weakly_canonical(runtime / link).string();
        EXPECT_TRUE(resolved.starts_with(real_root.string())) << link << " -> " << resolved;
    }
    // The three files are java, modules and notice. The route for outside.txt exists, but its file
    // is never requested.
    EXPECT_EQ(file_requests(), 3u);

    // Discovery finds it under the root's runtime folder.
    auto found = scan_java_installs(root.path(), no_places());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, *java);
    EXPECT_EQ(found[0].major, 21u);

    // Asked again: the installed runtime is picked without a request.
    server.clear_log();
    // The runtime installed above satisfies major 21, so nothing is fetched.
    EXPECT_EQ(ensure_java(app.job(), root.path(), 21, no_places()), *java);
    EXPECT_TRUE(server.requests().empty());

    // Downloaded again: index and manifest are read, but every file is already valid.
    const auto progress_before = app.payloads("progress").size();
    // A forced download reads the index and the manifest, which are the two requests. Every file
    // already matches its checksum, so no file is fetched and no progress event is sent.
    EXPECT_EQ(download_java_runtime(app.job(), root.path(), "java-runtime-delta", 21), *java);
    EXPECT_EQ(file_requests(), 0u);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(app.payloads("progress").size(), progress_before);
}

TEST_F(RuntimeDownload, RefusesWrongFilesOldRuntimesAndMissingPlatforms) {
    // A body that does not match its SHA-1 never lands.
    serve_index("java-runtime-gamma");
    // The served "tampered" bytes differ from the body whose SHA-1 the entry carries.
    server.on("/m.json", FakeResponse::json({{"files", {{"bin/java", file_entry("java", fake_java("17.0.9"), true, "tampered")}}}}));
    auto bad = download_java_runtime(app.job(), root.path(), "java-runtime-gamma", 17);
    ASSERT_FALSE(bad);
    // The expected message counts the failed files and names the server's host and port.
    EXPECT_EQ(bad.error().message, "下载 Java 运行时：1 个文件没能下载，从 127.0.0.1:" + std::to_string(server.port()) +
                                       " 下载的文件与 SHA-1 校验值不符");
    EXPECT_FALSE(fs::exists(root / "runtime/java-runtime-gamma/bin/java"));

    // A runtime older than required is an error, not a success.
    server.on("/m.json", FakeResponse::json({{"files", {{"bin/java", file_entry("java", fake_java("17.0.9"), true)}}}}));
    // Major 20 maps to java-runtime-gamma, which the index offers. The program then reports
    // 17.0.9, which is below 20, so the call fails instead of returning it.
    auto old = ensure_java(app.job(), root.path(), 20, no_places());
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message, "下载的 Java 运行时版本为 17.0.9，低于所需的 Java 20");

    // A program that does not answer like Java.
    server.on("/m.json", FakeResponse::json({{"files", {{"bin/java", file_entry("java2", "#!/bin/sh\nexit 3\n", true)}}}}));
    auto mute = download_java_runtime(app.job(), root.path(), "java-runtime-gamma");
    ASSERT_FALSE(mute);
    EXPECT_TRUE(mute.error().message.starts_with("下载的 Java 运行时无法运行：")) << mute.error().message;

    // No bin/java in the manifest.
    fs::remove_all(root / "runtime");
    server.on("/m.json", FakeResponse::json({{"files", json::object()}}));
    auto none = download_java_runtime(app.job(), root.path(), "java-runtime-gamma");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Java 运行时下载后未找到可执行文件");

    // The component is not served for this platform: nothing past the index is fetched.
    server.clear_log();
    // Major 25 maps to java-runtime-delta, which the gamma-only index lacks. The single request is
    // the index read.
    auto missing = ensure_java(app.job(), root.path(), 25, no_places());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Mojang 未提供 java-runtime-delta 运行时");
    EXPECT_EQ(server.requests().size(), 1u);

    // A file without a checksum is never fetched.
    json unchecked = file_entry("java3", fake_java("17.0.9"), true);
    // With the sha1 member removed, the entry still has a URL and size, but the check below
    // expects no file request.
    unchecked["downloads"]["raw"].erase("sha1");
    server.on("/m.json", FakeResponse::json({{"files", {{"bin/java", unchecked}}}}));
    server.clear_log();
    auto unverified = download_java_runtime(app.job(), root.path(), "java-runtime-gamma");
    ASSERT_FALSE(unverified);
    EXPECT_EQ(unverified.error().message, "Java 运行时文件缺少 SHA-1 校验值：bin/java");
    EXPECT_EQ(file_requests(), 0u);

    // A component named by a document is one folder name.
    EXPECT_FALSE(download_java_runtime(app.job(), root.path(), "../x"));
}

// The player's "runtime" link is followed, not replaced. Files go into the linked folder, and the
// link stays in place.
TEST_F(RuntimeDownload, ARuntimeFolderThePlayerLinkedHoldsTheRuntime) {
    serve_index("java-runtime-gamma");
    server.on("/m.json", FakeResponse::json({{"files", {{"bin/java", file_entry("java", fake_java("17.0.8"), true)}}}}));
    TempDir outside;
    fs::create_directory_symlink(outside.path(), root / "runtime");
    auto r = download_java_runtime(app.job(), root.path(), "java-runtime-gamma");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(fs::is_regular_file(outside / "java-runtime-gamma/bin/java"));
    EXPECT_TRUE(fs::is_symlink(root / "runtime"));

    // A link to nothing is refused before anything is fetched.
    fs::remove(root / "runtime");
    // The link points at a folder that does not exist. The call fails without creating that folder
    // or requesting any file.
    fs::create_directory_symlink(root / "unmounted", root / "runtime");
    const auto before = file_requests();
    auto gone = download_java_runtime(app.job(), root.path(), "java-runtime-gamma");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().message.starts_with("路径经符号链接指向不存在的位置")) << gone.error().message;
    EXPECT_FALSE(fs::exists(root / "unmounted"));
    EXPECT_EQ(file_requests(), before);
}

}  // namespace
}  // namespace quarn::launch
