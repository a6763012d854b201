// A project's detail from either catalogue.
#include <gtest/gtest.h>

#include "market/commands.hpp"
#include "market/detail.hpp"
#include "support/fake_catalog.hpp"

namespace quarn::market {
namespace {

using test::FakeResponse;

TEST(MarketDetail, CurseForgeGalleryVersionsAndWebsite) {
    test::FakeCatalog cat;
    // Of the three screenshots, the one without a url is dropped, and a missing title reads as
    // empty. Of the four file indexes, a repeated 1.20.1 and the non-text version 5 are dropped,
    // leaving 1.20.1 then 1.19.2 in first-seen order.
    cat.cf_project(42, {{"screenshots", {{{"url", "https://s/1.png"}, {"title", "One"}}, {{"url", "https://s/2.png"}},
                                         {{"title", "no url"}}}},
                        {"latestFilesIndexes", {{{"gameVersion", "1.20.1"}, {"modLoader", 1}},
                                                {{"gameVersion", "1.19.2"}},
                                                {{"gameVersion", "1.20.1"}, {"modLoader", 4}},
                                                {{"gameVersion", 5}}}},
                        {"links", {{"websiteUrl", "https://www.curseforge.com/minecraft/mc-mods/x"}}}},
                   {});
    auto d = market_detail("curseforge", "42");
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(json(*d), (json{{"gallery", {{{"url", "https://s/1.png"}, {"title", "One"}}, {{"url", "https://s/2.png"}, {"title", ""}}}},
                              {"game_versions", {"1.20.1", "1.19.2"}},
                              {"website", "https://www.curseforge.com/minecraft/mc-mods/x"}}));

    // A project with nothing to show reads as an empty detail; an answer that is no project (an
    // error document) is a failure, not an empty detail.
    cat.server().on("/mirror/curseforge/v1/mods/43", FakeResponse::json({{"data", {{"screenshots", 5}}}}));
    // Here `screenshots` is a number, not a list, and nothing else is given. The result is an
    // empty gallery, no versions and an empty website, not an error.
    auto bare = market_detail("curseforge", "43");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ(json(*bare), (json{{"gallery", json::array()}, {"game_versions", json::array()}, {"website", ""}}));
    // An answer without `data` is refused with the mirror-unavailable message naming the host.
    cat.server().on("/mirror/curseforge/v1/mods/45", FakeResponse::json({{"nothing", true}}));
    auto no_project = market_detail("curseforge", "45");
    ASSERT_FALSE(no_project);
    EXPECT_EQ(no_project.error().message, "CurseForge 镜像不可用：mod.mcimirror.top 返回的内容不是项目信息");
    // Project 44 is never registered with the fake catalogue, so only the message's prefix is
    // fixed.
    auto gone = market_detail("curseforge", "44");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().message.starts_with("CurseForge 镜像不可用："));
}

TEST(MarketDetail, ModrinthFromTheMirrorOrTheOfficialApi) {
    test::FakeCatalog cat;
    // The slug differs from the id, and the website below is built from the id that was asked for.
    cat.mr_project("AABB", {{"slug", "other-slug"}, {"game_versions", {"1.19.2", "1.20.1"}},
                            {"gallery", {{{"url", "https://g/1.png"}, {"title", nullptr}, {"featured", true}}}}},
                   {});
    // With the mirror down, modrinth, all and the empty text alike still yield the detail, served
    // by the official API.
    cat.set_mirror_down(true);
    for (std::string platform : {"modrinth", "all", ""}) {
        auto d = market_detail(platform, "AABB");
        ASSERT_TRUE(d) << d.error().message;
        // Modrinth's own gallery objects and version list, as received.
        EXPECT_EQ(json(*d), (json{{"gallery", {{{"featured", true}, {"title", nullptr}, {"url", "https://g/1.png"}}}},
                                  {"game_versions", {"1.19.2", "1.20.1"}},
                                  {"website", "https://modrinth.com/project/AABB"}}));
    }
    cat.mr_project("BARE", {{"slug", "bare"}}, {});
    auto bare = market_detail("modrinth", "BARE");
    ASSERT_TRUE(bare) << bare.error().message;
    // Members Modrinth leaves out pass through as null, where CurseForge gives empty lists.
    EXPECT_EQ(json(*bare), (json{{"gallery", nullptr}, {"game_versions", nullptr},
                                 {"website", "https://modrinth.com/project/BARE"}}));
    auto none = market_detail("modrinth", "none");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.starts_with("Modrinth 不可用：")) << none.error().message;
    cat.server().clear_log();
    (void)market_detail("modrinth", "a/../b");
    // The id is percent-encoded as one path segment, so its slashes and dots cannot reach another
    // path.
    EXPECT_EQ(cat.requests_under("/mirror/modrinth/v2/project/").front(), "/mirror/modrinth/v2/project/a%2F..%2Fb");
}

}  // namespace
}  // namespace quarn::market
