// Fuzz target: a service document as it arrives (a catalogue's search page, its versions and
// files, an update feed or release list, a skin site's profiles), read the way the program
// reads each of them: cards from hits, files and their download items, the release notes and
// the asset chosen for this system, characters.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "auth/yggdrasil.hpp"
#include "catalog/curseforge.hpp"
#include "catalog/modrinth.hpp"
#include "catalog/search.hpp"
#include "updater/check.hpp"
#include "updater/form.hpp"
#include "util/json.hpp"
#include "util/record.hpp"

namespace {

using namespace quarn;

// Each element is read as a hit of both catalogues for three project types, with small maps passed
// as the second argument; dumping the item makes it go through its JSON writer as well.
void as_hit(const json& hit) {
    static const std::map<std::uint64_t, std::string> cf_cn{{1, "一"}, {2, "二"}};
    static const std::map<std::string, std::string> mr_cn{{"a", "甲"}};
    for (std::string_view type : {"mod", "modpack", "world"}) {
        if (auto item = catalog::curseforge_hit_to_item(hit, cf_cn, type)) (void)json(*item).dump();
        if (auto item = catalog::modrinth_hit_to_item(hit, mr_cn, type)) (void)json(*item).dump();
    }
}

// Only a version that reads as a Modrinth version and has a primary file reaches the item builder.
void as_version(const json& element) {
    const auto version = read_json<catalog::MrVersion>(element);
    if (!version) return;
    if (auto file = catalog::primary_file(*version)) (void)catalog::modrinth_item(*file, "/fuzz/mods/x.jar");
}

// Each file of a CurseForge list goes through the item, the URL with its flag set, and the fit
// check both with a game version and loader and with neither.
void as_files(const json& doc) {
    const auto files = read_json<catalog::CfFileList>(doc);
    if (!files) return;
    for (const auto& f : files->data) {
        (void)catalog::curseforge_item(f, "/fuzz/mods/x.jar");
        (void)catalog::curseforge_file_url(f, true);
        (void)catalog::curseforge_file_fits(f, "1.20.1", ModLoader::fabric);
        (void)catalog::curseforge_file_fits(f, "", std::nullopt);
    }
}

// Asset choice runs with the token flag off and on, and only when the release is an object with an
// assets member.
void as_release(const json& release, const updater::UpdateForm& form) {
    (void)updater::release_to_log_entry(release);
    if (release.is_object())
        if (auto assets = release.find("assets"); assets != release.end())
            for (bool token : {false, true}) (void)updater::choose_asset(*assets, token, form);
}

}  // namespace

// Input that is not JSON ends the run; each document is then tried in every shape the program
// reads, whatever its real kind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = parse_json(text);
    if (!doc) return 0;
    // Two Linux forms that differ in their second field and one Windows form, so asset choice runs
    // for each.
    const updater::UpdateForm forms[] = {{platform::OsInfo::linux_x64(), false}, {platform::OsInfo::linux_x64(), true},
                                         {platform::OsInfo::windows_x64(), false}};

    as_files(*doc);
    (void)auth::ygg_profile_from_json(*doc);
    for (const auto& form : forms) {
        (void)updater::manifest_asset(*doc, form);
        as_release(*doc, form);
    }
    // Lists under the keys of a search page, a file list and a profile search are read element by
    // element.
    if (doc->is_object())
        for (const char* key : {"hits", "data", "availableProfiles"})
            if (auto list = doc->find(key); list != doc->end() && list->is_array())
                for (const json& element : *list) {
                    as_hit(element);
                    (void)auth::ygg_profile_from_json(element);
                }
    // A top-level array may be a list of hits, versions or releases, so each element is tried as
    // all three.
    if (doc->is_array())
        for (const json& element : *doc) {
            as_hit(element);
            as_version(element);
            as_release(element, forms[0]);
        }
    return 0;
}
