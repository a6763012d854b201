// The program's own pack: written from an instance, read back by the pack reader.
#include <gtest/gtest.h>

#include "content/commands.hpp"
#include "content/pack_reader.hpp"
#include "support/temp_dir.hpp"
#include "util/zip.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entry_names(const fs::path& archive) {
    auto zip = ZipReader::open(archive);
    std::vector<std::string> out;
    if (zip)
        for (const ZipEntry& e : zip->entries()) out.push_back(e.name);
    return out;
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

    auto info = read_pack_info(archive);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->name, "F");
    EXPECT_EQ(info->game_version, "1.20.1");
    EXPECT_EQ(info->loader, "fabric");
    EXPECT_EQ(info->loader_version, "0.15.11");
    auto out = extract_overrides(archive, dir / "copy");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->jars, std::vector<std::string>{"a.jar"});
    EXPECT_EQ(test::read_text(dir / "copy/config/x/y.cfg"), "y");
}

TEST(PackExport, AVanillaInstanceWithoutContentExportsItsManifestAndASecondExportReplacesTheFirst) {
    test::TempDir dir;
    dir.write("root/versions/1.20.1/1.20.1.json", json{{"id", "1.20.1"}}.dump());
    ASSERT_TRUE(export_pack((dir / "root").string(), "1.20.1"));
    const fs::path archive = dir / "root/exports/1.20.1.quarn.zip";
    EXPECT_EQ(entry_names(archive), std::vector<std::string>{"quarn-pack.json"});
    auto info = read_pack_info(archive);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->game_version, "1.20.1");
    EXPECT_EQ(info->loader, "vanilla");

    dir.write("root/versions/1.20.1/resourcepacks/p.zip", "p");
    ASSERT_TRUE(export_pack((dir / "root").string(), "1.20.1"));
    EXPECT_EQ(entry_names(archive), (std::vector<std::string>{"quarn-pack.json", "overrides/resourcepacks/p.zip"}));
    EXPECT_FALSE(export_pack((dir / "root").string(), "missing"));
}

}  // namespace
}  // namespace quarn::content
