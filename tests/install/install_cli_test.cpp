// install_version through the one-shot front door, against the fake Mojang service.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "install/commands.hpp"
#include "install/instance_handle.hpp"
#include "platform/process.hpp"
#include "support/fake_mojang.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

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
    auto r = platform::run_capture(opts, test::kPatience);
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

TEST(InstallCli, AnInstanceInUseInOneProcessIsNotDeletedByAnother) {
    TempDir scratch, root;
    root.mkdir("versions");
    FakeMojang mojang(scratch / "fake");
    const json doc = mojang.sample_version("1.20.1");
    const std::string url = mojang.url_of("1.20.1");
    // The version document is held back until the test has tried the deletes.
    std::mutex m;
    std::condition_variable cv;
    bool arrived = false, released = false;
    mojang.server().on(FakeMojang::local_path(url), [&](const test::FakeRequest&) {
        std::unique_lock lock(m);
        arrived = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return test::FakeResponse::json(doc);
    });
    auto release = [&] {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    };
    struct Releaser {
        std::function<void()> f;
        ~Releaser() { f(); }
    } releaser{release};

    platform::Captured installed;
    std::thread installer([&] {
        installed = invoke(mojang, "install_version",
                           {{"root", root.path().string()}, {"id", "1.20.1"}, {"url", url}, {"name", "Held"},
                            {"source", "official"}});
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return arrived; });
    }
    const std::string busy = "实例「Held」正在安装、补全或运行，请稍后再试";
    auto here = delete_instance(root.path().string(), "Held");
    ASSERT_FALSE(here);
    EXPECT_EQ(here.error().message, busy);
    auto there = invoke(mojang, "delete_instance", {{"root", root.path().string()}, {"id", "Held"}});
    EXPECT_EQ(there.status.code, 1);
    EXPECT_NE(there.err.find(busy), std::string::npos) << there.err;
    auto renamed = invoke(mojang, "rename_instance", {{"root", root.path().string()}, {"old_id", "Held"}, {"new_id", "Other"}});
    EXPECT_EQ(renamed.status.code, 1);
    EXPECT_NE(renamed.err.find(busy), std::string::npos) << renamed.err;

    release();
    installer.join();
    ASSERT_TRUE(installed.status.success()) << installed.err;
    EXPECT_TRUE(fs::exists(root / "versions/Held/Held.json")) << "the install is whole";
    EXPECT_TRUE(fs::exists(root / "versions/Held/Held.jar"));

    // The other way round: an instance this process uses is not deleted by another process.
    {
        auto in_use = use_instance(root.path(), "Held");
        ASSERT_TRUE(in_use);
        auto r = invoke(mojang, "delete_instance", {{"root", root.path().string()}, {"id", "Held"}});
        EXPECT_EQ(r.status.code, 1);
        EXPECT_NE(r.err.find(busy), std::string::npos) << r.err;
    }
    auto gone = invoke(mojang, "delete_instance", {{"root", root.path().string()}, {"id", "Held"}});
    ASSERT_TRUE(gone.status.success()) << gone.err;
    EXPECT_FALSE(fs::exists(root / "versions/Held"));
}

}  // namespace
}  // namespace quarn::install
