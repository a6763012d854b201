#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/bind.hpp"
#include "lib/dispatch.hpp"
#include "content/worlds.hpp"
#include "lib/dispatcher.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace quarn::lib {
namespace {

using test::RecordingApp;

// Runs one call through the dispatcher as a front door does and waits for its reply.
shell::Reply send(std::string command, std::optional<json> payload) {
    static RecordingApp app;
    static Dispatcher dispatcher(app);
    std::promise<shell::Reply> p;
    auto f = p.get_future();
    dispatcher.invoke(std::move(command), std::move(payload), [&](shell::Reply r) { p.set_value(std::move(r)); });
    return f.get();
}

shell::Reply call(std::string command, json payload) { return send(std::move(command), std::move(payload)); }
shell::Reply call_with_bytes(std::string command) { return send(std::move(command), std::nullopt); }

std::string rejection(std::string command, json payload) {
    auto r = call(std::move(command), std::move(payload));
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error();
}

TEST(CommandTable, HoldsTheFortySixCommandsWithTheirModes) {
    auto rows = command_table();
    ASSERT_EQ(rows.size(), 46u);
    std::set<std::string_view> names, sync;
    for (const auto& r : rows) {
        names.insert(r.name);
        if (r.mode == Mode::Sync) sync.insert(r.name);
    }
    EXPECT_EQ(names.size(), 46u);
    const std::set<std::string_view> expected_sync{
        "default_root", "check_portable_root", "list_instances", "delete_instance",  "rename_instance",
        "kill_game",    "create_offline_account", "toggle_mod",  "delete_file",      "open_folder",
        "open_instance_dir", "delete_screenshot", "import_local_files", "rename_save", "import_datapacks",
        "analyze_crash"};
    EXPECT_EQ(sync, expected_sync);
    EXPECT_EQ(rows.front().name, "default_root");
    EXPECT_EQ(rows.back().name, "updater_ctl");
}

Result<void> throwing_body(std::string what) {
    if (what == "runtime") throw std::runtime_error("bad_alloc: no memory");
    throw 42;
}

// The page gets a sentence in the user's words; the exception's own text goes to the log.
TEST(Dispatcher, ABodyThatThrowsStillAnswersWithAMessage) {
    static const CommandRow row = command<&throwing_body>("throws", Mode::Async, {"what"});
    RecordingApp app;
    const json runtime{{"what", "runtime"}}, other{{"what", "other"}};
    const std::string shown = "内部错误：程序遇到了意外的问题，操作没有完成（详情已写入日志）";
    const Reply a = run_command(row, app, &runtime);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(), shown);
    const Reply b = run_command(row, app, &other);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), shown);
    const std::vector<json> logged{json{{"level", "warn"}, {"text", shown + " -> bad_alloc: no memory"}},
                                   json{{"level", "warn"}, {"text", shown + " -> 未知异常"}}};
    EXPECT_EQ(app.payloads("log"), logged);
}

Result<void> failing_body(std::string detail) {
    return std::unexpected(Error{"无法连接到 api.modrinth.com（连接被拒绝）", ErrorKind::network, std::move(detail)});
}

// The page gets the sentence; the whole address and the library's words go to the log beside it.
TEST(Dispatcher, AFailuresDetailGoesToTheLogNotToThePage) {
    static const CommandRow row = command<&failing_body>("fails", Mode::Async, {"detail"});
    RecordingApp app;
    const json with{{"detail", "https://api.modrinth.com/v2/search?query=a -> Failed to connect"}}, without{{"detail", ""}};
    const Reply a = run_command(row, app, &with);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error(), "无法连接到 api.modrinth.com（连接被拒绝）");
    const std::vector<json> logged{json{{"level", "warn"},
                                        {"text", "无法连接到 api.modrinth.com（连接被拒绝） -> "
                                                 "https://api.modrinth.com/v2/search?query=a -> Failed to connect"}}};
    EXPECT_EQ(app.payloads("log"), logged);
    EXPECT_FALSE(run_command(row, app, &without).has_value());
    EXPECT_EQ(app.payloads("log").size(), 1u);  // nothing more to say
}

TEST(Dispatcher, MatchesNamesExactly) {
    for (const char* name : {"Default_root", " default_root", "default_root ", "default_roo", "default_rootx",
                             "modrinth_search", ""}) {
        EXPECT_EQ(rejection(name, json::object()), "Command " + std::string(name) + " not found") << name;
    }
    auto ok = call("default_root", json::object());
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(ok->is_string());
}

struct FaultCase {
    const char* command;
    json payload;
    std::string expected;
};

TEST(Dispatcher, ReportsTheFirstFaultyKeyInOrder) {
    const std::vector<FaultCase> cases = {
        {"list_instances", json::object(),
         "invalid args `root` for command `list_instances`: command list_instances missing required key root"},
        {"launch_game", json::object(),
         "invalid args `opts` for command `launch_game`: command launch_game missing required key opts"},
        {"delete_file", {{"root", 1}, {"id", "a"}, {"kind", 2}, {"file_name", "f"}},
         "invalid args `root` for command `delete_file`: invalid type: integer `1`, expected a string"},
        {"market_install", {{"root", true}, {"target_save", 3}},
         "invalid args `root` for command `market_install`: invalid type: boolean `true`, expected a string"},
        {"list_instances", {{"root", "/r"}, {"isolation", 5}},
         "invalid args `isolation` for command `list_instances`: invalid type: integer `5`, expected a string"},
        {"rename_instance", {{"root", "/r"}, {"old_id", "a"}},
         "invalid args `new_id` for command `rename_instance`: command rename_instance missing required key new_id"},
        {"open_folder", {{"root", "/r"}, {"parts", "versions"}},
         "invalid args `parts` for command `open_folder`: invalid type: string \"versions\", expected a sequence"},
        {"pick_files", {{"title", "t"}, {"filter", "f"}, {"multi", "yes"}},
         "invalid args `multi` for command `pick_files`: invalid type: string \"yes\", expected a boolean"},
        {"install_version", {{"root", "/r"}, {"id", "1.20"}, {"url", "u"}, {"name", 7}, {"source", "official"}},
         "invalid args `name` for command `install_version`: invalid type: integer `7`, expected a string"},
        {"launch_game", {{"opts", {{"root", "/r"}}}},
         "invalid args `opts` for command `launch_game`: missing field `id`"},
        {"launch_game",
         {{"opts", {{"root", "/r"}, {"id", "v"}, {"java", ""}, {"memory", -1}, {"username", "S"}, {"source", "o"}}}},
         "invalid args `opts` for command `launch_game`: invalid value: integer `-1`, expected u32"},
        {"lan_ctl", {{"req", {{"action", "start_broadcast"}, {"port", 70000}}}},
         "invalid args `req` for command `lan_ctl`: invalid value: integer `70000`, expected u16"},
        {"apply_drop_assets", {{"root", "/r"}, {"id", "v"}, {"items", json::array({json{{"path", "p"}}})}},
         "invalid args `items` for command `apply_drop_assets`: invalid type: map, expected a tuple of size 2"},
        {"skin_ctl", json::object(),
         "invalid args `req` for command `skin_ctl`: command skin_ctl missing required key req"},
        {"refresh_account", {{"account", nullptr}},
         "invalid args `account` for command `refresh_account`: invalid type: null, expected struct Account"},
    };
    for (const auto& c : cases) EXPECT_EQ(rejection(c.command, c.payload), c.expected) << c.command;
}

TEST(Dispatcher, BytesPayloadFaultsOnlyCommandsWithKeys) {
    auto ok = call_with_bytes("default_root");
    EXPECT_TRUE(ok.has_value());
    auto r = call_with_bytes("list_instances");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "invalid args `root` for command `list_instances`: command list_instances expected a value for key "
              "root but the IPC call used a bytes payload");
}

TEST(Dispatcher, AbsentOrNullOptionalsAndExtraKeysReachTheBody) {
    // The body answers with its own message (the address "u" cannot be fetched), which shows
    // decoding passed. An installation may make its root: a folder of the test's own.
    const test::TempDir root;
    const json base = {{"root", root.path().string()}, {"id", "1.20"}, {"url", "u"}, {"source", "official"}, {"extra", 1}};
    json with_null = base;
    with_null["name"] = nullptr;
    for (const json& payload : {base, with_null}) {
        auto r = call("install_version", payload);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "不支持的地址（只能使用 http 或 https）");
    }
    // Without a window to show the sign-in in, the body answers the address to open.
    auto ms = call("ms_login", {{"app", "ignored"}});
    ASSERT_TRUE(ms.has_value()) << ms.error();
    EXPECT_TRUE((*ms)["sign_in_url"].get<std::string>().starts_with("https://login.live.com/oauth20_authorize.srf?"));
    // A null request runs the body, which answers for itself: no action is an unknown one.
    auto skin = call("skin_ctl", {{"req", nullptr}});
    ASSERT_FALSE(skin.has_value());
    EXPECT_EQ(skin.error(), "未知皮肤操作: ");
}

TEST(Dispatcher, MultiplexedCommandsGoThroughTheirActionTables) {
    // Rows answer for themselves (pending rows with the command's pending text); names outside
    // a table get the command's own answer for them.
    const std::vector<std::pair<json, std::string>> skin = {
        {{{"action", "apply"}, {"account", "not an account"}}, "账号信息无效"},
        {{{"action", "Apply"}}, "未知皮肤操作: Apply"},
        {{{"action", 7}}, "未知皮肤操作: "},
    };
    for (const auto& [req, answer] : skin) EXPECT_EQ(rejection("skin_ctl", {{"req", req}}), answer) << req;

    const test::TempDir root;
    const std::string r = root.path().string();
    EXPECT_EQ(rejection("box_extra", {{"req", {{"action", "check_updates"}, {"root", r}, {"id", "a/b"}}}}),
              "实例名称不合法：不能含有字符「/」（/ \\ : * ? \" < > | 都不能用）");
    // Without an instance the root's own mods are checked: none here, so nothing to offer.
    EXPECT_EQ(call("box_extra", {{"req", {{"action", "check_updates"}, {"root", r}}}}), json::array());
    EXPECT_EQ(rejection("box_extra", {{"req", {{"action", "get_wallpaper "}, {"root", r}}}}), "未知操作");
    EXPECT_EQ(rejection("box_extra", {{"req", {{"action", "get_wallpaper"}}}}),
              "invalid args `req` for command `box_extra`: missing field `root`");

    // Any other LAN action lists the rooms.
    for (const char* action : {"list", "refresh", "List"}) {
        auto listing = call("lan_ctl", {{"req", {{"action", action}}}});
        ASSERT_TRUE(listing) << action << ": " << listing.error();
        EXPECT_TRUE(listing->contains("rooms")) << action;
    }

    // The updater's action defaults to "info"; another letter case is unknown.
    auto info = call("updater_ctl", {{"req", nullptr}});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["current_version"], "0.3.3");
    EXPECT_EQ(rejection("updater_ctl", {{"req", {{"action", "Check"}}}}), "未知更新操作: Check");
}

// A call sent through `dispatcher` as a front door sends it; its reply is there to wait for.
std::shared_future<Reply> post(Dispatcher& dispatcher, std::string command, json payload) {
    auto reply = std::make_shared<std::promise<Reply>>();
    std::shared_future<Reply> answer = reply->get_future().share();
    dispatcher.invoke(std::move(command), std::move(payload), [reply](Reply r) { reply->set_value(std::move(r)); });
    return answer;
}

// Holds every file copy part way (before its first block is written) until it is let go.
class HeldCopies {
public:
    HeldCopies() {
        content::set_copy_step([this](const std::filesystem::path&) {
            std::unique_lock lock(mutex_);
            ++copying_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        });
    }
    ~HeldCopies() {
        let_go();
        content::set_copy_step({});
    }
    bool wait_copying() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::kPatience, [&] { return copying_ > 0; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int copying_ = 0;
    bool open_ = false;
};

// A long copy into an instance holds only the folder it copies into: while it is held part way,
// the game's stop, the root's listing, an offline account and a mod of the same instance switched
// twice all answer, and a deletion in the folder being copied into waits for the copy, whose file
// it then deletes.
TEST(Lanes, AHeldCopyHoldsOnlyTheFolderItCopiesInto) {
    const test::TempDir dir;
    dir.write("root/versions/demo/demo.json", R"({"id":"demo"})");
    dir.write("root/versions/demo/mods/a.jar", "x");
    dir.write("picked/pack.zip", "pack");
    const std::string R = (dir / "root").string();
    const auto packs = dir / "root/versions/demo/resourcepacks";
    RecordingApp app;
    Dispatcher dispatcher(app);
    HeldCopies held;  // let go before the dispatcher waits for its calls

    auto copy = post(dispatcher, "import_local_files",
                     {{"root", R}, {"id", "demo"}, {"kind", "resourcepacks"}, {"paths", {(dir / "picked/pack.zip").string()}}});
    ASSERT_TRUE(held.wait_copying());
    auto removal = post(dispatcher, "delete_file",
                        {{"root", R}, {"id", "demo"}, {"kind", "resourcepacks"}, {"file_name", "pack.zip"}});

    auto stop = post(dispatcher, "kill_game", json::object());
    auto listing = post(dispatcher, "list_instances", {{"root", R}});
    auto account = post(dispatcher, "create_offline_account", {{"username", "Steve"}});
    auto off = post(dispatcher, "toggle_mod", {{"root", R}, {"id", "demo"}, {"file_name", "a.jar"}});
    auto on = post(dispatcher, "toggle_mod", {{"root", R}, {"id", "demo"}, {"file_name", "a.jar.disabled"}});
    // Each answers while the copy is still held (a limit only a fault reaches).
    for (const auto* answer : {&stop, &listing, &account, &off, &on})
        ASSERT_EQ(answer->wait_for(test::kPatience), std::future_status::ready);
    ASSERT_FALSE(stop.get().has_value());
    EXPECT_EQ(stop.get().error(), "没有正在运行的游戏");
    ASSERT_TRUE(listing.get().has_value()) << listing.get().error();
    ASSERT_EQ(listing.get()->size(), 1u);
    EXPECT_EQ((*listing.get())[0]["id"], "demo");
    EXPECT_TRUE(account.get().has_value());
    // Switched off and on again, in the order sent.
    EXPECT_EQ(off.get(), Reply(json("a.jar.disabled")));
    EXPECT_EQ(on.get(), Reply(json("a.jar")));

    held.let_go();
    EXPECT_EQ(copy.get(), Reply(json(1)));
    EXPECT_TRUE(removal.get().has_value()) << removal.get().error();
    EXPECT_FALSE(std::filesystem::exists(packs / "pack.zip"));
}

// An instance renamed and the root listed at once: the listing comes after the rename.
TEST(Lanes, AListingSentAfterARenameShowsTheNewName) {
    const test::TempDir dir;
    dir.write("root/versions/demo/demo.json", R"({"id":"demo"})");
    const std::string R = (dir / "root").string();
    RecordingApp app;
    Dispatcher dispatcher(app);
    for (const auto& [from, to] : {std::pair{"demo", "renamed"}, std::pair{"renamed", "demo"}}) {
        auto renamed = post(dispatcher, "rename_instance", {{"root", R}, {"old_id", from}, {"new_id", to}});
        auto listing = post(dispatcher, "list_instances", {{"root", R}});
        EXPECT_TRUE(renamed.get().has_value()) << renamed.get().error();
        ASSERT_TRUE(listing.get().has_value());
        ASSERT_EQ(listing.get()->size(), 1u);
        EXPECT_EQ((*listing.get())[0]["id"], to);
    }
}

// Whether a call of `later` waits for one of `earlier` sent before it: a key of what one touches
// meets a key of what the other does.
bool waits_for(std::string_view later, const json& later_args, std::string_view earlier, const json& earlier_args) {
    const auto touches = [](std::string_view name, const json& args) {
        const CommandRow* row = find_command(name);
        EXPECT_NE(row, nullptr) << name;
        return row && row->touches ? row->touches(&args) : std::vector<std::string>{};
    };
    const auto mine = touches(later, later_args), theirs = touches(earlier, earlier_args);
    return std::ranges::any_of(mine, [&](const std::string& key) {
        return std::ranges::any_of(theirs, [&](const std::string& other) { return LaneQueue::meet(key, other); });
    });
}

// An instance's folder that is opened is made first when it is not there: opened while the
// instance is deleted or renamed, it would be made again inside what is going away (or under the
// old name). So the opening waits for what deletes, renames or copies into that folder, and for
// nothing else.
TEST(Lanes, AnOpenedFolderWaitsForWhatChangesIt) {
    const auto of = [](json fields) {
        json args{{"root", "/g"}, {"id", "demo"}};
        if (fields.is_object()) args.update(fields);
        return args;
    };
    const struct Case {
        json sub;
        const char* earlier;
        json args;
        bool waits;
    } cases[] = {
        {nullptr, "delete_instance", of({}), true},
        {"", "rename_instance", of({{"old_id", "demo"}, {"new_id", "other"}}), true},
        {"saves/World", "delete_instance", of({}), true},
        {"saves/World", "rename_instance", of({{"old_id", "demo"}, {"new_id", "other"}}), true},
        {"saves/World", "rename_save", of({{"old_name", "World"}, {"new_name", "Other"}}), true},
        {"saves/World", "import_datapacks", of({{"save_name", "World"}}), true},
        {"mods", "import_local_files", of({{"kind", "mods"}}), true},
        {"screenshots", "delete_screenshot", of({}), true},
        {"saves/World", "import_datapacks", of({{"save_name", "World2"}}), false},
        {"saves", "import_local_files", of({{"kind", "resourcepacks"}}), false},
        {"mods", "delete_instance", of({{"id", "other"}}), false},
        {"mods", "import_local_files", of({{"root", "/h"}, {"kind", "mods"}}), false},
        {nullptr, "kill_game", json::object(), false},
        {nullptr, "list_instances", of({}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub.dump() + " after " + c.earlier + " " + c.args.dump());
        EXPECT_EQ(waits_for("open_instance_dir", of({{"sub", c.sub}}), c.earlier, c.args), c.waits);
    }
}

}  // namespace
}  // namespace quarn::lib
