// The page's 46 commands: name, mode, keys in decoding order, and the body that runs.
// Synchronous commands run in lanes by what they touch; asynchronous ones run as tasks of their
// own.

#include "auth/commands.hpp"
#include "content/commands.hpp"
#include "game/sources.hpp"
#include "install/commands.hpp"
#include "install/forge.hpp"
#include "launch/commands.hpp"
#include "launch/runtime.hpp"
#include "lib/bind.hpp"
#include "lib/dispatch.hpp"
#include "lib/root_discovery.hpp"
#include "util/candidates.hpp"
#include "util/events.hpp"
#include "util/failure.hpp"
#include "util/json.hpp"
#include "util/line.hpp"
#include "util/proxy.hpp"
#include "market/commands.hpp"
#include "server/commands.hpp"
#include "server/lan_service.hpp"
#include "updater/commands.hpp"

namespace quarn::lib {

namespace {

constexpr Mode Sync = Mode::Sync;
constexpr Mode Async = Mode::Async;

// What the synchronous commands touch, as lanes (LaneQueue, util/tasks.hpp) name it: the list of
// a root's instances, an instance's files (a folder of them, a world), the running game. Calls
// that touch the same things run in the order they arrived (a mod switched twice, an instance
// renamed and the root listed after); the others run beside them, so a stop of the game, a
// listing or a switched mod never waits for files that another call copies or deletes. The long
// file commands (local files and data packs copied in, an instance deleted) touch only the files
// they work on: a listing of the root goes on while an instance is deleted, showing what is there
// at that moment, and the page lists again once the deletion has answered. An instance's folder
// that is opened, made first when it is not there, touches that folder: opened while the instance
// is deleted or renamed it would be made again inside what goes away. What only looks (the
// proposed roots, a crash report), the root's folder opened and an offline account touch nothing
// of the lanes'.
std::string arg_text(const json* payload, const char* key) { return payload ? text_member_or(*payload, key) : std::string(); }

std::string lane(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) {
        if (!out.empty()) out += '\0';
        out += part;
    }
    return out;
}

using Touches = std::vector<std::string>;

Touches nothing(const json*) { return {}; }
Touches the_game(const json*) { return {lane({"game"})}; }
Touches root_list(const json* p) { return {lane({"list", arg_text(p, "root")})}; }
Touches instance(const json* p) { return {lane({"files", arg_text(p, "root"), arg_text(p, "id")})}; }
Touches renamed_instance(const json* p) {
    const std::string root = arg_text(p, "root");
    return {lane({"list", root}), lane({"files", root, arg_text(p, "old_id")}), lane({"files", root, arg_text(p, "new_id")})};
}
Touches folder_of(const json* p, std::string_view folder) {
    return {lane({"files", arg_text(p, "root"), arg_text(p, "id"), folder})};
}
Touches kind_folder(const json* p) { return folder_of(p, arg_text(p, "kind")); }
Touches mods(const json* p) { return folder_of(p, "mods"); }
Touches screenshots(const json* p) { return folder_of(p, "screenshots"); }
Touches saves(const json* p) { return folder_of(p, "saves"); }
// The folder "sub" of the instance ("saves/World": a world), the whole instance without one.
Touches opened_folder(const json* p) {
    std::string key = lane({"files", arg_text(p, "root"), arg_text(p, "id")});
    const std::string sub = arg_text(p, "sub");
    for (std::size_t at = 0; at < sub.size();) {
        const std::size_t end = std::min(sub.find('/', at), sub.size());
        if (end > at) (key += '\0').append(sub, at, end - at);
        at = end + 1;
    }
    return {key};
}
Touches world(const json* p) {
    return {lane({"files", arg_text(p, "root"), arg_text(p, "id"), "saves", arg_text(p, "save_name")})};
}

CommandRow in_lane(CommandRow row, Touches (*touches)(const json*)) {
    row.touches = touches;
    return row;
}

const std::array<CommandRow, 46>& table() {
    namespace in = quarn::install;
    namespace la = quarn::launch;
    namespace au = quarn::auth;
    namespace co = quarn::content;
    namespace ma = quarn::market;
    namespace se = quarn::server;
    namespace up = quarn::updater;
    static const std::array<CommandRow, 46> rows{
        in_lane(command<&default_root>("default_root", Sync), &nothing),
        in_lane(command<&check_portable_root>("check_portable_root", Sync), &nothing),
        command<&in::get_manifest>("get_manifest", Async, {"source"}),
        in_lane(command<&in::list_instances>("list_instances", Sync, {"root", "isolation"}), &root_list),
        command<&in::install_version>("install_version", Async, {"root", "id", "url", "name", "source"}),
        in_lane(command<&in::delete_instance>("delete_instance", Sync, {"root", "id"}), &instance),
        in_lane(command<&in::rename_instance>("rename_instance", Sync, {"root", "old_id", "new_id"}), &renamed_instance),
        command<&in::loader_versions>("loader_versions", Async, {"loader", "game_version", "source"}),
        command<&in::install_loader>("install_loader", Async,
                                     {"root", "loader", "game_version", "loader_version", "name", "source"}),
        command<&la::detect_java>("detect_java", Async, {"root"}),
        command<&la::launch_game>("launch_game", Async, {"opts"}),
        in_lane(command<&la::kill_game>("kill_game", Sync), &the_game),
        in_lane(command<&au::create_offline_account>("create_offline_account", Sync, {"username"}), &nothing),
        command<&au::ms_login>("ms_login", Async, {"redirect"}),
        command<&au::ygg_login>("ygg_login", Async, {"server", "username", "password"}),
        command<&au::ygg_select_profile>(
            "ygg_select_profile", Async,
            {"api_root", "server_name", "access_token", "client_token", "profile_id", "profile_name"}),
        command<&au::refresh_account>("refresh_account", Async, {"account"}),
        command<&au::skin_ctl>("skin_ctl", Async, {"req"}),
        command<&co::list_files>("list_files", Async, {"root", "id", "kind"}),
        in_lane(command<&co::toggle_mod>("toggle_mod", Sync, {"root", "id", "file_name"}), &mods),
        in_lane(command<&co::delete_file>("delete_file", Sync, {"root", "id", "kind", "file_name"}), &kind_folder),
        in_lane(command<&co::open_folder>("open_folder", Sync, {"root", "parts"}), &nothing),
        in_lane(command<&co::open_instance_dir>("open_instance_dir", Sync, {"root", "id", "sub"}), &opened_folder),
        command<&co::export_pack>("export_pack", Async, {"root", "id"}),
        command<&co::import_pack>("import_pack", Async, {"root", "pack_path", "custom_name", "source"}),
        command<&co::list_screenshots>("list_screenshots", Async, {"root", "id"}),
        in_lane(command<&co::delete_screenshot>("delete_screenshot", Sync, {"root", "id", "file_name"}), &screenshots),
        command<&co::backup_save>("backup_save", Async, {"root", "id", "save_name"}),
        command<&co::pick_files>("pick_files", Async, {"title", "filter", "multi"}),
        command<&co::pick_folder>("pick_folder", Async, {"title"}),
        in_lane(command<&co::import_local_files>("import_local_files", Sync, {"root", "id", "kind", "paths"}), &kind_folder),
        command<&co::inspect_drop>("inspect_drop", Async, {"paths"}),
        command<&co::apply_drop_assets>("apply_drop_assets", Async, {"root", "id", "items"}),
        command<&co::import_world_zips>("import_world_zips", Async, {"root", "id", "paths"}),
        command<&co::import_world_folder>("import_world_folder", Async, {"root", "id", "folder_path"}),
        command<&co::copy_world_to_instance>("copy_world_to_instance", Async,
                                             {"root", "from_id", "to_id", "save_name"}),
        in_lane(command<&co::rename_save>("rename_save", Sync, {"root", "id", "old_name", "new_name"}), &saves),
        in_lane(command<&co::import_datapacks>("import_datapacks", Sync, {"root", "id", "save_name", "paths"}), &world),
        in_lane(command<&co::analyze_crash>("analyze_crash", Sync, {"root", "id"}), &nothing),
        command<&co::box_extra>("box_extra", Async, {"req"}),
        command<&ma::market_search>("market_search", Async, {"req"}),
        command<&ma::market_detail>("market_detail", Async, {"platform", "id"}),
        command<&ma::market_install>("market_install", Async,
                                     {"root", "instance_id", "platform", "project_id", "project_type",
                                      "game_version", "loader", "source", "target_save"}),
        command<&se::ping_server>("ping_server", Async, {"address"}),
        command<&se::lan_ctl>("lan_ctl", Async, {"req"}),
        command<&up::updater_ctl>("updater_ctl", Async, {"req"}),
    };
    return rows;
}

}  // namespace

std::span<const CommandRow> command_table() { return table(); }

void connect_modules() {
    // Every fetch tries the addresses of the player's download source: its mirrors, the mod
    // mirror and the CDN hosts.
    set_candidate_rule(&mirror_candidates);
    // What is learnt of the mirrors is learnt of each of their services.
    http::set_service_rule(&mirror_service);
    // The mirrors and the skin site are reached without the system proxy.
    proxy::set_direct_rule(&is_direct_mirror_host);
    // The Forge and NeoForge installer runs on a Java that the launch layer finds or downloads.
    install::set_java_finder([](Job& job, const std::filesystem::path& root, std::uint32_t major) {
        return launch::ensure_java(job, root, major);
    });
}

void stop_services() noexcept { server::stop_lan_service(); }

const CommandRow* find_command(std::string_view name) {
    for (const auto& row : table())
        if (row.name == name) return &row;
    return nullptr;
}

Reply run_command(const CommandRow& row, App& app, const json* payload) {
    // Every call answers: a body that throws instead of returning its failure still gives
    // the caller one message, in the user's words; the exception's own text (a library's
    // English) goes to the log beside it.
    try {
        return row.run(CallCtx{app, row.name, payload}, row);
    } catch (const std::exception& e) {
        return bind_detail::internal_reply(app, e.what());
    } catch (...) {
        return bind_detail::internal_reply(app, "");
    }
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace bind_detail {
void log_failure_detail(App& app, const Error& error) {
    if (error.detail.empty()) return;
    emit_log(app, "warn", error.message + " -> " + error.detail);
}

Reply internal_reply(App& app, std::string_view what) {
    const Error error = internal_failure(what);
    log_failure_detail(app, error);
    return std::unexpected(error.message);
}

std::string arg_fault(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}
}  // namespace bind_detail

}  // namespace quarn::lib
