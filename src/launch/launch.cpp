// The launch: from the page's options to a running game whose output reaches the page.
#include <system_error>

#include "auth/prepare.hpp"
#include "auth/skin_pack.hpp"
#include "game/mods.hpp"
#include "install/complete.hpp"
#include "install/instance_handle.hpp"
#include "launch/arguments.hpp"
#include "launch/commands.hpp"
#include "launch/game_process.hpp"
#include "launch/java.hpp"
#include "launch/launch_steps.hpp"
#include "launch/runtime.hpp"
#include "meta/version_json.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "util/jobs.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::launch {

namespace fs = std::filesystem;

namespace {

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

// The runtime component the document names, when it is a plain folder name; else the one for
// the major version.
std::string runtime_component(const json& doc, std::uint32_t major) {
    // The named component is used only when it passes is_safe_version_id, because it becomes a
    // folder name under the root's runtime folder.
    if (doc.is_object() && doc.contains("javaVersion") && doc["javaVersion"].is_object())
        if (auto named = text_member(doc["javaVersion"], "component"); named && meta::is_safe_version_id(*named))
            return *named;
    return component_for_major(major);
}

Result<std::string> java_for_launch(Job& job, const LaunchOpts& opts, const fs::path& root, const json& doc,
                                    std::uint32_t major) {
    // A path given by the page is used as it is, without probing; blank or "auto" falls through to
    // the scan.
    if (!blank(opts.java) && opts.java != "auto") return opts.java;
    if (auto found = pick_java(scan_java_installs(root), major)) return *found;
    job.log(Level::warn, "本机未找到 Java " + std::to_string(major) + "+，将自动下载");
    return download_java_runtime(job, root, runtime_component(doc, major), major);
}

// What must never reach a log line through the game's own output.
std::vector<std::string> secrets_of(const auth::Account& account) {
    const std::string& token = account.access_token;
    // An empty token, the "0" that account_for_launch puts in a blank token, or a token equal to
    // the uuid is not masked. Masking "0" would star out every zero in the game's output.
    if (blank(token) || token == "0" || token == account.uuid) return {};
    return {token};
}

}  // namespace

Result<auth::Account> launch_game(Job& job, LaunchOpts opts) {
    // The instance is opened before anything else: its root, name and folders are checked, and
    // it stays marked in use until the game has ended.
    job.set_source(opts.source);
    // The root is opened for game use before anything else. A bad root or instance stops the
    // launch before any account or download work.
    const install::GameRoot game_root = QUARN_TRY(install::open_root(opts.root, install::RootUse::game));
    auto used = QUARN_TRY(install::open_instance_in_use(game_root, opts.id, opts.isolation.value_or("auto"),
                                                      install::MarkKind::launch));
    const install::InstanceHandle& instance = used.instance;
    job.work_for(instance.id());

    // A second launch is allowed; record_game then remembers only the newer process, so kill_game
    // reaches only that one.
    if (game_running()) job.log(Level::warn, "已有游戏进程在运行，将再启动一个实例");

    std::string player(trim_unicode(opts.username));
    if (player.empty()) player = "Steve";
    // An account from the page is used as given; otherwise an offline account is made for the
    // trimmed name, with "Steve" standing in for a blank one.
    const auth::Account given = opts.account ? *opts.account : QUARN_TRY(auth::offline_account(player));
    job.log(Level::info, "校验账号「" + given.username + "」(" + given.kind + ")…");
    // Renewal may fail yet still return a cached online account, after a warning, when it has a
    // uuid and a name.
    const auth::Account account = QUARN_TRY(account_for_launch(job, given, auth::ensure_account_fresh));

    job.log(Level::info, "准备启动「" + opts.id + "」");
    const fs::path& root = instance.root().path();
    const json doc = QUARN_TRY(install::complete_version(job, instance));

    std::vector<std::string> jvm_prefix;
    // The JVM prefix is filled only for a Yggdrasil account that names its server.
    if (account.kind == "yggdrasil" && account.ygg_server)
        jvm_prefix = QUARN_TRY(auth::ensure_authlib_injector(job, root, *account.ygg_server));

    const std::uint32_t major = required_java_major(doc);
    const std::string program = prefer_javaw(QUARN_TRY(java_for_launch(job, opts, root, doc, major)));
    job.log(Level::dim, "Java：" + program + "（此版本需要 Java " + std::to_string(major) + "）");

    const fs::path& game_dir = instance.game_dir();
    const LaunchInputs in{doc,         account,     root,          opts.id,     game_dir,
                          install::natives_dir(root, opts.id), opts.width, opts.height, opts.extra_jvm,
                          opts.server, platform::current_os()};
    const std::string class_path = QUARN_TRY(build_class_path(in));
    // Missing class path files stop the launch here, named, before the game folder is created or
    // any process starts.
    QUARN_TRY(check_class_path_files(in));
    const Placeholders table = launch_placeholders(in, class_path);

    std::error_code ec;
    fs::create_directories(game_dir, ec);
    if (ec) return fail(system_error_text(ec.value()));

    const fs::path mods = QUARN_TRY(instance.game_folder("mods"));
    // Duplicates are removed before counting, so they do not count toward the 100-mod threshold of
    // choose_heap.
    for (const auto& line : dedupe_mods(mods)) job.log(Level::warn, "自动清理冲突重复模组：" + line);
    const std::size_t jars = count_mod_jars(mods);
    // For example, 150 jars with 4096 MB requested give 6144 MB and the notice below, while 50
    // jars with 256 MB requested give 512 MB.
    const HeapChoice heap = choose_heap(opts.memory, jars);
    if (heap.raised_for_modpack)
        job.log(Level::info,
                "检测到大型整合包（" + std::to_string(jars) + " 个模组），已自动将启动内存提升至 6144 MB 防崩溃");

    CommandLine command_line = QUARN_TRY(build_command_line(in, table, jvm_prefix, heap.mb));
    // The skin pack never stops the game; what could not be done is said.
    if (auto skin = auth::sync_offline_skin_pack(instance, account); !skin) job.log(Level::warn, skin.error().message);
    job.log(Level::dim,
            "主类 " + command_line.main_class + " · 内存 " + std::to_string(heap.mb) + "MB · 玩家 " + account.username);

    platform::SpawnOptions spawn_options;
    // A relative path names a file from here, not from the game directory the child starts in.
    spawn_options.program = program.find('/') != std::string::npos ? path_text(fs::absolute(program, ec)) : program;
    spawn_options.args = std::move(command_line.args);
    spawn_options.cwd = game_dir;
    auto child = platform::Child::spawn(spawn_options);
    if (!child) return fail("启动 Java 失败: " + child.error());
    auto game = std::make_shared<platform::Child>(std::move(*child));
    // The game is recorded before the watchers start, so kill_game can reach it at once.
    record_game(game);
    (void)write_file_atomic(instance.folder() / ".lastplayed", "");
    job.log(Level::success, "游戏进程已启动（PID " + std::to_string(game->pid()) + "），正在加载…");
    // The instance mark is moved into a shared pointer held by the exit watcher, so the instance
    // stays marked in use until the game ends. The account's token is masked in relayed output.
    start_game_watchers(job.app(), game, secrets_of(account), std::make_shared<install::InstanceMark>(std::move(used.mark)));
    // The renewed or cached account is returned, not the one the page sent.
    return account;
}

}  // namespace quarn::launch
