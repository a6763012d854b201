// The catalogue search against loopback fakes that record the exact addresses asked for.
#include <gtest/gtest.h>

#include <future>

#include "catalog/search.hpp"
#include "catalog/translate.hpp"
#include "support/env.hpp"
#include "support/fake_catalog.hpp"

namespace quarn::catalog {
namespace {

using test::FakeResponse;

// Mirror paths of the two search endpoints. The fakes record the full request target under each of
// them.
constexpr std::string_view kCfSearch = "/mirror/curseforge/v1/mods/search";
constexpr std::string_view kMrSearch = "/mirror/modrinth/v2/search";

// Arguments follow MarketSearchReq's field order: platform, query, project type, game version,
// loader, category, sort, and offset.
MarketSearchReq req(std::string platform, std::string query, std::string type, std::optional<std::string> version,
                    std::optional<std::string> loader, std::optional<std::string> category, std::string sort,
                    std::uint32_t offset = 0) {
    return {std::move(platform), std::move(query), std::move(type), std::move(version), std::move(loader),
            std::move(category), std::move(sort), offset};
}

// downloadCount is 1000 plus the id. The logo has both thumbnailUrl and url, and the second
// category has no name.
json cf_hit(std::uint64_t id, std::string name) {
    return {{"id", id}, {"name", name}, {"authors", {{{"name", "cf-author"}}}}, {"summary", name + " summary"},
            {"downloadCount", 1000 + id}, {"logo", {{"thumbnailUrl", "https://x/t.png"}, {"url", "https://x/u.png"}}},
            {"categories", {{{"name", "Magic"}}, {{"id", 1}}}}, {"dateModified", "2024-01-02T03:04:05Z"}};
}

// The icon_url is empty, and categories hold the loader next to the category.
json mr_hit(std::string id, std::string title) {
    return {{"project_id", id}, {"title", title}, {"author", "mr-author"}, {"description", title + " d"},
            {"downloads", 5}, {"icon_url", ""}, {"categories", {"fabric", "magic"}}, {"date_modified", "2024-02-02"}};
}

// The query string of the one request that reached `path`.
std::string only_query(const test::FakeCatalog& cat, std::string_view path) {
    // Fails the test unless exactly one request reached `path`, then returns what follows its '?'.
    const auto seen = cat.requests_under(path);
    EXPECT_EQ(seen.size(), 1u) << path;
    // With no '?', find gives npos and npos + 1 wraps to 0, so the whole target is returned.
    return seen.empty() ? "" : seen.back().substr(seen.back().find('?') + 1);
}

TEST(CatalogSearch, CurseForgeQueriesCarryTheFiltersOfEachKindAndOrder) {
    test::FakeCatalog cat;
    cat.server().on(std::string(kCfSearch), FakeResponse::json({{"data", json::array()}}));
    const std::string head = "gameId=432&classId=";
    // In these cases the CurseForge class id depends on the type: mod 6, resourcepack 12, shader
    // 6552, modpack 4471, world 17, datapack 6945. The sort field is 6 for downloads, for unknown
    // sorts, and for relevance with an empty query; it is 1 for relevance with a query, 3 for
    // updated and 2 for follows. The query is trimmed and percent-encoded. Fabric is 4 and
    // NeoForge is 6. categoryId 419 appears only in the first case.
    const std::vector<std::pair<MarketSearchReq, std::string>> cases = {
        {req("curseforge", "", "mod", "1.20.1", "fabric", "magic", "relevance"),
         head + "6&sortField=6&sortOrder=desc&index=0&pageSize=36&gameVersion=1.20.1&modLoaderType=4&categoryId=419"},
        {req("curseforge", " jei ", "mod", std::nullopt, "NeoForge", "all", "relevance", 72),
         head + "6&sortField=1&sortOrder=desc&index=72&pageSize=36&searchFilter=jei&modLoaderType=6"},
        {req("curseforge", "a&b=c", "resourcepack", "1.20.1", "fabric", "magic", "updated"),
         head + "12&sortField=3&sortOrder=desc&index=0&pageSize=36&searchFilter=a%26b%3Dc&gameVersion=1.20.1"},
        {req("curseforge", "", "shader", "", "vanilla", std::nullopt, "follows"),
         head + "6552&sortField=2&sortOrder=desc&index=0&pageSize=36"},
        {req("curseforge", "", "mod", std::nullopt, "Vanilla", "Magic", "downloads"),
         head + "6&sortField=6&sortOrder=desc&index=0&pageSize=36"},
        {req("curseforge", " 钠 ", "modpack", std::nullopt, std::nullopt, std::nullopt, "whatever"),
         head + "4471&sortField=6&sortOrder=desc&index=0&pageSize=36&searchFilter=Sodium"},
        {req("modrinth", "", "world", "1.20.1", "fabric", std::nullopt, "downloads", 5),
         head + "17&sortField=6&sortOrder=desc&index=5&pageSize=36&gameVersion=1.20.1"},
        {req("curseforge", "", "datapack", std::nullopt, std::nullopt, std::nullopt, "downloads"),
         head + "6945&sortField=6&sortOrder=desc&index=0&pageSize=36"},
    };
    // A world search asked for on "modrinth" still goes to CurseForge, as the loop's check of the
    // Modrinth log shows.
    for (const auto& [r, want] : cases) {
        // The log is cleared so that only_query sees only this case's request.
        cat.server().clear_log();
        ASSERT_TRUE(market_search(r));
        EXPECT_EQ(only_query(cat, kCfSearch), want) << r.project_type << " " << r.sort;
        EXPECT_TRUE(cat.requests_under("/mirror/modrinth").empty());
    }
}

TEST(CatalogSearch, ModrinthQueriesCarryTheirFacetsInOrder) {
    test::FakeCatalog cat;
    cat.server().on(std::string(kMrSearch), FakeResponse::json({{"hits", json::array()}}));
    // Category "all" adds no facet, and an empty sort becomes downloads. A shader search carries
    // neither its loader nor its category. The sort text is passed through as its value.
    const std::vector<std::pair<MarketSearchReq, std::string>> cases = {
        {req("modrinth", "", "mod", "1.20.1", "fabric", "all", "relevance"),
         R"(query=&facets=[["project_type:mod"],["versions:1.20.1"],["categories:fabric"]]&limit=36&offset=0&index=relevance)"},
        {req("modrinth", "iris", "mod", "1.20.1", "fabric", "library", "follows", 36),
         R"(query=iris&facets=[["project_type:mod"],["versions:1.20.1"],["categories:fabric"],["categories:library"]]&limit=36&offset=36&index=follows)"},
        {req("modrinth", "", "mod", std::nullopt, "Vanilla", "Magic", ""),
         R"(query=&facets=[["project_type:mod"],["categories:Vanilla"]]&limit=36&offset=0&index=downloads)"},
        {req("modrinth", "a b", "shader", "1.20.1", "iris", "magic", "updated"),
         R"(query=a b&facets=[["project_type:shader"],["versions:1.20.1"]]&limit=36&offset=0&index=updated)"},
        {req("modrinth", "", "mod", std::nullopt, std::nullopt, std::nullopt, "x&limit=50"),
         R"(query=&facets=[["project_type:mod"]]&limit=36&offset=0&index=x&limit=50)"},
    };
    for (const auto& [r, want] : cases) {
        cat.server().clear_log();
        ASSERT_TRUE(market_search(r));
        const std::string raw = only_query(cat, kMrSearch);
        // The comparison is made after percent-decoding, so `want` stays readable.
        EXPECT_EQ(test::percent_decode(raw), want);
        // In the raw query the spaces and quotes of the query and the facets must appear only as
        // percent-escapes.
        EXPECT_EQ(raw.find(' '), std::string::npos) << "every value is encoded: " << raw;
        EXPECT_EQ(raw.find('"'), std::string::npos) << raw;
    }
    // The sort text is one encoded value: it cannot add a parameter of its own.
    EXPECT_NE(cat.requests_under(kMrSearch).back().find("index=x%26limit%3D50"), std::string::npos);
}

// The test interleaves 20 CurseForge hits with 6 Modrinth hits, whose titles repeat two of
// CurseForge's.
TEST(CatalogSearch, BothCataloguesAreInterleavedWithRepeatedTitlesDropped) {
    test::FakeCatalog cat;
    json cf = json::array();
    for (int i = 1; i <= 20; ++i) cf.push_back(cf_hit(i, i == 2 ? "Sodium" : "CF" + std::to_string(i)));
    json mr = json::array();
    // m3's title "so-dium" counts as a repeat of CF2's "Sodium", so m3 is dropped.
    for (int i = 1; i <= 5; ++i) mr.push_back(mr_hit("m" + std::to_string(i), i == 3 ? "so-dium" : "MR" + std::to_string(i)));
    // m6's title "CF 1!" counts as a repeat of CF1, so m6 is dropped too.
    mr.push_back(mr_hit("m6", "CF 1!"));  // the same title as CF1, written differently
    cat.server().on(std::string(kCfSearch), FakeResponse::json({{"data", cf}, {"pagination", {{"totalCount", 900}}}}));
    cat.server().on(std::string(kMrSearch), FakeResponse::json({{"hits", mr}, {"total_hits", 50}}));

    auto res = market_search(req("all", "", "mod", std::nullopt, std::nullopt, std::nullopt, "downloads", 37));
    ASSERT_TRUE(res) << res.error().message;
    std::vector<std::string> uids;
    for (const auto& h : res->hits) uids.push_back(h.uid);
    // The order alternates CurseForge then Modrinth, skipping m3 and m6; after m5 only CurseForge
    // hits remain, 6 through 20.
    std::vector<std::string> want = {"cf:1", "mr:m1", "cf:2", "mr:m2", "cf:3",  "cf:4", "mr:m4",
                                     "cf:5", "mr:m5", "cf:6"};
    for (int i = 7; i <= 20; ++i) want.push_back("cf:" + std::to_string(i));
    EXPECT_EQ(uids, want);
    // The totals are summed: 900 + 50 = 950.
    EXPECT_EQ(res->total_hits, 950u);
    EXPECT_EQ(res->notice, std::nullopt);
    // Each catalogue is asked for half the offset and 20 hits.
    EXPECT_NE(only_query(cat, kCfSearch).find("&index=18&pageSize=20"), std::string::npos);
    EXPECT_NE(only_query(cat, kMrSearch).find("&limit=20&offset=18&"), std::string::npos);
}

TEST(CatalogSearch, ACatalogueThatFailsIsNamedAndBothFailingIsAnError) {
    test::FakeCatalog cat;
    cat.server().on(std::string(kCfSearch), FakeResponse::json({{"data", {cf_hit(1, "A")}}, {"pagination", {{"totalCount", 1}}}}));
    // Both the mirror and the direct Modrinth path fail, so Modrinth gives nothing at all.
    cat.server().on(std::string(kMrSearch), FakeResponse::with_status(503));
    cat.server().on("/modrinth/v2/search", FakeResponse::with_status(503));
    const auto all = req("all", "", "mod", std::nullopt, std::nullopt, std::nullopt, "downloads");

    // One catalogue failing still yields a page, with a notice naming the catalogue that failed
    // and its status.
    auto half = market_search(all);
    ASSERT_TRUE(half) << half.error().message;
    ASSERT_EQ(half->hits.size(), 1u);
    EXPECT_EQ(half->total_hits, 1u);
    ASSERT_TRUE(half->notice);
    EXPECT_EQ(*half->notice, "Modrinth 暂时无法访问（HTTP 503），只显示了 CurseForge 的结果");

    // Two failed catalogues are not an empty page: one short sentence for both says how each
    // failed ("没有响应" only for no answer), each catalogue's own failure is the detail, for the log.
    struct Case {
        FakeResponse curseforge, modrinth;
        std::string message;
    };
    // The message pairs each catalogue with its own kind of failure: an HTTP status, no answer, or
    // a reply that cannot be parsed.
    const std::vector<Case> cases = {
        {FakeResponse::with_status(500), FakeResponse::with_status(503), "CurseForge 与 Modrinth 都出错（HTTP 500、HTTP 503）"},
        {FakeResponse::dropped(), FakeResponse::dropped(), "CurseForge 与 Modrinth 都没有响应"},
        {FakeResponse::text("<html>busy</html>"), FakeResponse::dropped(), "CurseForge 返回的内容无法识别，Modrinth 没有响应"},
        {FakeResponse::with_status(502), FakeResponse::text("not json"), "CurseForge 出错（HTTP 502），Modrinth 返回的内容无法识别"},
    };
    for (const Case& c : cases) {
        cat.server().on(std::string(kCfSearch), c.curseforge);
        cat.server().on(std::string(kMrSearch), c.modrinth);
        cat.server().on("/modrinth/v2/search", c.modrinth);
        auto none = market_search(all);
        ASSERT_FALSE(none) << c.message;
        EXPECT_EQ(none.error().message, c.message);
        // The detail names the CurseForge mirror first and Modrinth second, joined by a full-width
        // semicolon.
        EXPECT_TRUE(none.error().detail.starts_with("CurseForge 镜像不可用：")) << none.error().detail;
        EXPECT_NE(none.error().detail.find("；Modrinth 不可用："), std::string::npos) << none.error().detail;
    }

    // On its own, a failing Modrinth is an error whose message begins with Modrinth's failure.
    auto alone = market_search(req("modrinth", "", "mod", std::nullopt, std::nullopt, std::nullopt, "downloads"));
    ASSERT_FALSE(alone);
    EXPECT_TRUE(alone.error().message.starts_with("Modrinth 不可用："));

    // Catalogues that give no answer in time gave none at all: a time-out is no error of theirs.
    test::ScopedEnv env;
    env.set("QUARN_STALL_SECONDS", "1");
    // The gate holds every handler until the search has returned; set_value then releases the
    // server threads.
    std::promise<void> over;
    // A shared_future lets the handler be copied, so it can be registered on three paths while all
    // copies wait on one gate.
    const test::FakeHandler silent = [gate = over.get_future().share()](const test::FakeRequest&) {
        gate.wait();
        return FakeResponse::text("late");
    };
    for (const auto path : {kCfSearch, kMrSearch, std::string_view("/modrinth/v2/search")})
        cat.server().on(std::string(path), silent);
    auto late = market_search(all);
    // The gate is opened only after market_search has returned, so every answer came after the
    // one-second limit.
    over.set_value();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "CurseForge 与 Modrinth 都没有响应（超时）");
}

TEST(CatalogSearch, HitsBecomeCardsWithTheirChineseSummaries) {
    test::FakeCatalog cat;
    // Hit 2's id is text and is dropped. Hit 3 has no authors and only a url logo. Hit 4 has an
    // empty thumbnail and a negative download count.
    json cf = {cf_hit(1, "A"), {{"id", "2"}, {"name", "text id"}}, {{"id", 3}, {"authors", json::array()}, {"logo", {{"url", "u"}}}},
               {{"id", 4}, {"logo", {{"thumbnailUrl", ""}}}, {"downloadCount", -3}}};
    cat.server().on(std::string(kCfSearch), FakeResponse::json({{"data", cf}, {"pagination", {{"totalCount", 4}}}}));
    cat.server().on("/mirror/translate/curseforge", [](const test::FakeRequest& r) {
        // Only the numeric ids of the kept hits, 1, 3 and 4, are sent for translation.
        EXPECT_EQ(json::parse(r.body), (json{{"modids", {1, 3, 4}}}));
        return FakeResponse::json(json::array({{{"modid", 1}, {"translated", " 甲 "}}, {{"modid", 3}, {"translated", "  "}},
                                              {{"modid", 4}, {"translated", "乙"}}, {{"modid", 4}, {"translated", "丙"}},
                                              {{"modid", "1"}, {"translated", "x"}}}), 500);
    });
    auto res = market_search(req("curseforge", "", "mod", std::nullopt, std::nullopt, std::nullopt, "downloads"));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->hits.size(), 3u) << "a hit whose id is text is left out";
    const json first = res->hits[0];
    EXPECT_EQ(first, (json{{"uid", "cf:1"}, {"platform", "curseforge"}, {"id", "1"}, {"title", "A"},
                           {"author", "cf-author"}, {"summary", "A summary"}, {"cn_summary", " 甲 "},
                           {"downloads", 1001}, {"icon_url", "https://x/t.png"}, {"categories", {"Magic"}},
                           {"project_type", "mod"}, {"updated", "2024-01-02T03:04:05Z"}}));
    EXPECT_EQ(res->hits[1].author, "Unknown");
    EXPECT_EQ(res->hits[1].icon_url, "u");
    // Hit 3's summary is only spaces, so it counts as none. Hit 1's summary keeps its surrounding
    // spaces, and the entry whose modid is the text "1" does not replace it.
    EXPECT_EQ(res->hits[1].cn_summary, std::nullopt) << "a blank summary is none";
    EXPECT_EQ(res->hits[2].icon_url, "") << "an empty thumbnail is still the thumbnail";
    EXPECT_EQ(res->hits[2].downloads, 0u);
    // Two entries for modid 4: the later one is used, and the negative count becomes 0.
    EXPECT_EQ(res->hits[2].cn_summary, "丙") << "the later summary wins";

    // The second hit's empty project_id is kept. display_categories is used over categories, and
    // its non-string 1 is dropped. The third hit's numeric project_id drops that hit.
    json mr = {mr_hit("a", "A"), {{"project_id", ""}, {"display_categories", {"x", 1}}, {"categories", {"y"}}},
               {{"project_id", 5}}};
    cat.server().on(std::string(kMrSearch), FakeResponse::json({{"hits", mr}, {"total_hits", 3}}));
    cat.server().on("/mirror/translate/modrinth", FakeResponse::json({{"not", "an array"}}));
    auto mres = market_search(req("modrinth", "", "mod", std::nullopt, std::nullopt, std::nullopt, "downloads"));
    ASSERT_TRUE(mres);
    ASSERT_EQ(mres->hits.size(), 2u);
    // A translation reply that is not an array is ignored, and the search still succeeds.
    EXPECT_EQ(mres->hits[0].icon_url, std::nullopt) << "an empty icon is none";
    EXPECT_EQ(mres->hits[0].categories, (std::vector<std::string>{"fabric", "magic"}));
    EXPECT_EQ(mres->hits[1].uid, "mr:");
    EXPECT_EQ(mres->hits[1].author, "");
    // An absent Modrinth author stays empty rather than becoming "Unknown".
    EXPECT_EQ(mres->hits[1].categories, std::vector<std::string>{"x"});
}

TEST(CatalogSearch, NoIdsNoTranslationRequest) {
    test::FakeCatalog cat;
    // A hit without an id is dropped; with no ids left, no translation request is made.
    cat.server().on(std::string(kCfSearch), FakeResponse::json({{"data", {{{"name", "no id"}}}}}));
    ASSERT_TRUE(market_search(req("curseforge", "", "mod", std::nullopt, std::nullopt, std::nullopt, "downloads")));
    EXPECT_TRUE(cat.requests_under("/mirror/translate").empty());
}

TEST(QueryLookup, ChineseQueriesBecomeSearchWordsByTheFirstRowThatFits) {
    // The lookup table has 106 rows.
    EXPECT_EQ(query_name_table().size(), 106u);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"钠", "Sodium"},
        {"  钠　", "Sodium"},
        {"Sodium", "Sodium"},
        {"  ", ""},
        {"我想装机械动力", "Create"},
        {"超多生物群系", "Biomes O' Plenty Terralith"},
        {"魔法书", "Magic Spell"},
        {"方块", "方块"},
        {" 3d皮肤 ", "CustomSkinLoader Skin Layers 3D"},  // row 93's key occurs inside it first
    };
    // Each query is trimmed, full-width space included, and the first row whose key occurs in it
    // gives the words. Text that matches no row is returned unchanged, and blank input gives an
    // empty string.
    for (const auto& [q, want] : cases) EXPECT_EQ(translate_query(q), want) << q;
}

}  // namespace
}  // namespace quarn::catalog
