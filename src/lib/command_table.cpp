// The page's 46 commands: name, mode, keys in decoding order, and the body that runs.
// Synchronous commands run one after another on the serial worker; asynchronous ones run
// as tasks of their own.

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

const std::array<CommandRow, 46>& table() {
    namespace in = quarn::install;
    namespace la = quarn::launch;
    namespace au = quarn::auth;
    namespace co = quarn::content;
    namespace ma = quarn::market;
    namespace se = quarn::server;
    namespace up = quarn::updater;
    static const std::array<CommandRow, 46> rows{
        command<&default_root>("default_root", Sync),
        command<&check_portable_root>("check_portable_root", Sync),
        command<&in::get_manifest>("get_manifest", Async, {"source"}),
        command<&in::list_instances>("list_instances", Sync, {"root", "isolation"}),
        command<&in::install_version>("install_version", Async, {"root", "id", "url", "name", "source"}),
        command<&in::delete_instance>("delete_instance", Sync, {"root", "id"}),
        command<&in::rename_instance>("rename_instance", Sync, {"root", "old_id", "new_id"}),
        command<&in::loader_versions>("loader_versions", Async, {"loader", "game_version", "source"}),
        command<&in::install_loader>("install_loader", Async,
                                     {"root", "loader", "game_version", "loader_version", "name", "source"}),
        command<&la::detect_java>("detect_java", Async, {"root"}),
        command<&la::launch_game>("launch_game", Async, {"opts"}),
        command<&la::kill_game>("kill_game", Sync),
        command<&au::create_offline_account>("create_offline_account", Sync, {"username"}),
        command<&au::ms_login>("ms_login", Async, {"redirect"}),
        command<&au::ygg_login>("ygg_login", Async, {"server", "username", "password"}),
        command<&au::ygg_select_profile>(
            "ygg_select_profile", Async,
            {"api_root", "server_name", "access_token", "client_token", "profile_id", "profile_name"}),
        command<&au::refresh_account>("refresh_account", Async, {"account"}),
        command<&au::skin_ctl>("skin_ctl", Async, {"req"}),
        command<&co::list_files>("list_files", Async, {"root", "id", "kind"}),
        command<&co::toggle_mod>("toggle_mod", Sync, {"root", "id", "file_name"}),
        command<&co::delete_file>("delete_file", Sync, {"root", "id", "kind", "file_name"}),
        command<&co::open_folder>("open_folder", Sync, {"root", "parts"}),
        command<&co::open_instance_dir>("open_instance_dir", Sync, {"root", "id", "sub"}),
        command<&co::export_pack>("export_pack", Async, {"root", "id"}),
        command<&co::import_pack>("import_pack", Async, {"root", "pack_path", "custom_name", "source"}),
        command<&co::list_screenshots>("list_screenshots", Async, {"root", "id"}),
        command<&co::delete_screenshot>("delete_screenshot", Sync, {"root", "id", "file_name"}),
        command<&co::backup_save>("backup_save", Async, {"root", "id", "save_name"}),
        command<&co::pick_files>("pick_files", Async, {"title", "filter", "multi"}),
        command<&co::pick_folder>("pick_folder", Async, {"title"}),
        command<&co::import_local_files>("import_local_files", Sync, {"root", "id", "kind", "paths"}),
        command<&co::inspect_drop>("inspect_drop", Async, {"paths"}),
        command<&co::apply_drop_assets>("apply_drop_assets", Async, {"root", "id", "items"}),
        command<&co::import_world_zips>("import_world_zips", Async, {"root", "id", "paths"}),
        command<&co::import_world_folder>("import_world_folder", Async, {"root", "id", "folder_path"}),
        command<&co::copy_world_to_instance>("copy_world_to_instance", Async,
                                             {"root", "from_id", "to_id", "save_name"}),
        command<&co::rename_save>("rename_save", Sync, {"root", "id", "old_name", "new_name"}),
        command<&co::import_datapacks>("import_datapacks", Sync, {"root", "id", "save_name", "paths"}),
        command<&co::analyze_crash>("analyze_crash", Sync, {"root", "id"}),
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
