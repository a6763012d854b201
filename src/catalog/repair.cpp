/*
 * Repairs a game's mods folder by reading missing-dependency mod ids out of the latest log and the
 * newest crash report and fetching a jar for each. parse_missing_dependencies picks ids from three
 * kinds of log line, and add_dependency_id normalises, filters and deduplicates them.
 * resolve_missing_dependency maps an id through a built-in table to a Modrinth slug and a
 * CurseForge project, then tries Modrinth by slug, CurseForge by project and by search, and a
 * Modrinth search by id. Each download is staged and kept only if the jar declares one of the
 * expected ids. repair_mods runs dedupe_mods before the fetches and again, with the installed
 * names, after them.
 */
#include "catalog/repair.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <unistd.h>

#include "catalog/access.hpp"
#include "catalog/curseforge.hpp"
#include "catalog/files.hpp"
#include "catalog/install_plan.hpp"
#include "catalog/modrinth.hpp"
#include "catalog/search.hpp"
#include "catalog/unicode.hpp"
#include "game/mods.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::catalog {

namespace fs = std::filesystem;

namespace {

// A library's possible mod ids, its Modrinth slug and, when known, its CurseForge project id.
struct LibraryRow {
    std::array<std::string_view, 3> ids;  // empty texts fill the row
    std::string_view slug;
    std::optional<std::uint64_t> curseforge;
};

// A row matches when the id is one of its `ids`; the first matching row wins.
constexpr std::array<LibraryRow, 41> kLibraries{{
    {{"jei"}, "jei", 238222},
    {{"alchemylib"}, "alchemylib", 293426},
    {{"computercraft"}, "cc-tweaked", 282001},
    {{"architectury"}, "architectury-api", 419699},
    {{"cloth_config", "cloth-config", "cloth-config2"}, "cloth-config", 348521},
    {{"curios"}, "curios", 309927},
    {{"geckolib", "geckolib3"}, "geckolib", 388172},
    {{"kotlinforforge"}, "kotlin-for-forge", 351264},
    {{"fabric-language-kotlin"}, "fabric-language-kotlin", 308769},
    {{"fabric-api", "fabric"}, "fabric-api", 306612},
    {{"patchouli"}, "patchouli", 306770},
    {{"bookshelf"}, "bookshelf", 228525},
    {{"placebo"}, "placebo", 283644},
    {{"citadel"}, "citadel", 331936},
    {{"moonlight", "selene"}, "moonlight", 499980},
    {{"balm"}, "balm", 531761},
    {{"puzzleslib"}, "puzzles-lib", 495476},
    {{"framework"}, "framework", 549225},
    {{"resourcefullib"}, "resourceful-lib", 570073},
    {{"resourcefulconfig"}, "resourceful-config", 714059},
    {{"cristellib"}, "cristel-lib", 856996},
    {{"cofh_core"}, "cofh-core", 69162},
    {{"mantle"}, "mantle", 74924},
    {{"flywheel"}, "flywheel", 486392},
    {{"registrate"}, "registrate", std::nullopt},
    {{"caelus"}, "caelus", 308989},
    {{"cupboard"}, "cupboard", 326652},
    {{"iceberg"}, "iceberg", 520110},
    {{"prism"}, "prism-lib", 638111},
    {{"kiwi"}, "kiwi", 303657},
    {{"athena"}, "athena-ctm", 841890},
    {{"supermartijn642corelib"}, "supermartijn642s-core-lib", 454372},
    {{"supermartijn642configlib"}, "supermartijn642s-config-lib", 438332},
    {{"sophisticatedcore"}, "sophisticated-core", 618298},
    {{"coroutil"}, "coroutil", 237749},
    {{"yungsapi"}, "yungs-api", 421850},
    {{"ftblibrary"}, "ftb-library-forge", 404465},
    {{"ftbteams"}, "ftb-teams-forge", 404468},
    {{"smartbrainlib"}, "smartbrainlib", 661293},
    {{"azurelib"}, "azurelib", 817423},
    {{"playeranimator"}, "playeranimator", 658587},
}};

// Ids that dependency messages name but that are not mods to fetch; add_dependency_id drops them.
constexpr std::array<std::string_view, 5> kNotMods{"minecraft", "forge", "neoforge", "java", "fml"};

// Only ASCII letters, digits, '_' and '-'; any byte of a multi-byte UTF-8 character fails.
bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The first white-space separated word of `text`, cut at both ends to id characters.
std::string_view first_word(std::string_view text) {
    // Words are split on Unicode white space; "`cloth-config`," yields "cloth-config", and a word
    // made only of punctuation yields an empty view.
    const auto words = split_unicode_ws(text);
    if (words.empty()) return {};
    std::string_view w = words.front();
    while (!w.empty() && !id_char(w.front())) w.remove_prefix(1);
    while (!w.empty() && !id_char(w.back())) w.remove_suffix(1);
    return w;
}

// The entry of "crash-reports" changed last (files and folders alike; the first met on equal
// times), or nothing.
std::optional<fs::path> newest_crash_report(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return std::nullopt;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    // An iteration error ends the scan with the newest entry found so far; an entry whose time
    // cannot be read is skipped.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code time_ec;
        const auto t = fs::last_write_time(it->path(), time_ec);
        if (time_ec) continue;
        if (!newest || t > newest_time) {
            newest = it->path();
            newest_time = t;
        }
    }
    return newest;
}

// Where downloads wait while their mod id is looked at, inside the mods folder (so the move
// into place is a rename), hidden from the loader.
constexpr std::string_view kStaging = ".quarn-repair";

// Fetches into the staging folder with `fetch`, keeps the jar when it declares one of `ids`
// (moving it over mods/name) and removes it otherwise.
template <class Fetch>
std::optional<std::string> fetch_checked(const fs::path& mods, const std::string& name,
                                         const std::vector<std::string_view>& ids, Fetch&& fetch) {
    // The same name is checked against both folders; a name either rejects means nothing is
    // fetched.
    const auto target = catalog_target(mods, name);
    const auto staged = catalog_target(mods / kStaging, name);
    if (!target || !staged) return std::nullopt;
    // Success of the fetch is only a precondition: the id the jar declares decides whether it is
    // kept.
    const bool fetched = fetch(*staged);
    const auto meta = fetched ? read_mod_id_version(*staged) : std::nullopt;
    std::error_code ec;
    bool kept = false;
    // A jar of some other mod, such as a search hit of the wrong project, is deleted; a kept jar
    // replaces any file of that name already in "mods".
    if (meta && std::find(ids.begin(), ids.end(), meta->id) != ids.end()) {
        fs::rename(*staged, *target, ec);
        kept = !ec;
    }
    if (!kept) fs::remove(*staged, ec);
    fs::remove(mods / kStaging, ec);  // only when empty
    if (!kept) return std::nullopt;
    return name;
}

// The file of a Modrinth version list's first version: its primary file (else the first) or
// always its first.
std::optional<MrFile> first_version_file(const json& versions, bool prefer_primary) {
    // Only the first version of the list is looked at; one without files, or whose chosen file
    // lacks a name or URL, gives nothing.
    if (!versions.is_array() || versions.empty()) return std::nullopt;
    const auto version = read_json<MrVersion>(versions.front());
    if (!version || version->files.empty()) return std::nullopt;
    auto file = prefer_primary ? primary_file(*version) : std::optional(version->files.front());
    if (!file || !file->filename || !file->url) return std::nullopt;
    return file;
}

std::optional<std::string> fetch_modrinth_file(const MrFile& file, const fs::path& mods,
                                               const std::vector<std::string_view>& ids, const Job* job) {
    return fetch_checked(mods, *file.filename, ids, [&](const fs::path& staged) {
        const DownloadItem item = modrinth_item(file, staged);
        // An unverifiable item is not downloaded at all, so the fetch reports failure and nothing
        // is kept.
        return !unverifiable(item) && download_file(item, DownloadSource::bmclapi, job).has_value();
    });
}

}  // namespace

// Trimmed and lowered first, so " Cloth-Config " is stored as "cloth-config"; an id must be 1 to
// 48 bytes of a-z, 0-9, '_' or '-', so "fabric-api@1" is refused. An id already in `ids` is not
// added twice.
void add_dependency_id(std::vector<std::string>& ids, std::string_view raw) {
    const std::string id = unicode_lower(trim_unicode(raw));
    if (id.empty() || id.size() > 48) return;
    if (!std::all_of(id.begin(), id.end(), [](char c) { return id_char(c) && !(c >= 'A' && c <= 'Z'); })) return;
    if (std::find(kNotMods.begin(), kNotMods.end(), id) != kNotMods.end()) return;
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    ids.push_back(id);
}

std::vector<std::string> parse_missing_dependencies(std::string_view text) {
    constexpr std::string_view quoted = "Mod ID: '";
    constexpr std::string_view requires_ = " requires ";
    constexpr std::string_view mandatory = "mandatory dependency:";
    std::vector<std::string> ids;
    for (auto line : split(text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A quoted id counts only on a line that also says "Expected range:" or "[MISSING]": "Mod
        // ID: 'abc', Expected range: [1,)" yields "abc".
        if (const auto at = line.find(quoted); at != std::string_view::npos) {
            std::string_view rest = line.substr(at + quoted.size());
            // The id ends at the next quote or at the next "Mod ID: '", whichever comes first;
            // with neither, it runs to the line's end and is then filtered by add_dependency_id.
            rest = rest.substr(0, std::min(rest.find('\''), rest.find(quoted)));
            if (line.find("Expected range:") != std::string_view::npos || line.find("[MISSING]") != std::string_view::npos)
                add_dependency_id(ids, rest);
        }
        // Only the first " requires " of a line is read; "x requires abc 2.0" yields "abc".
        if (const auto at = line.find(requires_); at != std::string_view::npos) {
            // Fabric names the mod after " of ": "requires any version of cloth-config",
            // "requires version 1.2 or later of fabric-api".
            const std::string_view after = line.substr(at + requires_.size());
            const std::string_view word = first_word(after);
            // "any" or "version" without a following " of " adds nothing.
            if (word == "any" || word == "version") {
                if (const auto of = after.find(" of "); of != std::string_view::npos)
                    add_dependency_id(ids, first_word(after.substr(of + 4)));
            } else {
                add_dependency_id(ids, word);
            }
        }
        // The text after "mandatory dependency:" is cut at any repeat of the phrase, and its first
        // word is the id: "missing mandatory dependency: abc" yields "abc".
        if (const auto at = line.find(mandatory); at != std::string_view::npos) {
            std::string_view rest = line.substr(at + mandatory.size());
            rest = rest.substr(0, rest.find(mandatory));
            add_dependency_id(ids, first_word(rest));
        }
    }
    return ids;
}

// "cloth_config" yields slug "cloth-config", the row's CurseForge project and all three spellings
// as ids; an unknown id becomes its own slug with no project. The empty-id test matters because
// rows are padded with empty texts. For an unknown id, `ids` views the caller's `id`, so the
// result must not outlive it.
LibraryMod mod_id_to_slug(std::string_view id) {
    for (const auto& row : kLibraries) {
        if (std::find(row.ids.begin(), row.ids.end(), id) == row.ids.end() || id.empty()) continue;
        LibraryMod out{std::string(row.slug), row.curseforge, {}};
        for (auto known : row.ids)
            if (!known.empty()) out.ids.push_back(known);
        return out;
    }
    return {std::string(id), std::nullopt, {id}};
}

std::optional<std::string> resolve_missing_dependency(std::string_view id, const fs::path& mods,
                                                      std::string_view game_version, std::string_view loader,
                                                      const Job* job) {
    const LibraryMod lib = mod_id_to_slug(id);
    const std::string loader_lc = unicode_lower(loader);
    // Both filters are sent even when empty, as one-element lists.
    const auto versions_of = [&](std::string_view project) {
        return modrinth_get("/project/" + enc(project) + "/version?game_versions=" + enc_json_list(game_version) +
                                "&loaders=" + enc_json_list(loader_lc),
                            DocumentKind::modrinth_versions);
    };

    // Modrinth, under the table's slug.
    if (auto versions = versions_of(lib.slug))
        if (auto file = first_version_file(*versions, true))
            if (auto name = fetch_modrinth_file(*file, mods, lib.ids, job)) return name;

    // CurseForge: the table's project, then the hits of a search for the slug.
    std::vector<std::uint64_t> candidates;
    // The table's project comes first, then up to five search hits ranked by downloads, skipping
    // any already listed; only the first three candidates are fetched.
    if (lib.curseforge) candidates.push_back(*lib.curseforge);
    SearchFilters filters;
    if (!game_version.empty()) filters.game_version = std::string(game_version);
    if (!loader_lc.empty()) filters.loader = loader_lc;
    if (auto found = search_curseforge(lib.slug, "mod", filters, "downloads", 0, 5)) {
        for (const auto& hit : found->hits) {
            // Hit ids are text; only all-digit ones are used, and a value too large for stoull
            // throws and is skipped.
            if (hit.id.empty() || !std::all_of(hit.id.begin(), hit.id.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            std::uint64_t n = 0;
            try {
                n = std::stoull(hit.id);
            } catch (const std::exception&) {
                continue;
            }
            if (std::find(candidates.begin(), candidates.end(), n) == candidates.end()) candidates.push_back(n);
        }
    }
    const auto loader_type = curseforge_loader_type(loader_lc);
    for (std::size_t i = 0; i < candidates.size() && i < 3; ++i) {
        // gameVersion is always sent, even empty, unlike the search filters.
        std::string path = "/mods/" + std::to_string(candidates[i]) + "/files?pageSize=10&gameVersion=" + enc(game_version);
        if (loader_type) path += "&modLoaderType=" + std::to_string(*loader_type);
        auto reply = curseforge_get(path, DocumentKind::curseforge_files);
        if (!reply) continue;
        const auto list = read_json<CfFileList>(*reply);
        // Only the first file listed for a candidate is tried.
        if (!list || list->data.empty() || !list->data.front().fileName) continue;
        const CfFile& file = list->data.front();
        auto name = fetch_checked(mods, *file.fileName, lib.ids, [&](const fs::path& staged) {
            // curseforge_item builds the item only to test whether it can be verified;
            // download_curseforge_file does the download itself.
            return !unverifiable(curseforge_item(file, staged)) && download_curseforge_file(file, staged, job).has_value();
        });
        if (name) return name;
    }

    // A Modrinth search for the id itself.
    auto found = search_modrinth(id, "mod", filters, "downloads", 0, 5);
    if (!found) return std::nullopt;
    for (std::size_t i = 0; i < found->hits.size() && i < 3; ++i) {
        auto versions = versions_of(found->hits[i].id);
        if (!versions) continue;
        auto file = first_version_file(*versions, false);
        if (!file) continue;
        if (auto name = fetch_modrinth_file(*file, mods, lib.ids, job)) return name;
    }
    return std::nullopt;
}

namespace {

// The dependency ids a log names, read a block at a time so that a log of any size costs little
// memory. A line longer than `kLongestLine` names no dependency, nor does one that is not UTF-8;
// a folder or an unreadable file adds nothing.
void add_dependencies_in(std::vector<std::string>& ids, const fs::path& file) {
    constexpr std::size_t kLongestLine = 64 * 1024;
    constexpr std::size_t kBlock = 64 * 1024;
    // Opened without waiting: a log swapped for a FIFO must not hold up the look.
    const auto opened = open_regular(file);
    if (!opened) return;
    const int fd = *opened;
    std::string line;
    bool overlong = false;
    // A line that was overlong or changes under utf8_lossy is dropped; ids from other lines and
    // files are deduplicated as they are added.
    auto finish_line = [&] {
        if (!overlong && utf8_lossy(line) == line)
            for (const auto& id : parse_missing_dependencies(line)) add_dependency_id(ids, id);
        line.clear();
        overlong = false;
    };
    std::string block(kBlock, '\0');
    // read returns 0 at end of file; EINTR is retried, and any other error stops reading, keeping
    // the ids of lines already finished.
    for (ssize_t n; (n = ::read(fd, block.data(), block.size())) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        std::string_view rest(block.data(), static_cast<std::size_t>(n));
        while (!rest.empty()) {
            const auto nl = rest.find('\n');
            const std::string_view piece = rest.substr(0, nl);
            // Once a line is overlong it is cleared and later pieces are ignored until its
            // newline, so a 70 KiB line spread over two blocks is dropped whole.
            if (!overlong && line.size() + piece.size() <= kLongestLine) line.append(piece);
            else overlong = true, line.clear();
            // A piece without a newline continues into the next block.
            if (nl == std::string_view::npos) break;
            finish_line();
            rest.remove_prefix(nl + 1);
        }
    }
    ::close(fd);
    // The last line is parsed even without a trailing newline.
    finish_line();
}

}  // namespace

// The log is read before the crash report, so ids keep their first-seen order without duplicates.
std::vector<std::string> missing_dependencies_of(const fs::path& game_dir) {
    std::vector<std::string> ids;
    add_dependencies_in(ids, game_dir / "logs" / "latest.log");
    if (auto report = newest_crash_report(game_dir / "crash-reports")) add_dependencies_in(ids, *report);
    return ids;
}

Result<RepairResult> repair_mods(Job& job, const fs::path& game_dir, std::string_view game_version,
                                 std::string_view loader) {
    const fs::path mods = game_dir / "mods";
    std::error_code ec;
    fs::create_directories(mods, ec);
    // Failing to create the mods folder is the only error returned; a dependency that cannot be
    // found only lands in `unresolved`.
    if (ec) return fail("无法创建文件夹 " + path_text(mods) + "：" + system_error_text(ec.value()));

    RepairResult result;
    // The actions begin with what the first dedupe did, before any download.
    result.actions = dedupe_mods(mods);
    std::set<std::string> installed;
    for (const auto& id : missing_dependencies_of(game_dir)) {
        job.log(Level::info, "正在自动搜寻并补齐缺失/过低版本依赖模组：" + id + "…");
        // Each id is resolved on its own; one failing does not stop the others.
        if (auto file = resolve_missing_dependency(id, mods, game_version, loader, &job)) {
            // Control characters are stripped from the file name before it goes into the shown
            // text.
            result.actions.push_back("已自动补齐/升级依赖「" + id + "」→ " + without_control_chars(*file));
            installed.insert(*file);
        } else {
            result.unresolved.push_back(id);
        }
    }
    // dedupe_mods runs a second time, given the names just installed, only when something was
    // installed.
    if (!installed.empty())
        for (auto& line : dedupe_mods(mods, installed)) result.actions.push_back(std::move(line));
    return result;
}

}  // namespace quarn::catalog
