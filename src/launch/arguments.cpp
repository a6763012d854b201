/*
 * Turns a version document and a player's launch inputs into the parts of a game launch: the class
 * path of resolved libraries with the client jar last, a check that those files exist on disk, a
 * table of ${...} placeholders and their expansion, and the full Java command line.
 * launch_placeholders takes the class path text as its "classpath" row, and build_command_line
 * expands every argument drawn from the document through that table. count_mod_jars and
 * choose_heap pick the -Xmx size that build_command_line is given.
 */
#include "launch/arguments.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "meta/libraries.hpp"
#include "meta/version_json.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::launch {

namespace fs = std::filesystem;

namespace {

// The launcher version the game is told (${launcher_version}): "0.3.2" as the game and its
// tools know this launcher, whatever the program's own version (CMakeLists.txt) is.
constexpr std::string_view kLauncherVersion = "0.3.2";

// The member at a path of object keys, or nothing.
const json* member_at(const json& doc, std::initializer_list<std::string_view> keys) {
    // Walks one key at a time: a non-object part way down or an absent key gives null, so
    // {"arguments", "jvm"} on a document whose "arguments" is a string yields nothing.
    const json* at = &doc;
    for (auto key : keys) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(std::string(key));
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

// A member that is missing or not a string gives the fallback, not an error.
std::string text_at(const json& doc, std::initializer_list<std::string_view> keys, std::string fallback) {
    const json* v = member_at(doc, keys);
    return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

// The jar's folder is named by the document's "jar" member when that is a string, else by the
// version id, and is checked as a version id before it becomes a folder name.
Result<fs::path> client_jar(const LaunchInputs& in) {
    const std::string jar = text_at(in.doc, {"jar"}, in.id);
    QUARN_TRY(meta::check_version_id(jar));
    return meta::version_dir(in.root, jar) / (jar + ".jar");
}

}  // namespace

// Class-path libraries are joined in resolve order, each path once (the first occurrence keeps its
// place), each followed by the separator, with the client jar last and nothing after it: libraries
// a, b, a and jar c give "a;b;c" where the separator is ';'.
Result<std::string> build_class_path(const LaunchInputs& in) {
    const auto libraries = QUARN_TRY(meta::resolve_libraries(in.doc, in.root / "libraries", in.os, ""));
    const fs::path jar = QUARN_TRY(client_jar(in));
    std::string out;
    std::set<std::string> taken;
    for (const auto& lib : libraries) {
        if (!lib.classpath) continue;
        std::string text = path_text(lib.path);
        if (!taken.insert(text).second) continue;
        out += text;
        out += in.os.classpath_separator;
    }
    return out + path_text(jar);
}

// Only class-path libraries and the client jar are checked, each path once. The message names at
// most three files; with five missing it lists the first three and then " 等 5 个文件".
Result<void> check_class_path_files(const LaunchInputs& in) {
    const auto libraries = QUARN_TRY(meta::resolve_libraries(in.doc, in.root / "libraries", in.os, ""));
    const fs::path jar = QUARN_TRY(client_jar(in));
    std::vector<std::string> missing;
    std::set<fs::path> seen;
    const auto check = [&](const fs::path& file, std::string what) {
        std::error_code ec;
        // With an error code, is_regular_file answers false when the status cannot be read, so
        // such a path counts as missing.
        if (!seen.insert(file).second || fs::is_regular_file(file, ec)) return;
        missing.push_back(std::move(what) + "（" + path_text(file) + "）");
    };
    for (const auto& lib : libraries)
        if (lib.classpath) check(lib.path, "依赖库 " + (lib.name.empty() ? path_text(lib.path.filename()) : lib.name));
    check(jar, "游戏本体 " + path_text(jar.filename()));
    if (missing.empty()) return {};
    std::string list;
    for (std::size_t i = 0; i < missing.size() && i < 3; ++i) list += (i ? "、" : "") + missing[i];
    if (missing.size() > 3) list += " 等 " + std::to_string(missing.size()) + " 个文件";
    return fail("缺少" + list + "：版本文件没有给出下载地址，请重新安装此版本", ErrorKind::not_found);
}

// A jar name that fails its check leaves primary_jar empty instead of failing the whole table, and
// the resolution rows default to 854 by 480.
Placeholders launch_placeholders(const LaunchInputs& in, const std::string& class_path) {
    const fs::path assets = in.root / "assets";
    const std::string index = meta::asset_index_name(in.doc);
    const auto jar = client_jar(in);
    return {
        {"auth_player_name", in.account.username},
        {"version_name", in.id},
        {"game_directory", path_text(in.game_dir)},
        {"assets_root", path_text(assets)},
        {"game_assets", path_text(assets / "virtual" / index)},
        {"assets_index_name", index},
        {"auth_uuid", in.account.uuid},
        {"auth_access_token", in.account.access_token},
        {"auth_session", in.account.access_token},
        {"clientid", "0"},
        {"auth_xuid", "0"},
        {"user_type", in.account.kind == "microsoft" ? "msa" : "mojang"},
        {"user_properties", "{}"},
        {"version_type", "Quarn"},
        {"natives_directory", path_text(in.natives_dir)},
        {"launcher_name", "Quarn"},
        {"launcher_version", std::string(kLauncherVersion)},
        {"classpath", class_path},
        {"classpath_separator", std::string(1, in.os.classpath_separator)},
        {"library_directory", path_text(in.root / "libraries")},
        {"primary_jar", jar ? path_text(*jar) : std::string()},
        {"resolution_width", std::to_string(in.width.value_or(854))},
        {"resolution_height", std::to_string(in.height.value_or(480))},
    };
}

// A known key is replaced and reading goes on after its '}'. An unknown one keeps its "${" and
// reading resumes just inside it, so a key nested within is still filled: with only version_name
// known, "${a${version_name}}" becomes "${a" + id + "}".
std::string expand_placeholders(const Placeholders& table, std::string_view text) {
    std::string out;
    std::size_t i = 0;
    for (std::size_t open; (open = text.find("${", i)) != std::string_view::npos;) {
        out.append(text.substr(i, open - i));
        const auto close = text.find('}', open + 2);
        // An unclosed "${" and everything after it are copied unchanged.
        if (close == std::string_view::npos) {
            i = open;
            break;
        }
        const std::string_view key = text.substr(open + 2, close - open - 2);
        const auto row = std::find_if(table.begin(), table.end(), [&](const auto& kv) { return kv.first == key; });
        if (row != table.end()) {
            out.append(row->second);
            i = close + 1;
        } else {
            out.append("${");  // not ours: keep it and read on inside it
            i = open + 2;
        }
    }
    out.append(text.substr(i));
    return out;
}

// Plain strings are always kept. Objects are dropped when their rules refuse this OS, and their
// "value" may be one string or an array whose non-string entries are skipped. Elements of any
// other kind have no "value" and are dropped.
std::vector<std::string> collect_rule_args(const json& list, const platform::OsInfo& os) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& element : list) {
        if (element.is_string()) {
            out.push_back(element.get<std::string>());
            continue;
        }
        if (element.is_object())
            if (auto rules = element.find("rules"); rules != element.end() && !meta::rule_allows(*rules, os)) continue;
        const json* value = member_at(element, {"value"});
        if (!value) continue;
        if (value->is_string()) out.push_back(value->get<std::string>());
        else if (value->is_array())
            for (const auto& v : *value)
                if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

// Arguments go in this order: the JVM prefix, the fixed heap and logging flags, the player's extra
// JVM words, the document's JVM arguments, the main class, the game arguments, then any window
// size and any server.
Result<CommandLine> build_command_line(const LaunchInputs& in, const Placeholders& table,
                                       const std::vector<std::string>& jvm_prefix, std::uint32_t heap_mb) {
    CommandLine cl;
    auto& a = cl.args;
    a = jvm_prefix;
    a.insert(a.end(), {"-Xmx" + std::to_string(heap_mb) + "m", "-XX:+UseG1GC", "-XX:-UseAdaptiveSizePolicy",
                       "-XX:-OmitStackTraceInFastThrow", "-Dlog4j2.formatMsgNoLookups=true",
                       "-Dstdout.encoding=UTF-8", "-Dstderr.encoding=UTF-8"});
    if (in.extra_jvm)
        for (auto piece : split_unicode_ws(*in.extra_jvm)) a.emplace_back(piece);

    const auto expand_all = [&](const std::vector<std::string>& raw) {
        for (const auto& arg : raw) a.push_back(expand_placeholders(table, arg));
    };
    if (const json* jvm = member_at(in.doc, {"arguments", "jvm"}); jvm && jvm->is_array()) {
        expand_all(collect_rule_args(*jvm, in.os));
    } else {
        a.push_back(expand_placeholders(table, "-Djava.library.path=${natives_directory}"));
        a.push_back("-cp");
        a.push_back(expand_placeholders(table, "${classpath}"));
    }

    const json* main = member_at(in.doc, {"mainClass"});
    if (!main || !main->is_string()) return fail("版本 JSON 缺少 mainClass");
    cl.main_class = main->get<std::string>();
    a.push_back(cl.main_class);

    // The version's own game arguments, before their placeholders are filled: whether they set
    // the window size is the version's say, never that of a value filled in (a player's name).
    std::vector<std::string> own_game;
    const json* game = member_at(in.doc, {"arguments", "game"});
    if (game && game->is_array()) {
        own_game = collect_rule_args(*game, in.os);
    } else if (const json* legacy = member_at(in.doc, {"minecraftArguments"}); legacy && legacy->is_string()) {
        for (auto piece : split_unicode_ws(legacy->get_ref<const std::string&>())) own_game.emplace_back(piece);
    }
    expand_all(own_game);

    // A window size is added only when the version's own arguments carry no "--width"; the height
    // then defaults to 480.
    if (in.width && std::find(own_game.begin(), own_game.end(), "--width") == own_game.end())
        a.insert(a.end(), {"--width", std::to_string(*in.width), "--height", std::to_string(in.height.value_or(480))});

    const std::string server(in.server ? trim_unicode(*in.server) : std::string_view{});
    if (!server.empty()) {
        // The whole game argument list is dumped and searched as text, so "quickPlayMultiplayer"
        // anywhere in it picks quick play. In that case the address is passed whole, with ":25565"
        // added when it has no colon. Otherwise it is split at its last colon: "mc.local:25570"
        // gives --server mc.local --port 25570.
        const std::string game_args = game ? game->dump(-1, ' ', false, json::error_handler_t::replace) : "null";
        if (game_args.find("quickPlayMultiplayer") != std::string::npos) {
            a.insert(a.end(), {"--quickPlayMultiplayer",
                               server.find(':') != std::string::npos ? server : server + ":25565"});
        } else {
            const auto colon = server.rfind(':');
            const std::string host = colon == std::string::npos ? server : server.substr(0, colon);
            const std::string port = colon == std::string::npos ? "25565" : server.substr(colon + 1);
            a.insert(a.end(), {"--server", host, "--port", port});
        }
    }
    return cl;
}

// Names are compared lower-cased, so "A.JAR" counts. A folder that is missing or cannot be read
// gives 0, and a read error part way stops the count at what it has reached.
std::size_t count_mod_jars(const fs::path& mods_dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(mods_dir, ec), end; !ec && it != end; it.increment(ec))
        if (ascii_lower(path_text(it->path().filename())).ends_with(".jar")) ++n;
    return n;
}

// 120 jars with 4096 MB asked give 6144 MB and true; 120 jars with 8192 MB give 8192 MB and false;
// 10 jars with 256 MB are raised to the 512 MB floor, with false.
HeapChoice choose_heap(std::uint32_t requested_mb, std::size_t mod_jars) {
    if (mod_jars >= 100 && requested_mb <= 4096) return {6144, true};
    return {std::max<std::uint32_t>(requested_mb, 512), false};
}

}  // namespace quarn::launch
