/*
 * Checks how download addresses are mapped to mirror addresses and how ordered lists of addresses
 * to try are built. mirror_url rewrites an address only when the source is the mirror.
 * download_source and read_json turn the page's text into a DownloadSource, and json turns it
 * back. mirror_service names the leading folders of a mirror path. mirror_candidates orders the
 * addresses to try, and push_candidate is the step that drops empty and repeated entries.
 */
#include "game/sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarn {
namespace {

constexpr DownloadSource kOfficial = DownloadSource::official;
constexpr DownloadSource kMirror = DownloadSource::bmclapi;

const std::string B = "https://bmclapi2.bangbang93.com";
const std::string M = "https://mod.mcimirror.top";

TEST(Sources, MirrorRewriteTable) {
    // Each row pairs an input with its expected result under the mirror; rows whose two sides
    // match are left alone: plain http, a quilt maven path outside /repository/release/, and an
    // unknown host.
    const std::pair<std::string, std::string> rows[] = {
        {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", B + "/mc/game/version_manifest_v2.json"},
        {"https://piston-data.mojang.com/v1/objects/ab/client.jar", B + "/v1/objects/ab/client.jar"},
        {"https://launchermeta.mojang.com/v1/x.json", B + "/v1/x.json"},
        {"https://launcher.mojang.com/v1/objects/y", B + "/v1/objects/y"},
        {"https://resources.download.minecraft.net/ab/ab12", B + "/assets/ab/ab12"},
        {"https://libraries.minecraft.net/org/lwjgl/x.jar", B + "/maven/org/lwjgl/x.jar"},
        {"https://maven.fabricmc.net/net/fabricmc/x.jar", B + "/maven/net/fabricmc/x.jar"},
        {"https://meta.fabricmc.net/v2/versions/loader", B + "/fabric-meta/v2/versions/loader"},
        {"https://meta.quiltmc.org/v3/versions/loader", B + "/quilt-meta/v3/versions/loader"},
        {"https://maven.quiltmc.org/repository/release/org/q.jar", B + "/maven/org/q.jar"},
        {"https://maven.minecraftforge.net/net/minecraftforge/f.jar", B + "/maven/net/minecraftforge/f.jar"},
        {"https://files.minecraftforge.net/maven/net/f.jar", B + "/maven/net/f.jar"},
        {"https://maven.neoforged.net/releases/net/neoforged/n.jar", B + "/maven/net/neoforged/n.jar"},
        {"https://cdn.modrinth.com/anything", M + "/anything"},
        {"https://edge.forgecdn.net/files/1/2/a.jar", M + "/files/1/2/a.jar"},
        {"https://libraries.minecraft.net", B + "/maven"},                       // the whole address
        {"http://libraries.minecraft.net/x", "http://libraries.minecraft.net/x"},  // plain http: never
        {"https://maven.quiltmc.org/other/q.jar", "https://maven.quiltmc.org/other/q.jar"},
        {"https://littleskin.cn/api/x", "https://littleskin.cn/api/x"},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(mirror_url(in, kMirror), out) << in;
        // Only the exact text "bmclapi" chooses the mirror.
        EXPECT_EQ(mirror_url(in, download_source("bmclapi")), out) << in;
        // Case and a trailing space count: every other text, the empty one included, picks the
        // official source, which returns the address unchanged.
        for (const char* other : {"official", "", "BMCLAPI", "bmclapi "})
            EXPECT_EQ(mirror_url(in, download_source(other)), in) << other;
    }
}

TEST(Sources, ThePagesTextIsReadOnceIntoTheSource) {
    EXPECT_EQ(read_json<DownloadSource>(json("bmclapi")).value(), kMirror);
    for (const char* other : {"official", "", "BMCLAPI"})
        EXPECT_EQ(read_json<DownloadSource>(json(other)).value(), kOfficial) << other;
    // A value that is not a string fails with the JSON library's own message instead of falling
    // back to official.
    EXPECT_EQ(read_json<DownloadSource>(json(5)).error().message, "invalid type: integer `5`, expected a string");
    // Writing a source gives the exact text that reads back as it, so the setting round-trips.
    EXPECT_EQ(json(kMirror), json("bmclapi"));
    EXPECT_EQ(json(kOfficial), json("official"));
}

// What is learnt of a mirror's service holds for the addresses of that service alone: its maven,
// its assets, its copies of the game's documents and of its files are each one.
TEST(Sources, AMirrorsServicesAreItsFirstFolders) {
    // The service is the first folder after the host, but two folders for v1/packages and
    // v1/objects; a bare /v1 stays "v1", a query string is not part of it, and a host other than a
    // mirror gives "".
    const struct {
        std::string url;
        std::string service;
    } cases[] = {
        {B + "/maven/a/b.jar", "maven"},
        {B + "/assets/ab/abcd", "assets"},
        {B + "/v1/packages/0123/1.20.1.json", "v1/packages"},
        {B + "/v1/objects/0123/client.jar", "v1/objects"},
        {B + "/v1", "v1"},
        {B + "/mc/game/version_manifest_v2.json", "mc"},
        {B + "/fabric-meta/v2/versions/loader?x=1", "fabric-meta"},
        {M + "/data/AABB/versions/x/a.jar", "data"},
        {"https://libraries.minecraft.net/v1/objects/a", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mirror_service(c.url), c.service) << c.url;
}

TEST(Sources, CandidateAddresses) {
    using V = std::vector<std::string>;
    const std::string lib = "https://libraries.minecraft.net/a/b.jar";
    // The mirror copy comes first with the original as fallback; the official source, an unmapped
    // host or an empty input never gain a mirror entry.
    EXPECT_EQ(mirror_candidates(lib, kMirror), (V{B + "/maven/a/b.jar", lib}));
    EXPECT_EQ(mirror_candidates(lib, kOfficial), V{lib});
    EXPECT_EQ(mirror_candidates("https://littleskin.cn/s.png", kMirror), V{"https://littleskin.cn/s.png"});
    EXPECT_EQ(mirror_candidates("", kMirror), V{});

    // Any of the three forms of one file's address yields all three in this order, whatever the
    // source.
    const V cf = {M + "/files/1/2/a.jar", "https://edge.forgecdn.net/files/1/2/a.jar",
                  "https://mediafilez.forgecdn.net/files/1/2/a.jar"};
    for (const auto& form : cf) {
        EXPECT_EQ(mirror_candidates(form, kOfficial), cf) << form;
        EXPECT_EQ(mirror_candidates(form, kMirror), cf) << form;
    }
    // A name with '+' adds two %2B-encoded forms after the three plain ones, this time with
    // mediafilez before edge.
    EXPECT_EQ(mirror_candidates("https://edge.forgecdn.net/files/1/2/a+b+c.jar", kOfficial),
              (V{M + "/files/1/2/a+b+c.jar", "https://edge.forgecdn.net/files/1/2/a+b+c.jar",
                 "https://mediafilez.forgecdn.net/files/1/2/a+b+c.jar",
                 "https://mediafilez.forgecdn.net/files/1/2/a%2Bb%2Bc.jar",
                 "https://edge.forgecdn.net/files/1/2/a%2Bb%2Bc.jar"}));

    // Under /data/ the mirror and CDN forms pair with each other for either source; elsewhere on
    // that host only the mirror source adds the mirror form.
    const V mr = {M + "/data/AANobbMI/versions/x/sodium.jar", "https://cdn.modrinth.com/data/AANobbMI/versions/x/sodium.jar"};
    EXPECT_EQ(mirror_candidates(mr[0], kOfficial), mr);
    EXPECT_EQ(mirror_candidates(mr[1], kMirror), mr);
    // The Modrinth CDN outside "/data/" falls to the mirror table.
    EXPECT_EQ(mirror_candidates("https://cdn.modrinth.com/x", kMirror), (V{M + "/x", "https://cdn.modrinth.com/x"}));
    EXPECT_EQ(mirror_candidates("https://cdn.modrinth.com/x", kOfficial), V{"https://cdn.modrinth.com/x"});

    // Empty strings and ones already present are skipped, so "a","","a","b" leaves {"a","b"} in
    // first-seen order.
    V list;
    push_candidate(list, "a");
    push_candidate(list, "");
    push_candidate(list, "a");
    push_candidate(list, "b");
    EXPECT_EQ(list, (V{"a", "b"}));
}

}  // namespace
}  // namespace quarn
