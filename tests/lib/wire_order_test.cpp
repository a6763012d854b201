// What goes to the page keeps the member order of its record, and what the page sends is read
// strictly: a member given twice is refused.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "auth/account.hpp"
#include "auth/skin.hpp"
#include "auth/yggdrasil.hpp"
#include "catalog/repair.hpp"
#include "catalog/search.hpp"
#include "content/box_extra_req.hpp"
#include "content/commands.hpp"
#include "content/crash.hpp"
#include "content/files.hpp"
#include "content/screenshots.hpp"
#include "install/instances.hpp"
#include "launch/java.hpp"
#include "launch/launch_opts.hpp"
#include <future>

#include "lib/dispatcher.hpp"
#include "market/detail.hpp"
#include "server/commands.hpp"
#include "server/lan.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "util/events.hpp"

namespace quarn {
namespace {

using Keys = std::vector<std::string>;

// Member names in the order the value iterates them. The tests compare these as vectors, not sets,
// so a reordered member fails just as a missing one does.
Keys keys_of(const json& value) {
    Keys out;
    for (const auto& [key, member] : value.items()) out.push_back(key);
    return out;
}

// Written once because it is checked twice: for Account itself and for the account nested inside
// YggDone.
const Keys kAccount{"id",           "kind",       "username",        "uuid", "access_token", "refresh_token",
                    "expires_at",   "ygg_server", "ygg_server_name", "skin", "skin_model"};

TEST(WireOrder, RecordsKeepTheirMemberOrder) {
    struct Case {
        const char* name;
        json value;
        Keys keys;
    };
    // A default UpdateCheckResult is the full form, and the other two differ only by form. Each
    // form writes its own subset of members, as the expected lists below show.
    updater::UpdateCheckResult full;
    updater::UpdateCheckResult unconfigured;
    unconfigured.form = updater::UpdateCheckResult::Form::unconfigured;
    updater::UpdateCheckResult no_release;
    no_release.form = updater::UpdateCheckResult::Form::no_release;
    const Case cases[] = {
        {"Instance", install::Instance{},
         {"id", "game_version", "loader", "loader_version", "version_type", "modified", "mod_count", "save_count",
          "pack_count", "shot_count"}},
        {"JavaInfo", launch::JavaInfo{}, {"path", "version", "major"}},
        {"Account", auth::Account{}, kAccount},
        {"YggProfile", auth::YggProfile{}, {"id", "name"}},
        {"YggLoginResult done", auth::YggDone{}, {"step", "account"}},
        {"YggLoginResult choose_profile", auth::YggChoice{},
         {"step", "profiles", "access_token", "client_token", "api_root", "server_name"}},
        {"skin load_file", auth::SkinFile{}, {"data_uri", "width", "height"}},
        {"skin fetch_mojang", auth::MojangSkin{}, {"data_uri", "model", "resolved_name"}},
        {"skin apply", auth::SkinChange{}, {"account", "message"}},
        {"FileEntry", content::FileEntry{},
         {"file_name", "name", "version", "description", "enabled", "size", "modified", "is_dir", "icon"}},
        {"ScreenshotItem", content::ScreenshotItem{}, {"file_name", "size", "modified", "data_url"}},
        {"CrashReport", content::CrashReport{}, {"has_crash", "file_name", "hints", "content"}},
        {"ModUpdateInfo", content::ModUpdateInfo{},
         {"old_file", "mod_name", "old_version", "new_version", "new_file", "download_url", "sha1", "size"}},
        {"RepairResult", catalog::RepairResult{}, {"actions", "unresolved"}},
        {"MarketSearchRes", catalog::MarketSearchRes{}, {"hits", "total_hits", "notice"}},
        {"MarketItem", catalog::MarketItem{},
         {"uid", "platform", "id", "title", "author", "summary", "cn_summary", "downloads", "icon_url", "categories",
          "project_type", "updated"}},
        {"MarketDetail", market::MarketDetail{}, {"gallery", "game_versions", "website"}},
        {"LanRoom", server::LanRoom{}, {"address", "motd", "host", "port", "last_seen"}},
        {"lan list", server::LanListing{},
         {"rooms", "broadcasting", "bcast_motd", "bcast_port", "listen_error", "broadcast_error"}},
        {"lan start_broadcast", server::LanBroadcast{}, {"broadcasting", "motd", "port"}},
        {"lan stop_broadcast", server::LanStopped{}, {"broadcasting"}},
        {"UpdaterInfo", updater::UpdaterInfo{}, {"current_version", "portable_feed", "has_portable_token"}},
        {"ReleaseLogEntry", updater::ReleaseLogEntry{}, {"version", "date", "title", "notes"}},
        {"UpdateProgress", updater::UpdateProgress{}, {"downloaded", "total", "percent", "stage"}},
        {"install answer", updater::InstallAnswer{}, {"ok", "restarting"}},
        {"UpdateCheckResult full", full,
         {"current_version", "has_update", "latest_version", "date", "title", "announcement", "mandatory",
          "private_auth", "notes", "download_url", "file_size", "history", "sha256"}},
        {"UpdateCheckResult unconfigured", unconfigured,
         {"current_version", "has_update", "unconfigured", "latest_version", "history"}},
        {"UpdateCheckResult no release", no_release, {"current_version", "has_update", "latest_version", "history"}},
    };
    // Each record is checked as built and again after dump and parse, so the order must also
    // survive the text the page receives.
    for (const auto& c : cases) {
        EXPECT_EQ(keys_of(c.value), c.keys) << c.name;
        EXPECT_EQ(keys_of(json::parse(c.value.dump())), c.keys) << c.name << " as text";
    }
    // What the update check's forms write, together, is what it says it can write.
    std::set<std::string> forms;
    // The union of the members the three forms write must equal quarn_written_keys. A member added
    // to one form but not listed, or listed but never written, fails here.
    for (const auto* r : {&full, &unconfigured, &no_release})
        for (const auto& key : keys_of(json(*r))) forms.insert(key);
    const auto listed = quarn_written_keys(&full);
    EXPECT_EQ(forms, std::set<std::string>(listed.begin(), listed.end()));
    // Nested records keep their order too.
    EXPECT_EQ(keys_of(json(auth::YggDone{})["account"]), kAccount);
}

TEST(WireOrder, EventsKeepTheirMemberOrder) {
    test::RecordingApp app;
    emit_log(app, "info", "x");
    // The instance member is std::nullopt here, yet it must still appear, in the last place,
    // rather than be left out.
    emit_progress(app, {"libraries", "下载依赖库", 1, 2, "j1", std::nullopt});
    const auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    // Events come back in emission order: the log first, the progress second.
    EXPECT_EQ(keys_of(events[0].payload), (Keys{"level", "text"}));
    EXPECT_EQ(keys_of(events[1].payload), (Keys{"task", "label", "done", "total", "job", "instance"}));
    // The member is present with a null value, not missing.
    EXPECT_TRUE(events[1].payload["instance"].is_null());
}

TEST(WireOrder, DropPlansStartWithTheirMode) {
    test::TempDir dir;
    const auto pack = test::make_zip(dir.path() / "p.mrpack",
                                     {{"modrinth.index.json", R"({"name":"P","dependencies":{"minecraft":"1.20.1"}})"}});
    // A .mrpack drop is read from its modrinth.index.json into an import plan, and the .jar drop
    // below becomes an assets plan. Both lead with mode, and the members that follow differ by
    // mode.
    const auto plan = content::inspect_drop(content::PathArgs{FsText{pack.string()}});
    ASSERT_TRUE(plan) << plan.error().message;
    // The keys after mode are the ones an import plan carries, checked in order.
    EXPECT_EQ(keys_of(json(*plan)), (Keys{"mode", "path", "suggested_name", "format", "game_version", "loader"}));

    const auto jar = dir.write("a.jar", "jar");
    const auto assets = content::inspect_drop(content::PathArgs{FsText{jar.string()}});
    ASSERT_TRUE(assets) << assets.error().message;
    const json as_json = *assets;
    EXPECT_EQ(keys_of(as_json), (Keys{"mode", "items"}));
    // Each item of an assets plan keeps its own fixed order as well.
    EXPECT_EQ(keys_of(as_json["items"][0]), (Keys{"path", "file_name", "kind"}));
}

TEST(StrictRecords, RefuseAMemberGivenTwice) {
    // Only `id` repeats, with two different values. The expected message names it, which ties the
    // refusal to the duplicate.
    const char* twice = R"({"root":"/r","id":"a","id":"b","java":"auto","memory":1024,"username":"S","source":"official"})";
    auto doc = parse_json(twice);
    // Plain parsing accepts the repeat, which lets the test reach the record reader.
    ASSERT_TRUE(doc) << doc.error().message;
    // The value itself reads as the last one given; only a record refuses it.
    EXPECT_EQ((*doc)["id"], "b");
    // The record reader, not the JSON parser, refuses the repeat, with a message naming the
    // member.
    auto opts = read_json<launch::LaunchOpts>(*doc);
    ASSERT_FALSE(opts);
    EXPECT_EQ(opts.error().message, "duplicate field `id`");

    // Through the command table, the usual refusal of a faulty argument.
    test::RecordingApp app;
    lib::Dispatcher dispatcher(app);
    // The same text wrapped as the `opts` argument of launch_game.
    auto payload = parse_json(std::string(R"({"opts":)") + twice + "}");
    ASSERT_TRUE(payload);
    std::promise<shell::Reply> answered;
    // The reply arrives through a callback, and the promise lets the test wait for it wherever the
    // callback runs.
    dispatcher.invoke("launch_game", *payload, [&](shell::Reply r) { answered.set_value(std::move(r)); });
    // get() blocks until set_value runs, so a callback that is never called would hang the test
    // rather than fail it.
    auto reply = answered.get_future().get();
    ASSERT_FALSE(reply);
    // The dispatcher puts the argument and command names in front of the reader's own message.
    EXPECT_EQ(reply.error(), "invalid args `opts` for command `launch_game`: duplicate field `id`");

    // A key repeated outside the record's members, or in a lenient record, is no fault.
    auto extra = parse_json(R"({"id":"a","name":"n","x":1,"x":2})");
    ASSERT_TRUE(extra);
    // `x` repeats but is not a YggProfile member, so the read succeeds.
    EXPECT_TRUE(read_json<auth::YggProfile>(*extra));
}

}  // namespace
}  // namespace quarn
