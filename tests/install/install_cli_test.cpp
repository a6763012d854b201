// install_version through the one-shot front door, against the fake Mojang service.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/process.hpp"
#include "support/fake_mojang.hpp"
#include "support/temp_dir.hpp"

namespace quarn::install {
namespace {

namespace fs = std::filesystem;
using test::FakeMojang;
using test::TempDir;

platform::Captured invoke(const FakeMojang& mojang, const std::string& command, const json& args) {
    platform::SpawnOptions opts;
    opts.program = QUARN_BINARY;
    opts.args = {"invoke", command, args.dump()};
    opts.env = {{mojang.env().first, mojang.env().second}};
    for (const char* proxy : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
        opts.env.push_back({proxy, std::nullopt});
    auto r = platform::run_capture(opts, std::chrono::seconds(120));
    if (!r) throw std::runtime_error(r.error());
    return *r;
}

std::set<std::string> progress_tasks(const std::string& err) {
    std::set<std::string> tasks;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        const json e = json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == "progress") tasks.insert(e["payload"]["task"]);
    }
    return tasks;
}

TEST(InstallCli, InstallsFromTheFakeServiceOnceOnly) {
    TempDir scratch, root;
    FakeMojang mojang(scratch / "fake");
    mojang.sample_version("1.20.1");
    const json args = {{"root", root.path().string()},
                       {"id", "1.20.1"},
                       {"url", mojang.url_of("1.20.1")},
                       {"name", "整合包 A"},
                       {"source", "official"}};

    auto first = invoke(mojang, "install_version", args);
    ASSERT_TRUE(first.status.success()) << first.err;
    EXPECT_EQ(first.out, "null\n");
    EXPECT_EQ(progress_tasks(first.err), (std::set<std::string>{"libraries", "assets"}));

    const fs::path inst = root / "versions/整合包 A";
    const json stored = json::parse(test::read_text(inst / "整合包 A.json"));
    EXPECT_EQ(stored["id"], "整合包 A");
    EXPECT_EQ(test::read_text(inst / "整合包 A.jar"), "client jar bytes");
    EXPECT_TRUE(fs::exists(root / "libraries/com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar"));
    EXPECT_TRUE(fs::exists(inst / "natives/liblwjgl64.so"));
    EXPECT_TRUE(fs::exists(inst / "natives/liblwjgl.so"));
    EXPECT_FALSE(fs::exists(inst / "natives/lwjgl64.dll"));
    EXPECT_EQ(test::read_text(root / "assets/virtual/legacy-test/icons/icon_16x16.png"), "icon");
    EXPECT_EQ(mojang.count(FakeMojang::osx_library_url), 0u);

    const auto files_fetched = mojang.file_requests();
    EXPECT_EQ(files_fetched, 7u);  // client jar, 3 library files for this system, 3 asset objects
    mojang.server().clear_log();
    auto second = invoke(mojang, "install_version", args);
    ASSERT_TRUE(second.status.success()) << second.err;
    EXPECT_EQ(mojang.file_requests(), 0u) << "a second run downloads nothing";
    // Only the manifest (for the document's SHA-1) and the version document are asked for again.
    EXPECT_EQ(mojang.server().requests().size(), 2u);
    EXPECT_TRUE(progress_tasks(second.err).empty());

    auto listed = invoke(mojang, "list_instances", {{"root", root.path().string()}});
    ASSERT_TRUE(listed.status.success()) << listed.err;
    const json list = json::parse(listed.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "整合包 A");
    EXPECT_EQ(list[0]["loader"], "Vanilla");
}

TEST(InstallCli, RefusesADocumentThatLeavesTheRoot) {
    TempDir scratch, outer;
    FakeMojang mojang(scratch / "fake");
    const fs::path root = outer / "game";
    json doc = mojang.sample_version("1.20.1");
    const std::string absolute = (outer / "absolute.jar").string();
    for (const std::string& path : {std::string("../../escaped.jar"), absolute}) {
        doc["libraries"][0]["downloads"]["artifact"]["path"] = path;
        mojang.publish("evil", doc);
        mojang.server().clear_log();
        auto r = invoke(mojang, "install_version",
                        {{"root", root.string()}, {"id", "evil"}, {"url", mojang.url_of("evil")}, {"source", "official"}});
        EXPECT_EQ(r.status.code, 1) << path;
        EXPECT_NE(r.err.find("非法路径"), std::string::npos) << r.err;
        EXPECT_EQ(mojang.file_requests(), 0u) << path;
    }
    EXPECT_FALSE(fs::exists(outer / "escaped.jar"));
    EXPECT_FALSE(fs::exists(outer / "absolute.jar"));
    std::size_t outside = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(outer.path())) ++outside;
    EXPECT_EQ(outside, 1u) << "only the game root itself";
}

}  // namespace
}  // namespace quarn::install
