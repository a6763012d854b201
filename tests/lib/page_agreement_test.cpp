// The page and the backend agree on the names that cross between them: the page's `backendApi`
// sends every command of the table with exactly that command's keys, the multiplexed commands'
// actions are rows of their action tables and send only what those read, the records the page
// types have the backend's fields, and the page's copy of the task ids is the backend's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "auth/microsoft.hpp"
#include "auth/skin.hpp"
#include "auth/yggdrasil.hpp"
#include "catalog/repair.hpp"
#include "catalog/search.hpp"
#include "content/commands.hpp"
#include "content/crash.hpp"
#include "content/files.hpp"
#include "content/screenshots.hpp"
#include "game/tasks.hpp"
#include "install/commands.hpp"
#include "install/instances.hpp"
#include "install/vanilla.hpp"
#include "launch/java.hpp"
#include "launch/launch_opts.hpp"
#include "lib/dispatch.hpp"
#include "market/detail.hpp"
#include "server/commands.hpp"
#include "server/lan.hpp"
#include "support/source_file.hpp"
#include "support/ts_source.hpp"
#include "updater/commands.hpp"
#include "util/jobs.hpp"

namespace quarn::lib {
namespace {

using test::read_source;

template <class Keys>
std::set<std::string> as_set(const Keys& keys) {
    return {keys.begin(), keys.end()};
}

// Calls `visit(command, row)` for each row of each multiplexed command's action table.
template <class F>
void each_action_row(F visit) {
    auto rows_of = [&](const std::string& command, const auto& table) {
        for (const auto& row : table.rows()) visit(command, row);
    };
    rows_of("skin_ctl", auth::skin_actions());
    rows_of("box_extra", content::box_actions());
    rows_of("lan_ctl", server::lan_actions());
    rows_of("updater_ctl", updater::updater_actions());
}

// The rows of each multiplexed command's action table: name -> the request members it reads.
std::map<std::string, std::map<std::string, std::set<std::string>>> action_tables() {
    std::map<std::string, std::map<std::string, std::set<std::string>>> out;
    each_action_row([&](const std::string& command, const auto& row) {
        out[command][std::string(row.name)] = as_set(row.keys());
    });
    return out;
}

TEST(PageAgreement, BackendApiSendsEveryCommandWithItsKeys) {
    const auto calls = test::ts_backend_calls(read_source("web/src/api/backendApi.ts"));
    ASSERT_GE(calls.size(), 46u);
    const auto tables = action_tables();
    std::set<std::string> sent;
    for (const auto& call : calls) {
        SCOPED_TRACE("backendApi.ts line " + std::to_string(call.line) + ": " + call.command);
        const CommandRow* row = find_command(call.command);
        ASSERT_NE(row, nullptr) << "the page calls a command the backend does not have";
        sent.insert(call.command);
        EXPECT_EQ(as_set(call.args.keys()), as_set(row->key_list()));

        auto table = tables.find(call.command);
        if (table == tables.end()) continue;
        const test::TsEntry* req = call.args.find("req");
        ASSERT_TRUE(req && req->object) << "the request is not an object literal";
        const test::TsEntry* action = req->object->find("action");
        ASSERT_TRUE(action && action->text) << "the action is not a string literal";
        auto rows = table->second.find(*action->text);
        ASSERT_NE(rows, table->second.end()) << "no row for the action " << *action->text;
        std::set<std::string> readable = rows->second;
        readable.insert("action");
        for (const auto& key : req->object->keys())
            EXPECT_TRUE(readable.contains(key)) << "the action " << *action->text << " does not read " << key;
    }
    for (const auto& row : command_table()) EXPECT_TRUE(sent.contains(std::string(row.name))) << row.name;
}

TEST(PageAgreement, RecordsHaveTheBackendsFields) {
    const std::string types = read_source("web/src/api/types.ts");
    const std::string api = read_source("web/src/api/backendApi.ts");
    const std::vector<std::pair<std::string, std::pair<const std::string*, std::vector<std::string_view>>>> records = {
        {"Account", {&types, record_keys<auth::Account>()}},
        {"LaunchOpts", {&types, record_keys<launch::LaunchOpts>()}},
        {"JavaInfo", {&types, record_keys<launch::JavaInfo>()}},
        {"Instance", {&types, record_keys<install::Instance>()}},
        {"VersionManifest", {&types, record_keys<install::VersionManifest>()}},
        {"ModUpdateInfo", {&types, record_keys<content::ModUpdateInfo>()}},
        {"FileEntry", {&types, record_keys<content::FileEntry>()}},
        {"ScreenshotItem", {&types, record_keys<content::ScreenshotItem>()}},
        {"CrashReport", {&types, record_keys<content::CrashReport>()}},
        {"RepairResult", {&types, record_keys<catalog::RepairResult>()}},
        {"MarketSearchReq", {&types, record_keys<catalog::MarketSearchReq>()}},
        {"MarketItem", {&types, record_keys<catalog::MarketItem>()}},
        {"MarketSearchRes", {&types, record_keys<catalog::MarketSearchRes>()}},
        {"MarketDetail", {&types, record_keys<market::MarketDetail>()}},
        {"LanRoom", {&types, record_keys<server::LanRoom>()}},
        {"ReleaseLogEntry", {&types, record_keys<updater::ReleaseLogEntry>()}},
        {"UpdaterInfo", {&types, record_keys<updater::UpdaterInfo>()}},
        {"UpdateProgress", {&types, record_keys<updater::UpdateProgress>()}},
        {"YggProfile", {&types, record_keys<auth::YggProfile>()}},
        {"MsSignInAddress", {&types, record_keys<auth::MsSignInAddress>()}},
        {"SkinFile", {&api, record_keys<auth::SkinFile>()}},
        {"MojangSkin", {&api, record_keys<auth::MojangSkin>()}},
        {"SkinChange", {&api, record_keys<auth::SkinChange>()}},
    };
    for (const auto& [name, source_and_keys] : records) {
        const auto& [source, keys] = source_and_keys;
        EXPECT_EQ(as_set(test::ts_interface_members(*source, name)), as_set(keys)) << name;
    }
}

std::set<std::string> names_of(const test::TsShape& shape) {
    std::set<std::string> out;
    for (const auto& member : shape) out.insert(member.name);
    return out;
}

TEST(PageAgreement, CommandsThatAnswerARecordAreTypedWithItsFields) {
    const std::string api = read_source("web/src/api/backendApi.ts");
    const std::string page = read_source("web/src/api/types.ts") + api;
    std::set<std::string> checked;
    for (const auto& call : test::ts_backend_calls(api)) {
        const CommandRow* row = find_command(call.command);
        ASSERT_NE(row, nullptr) << call.command;
        if (!row->result_shapes) continue;
        SCOPED_TRACE(call.command + " answers " + call.result_type);
        // One record, or one of several: the page's type has an alternative with the fields of each.
        std::set<std::set<std::string>> theirs, ours;
        for (const auto& shape : test::ts_type_shapes(page, call.result_type)) theirs.insert(names_of(shape));
        for (const auto& keys : row->result_shapes()) ours.insert(as_set(keys));
        EXPECT_EQ(theirs, ours);
        checked.insert(call.command);
    }
    for (const char* command : {"list_instances", "detect_java", "launch_game", "refresh_account", "list_files",
                                "list_screenshots", "analyze_crash", "market_search", "market_detail", "ms_login",
                                "ygg_login", "inspect_drop"})
        EXPECT_TRUE(checked.contains(command)) << command;
}

// The result keys of each action row that answers a record: command -> action -> keys.
std::map<std::string, std::map<std::string, std::vector<std::string_view>>> action_results() {
    std::map<std::string, std::map<std::string, std::vector<std::string_view>>> out;
    each_action_row([&](const std::string& command, const auto& row) {
        if (row.result_keys) out[command][std::string(row.name)] = row.result_keys();
    });
    return out;
}

TEST(PageAgreement, ActionsThatAnswerARecordAreTypedWithItsFields) {
    const std::string api = read_source("web/src/api/backendApi.ts");
    const std::string page = read_source("web/src/api/types.ts") + api;
    const auto results = action_results();
    // A type that several actions share (each answers some of its members) has no member that
    // none of them writes.
    std::map<std::string, std::pair<test::TsShape, std::set<std::string>>> shared;
    std::set<std::string> checked;
    for (const auto& call : test::ts_backend_calls(api)) {
        auto command = results.find(call.command);
        if (command == results.end()) continue;
        const test::TsEntry* action = call.args.find("req")->object->find("action");
        auto keys = command->second.find(*action->text);
        if (keys == command->second.end()) continue;
        SCOPED_TRACE(call.command + " " + *action->text + " answers " + call.result_type);
        const auto shapes = test::ts_type_shapes(page, call.result_type);
        ASSERT_EQ(shapes.size(), 1u);
        // Every member written is typed, and every member the page counts on is written.
        const std::set<std::string> written = as_set(keys->second);
        for (const auto& member : shapes[0]) {
            if (!member.optional) EXPECT_TRUE(written.contains(member.name)) << "no " << member.name;
        }
        for (const auto& key : written) EXPECT_TRUE(names_of(shapes[0]).contains(key)) << "untyped " << key;
        auto& [shape, seen] = shared[call.result_type];
        shape = shapes[0];
        seen.insert(written.begin(), written.end());
        checked.insert(call.command + " " + *action->text);
    }
    for (const auto& [type, shape_and_seen] : shared)
        EXPECT_EQ(names_of(shape_and_seen.first), shape_and_seen.second) << type;
    for (const char* action : {"skin_ctl load_file", "skin_ctl fetch_mojang", "skin_ctl apply", "skin_ctl reset",
                               "box_extra check_updates", "box_extra apply_updates", "box_extra repair_mods",
                               "box_extra set_wallpaper", "box_extra get_wallpaper", "box_extra clear_wallpaper",
                               "lan_ctl list", "lan_ctl start_broadcast", "lan_ctl stop_broadcast",
                               "updater_ctl info", "updater_ctl check", "updater_ctl install"})
        EXPECT_TRUE(checked.contains(action)) << action;
}

TEST(PageAgreement, TaskIdsAreTheBackendsTable) {
    const auto ids = test::ts_const_object(read_source("web/src/api/tasks.ts"), "TaskIds");
    std::vector<std::string> page, backend;
    for (const auto& entry : ids.entries) {
        ASSERT_TRUE(entry.text) << entry.key << " is not a string literal";
        page.push_back(*entry.text);
    }
    for (const auto& task : kTasks) backend.emplace_back(task.id);
    EXPECT_EQ(page, backend);
}

TEST(PageAgreement, TheReaderFindsWhatItChecks) {
    // A reader that silently saw nothing would make the checks above pass vacuously.
    const std::string src = R"(
        // callBackend mentioned in a comment
        x: () => callBackend<{ a: string | null }>('cmd', { root, old_id: oldId, req: { action: 'go', n: f(1, [2]) },
            items: items.map(([p, k]) => [p, k]), t: `a${b}` }),
    )";
    const auto calls = test::ts_backend_calls(src);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "cmd");
    EXPECT_EQ(calls[0].args.keys(), (std::vector<std::string>{"root", "old_id", "req", "items", "t"}));
    const auto* req = calls[0].args.find("req");
    ASSERT_TRUE(req && req->object);
    EXPECT_EQ(req->object->find("action")->text, "go");
    EXPECT_FALSE(req->object->find("n")->text);
    EXPECT_THROW(test::ts_backend_calls("callBackend('c', { ...rest })"), std::runtime_error);
    EXPECT_EQ(test::ts_interface_members("export interface A { a: string; b?: { c: number } | null; d: X[] }", "A"),
              (std::vector<std::string>{"a", "b", "d"}));
    const std::string types = R"(
export interface A { a: string; b?: { c: number } | null; d: X[] }
export type U =
  | { k: 'x'; a: A }
  | { k: 'y'; n?: number };
)";
    const auto shapes = test::ts_type_shapes(types, "U | A[] | { z: string }");
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_EQ(names_of(shapes[0]), (std::set<std::string>{"k", "a"}));
    EXPECT_EQ(names_of(shapes[1]), (std::set<std::string>{"k", "n"}));
    EXPECT_TRUE(shapes[1][1].optional);
    EXPECT_FALSE(shapes[1][0].optional);
    EXPECT_EQ(names_of(shapes[2]), (std::set<std::string>{"a", "b", "d"}));
    EXPECT_EQ(names_of(shapes[3]), (std::set<std::string>{"z"}));
    EXPECT_THROW(test::ts_type_shapes(types, "string | null"), std::runtime_error);
}

}  // namespace
}  // namespace quarn::lib
