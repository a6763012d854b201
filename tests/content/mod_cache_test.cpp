// What the mods list and the update check remember of each jar: an unchanged jar is not read
// again (shown here by changing its bytes behind the file system's back, keeping its stamp),
// any real change is read afresh, and a damaged cache is ignored.
#include "content/mod_cache.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "content/commands.hpp"
#include "content/files.hpp"
#include "content/mod_updates.hpp"
#include "support/pictures.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/fake_mojang.hpp"
#include "platform/file_stamp.hpp"
#include "util/base64.hpp"
#include "util/hash.hpp"

namespace quarn::content {
namespace {

// Where listings send their notes.
test::RecordingApp listing_app;

namespace fs = std::filesystem;

struct Instance {
    test::TempDir dir;
    fs::path root = dir / "root";
    fs::path mods = root / "versions/demo/mods";
    Instance() { dir.write("root/versions/demo/demo.json", R"({"id":"demo"})"); }
    std::vector<FileEntry> list() const {
        auto r = list_files(listing_app, root.string(), "demo", "mods");
        EXPECT_TRUE(r) << r.error().message;
        return r ? *read_json<std::vector<FileEntry>>(*r) : std::vector<FileEntry>{};
    }
};

std::string jar_named(const std::string& name) {
    return test::make_zip({{"fabric.mod.json", R"({"id":"x","name":")" + name + R"(","version":"1"})"}});
}

// Puts `bytes` (of the file's length) into the file in place and sets its write time back: the
// stamp the cache keys on stays, only the content changes.
void rewrite_keeping_stamp(const fs::path& p, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    ASSERT_EQ(static_cast<std::uint64_t>(before.st_size), bytes.size());
    {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(ModCache, UnchangedJarsAreNotReadAgainAndChangedOnesAre) {
    Instance inst;
    const std::string alpha = jar_named("Alpha"), omega = jar_named("Omega");
    ASSERT_EQ(alpha.size(), omega.size());
    inst.dir.write("root/versions/demo/mods/a.jar", alpha);
    ASSERT_EQ(inst.list().at(0).name, "Alpha");
    EXPECT_TRUE(fs::exists(inst.root / "versions/demo" / ModCache::kFileName));

    // Same stamp: the cache answers; the rename of a switch keeps the jar known.
    rewrite_keeping_stamp(inst.mods / "a.jar", omega);
    EXPECT_EQ(inst.list().at(0).name, "Alpha");
    ASSERT_TRUE(toggle_mod(inst.root.string(), "demo", "a.jar"));
    auto listed = inst.list();
    EXPECT_EQ(listed.at(0).name, "Alpha");
    EXPECT_FALSE(listed.at(0).enabled);

    // A new write time, a replaced file, a damaged cache: read from the jar again.
    fs::last_write_time(inst.mods / "a.jar.disabled", fs::last_write_time(inst.mods / "a.jar.disabled") + std::chrono::seconds(5));
    EXPECT_EQ(inst.list().at(0).name, "Omega");
    inst.dir.write("root/versions/demo/mods/a.jar.disabled", jar_named("Theta"));
    EXPECT_EQ(inst.list().at(0).name, "Theta");
    // A damaged cache (cut short, of another format, garbage) is not trusted: each round the jar
    // changes behind its stamp, so a trusted cache would show the previous round's name.
    const fs::path cache = inst.root / "versions/demo" / ModCache::kFileName;
    const std::function<void()> damages[] = {
        [&] { fs::resize_file(cache, fs::file_size(cache) - 3); },
        [&] { inst.dir.write("root/versions/demo/" + std::string(ModCache::kFileName), "quarn-mods-cache 9\nend 0\n"); },
        [&] { inst.dir.write("root/versions/demo/" + std::string(ModCache::kFileName), "garbage"); },
        [&] { fs::resize_file(cache, 40); },
    };
    bool odd = false;
    for (const auto& damage : damages) {
        odd = !odd;
        rewrite_keeping_stamp(inst.mods / "a.jar.disabled", odd ? omega : alpha);
        damage();
        EXPECT_EQ(inst.list().at(0).name, odd ? "Omega" : "Alpha");
    }
    // A listing that writes the cache again (a new jar came) keeps the jars it did not read.
    ASSERT_EQ(inst.list().at(0).name, "Alpha");
    inst.dir.write("root/versions/demo/mods/b.jar", jar_named("Bravo"));
    EXPECT_EQ(inst.list().size(), 2u);
    rewrite_keeping_stamp(inst.mods / "a.jar.disabled", omega);
    EXPECT_EQ(inst.list().at(0).name, "Alpha");
}

// The icon lent to the cache while it is written comes back to the answer: on the first
// listing, on one the cache answers, and on one that writes the cache again for a new jar. The
// icons of eight jars (pictures of noise, each of tens of kilobytes) make a cache of several
// blocks as it is written.
TEST(ModCache, IconsComeBackFromTheCacheOnEveryListing) {
    Instance inst;
    std::vector<std::string> expected;
    for (std::uint32_t j = 0; j < 8; ++j) {
        std::vector<unsigned char> px;
        std::uint32_t v = 7 + j;
        for (int i = 0; i < 90 * 90 * 4; ++i) px.push_back(static_cast<unsigned char>((v = v * 1103515245u + 12345u) >> 23));
        const std::string png = test::write_png(90, 90, px.data(), PNG_FORMAT_RGBA);
        const std::string id(1, static_cast<char>('a' + j));
        inst.dir.write("root/versions/demo/mods/" + id + ".jar",
                       test::make_zip({{"fabric.mod.json", R"({"id":")" + id + R"(","icon":"i.png"})"}, {"i.png", png}}));
        expected.push_back("data:image/png;base64," + base64_encode(png));
    }
    for (int round = 0; round < 3; ++round) {
        if (round == 2) inst.dir.write("root/versions/demo/mods/z.jar", jar_named("Zulu"));
        const auto listed = inst.list();
        ASSERT_EQ(listed.size(), round == 2 ? 9u : 8u);
        for (std::size_t j = 0; j < expected.size(); ++j) EXPECT_EQ(listed.at(j).icon, expected[j]) << "listing " << round;
    }
    EXPECT_GT(fs::file_size(inst.root / "versions/demo" / ModCache::kFileName), 2u * (64u << 10));
}

// A folder large enough to be read by several workers at once: each jar keeps its own name and
// icon, on the listing that reads them and on the one the cache answers.
TEST(ModCache, JarsReadBySeveralWorkersKeepTheirOwnMetadata) {
    Instance inst;
    constexpr int kJars = 260;
    const auto name = [](int i) { return "Mod " + std::string(1, static_cast<char>('A' + i / 26 % 26)) + std::to_string(1000 + i); };
    const auto icon = [](int i) { return test::png_picture(1 + i % 7, 1 + i / 7 % 5, static_cast<unsigned char>(i)); };
    for (int i = 0; i < kJars; ++i)
        inst.dir.write("root/versions/demo/mods/m" + std::to_string(i) + ".jar",
                       test::make_zip({{"fabric.mod.json", R"({"id":"m","name":")" + name(i) + R"(","icon":"i.png"})"},
                                       {"i.png", icon(i)}}));
    for (int round = 0; round < 2; ++round) {
        const auto listed = inst.list();
        ASSERT_EQ(listed.size(), std::size_t{kJars});
        for (const FileEntry& e : listed) {
            const int i = std::stoi(e.file_name.substr(1));
            EXPECT_EQ(e.name, name(i)) << e.file_name << " listing " << round;
            EXPECT_EQ(e.icon, "data:image/png;base64," + base64_encode(icon(i))) << e.file_name << " listing " << round;
        }
    }
}

TEST(ModCache, TheUpdateCheckSharesTheHashesWithTheList) {
    Instance inst;
    const std::string one(5000, '1'), two(5000, '2');
    inst.dir.write("root/versions/demo/mods/m.jar", one);
    const std::string sha_one = *file_sha1_hex(inst.mods / "m.jar");
    ASSERT_EQ(scan_mods_for_update(inst.mods, nullptr).at(0).sha1, sha_one);
    const auto sha_of_m = [&] {
        for (const auto& m : scan_mods_for_update(inst.mods, nullptr))
            if (m.file_name == "m.jar") return m.sha1;
        return std::string();
    };
    // The list keeps the hash it did not compute; the next check takes it from the cache.
    inst.list();
    inst.dir.write("root/versions/demo/mods/n.jar", one);  // the next listing writes the cache again
    inst.list();
    rewrite_keeping_stamp(inst.mods / "m.jar", two);
    EXPECT_EQ(sha_of_m(), sha_one);
    fs::last_write_time(inst.mods / "m.jar", fs::last_write_time(inst.mods / "m.jar") - std::chrono::seconds(5));
    EXPECT_EQ(sha_of_m(), *file_sha1_hex(inst.mods / "m.jar"));
}

TEST(ModCache, ACacheOfAFormerFormatKeepsItsHashesAndIsReadAgain) {
    // The former formats kept icons whole (1) or icons that do not decode (2): their names and
    // icons are read from the jars again, their hashes are still good.
    for (const char* format : {"1", "2"}) {
        Instance inst;
        inst.dir.write("root/versions/demo/mods/m.jar", jar_named("Fresh"));
        const auto s = platform::file_stamp(inst.mods / "m.jar");
        ASSERT_TRUE(s);
        const std::string sha(40, 'a');
        inst.dir.write("root/versions/demo/" + std::string(ModCache::kFileName),
                       "quarn-mods-cache " + std::string(format) + "\n" + std::to_string(s->size) + ' ' +
                           std::to_string(s->modified_ns) + ' ' + std::to_string(s->device) + ' ' +
                           std::to_string(s->inode) + " 3 " + sha + " 5 0 0 4\nStaleICON\nend 1\n");
        const auto listed = inst.list();
        ASSERT_EQ(listed.size(), 1u) << format;
        EXPECT_EQ(listed[0].name, "Fresh") << format;
        EXPECT_FALSE(listed[0].icon) << format;
        EXPECT_EQ(scan_mods_for_update(inst.mods, nullptr).at(0).sha1, sha) << format;
    }
}

// A cache whose lines are out of the order this program writes them in, one jar given twice:
// each jar is still found, and of the two lines the last counts.
TEST(ModCache, LinesInAnyOrderAndTheLastOfAJarCounts) {
    Instance inst;
    inst.dir.write("root/versions/demo/mods/a.jar", jar_named("JarA"));
    inst.dir.write("root/versions/demo/mods/b.jar", jar_named("JarB"));
    const auto line = [&](const char* jar, const std::string& name) {
        const auto s = platform::file_stamp(inst.mods / jar);
        EXPECT_TRUE(s);
        return std::to_string(s->size) + ' ' + std::to_string(s->modified_ns) + ' ' + std::to_string(s->device) + ' ' +
               std::to_string(s->inode) + " 1 - " + std::to_string(name.size()) + " 0 0 0\n" + name + "\n";
    };
    inst.dir.write("root/versions/demo/" + std::string(ModCache::kFileName),
                   "quarn-mods-cache 3\n" + line("a.jar", "Stale") + line("b.jar", "Bee") + line("a.jar", "Ay") +
                       "end 3\n");
    std::vector<std::string> names;
    for (const auto& e : inst.list()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Ay", "Bee"}));
}

}  // namespace
}  // namespace quarn::content
