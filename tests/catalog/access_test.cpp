// The catalogue getters and id tables, against loopback fakes of the mirror and Modrinth.
#include <gtest/gtest.h>

#include "catalog/access.hpp"
#include "catalog/curseforge.hpp"
#include "catalog/unicode.hpp"
#include "support/fake_catalog.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"

namespace quarn::catalog {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

// Kind lookup is exact and case-sensitive: an empty kind or a wrongly cased one such as "Modpack"
// gets the same id as "mod" rather than failing.
TEST(CatalogTables, KindsCategoriesAndLoadersMapToTheCataloguesIds) {
    const std::vector<std::pair<std::string, int>> classes = {
        {"modpack", 4471}, {"resourcepack", 12}, {"shader", 6552}, {"world", 17},
        {"datapack", 6945}, {"mod", 6},          {"", 6},          {"Modpack", 6}};
    for (const auto& [kind, id] : classes) EXPECT_EQ(curseforge_class_id(kind), id) << kind;

    EXPECT_EQ(curseforge_category_id("magic"), 419);
    EXPECT_EQ(curseforge_category_id("library"), 421);
    // Categories are also matched exactly and have no fallback: "Magic", "all" and an empty slug
    // give no id for either catalogue.
    for (std::string slug : {"Magic", "all", ""}) {
        EXPECT_EQ(curseforge_category_id(slug), std::nullopt) << slug;
        EXPECT_EQ(modrinth_category(slug), std::nullopt) << slug;
    }
    // A known Modrinth category slug is passed through unchanged.
    EXPECT_EQ(modrinth_category("worldgen"), "worldgen");

    // Loader lookup ignores case, so "QUILT" finds 5, but not surrounding spaces; a plain game
    // ("vanilla") or an empty name has no loader type.
    const std::vector<std::pair<std::string, std::optional<int>>> loaders = {
        {"NeoForge", 6}, {"Forge", 1}, {"fabric", 4}, {"QUILT", 5},
        {" forge", std::nullopt}, {"vanilla", std::nullopt}, {"", std::nullopt}};
    for (const auto& [name, type] : loaders) EXPECT_EQ(curseforge_loader_type(name), type) << name;
}

TEST(CatalogTables, TitleKeysIgnoreCaseSpacesAndPunctuationButKeepEveryScript) {
    // Lowercasing and dropping spaces and punctuation reduce both titles to the same key, so two
    // spellings of one project compare equal.
    EXPECT_EQ(title_key("Sodium"), title_key("so-dium !"));
    EXPECT_EQ(title_key("Farmer's Delight"), "farmersdelight");
    // Non-ASCII letters are lowercased as well, É to é, and digits stay.
    EXPECT_EQ(title_key("ÉCLAIR 2"), "éclair2");
    // Han characters count as letters, so a title mixing scripts keeps both parts.
    EXPECT_EQ(title_key("机械动力 Create"), "机械动力create");
    // A title made only of symbols, spaces and dashes reduces to an empty key.
    EXPECT_EQ(title_key("★ ☆ --"), "");
    EXPECT_EQ(unicode_lower("NeoForge"), "neoforge");
}

TEST(CatalogTables, ValuesAreEncodedIntoAddresses) {
    // Every reserved character, including '/', is percent-encoded and a space becomes %20 rather
    // than '+', so a value stays one query value or one path segment.
    EXPECT_EQ(enc("a b/c?d&e=f"), "a%20b%2Fc%3Fd%26e%3Df");
    // Non-ASCII text is encoded byte by byte from its UTF-8 form, with uppercase hex digits.
    EXPECT_EQ(enc("钠"), "%E9%92%A0");
    // The value is first wrapped as a one-string JSON array, then the whole array text, brackets
    // and quotes included, is encoded.
    EXPECT_EQ(enc_json_list("1.20.1"), "%5B%221.20.1%22%5D");
    // The slug is encoded as one segment, so "../x" cannot climb out of the project path.
    EXPECT_EQ(modrinth_project_page("../x"), "https://modrinth.com/project/..%2Fx");
}

// One attempt, whose failure says what failed: no answer, an error status, a body that is not
// JSON, or JSON that is not the answer asked for (an error document, a bare value) and so never
// reads as an empty one.
TEST(CurseForgeGet, OneAttemptWhoseFailureSaysWhatFailed) {
    test::FakeCatalog cat;
    auto& s = cat.server();
    // Each route is registered under the mirror's prefix, while curseforge_get is given only the
    // part after it.
    s.on("/mirror/curseforge/v1/missing", FakeResponse::with_status(404));
    s.on("/mirror/curseforge/v1/html", FakeResponse::text("<html>busy</html>"));
    s.on("/mirror/curseforge/v1/null", FakeResponse::text("null"));
    s.on("/mirror/curseforge/v1/list", FakeResponse::text("[1,2]"));
    s.on("/mirror/curseforge/v1/busy", FakeResponse::json({{"code", 503}, {"message", "Service Unavailable"}}));
    s.on("/mirror/curseforge/v1/mod", FakeResponse::json({{"data", {{"id", 1}}}}));

    auto missing = curseforge_get("/missing", DocumentKind::curseforge_project);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("CurseForge 镜像不可用：")) << missing.error().message;
    // A 404 is reported as not_found, keeping that kind apart from other failures.
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    // One request per call shows that a failed call is not retried.
    EXPECT_EQ(s.count("/mirror/curseforge/v1/missing"), 1u);

    auto html = curseforge_get("/html", DocumentKind::curseforge_project);
    ASSERT_FALSE(html);
    // A body that does not parse as JSON has its own wording, distinct from JSON of the wrong
    // shape below.
    EXPECT_EQ(html.error().message, "CurseForge 镜像不可用：mod.mcimirror.top 返回的内容无法识别");

    // JSON null, a bare array and an error document with a code all parse, yet none is project
    // data, so each is a failure rather than an empty project.
    for (const char* path : {"/null", "/list", "/busy"}) {
        auto other = curseforge_get(path, DocumentKind::curseforge_project);
        ASSERT_FALSE(other) << path;
        EXPECT_EQ(other.error().message, "CurseForge 镜像不可用：mod.mcimirror.top 返回的内容不是项目信息") << path;
        EXPECT_EQ(s.count(std::string("/mirror/curseforge/v1") + path), 1u) << path;
    }
    // The message names the document kind asked for, so the same body reads as not a search result
    // when a search was wanted.
    EXPECT_EQ(curseforge_get("/busy", DocumentKind::curseforge_search).error().message,
              "CurseForge 镜像不可用：mod.mcimirror.top 返回的内容不是搜索结果");
    // A well-formed answer is returned as the parsed JSON itself.
    EXPECT_EQ(curseforge_get("/mod", DocumentKind::curseforge_project), (json{{"data", {{"id", 1}}}}));
}

TEST(ModrinthGet, TheOfficialApiAnswersWhenTheMirrorFailsInAnyWay) {
    test::FakeCatalog cat;
    auto& s = cat.server();
    const json official = {{"id", "official"}, {"slug", "o"}}, mirror = {{"id", "mirror"}, {"slug", "m"}};
    // Paths a, b, e and f fail on the mirror in different ways and each has an official answer; c
    // succeeds on the mirror.
    s.on("/mirror/modrinth/v2/a", FakeResponse::with_status(502));
    s.on("/modrinth/v2/a", FakeResponse::json(official));
    s.on("/mirror/modrinth/v2/b", FakeResponse::text("not json"));
    s.on("/modrinth/v2/b", FakeResponse::json(official));
    s.on("/mirror/modrinth/v2/c", FakeResponse::json(mirror));
    // An answer of status 200 that is not the one asked for: an error document, another shape.
    s.on("/mirror/modrinth/v2/e", FakeResponse::json({{"code", 503}, {"message", "Service Unavailable"}}));
    s.on("/modrinth/v2/e", FakeResponse::json(official));
    s.on("/mirror/modrinth/v2/f", FakeResponse::json(json::array()));
    s.on("/modrinth/v2/f", FakeResponse::json(official));

    const auto project = [](std::string_view path) { return modrinth_get(path, DocumentKind::modrinth_project); };
    // A 502 from the mirror and a body that is not JSON both lead to the official answer.
    EXPECT_EQ(project("/a"), official);
    EXPECT_EQ(project("/b"), official);
    EXPECT_EQ(project("/c"), mirror);
    EXPECT_EQ(s.count("/modrinth/v2/c"), 0u) << "the official API is asked only when the mirror fails";
    // Status 200 is not enough: an error document and an empty array from the mirror are rejected
    // as project data, and the official API is asked.
    EXPECT_EQ(project("/e"), official);
    EXPECT_EQ(project("/f"), official);
    // Acceptance depends on the kind: the empty array that fails as a project is a valid, empty
    // version list, so the mirror's answer is returned.
    EXPECT_EQ(modrinth_get("/f", DocumentKind::modrinth_versions), json::array()) << "an empty list is a list of versions";

    // Replacing the official handler for /e makes both sources answer with something that is not
    // project data.
    s.on("/modrinth/v2/e", FakeResponse::json({{"error", "not_found"}}));
    auto neither = project("/e");
    ASSERT_FALSE(neither);
    // When both sources fail, the official host is the one named.
    EXPECT_EQ(neither.error().message, "Modrinth 不可用：api.modrinth.com 返回的内容不是项目信息");

    // With the mirror down and the official connection dropped, neither source gives any response.
    cat.set_mirror_down(true);
    s.on("/modrinth/v2/d", FakeResponse::dropped());
    auto both = project("/d");
    ASSERT_FALSE(both);
    EXPECT_TRUE(both.error().message.starts_with("Modrinth 不可用：")) << both.error().message;
    EXPECT_NE(both.error().message.find("api.modrinth.com"), std::string::npos)
        << "the official address's failure is the one reported: " << both.error().message;
    // The detail starts with the full official address asked for, so the failed request can be
    // identified.
    EXPECT_TRUE(both.error().detail.starts_with("https://api.modrinth.com/v2/d")) << both.error().detail;
}

TEST(CurseForgeFiles, AddressesComeFromTheCatalogueOrFromTheId) {
    CfFile f;
    f.id = 12;
    f.fileName = "my mod+1.jar";
    // With no catalogue address the path is built from the id as id/1000 and id%1000, here 0 and
    // 12, and the name is encoded so the space and '+' become %20 and %2B.
    EXPECT_EQ(curseforge_file_url(f, true), "https://mod.mcimirror.top/files/0/12/my%20mod%2B1.jar");
    // The flag only picks the mirror host or the CDN host for the same path.
    EXPECT_EQ(curseforge_file_url(f, false), "https://edge.forgecdn.net/files/0/12/my%20mod%2B1.jar");
    f.id = 3005;
    // 3005 splits into 3 and 5; the remainder is written without leading zeros.
    EXPECT_EQ(curseforge_file_url(f, false), "https://edge.forgecdn.net/files/3/5/my%20mod%2B1.jar");

    f.downloadUrl = "https://edge.forgecdn.net/files/9/9/x.jar";
    // A catalogue address takes precedence over the id; for the mirror only its host is swapped
    // and its path is kept.
    EXPECT_EQ(curseforge_file_url(f, true), "https://mod.mcimirror.top/files/9/9/x.jar");
    EXPECT_EQ(curseforge_file_url(f, false), "https://edge.forgecdn.net/files/9/9/x.jar");

    f.fileName.reset();
    // The name is required even when the catalogue gave a full address.
    EXPECT_EQ(curseforge_file_url(f, true), std::nullopt) << "no name, no address";

    // The lenient reader: a string id or a negative length is as good as none.
    auto read = read_json<CfFile>(json{{"id", "12"}, {"fileName", "a.jar"}, {"fileLength", -1},
                                       {"hashes", {{{"value", "AB"}, {"algo", 1}}, {{"value", std::string(40, 'c')}, {"algo", 1}}}}});
    ASSERT_TRUE(read);
    // A string id is dropped rather than converted, and the rest of the record still reads.
    EXPECT_EQ(read->id, std::nullopt);
    // A negative length is dropped the same way.
    EXPECT_EQ(read->fileLength, std::nullopt);
    // "AB" fails the length check, so the 40-character entry after it is returned.
    EXPECT_EQ(curseforge_sha1(*read), std::string(40, 'c')) << "only a well-formed SHA-1 is used";
}

TEST(CurseForgeFiles, LoaderAndVersionMatching) {
    // Builds a record with only a name and game-version tags; loader names appear among those
    // tags.
    auto file = [](std::string name, std::vector<std::string> tags) {
        CfFile f;
        f.fileName = std::move(name);
        f.gameVersions = std::move(tags);
        return f;
    };
    struct Case {
        CfFile f;
        ModLoader loader;
        bool matches;
    };
    // With no loader tag, the name is searched for the loader's word, so "neoforge" counts as
    // forge while a name with another loader's word fails; a file tagged with several loaders
    // matches each of them.
    const std::vector<Case> cases = {
        {file("a.jar", {"1.20.1", "Forge"}), ModLoader::forge, true},
        {file("a.jar", {"1.20.1", "Forge"}), ModLoader::fabric, false},
        {file("a.jar", {"1.20.1"}), ModLoader::fabric, true},                    // untagged: any loader
        {file("a-neoforge.jar", {"1.20.1"}), ModLoader::forge, true},            // "forge" is in the name
        {file("a-fabric.jar", {"1.20.1"}), ModLoader::quilt, false},
        {file("a.jar", {"1.20.1", "Fabric", "Quilt"}), ModLoader::quilt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(curseforge_file_matches(c.f, c.loader), c.matches) << *c.f.fileName << " for " << loader_name(c.loader);

    const CfFile forge = file("a.jar", {"1.20.1", "Forge"});
    // Fitting needs both the game version among the tags and a matching loader.
    EXPECT_TRUE(curseforge_file_fits(forge, "1.20.1", ModLoader::forge));
    EXPECT_FALSE(curseforge_file_fits(forge, "1.19.2", ModLoader::forge)) << "another game version";
    EXPECT_FALSE(curseforge_file_fits(forge, "1.20.1", ModLoader::fabric)) << "another loader";
    // An empty version with no loader puts no condition on the file.
    EXPECT_TRUE(curseforge_file_fits(forge, "", std::nullopt));
    EXPECT_TRUE(curseforge_file_fits(file("a.jar", {"1.20.1", "NeoForge"}), "1.20.1", std::nullopt))
        << "any file serves the plain game";
}

TEST(CurseForgeFiles, DownloadGoesFromTheMirrorToTheCdnAndChecksTheSha1) {
    test::TempDir dir;
    test::FakeCatalog cat;
    // Project 7 lists two files; the second is served with bytes that do not match its listed
    // SHA-1.
    cat.cf_project(7, {}, {{.id = 70, .name = "good.jar"}, {.id = 71, .name = "bad.jar", .wrong_sha1 = true}});
    const json listed = cat.cf_file_json(7, {.id = 70, .name = "good.jar"});
    // The record is read from the JSON the fake lists, so its hash and address are what the
    // catalogue gives.
    const CfFile good = *read_json<CfFile>(listed);

    // With the mirror refusing, the bytes must come from the CDN.
    cat.set_mirror_down(true);
    ASSERT_TRUE(download_curseforge_file(good, dir / "good.jar"));
    EXPECT_EQ(test::read_text(dir / "good.jar"), "good.jar bytes");
    // Requests to both hosts show that the mirror was tried and the CDN served the file.
    EXPECT_FALSE(cat.requests_under("/cfcdn/files/0/70/good.jar").empty());
    EXPECT_FALSE(cat.requests_under("/mirror/files/0/70/good.jar").empty()) << "the mirror is tried first";

    const CfFile bad = *read_json<CfFile>(cat.cf_file_json(7, {.id = 71, .name = "bad.jar", .wrong_sha1 = true}));
    auto r = download_curseforge_file(bad, dir / "bad.jar");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("无法下载 bad.jar：")) << r.error().message;
    EXPECT_NE(r.error().message.find("SHA-1 校验值不符"), std::string::npos) << r.error().message;
    // A download whose hash does not match leaves no file at the target.
    EXPECT_FALSE(fs::exists(dir / "bad.jar"));

    // The request count is taken first so the check below can show that no request was made.
    const std::size_t before = cat.server().requests().size();
    CfFile nameless = good;
    nameless.fileName.reset();
    auto none = download_curseforge_file(nameless, dir / "x.jar");
    ASSERT_FALSE(none);
    // Without a name there is no address, and the failure is reported before any request.
    EXPECT_EQ(none.error().message, "CurseForge 目录中没有此文件的下载地址");
    EXPECT_EQ(cat.server().requests().size(), before) << "nothing is asked for without an address";
}

}  // namespace
}  // namespace quarn::catalog
