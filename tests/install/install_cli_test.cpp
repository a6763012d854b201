// install_version through the one-shot front door, against the fake Mojang service.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "install/commands.hpp"
#include "install/instance_claim.hpp"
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

// `runtime_dir` is the XDG_RUNTIME_DIR the process sees (nothing: unset), as a window started
// from the desktop and a command from a terminal or a scheduled job differ in it.
platform::Captured invoke(const FakeMojang& mojang, const std::string& command, const json& args,
                          std::optional<std::string> runtime_dir = std::nullopt) {
    platform::SpawnOptions opts;
    opts.program = QUARN_BINARY;
    opts.args = {"invoke", command, args.dump()};
    opts.env = {{mojang.env().first, mojang.env().second}, {"XDG_RUNTIME_DIR", std::move(runtime_dir)}};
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
    // Only the version document is asked for again: its address names its SHA-1, so the list is
    // not needed to check it.
    EXPECT_EQ(mojang.server().requests().size(), 1u);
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
    // Not even the game root: a refused installation takes away the empty folders it made.
    EXPECT_TRUE(test::entry_names(outer.path()).empty());
}

// A version document of the fake service held back until the test releases it (at the latest
// when this goes), so an installation stays in progress while the test tries what it must refuse.
class HeldDocument {
public:
    HeldDocument(FakeMojang& mojang, const std::string& url, json doc) : doc_(std::move(doc)) {
        mojang.server().on(FakeMojang::local_path(url), [this](const test::FakeRequest&) {
            std::unique_lock lock(m_);
            arrived_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
            return test::FakeResponse::json(doc_);
        });
    }
    ~HeldDocument() { release(); }
    void wait_for_request() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return arrived_; });
    }
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

private:
    json doc_;
    std::mutex m_;
    std::condition_variable cv_;
    bool arrived_ = false, released_ = false;
};

TEST(InstallCli, ClaimsHoldAcrossProcessesWhateverTheirEnvironment) {
    TempDir scratch, root;
    root.mkdir("versions");
    const std::string run_a = (scratch / "run-a").string(), run_b = (scratch / "run-b").string();
    fs::create_directories(run_a);
    fs::create_directories(run_b);
    FakeMojang mojang(scratch / "fake");
    const json doc = mojang.sample_version("1.20.1");
    const std::string url = mojang.url_of("1.20.1");
    // The version document is held back until the test has tried the deletes.
    HeldDocument held(mojang, url, doc);

    // An import in progress in this process, and one whose importer was killed.
    const auto game_root = open_root(root.path().string(), RootUse::game).value();
    auto importing = claim_new_instance(game_root, "Importing");
    ASSERT_TRUE(importing) << importing.error().message;
    root.write("versions/Dead/" + std::string(kImportMarker), "");

    platform::Captured installed;
    std::thread installer([&] {
        installed = invoke(mojang, "install_version",
                           {{"root", root.path().string()}, {"id", "1.20.1"}, {"url", url}, {"name", "Held"},
                            {"source", "official"}},
                           run_a);
    });
    held.wait_for_request();
    EXPECT_TRUE(fs::exists(root / "versions/Importing")) << "another process's sweep took a live import";
    EXPECT_FALSE(fs::exists(root / "versions/Dead")) << "a killed import stays";

    const std::string busy = "实例「Held」正在安装、补全或运行，请稍后再试";
    auto here = delete_instance(root.path().string(), "Held");
    ASSERT_FALSE(here);
    EXPECT_EQ(here.error().message, busy);
    for (const auto& runtime : {std::optional<std::string>(run_b), std::optional<std::string>()}) {
        auto there = invoke(mojang, "delete_instance", {{"root", root.path().string()}, {"id", "Held"}}, runtime);
        EXPECT_EQ(there.status.code, 1);
        EXPECT_NE(there.err.find(busy), std::string::npos) << there.err;
        auto renamed = invoke(mojang, "rename_instance",
                              {{"root", root.path().string()}, {"old_id", "Held"}, {"new_id", "Other"}}, runtime);
        EXPECT_EQ(renamed.status.code, 1);
        EXPECT_NE(renamed.err.find(busy), std::string::npos) << renamed.err;
        // Nor is an instance launched while it is being installed or imported.
        for (const char* id : {"Held", "Importing"}) {
            auto launched = invoke(mojang, "launch_game",
                                   {{"opts", {{"root", root.path().string()}, {"id", id}, {"java", ""}, {"memory", 1024},
                                              {"username", "Steve"}, {"source", "official"}}}},
                                   runtime);
            EXPECT_EQ(launched.status.code, 1);
            EXPECT_NE(launched.err.find("实例「" + std::string(id) + "」还在安装或导入，完成后才能启动"), std::string::npos)
                << launched.err;
        }
    }

    held.release();
    installer.join();
    ASSERT_TRUE(installed.status.success()) << installed.err;
    EXPECT_TRUE(fs::exists(root / "versions/Held/Held.json")) << "the install is whole";
    EXPECT_TRUE(fs::exists(root / "versions/Held/Held.jar"));

    // The other way round: an instance this process uses is not deleted by another process.
    {
        auto in_use = use_instance(root.path(), "Held");
        ASSERT_TRUE(in_use);
        auto r = invoke(mojang, "delete_instance", {{"root", root.path().string()}, {"id", "Held"}}, run_b);
        EXPECT_EQ(r.status.code, 1);
        EXPECT_NE(r.err.find(busy), std::string::npos) << r.err;
    }
    auto gone = invoke(mojang, "delete_instance", {{"root", root.path().string()}, {"id", "Held"}});
    ASSERT_TRUE(gone.status.success()) << gone.err;
    EXPECT_FALSE(fs::exists(root / "versions/Held"));
}

// Two game roots that share one versions folder through a link: an installation through one in
// another process and an import through the other in this one each hold their instance against
// the other root (its sweep, its deletes, its launches).
TEST(InstallCli, ClaimsFollowAVersionsFolderSharedThroughALink) {
    TempDir scratch, dir;
    const fs::path one = dir / "one", two = dir / "two";
    dir.mkdir("one/versions");
    dir.mkdir("two");
    fs::create_directory_symlink(one / "versions", two / "versions");
    FakeMojang mojang(scratch / "fake");
    const json doc = mojang.sample_version("1.20.1");
    const std::string url = mojang.url_of("1.20.1");
    HeldDocument held(mojang, url, doc);

    auto importing = claim_new_instance(open_root(one.string(), RootUse::game).value(), "Importing");
    ASSERT_TRUE(importing) << importing.error().message;
    platform::Captured installed;
    std::thread installer([&] {
        installed = invoke(mojang, "install_version",
                           {{"root", two.string()}, {"id", "1.20.1"}, {"url", url}, {"name", "Held"}, {"source", "official"}});
    });
    held.wait_for_request();
    EXPECT_TRUE(fs::exists(one / "versions/Importing" / kImportMarker)) << "the other root's sweep took a live import";

    const std::string busy = "实例「Held」正在安装、补全或运行，请稍后再试";
    EXPECT_EQ(delete_instance(one.string(), "Held").error().message, busy);
    auto there = invoke(mojang, "delete_instance", {{"root", one.string()}, {"id", "Held"}});
    EXPECT_EQ(there.status.code, 1);
    EXPECT_NE(there.err.find(busy), std::string::npos) << there.err;
    auto launched = invoke(mojang, "launch_game",
                           {{"opts", {{"root", one.string()}, {"id", "Importing"}, {"java", ""}, {"memory", 1024},
                                      {"username", "Steve"}, {"source", "official"}}}});
    EXPECT_NE(launched.err.find("实例「Importing」还在安装或导入，完成后才能启动"), std::string::npos) << launched.err;

    held.release();
    installer.join();
    ASSERT_TRUE(installed.status.success()) << installed.err;
    EXPECT_TRUE(fs::exists(one / "versions/Held/Held.json")) << "the install is whole";
    EXPECT_TRUE(fs::exists(one / "versions/Held/Held.jar"));
}

}  // namespace
}  // namespace quarn::install
