// The program's own pack: written from an instance, read back by the pack reader.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <unistd.h>

#include "content/commands.hpp"
#include "catalog/pack_install.hpp"
#include "catalog/pack_reader.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"
#include "util/zip.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;

constexpr int kStored = 0, kDeflated = 8;

std::vector<std::string> entry_names(const fs::path& archive) {
    auto zip = ZipReader::open(archive);
    std::vector<std::string> out;
    if (zip)
        for (const ZipEntry& e : zip->entries()) out.emplace_back(e.name);
    return out;
}

// A folder below `base` whose path is longer than the system takes whole, so that it cannot be
// listed by its path (even by root), with one file in it; made and removed a level at a time.
class DeepFolder {
public:
    explicit DeepFolder(const fs::path& base) {
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 20 && fd >= 0; ++i) {
            fds_.push_back(fd);
            (void)::mkdirat(fd, name_.c_str(), 0755);
            fd = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd < 0) return;
        fds_.push_back(fd);
        const int file = ::openat(fd, "deep.cfg", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) ::close(file);
    }
    ~DeepFolder() {
        if (fds_.empty()) return;
        (void)::unlinkat(fds_.back(), "deep.cfg", 0);
        for (std::size_t i = fds_.size() - 1; i > 0; --i) {
            ::close(fds_[i]);
            (void)::unlinkat(fds_[i - 1], name_.c_str(), AT_REMOVEDIR);
        }
        ::close(fds_[0]);
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

private:
    std::string name_ = std::string(250, 'd');
    std::vector<int> fds_;
};

// Every folder is listed and read through its parent, so a folder whose path is longer than the
// system takes whole is exported like any other; one that is there but cannot be listed fails the
// export instead of being left out, and the export before it stays.
TEST(PackExport, FoldersAreReadThroughTheirParentsAndOneThatCannotBeReadFailsTheExport) {
    test::TempDir dir;
    dir.write("root/versions/F/F.json", json{{"id", "F"}}.dump());
    dir.write("root/versions/F/mods/a.jar", "a");
    const fs::path archive = dir / "root/exports/F.quarn.zip";
    {
        const DeepFolder deep(dir.mkdir("root/versions/F/config"));
        auto path = export_pack((dir / "root").string(), "F");
        ASSERT_TRUE(path) << path.error().message;
        const auto names = entry_names(archive);
        ASSERT_EQ(names.size(), 3u);
        EXPECT_TRUE(names.back().starts_with("overrides/config/ddd") && names.back().ends_with("/deep.cfg")) << names.back();
    }
    const std::string before = test::read_text(archive);

    const fs::path locked = dir.write("root/versions/F/config/locked/x.cfg", "x").parent_path();
    fs::permissions(locked, fs::perms::none);
    const auto attempt = [&] {
        auto r = export_pack((dir / "root").string(), "F");
        return std::vector<std::string>{r ? std::string("exported") : r.error().message};
    };
    std::vector<std::string> answer;
    if (::geteuid() == 0) {
        // Root reads every folder: the export runs as another user, who may write the game folder.
        for (const fs::path& p : {dir.path(), dir / "root", dir / "root/exports"}) fs::permissions(p, fs::perms::all);
        answer = test::as_user(65534, attempt);
        if (answer == std::vector<std::string>{"could not become the other user"}) GTEST_SKIP() << answer[0];
    } else {
        answer = attempt();
    }
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer[0].starts_with("无法读取文件夹：" + locked.string() + "：")) << answer[0];
    EXPECT_EQ(test::read_text(archive), before);
}

TEST(PackExport, AFabricInstanceRoundTripsThroughThePackReader) {
    test::TempDir dir;
    const json doc = {{"id", "F"}, {"inheritsFrom", "1.20.1"},
                      {"libraries", {{{"name", "net.fabricmc:fabric-loader:0.15.11"}}}}};
    dir.write("root/versions/F/F.json", doc.dump());
    dir.write("root/versions/F/mods/a.jar", "a");
    dir.write("root/versions/F/mods/b.jar.disabled", "b");
    dir.write("root/versions/F/config/x/y.cfg", "y");
    dir.write("root/versions/F/saves/W/level.dat", "not exported");
    dir.write("root/versions/F/options.txt", "not exported");
    auto path = export_pack((dir / "root").string(), "F");
    ASSERT_TRUE(path) << path.error().message;
    const fs::path archive = dir / "root/exports/F.quarn.zip";
    EXPECT_EQ(*path, archive.string());
    auto names = entry_names(archive);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "quarn-pack.json");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"overrides/config/x/y.cfg", "overrides/mods/a.jar",
                                                "overrides/mods/b.jar.disabled", "quarn-pack.json"}));
    auto zip = ZipReader::open(archive);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->read("quarn-pack.json").value(),
              "{\n  \"game_version\": \"1.20.1\",\n  \"loader\": \"fabric\",\n  \"loader_version\": \"0.15.11\",\n"
              "  \"name\": \"F\"\n}");

    auto info = catalog::read_pack_info(archive);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->name, "F");
    EXPECT_EQ(info->game_version, "1.20.1");
    EXPECT_EQ(info->loader, ModLoader::fabric);
    EXPECT_EQ(info->loader_version, "0.15.11");
    auto jars = catalog::extract_pack_overrides(archive, info->overrides, dir / "copy");
    ASSERT_TRUE(jars) << jars.error().message;
    EXPECT_EQ(*jars, std::set<std::string>{"a.jar"});
    EXPECT_EQ(test::read_text(dir / "copy/config/x/y.cfg"), "y");
}

TEST(PackExport, AVanillaInstanceWithoutContentExportsItsManifestAndASecondExportReplacesTheFirst) {
    test::TempDir dir;
    dir.write("root/versions/1.20.1/1.20.1.json", json{{"id", "1.20.1"}}.dump());
    ASSERT_TRUE(export_pack((dir / "root").string(), "1.20.1"));
    const fs::path archive = dir / "root/exports/1.20.1.quarn.zip";
    EXPECT_EQ(entry_names(archive), std::vector<std::string>{"quarn-pack.json"});
    auto info = catalog::read_pack_info(archive);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->game_version, "1.20.1");
    EXPECT_EQ(info->loader, std::nullopt);

    dir.write("root/versions/1.20.1/resourcepacks/p.zip", "p");
    ASSERT_TRUE(export_pack((dir / "root").string(), "1.20.1"));
    EXPECT_EQ(entry_names(archive), (std::vector<std::string>{"quarn-pack.json", "overrides/resourcepacks/p.zip"}));
    EXPECT_FALSE(export_pack((dir / "root").string(), "missing"));

    // An instance named otherwise exports the version it was installed from.
    dir.write("root/versions/cut/cut.json", json{{"id", "cut"}, {"clientVersion", "1.20.1"}}.dump());
    ASSERT_TRUE(export_pack((dir / "root").string(), "cut"));
    auto renamed = catalog::read_pack_info(dir / "root/exports/cut.quarn.zip");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->game_version, "1.20.1");
}

// An export killed while it wrote leaves its temporary file (or, from earlier versions, a hidden
// work file) beside the archive; the next export of the instance takes them away, and nothing of
// the player's that only looks alike.
TEST(PackExport, TheNextExportSweepsWhatAKilledOneLeft) {
    test::TempDir dir;
    dir.write("root/versions/P/P.json", json{{"id", "P"}}.dump());
    dir.write("root/versions/P/mods/a.jar", "a");
    for (const char* left : {"P.quarn.zip.0123456789ab.part", ".quarn-zip-0123456789ab.zip.Ab12Cd"})
        dir.write(std::string("root/exports/") + left, "cut short");
    for (const char* mine : {"P.quarn.zip.bak", "P.quarn.zip.part", "Q.quarn.zip"}) dir.write(std::string("root/exports/") + mine, "mine");
    ASSERT_TRUE(export_pack((dir / "root").string(), "P"));
    EXPECT_EQ(test::entry_names(dir / "root/exports"),
              (std::vector<std::string>{"P.quarn.zip", "P.quarn.zip.bak", "P.quarn.zip.part", "Q.quarn.zip"}));
}

// What each file holds comes back byte for byte, whatever its path through the writer (the
// manifest held in memory, short files deflated outright, files judged by a sample, a file too
// large to hold streamed, many small ones gathered into blocks); what compresses is deflated
// wherever its compressible part lies, and what does not is stored.
TEST(PackExport, EveryFileComesBackWholeAndOnlyWhatDoesNotCompressIsStored) {
    test::TempDir dir;
    std::mt19937_64 rng(5);
    auto noise = [&](std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    };
    auto text = [&](std::size_t n) {
        std::string s;
        while (s.size() < n) s += "spawnWeight = " + std::to_string(rng() % 1000) + "\n# the weight of each spawn\n";
        s.resize(n);
        return s;
    };
    std::string mixed;  // longer than what is held in memory, half of it compressible
    for (int i = 0; i < 17; ++i) mixed += i % 2 ? noise(1u << 20) : text(1u << 20);
    std::map<std::string, std::pair<std::string, int>> files = {
        {"mods/noise.jar", {noise(600000), kStored}},
        {"mods/small.jar", {noise(20000), kDeflated}},          // too short to judge: deflated
        {"config/big.toml", {text(1u << 20), kDeflated}},
        {"config/late.dat", {noise(64u << 10) + text(1u << 20), kDeflated}},  // compresses after its start
        {"resourcepacks/head.zip", {text(4096) + noise(1u << 20), kStored}},  // only its start compresses
        {"shaderpacks/large.bin", {mixed, kDeflated}},
        {"shaderpacks/large-noise.bin", {noise(17u << 20), kStored}},
        {"config/empty.cfg", {"", -1}},
        {"config/one.cfg", {"1", kDeflated}},
    };
    for (int i = 0; i < 300; ++i)
        files["config/many/" + std::to_string(i) + ".cfg"] = {i % 3 ? text(rng() % 9000) : noise(rng() % 60000), -1};
    dir.write("root/versions/P/P.json", json{{"id", "P"}}.dump());
    for (const auto& [rel, content] : files) dir.write("root/versions/P/" + rel, content.first);

    auto path = export_pack((dir / "root").string(), "P");
    ASSERT_TRUE(path) << path.error().message;
    auto zip = ZipReader::open(*path);
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip->count(), files.size() + 1);
    EXPECT_EQ(zip->entries().front().name, "quarn-pack.json");
    for (const auto& [rel, content] : files) {
        const auto entry = zip->find("overrides/" + rel);
        ASSERT_TRUE(entry) << rel;
        auto bytes = zip->read(*entry);
        ASSERT_TRUE(bytes) << rel;
        EXPECT_TRUE(*bytes == content.first) << rel;
        if (content.second >= 0) {
            EXPECT_EQ(entry->method, content.second) << rel;
        }
    }
    // Common tools read it whole, every entry's checksum included.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("unzip -tq '" + *path + "' >/dev/null").c_str()), 0);
    }
}

}  // namespace
}  // namespace quarn::content
