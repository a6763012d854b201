/*
 * Installs Forge or NeoForge by running the loader's own installer jar. First the plain game is
 * installed and completed, a launcher_profiles.json is ensured, and a Java of at least the needed
 * version is obtained through the finder that set_java_finder stored. Next the installer is
 * downloaded and checked against the SHA-1 the repository publishes, and the libraries named by
 * its embedded profiles are fetched. It is then run with --installClient, and the version document
 * it writes is stored as the instance's and completed. Without an earlier set_java_finder call,
 * every installation fails at the Java step.
 */
#include "install/forge.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "game/endpoints.hpp"
#include "game/sources.hpp"
#include "game/tasks.hpp"
#include "install/complete.hpp"
#include "install/loaders.hpp"
#include "install/vanilla.hpp"
#include "meta/libraries.hpp"
#include "meta/version_json.hpp"
#include "platform/process.hpp"
#include "util/download.hpp"
#include "util/hash.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace quarn::install {

namespace fs = std::filesystem;

namespace {

// Guards java_finder, which set_java_finder may replace while installations on other threads read
// it.
std::mutex finder_mutex;
JavaFinder java_finder;

Result<std::string> find_java(Job& job, const fs::path& root, std::uint32_t major) {
    JavaFinder finder;
    {
        std::lock_guard lock(finder_mutex);
        // The finder is copied under the lock and called outside it, so a long Java search or
        // download never blocks set_java_finder or other installations.
        finder = java_finder;
    }
    if (!finder) return fail("本机未找到 Java " + std::to_string(major) + "+");
    return finder(job, root, major);
}

// Written only when nothing, not even a link, has this name in the root, so an existing profiles
// file is kept.
constexpr std::string_view kProfilesText = R"({"profiles":{}})";
// 64 << 20 = 67,108,864 bytes, the most read_archive_json reads of one archive entry.
constexpr std::uint64_t kMaxProfileBytes = 64u << 20;

// The hex digest at the start of a Maven checksum file ("<hex>" or "<hex>  <file name>").
std::optional<std::string> checksum_text(std::string_view body) {
    body = trim(body);
    // For "ABC123…  forge-installer.jar" the text up to the first blank is taken; it is lowercased
    // only if is_sha1 accepts it.
    const std::string_view first = body.substr(0, body.find_first_of(" \t\r\n"));
    if (!is_sha1(first)) return std::nullopt;
    return ascii_lower(first);
}

// The SHA-1 that the repository publishes beside the installer, from the official host and
// from the mirror's copy of the repository, in the order of the download source (the official
// host first for its users, the mirror first for the mirror's): whichever host is down, the
// installer can still be checked. The last address's failure is the cause of the installer's.
Result<std::string> published_sha1(const std::string& official_url, DownloadSource source) {
    const std::string url = official_url + ".sha1";
    Error last;
    for (const auto& address : InstallerAddresses{url, mirror_url(url, DownloadSource::bmclapi)}.in_order(source)) {
        auto body = fetch_text(address, DownloadSource::official);
        if (!body) {
            last = Error{"无法获取安装器的校验值：" + body.error().message, body.error().kind, body.error().detail};
            continue;
        }
        if (auto sha1 = checksum_text(*body)) return *sha1;
        last = Error{"安装器的校验值无效", ErrorKind::other, address};
    }
    // Reached only when every address failed; with the two addresses always given, last holds the
    // second one's error.
    return std::unexpected(std::move(last));
}

// The installed version's id from the installer's profiles.
std::optional<std::string> target_id(const std::optional<json>& profile, const std::optional<json>& inner) {
    // Preference order: the profile's "version", then its install.target, then the inner
    // version.json's "id".
    if (profile) {
        if (auto v = text_member(*profile, "version")) return v;
        if (profile->is_object())
            if (auto install = profile->find("install"); install != profile->end())
                if (auto t = text_member(*install, "target")) return t;
    }
    if (inner) return text_member(*inner, "id");
    return std::nullopt;
}

// The libraries of the installer's own profiles that have an address, to fetch beforehand.
Result<std::vector<DownloadItem>> profile_libraries(const fs::path& root, const std::optional<json>& profile,
                                                   const std::optional<json>& inner) {
    std::vector<DownloadItem> items;
    for (const auto* doc : {&profile, &inner}) {
        if (!*doc) continue;
        // Libraries without an address are skipped; the rest are capped at kUndeclaredLibraryCap.
        for (auto& lib : QUARN_TRY(meta::resolve_libraries(**doc, root / "libraries")))
            if (lib.url) items.push_back({std::move(*lib.url), std::move(lib.path), std::move(lib.sha1), lib.size, std::nullopt,
                                 kUndeclaredLibraryCap});
    }
    return items;
}

}  // namespace

void set_java_finder(JavaFinder finder) {
    std::lock_guard lock(finder_mutex);
    java_finder = std::move(finder);
}

std::vector<std::string> InstallerAddresses::in_order(DownloadSource source) const {
    if (source == DownloadSource::bmclapi) return {mirror, official};
    return {official, mirror};
}

InstallerAddresses installer_addresses(ModLoader loader, std::string_view game_version,
                                       std::string_view loader_version) {
    // The version texts are escaped with url_piece for path segments, and with percent_encode
    // where the mirror takes them as query values.
    const std::string g = url_piece(game_version), l = url_piece(loader_version), mirror(endpoints::bmclapi);
    if (loader == ModLoader::forge) {
        const std::string gl = g + "-" + l;
        return {std::string(endpoints::forge_maven) + "/net/minecraftforge/forge/" + gl + "/forge-" + gl + "-installer.jar",
                mirror + "/forge/download?mcversion=" + http::percent_encode(game_version) +
                    "&version=" + http::percent_encode(loader_version) + "&category=installer&format=jar"};
    }
    // NeoForge's addresses use only the loader version; the game version plays no part.
    return {std::string(endpoints::neoforge_maven) + "/net/neoforged/neoforge/" + l + "/neoforge-" + l + "-installer.jar",
            mirror + "/neoforge/version/" + l + "/download/installer.jar"};
}

std::optional<json> read_archive_json(const fs::path& archive, std::string_view entry) {
    auto zip = ZipReader::open(archive);
    if (!zip) return std::nullopt;
    auto text = zip->read(entry, kMaxProfileBytes);
    // A missing entry, an unreadable archive or bad JSON all give nullopt, so callers cannot tell
    // them apart.
    if (!text || !*text) return std::nullopt;
    auto doc = parse_json(**text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

Result<void> run_forge_installer(Job& job, const InstanceHandle& instance, ModLoader loader,
                                 std::string_view game_version, std::string_view loader_version,
                                 std::chrono::milliseconds limit) {
    const fs::path& root = instance.root().path();
    const std::string& name = instance.id();
    const DownloadSource source = job.source();
    const std::string loader_text(loader_name(loader));
    const json vanilla = QUARN_TRY(install_vanilla(job, root, game_version));
    // The plain game's own version is installed and completed before the installer runs.
    QUARN_TRY(complete_version(job, QUARN_TRY(open_instance(instance.root(), game_version))));

    std::error_code ec;
    const fs::path profiles = root / "launcher_profiles.json";
    if (!fs::exists(fs::symlink_status(profiles, ec))) QUARN_TRY(write_file_atomic(profiles, kProfilesText));

    // The installer needs Java 17 or newer, also for game versions that run on Java 8.
    std::uint32_t major = 17;
    if (vanilla.is_object())
        if (auto jv = vanilla.find("javaVersion"); jv != vanilla.end())
            if (auto m = size_member(*jv, "majorVersion"))
                major = static_cast<std::uint32_t>(std::min<std::uint64_t>(*m, UINT32_MAX));
    // For example, majorVersion 8 gives 17, 21 stays 21, and a value above UINT32_MAX is clamped
    // before the floor applies.
    major = std::max<std::uint32_t>(major, 17);
    const std::string java = QUARN_TRY(find_java(job, root, major));

    const fs::path installer = root / "downloads" /
                               (loader_text + "-" + std::string(game_version) + "-" + std::string(loader_version) +
                                "-installer.jar");
    // The version texts form the file name, so the path is checked to stay inside the root.
    QUARN_TRY(check_contained(root, installer));
    job.log(Level::info, "正在下载 " + loader_text + " " + std::string(loader_version) + " 安装器…");
    const auto addresses = installer_addresses(loader, game_version, loader_version);
    // Downloaded code runs only when it is exactly what the repository publishes.
    auto fetched = [&]() -> Result<void> {
        // The published hash is needed before any download; if neither host gives one, the
        // installer is not fetched at all.
        const std::string sha1 = QUARN_TRY(published_sha1(addresses.official, source));
        std::optional<Error> last_error;
        for (const auto& url : addresses.in_order(source)) {
            // The published hash goes with every download of the installer.
            auto got = download_file({url, installer, sha1, std::nullopt}, DownloadSource::official, &job);
            if (got) return {};
            last_error = got.error();
        }
        return std::unexpected(*last_error);
    }();
    // The page says what failed; why (each address's failure) is the log's.
    if (!fetched) {
        const Error& why = fetched.error();
        // The message names what failed, while the detail keeps the last cause as "message ->
        // detail".
        return std::unexpected(Error{"下载 " + loader_text + " 安装器失败", why.kind,
                                     why.message + (why.detail.empty() ? "" : " -> " + why.detail)});
    }

    const auto profile = read_archive_json(installer, "install_profile.json");
    const auto inner = read_archive_json(installer, "version.json");
    // If neither profile could be read, nothing is fetched here and the missing target fails just
    // below.
    QUARN_TRY(download_all(job, Task::forge_libs, QUARN_TRY(profile_libraries(root, profile, inner)), 16));

    const auto target = target_id(profile, inner);
    if (!target) return fail("无法解析安装器目标版本 ID");
    QUARN_TRY(meta::check_version_id(*target));
    // A folder of that name that is already there (an instance of its own, or an earlier
    // installation) is never removed afterwards.
    const fs::path target_dir = meta::version_dir(root, *target);
    // Recorded before the installer runs, because the installer may create this folder itself.
    const bool target_existed = fs::exists(fs::symlink_status(target_dir, ec));

    job.log(Level::info, "正在运行 " + loader_text + " 本地构建处理器（可能需要 10~30 秒）…");
    Progress processors = job.progress(Task::forge_proc, 2, 1);
    platform::SpawnOptions run;
    run.program = java;
    run.args = {"-jar", installer.string(), "--installClient", root.string()};
    auto ran = platform::run_capture(std::move(run), limit);
    if (!ran) return fail("调用 Java 运行安装器失败: " + ran.error());
    if (ran->timed_out)
        return fail(loader_text + " 安装器运行超过 " + std::to_string(limit.count() / 1000) + " 秒仍未结束，已停止");
    if (!ran->status.success())
        return fail(loader_text + " 安装器执行失败：" + utf8_lossy(ran->err) + " " + utf8_lossy(ran->out));
    processors.reach(2);

    // The installer writes its document under its own target id; when that differs from the
    // instance name, the document is stored as the instance's.
    if (*target != name) {
        json doc = QUARN_TRY(meta::load_version_json(root, *target));
        const std::string bad = "安装器生成的版本文件格式不正确: " + path_text(meta::version_json_path(root, *target));
        QUARN_TRY(store_instance_document(job, root, name, std::move(doc), bad));
        // The target folder is removed only if the installer made it, and never when it is the
        // game version's folder, which the plain installation uses.
        if (*target != game_version && !target_existed) fs::remove_all(target_dir, ec);
    }
    // The instance is completed again so that what the stored document adds is on disk before any
    // launch.
    QUARN_TRY(complete_version(job, instance));
    return {};
}

}  // namespace quarn::install
