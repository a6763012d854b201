/*
 * Gets translated summaries for batches of project ids from a translation service, and turns
 * non-ASCII search queries into English search words. The template translate sends one POST
 * through the proxied HTTP client and keeps the non-blank "translated" text for each id.
 * translate_curseforge and translate_modrinth only choose the endpoint, the list key and the id
 * key, with unsigned numbers or strings as ids. translate_query does not use the service: it scans
 * kQueryNames in order, so row order decides the answer.
 */
#include "catalog/translate.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "game/endpoints.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace quarn::catalog {

namespace {

// Rows are tried from top to bottom, and a key matches anywhere inside the query. A longer key
// therefore has to sit above any shorter key it contains. For example, "旅行者背包" comes before "背包",
// so that query gets its own row's words rather than the generic row's.
constexpr std::array<std::pair<std::string_view, std::string_view>, 106> kQueryNames{{
    {"钠", "Sodium"},
    {"锂", "Lithium"},
    {"铟", "Indium"},
    {"铱", "Iris"},
    {"光影", "Iris Complementary"},
    {"暮色森林", "Twilight Forest"},
    {"机械动力", "Create"},
    {"农夫乐事", "Farmer's Delight"},
    {"拔刀剑", "SlashBlade"},
    {"冰火传说", "Ice and Fire"},
    {"冰与火之歌", "Ice and Fire"},
    {"灾变", "L_Ender's Cataclysm"},
    {"植物魔法", "Botania"},
    {"应用能源", "Applied Energistics 2"},
    {"通用机械", "Mekanism"},
    {"匠魂", "Tinkers Construct"},
    {"车万女仆", "Touhou Little Maid"},
    {"东方女仆", "Touhou Little Maid"},
    {"女仆", "Little Maid"},
    {"小地图", "Xaero's Minimap"},
    {"世界地图", "Xaero's World Map"},
    {"旅行地图", "JourneyMap"},
    {"物品管理器", "JEI"},
    {"合成表", "JEI REI"},
    {"苹果皮", "AppleSkin"},
    {"玉", "Jade"},
    {"高亮显示", "Jade WTHIT"},
    {"连锁挖矿", "FTB Ultimine Veinminer"},
    {"连锁采集", "FTB Ultimine"},
    {"领地", "FTB Chunks"},
    {"一键背包整理", "Inventory Profiles Next"},
    {"背包整理", "Inventory Profiles Next"},
    {"精妙背包", "Sophisticated Backpacks"},
    {"旅行者背包", "Traveler's Backpack"},
    {"背包", "Backpack"},
    {"储物抽屉", "Storage Drawers"},
    {"精致存储", "Refined Storage"},
    {"永恒枪械工坊", "Timeless and Classics Zero"},
    {"枪械", "TaCZ Gun"},
    {"枪", "Gun"},
    {"家具", "Furniture"},
    {"建筑", "Chisels Bits Macaw"},
    {"小木斧", "WorldEdit"},
    {"创世神", "WorldEdit"},
    {"投影", "Litematica"},
    {"轻松放置", "Litematica"},
    {"自由视角", "Freecam"},
    {"灵魂出窍", "Freecam"},
    {"缩放", "Zoomify WI Zoom"},
    {"动态光源", "LambDynamicLights"},
    {"高清修复", "Sodium Iris Continuity"},
    {"实体渲染", "Entity Culling"},
    {"流畅", "Sodium FerriteCore ImmediatelyFast"},
    {"内存优化", "FerriteCore ModernFix"},
    {"帧率", "Sodium ImmediatelyFast"},
    {"亚历克斯的生物", "Alex's Mobs"},
    {"亚历克斯的洞穴", "Alex's Caves"},
    {"生物群系", "Biomes O' Plenty Terralith"},
    {"超多生物群系", "Biomes O' Plenty"},
    {"更好的末地", "BetterEnd"},
    {"更好的下界", "BetterNether"},
    {"天境", "The Aether"},
    {"以太", "The Aether"},
    {"深园", "The Undergarden"},
    {"蔚蓝浩空", "Blue Skies"},
    {"神化", "Apotheosis"},
    {"铁魔法", "Iron's Spells 'n Spellbooks"},
    {"魔法", "Magic Spell"},
    {"饰品", "Curios Trinkets"},
    {"史诗战斗", "Epic Fight"},
    {"更好的战斗", "Better Combat"},
    {"突变生物", "Mutant Monsters"},
    {"寄生虫", "Scape and Run Parasites"},
    {"惊变100天", "Zombie Apocalypse"},
    {"丧尸", "Zombie"},
    {"恐怖", "Horror Dweller"},
    {"伪人", "From The Fog Cave Dweller"},
    {"宝可梦", "Cobblemon Pixelmon"},
    {"神奇宝贝", "Cobblemon"},
    {"龙", "Dragon"},
    {"村民", "Villager MCA"},
    {"新生魔艺", "Ars Nouveau"},
    {"血魔法", "Blood Magic"},
    {"神秘时代", "Thaumcraft"},
    {"工业", "Industrial Foregoing Tech Reborn"},
    {"热力膨胀", "Thermal Expansion"},
    {"无尽贪婪", "Avaritia"},
    {"等价交换", "ProjectE"},
    {"植物盆栽", "Botany Pots"},
    {"传送石碑", "Waystones"},
    {"墓碑", "Corpse Gravestone"},
    {"死亡不掉落", "Corpse"},
    {"皮肤", "CustomSkinLoader Skin Layers 3D"},
    {"3D皮肤", "3D Skin Layers"},
    {"动作", "Not Enough Animations Fresh Animations"},
    {"音效", "Sound Physics Remastered AmbientSounds"},
    {"联机", "Essential e4mc"},
    {"局域网联机", "e4mc World Host"},
    {"空岛", "Skyblock OneBlock"},
    {"单方块", "OneBlock"},
    {"跑酷", "Parkour"},
    {"解密", "Puzzle Escape"},
    {"冒险", "Adventure RPG"},
    {"生存", "Survival"},
    {"现代城市", "City Modern"},
    {"城堡", "Castle Medieval"},
}};

// True when nothing is left after trim_unicode, so a summary made only of whitespace counts as
// missing.
bool blank(std::string_view s) { return trim_unicode(s).empty(); }

// One POST {list_key: ids} to a translation endpoint; from the reply's array, each element's
// id (under id_key, of the ids' JSON type) with its summary when that is not blank.
template <class Id>
std::map<Id, std::string> translate(std::string_view endpoint, const char* list_key, const char* id_key,
                                    std::span<const Id> ids) {
    std::map<Id, std::string> out;
    // No request is sent for an empty batch.
    if (ids.empty()) return out;
    // Id sets the JSON type of the list: an array of numbers for CurseForge ids, or of strings for
    // Modrinth ids.
    const json body{{list_key, std::vector<Id>(ids.begin(), ids.end())}};
    http::Request request = http::Request::post(std::string(endpoint)).json_body(body);
    request.max_body = http::kSmallDocument;
    auto r = http::proxied_client().send(request);
    // A failed send gives an empty map. The status code is never checked, so any reply that parses
    // as an array is used.
    if (!r) return out;
    auto reply = r->json_value();
    if (!reply || !reply->is_array()) return out;
    for (const auto& e : *reply) {
        if (!e.is_object()) continue;
        auto id = e.find(id_key);
        auto text = e.find("translated");
        // An entry with no id key, or no string under "translated", is skipped rather than failing
        // the batch.
        if (id == e.end() || text == e.end() || !text->is_string()) continue;
        // The id must have the JSON type that Id reads: a string for std::string, otherwise an
        // unsigned integer. An id such as -3 or 3.5 is skipped rather than converted.
        if (!(std::is_same_v<Id, std::string> ? id->is_string() : id->is_number_unsigned())) continue;
        const auto& summary = text->get_ref<const std::string&>();
        // A later entry for the same id replaces an earlier one only when its text is not blank.
        // Replies {7,"A"} then {7," "} leave 7 mapped to "A".
        if (!blank(summary)) out[id->get<Id>()] = summary;
    }
    return out;
}

}  // namespace

std::map<std::uint64_t, std::string> translate_curseforge(std::span<const std::uint64_t> ids) {
    return translate(endpoints::translate_curseforge, "modids", "modid", ids);
}

std::map<std::string, std::string> translate_modrinth(std::span<const std::string> ids) {
    return translate(endpoints::translate_modrinth, "project_ids", "project_id", ids);
}

// A view of the static table, valid for the whole run.
std::span<const std::pair<std::string_view, std::string_view>> query_name_table() { return kQueryNames; }

std::string translate_query(std::string_view query) {
    const std::string_view t = trim_unicode(query);
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so this is true exactly when
    // the query has no non-ASCII character.
    const bool ascii = std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Empty and pure-ASCII queries come back trimmed, with no table lookup.
    if (t.empty() || ascii) return std::string(t);
    for (const auto& [key, words] : kQueryNames)
        if (iequals_ascii(key, t) || t.find(key) != std::string_view::npos) return std::string(words);
    return std::string(t);
}

}  // namespace quarn::catalog
