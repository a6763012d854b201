// A game root on a disk that cannot be written (a read-only mount, which stops root too): what
// only reads works, what writes is refused with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "support/fake_catalog.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/json.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kUnshare = "/usr/bin/unshare";

// Runs `quarn invoke` in a mount namespace of its own where `root` is mounted read-only.
platform::Captured invoke_read_only(const fs::path& root, const std::string& command, const json& args) {
    platform::SpawnOptions opts;
    opts.program = kUnshare;
    opts.args = {"-rm", "sh", "-c",
                 "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && touch \"$1/probe\" 2>/dev/null "
                 "&& exit 99; shift; exec \"$@\"",
                 "sh", root.string(), QUARN_BINARY, "invoke", command, args.dump()};
    auto r = platform::run_capture(opts, test::kPatience);
    if (!r) throw std::runtime_error(r.error());
    return *r;
}

bool read_only_mounts_work() {
    if (!fs::exists(kUnshare)) return false;
    platform::SpawnOptions opts;
    opts.program = kUnshare;
    opts.args = {"-rm", "true"};
    auto r = platform::run_capture(opts, test::kPatience);
    return r && r->status.success();
}

TEST(ReadOnlyRoot, ReadsWorkAndWritesSayTheDiskIsReadOnly) {
    if (!read_only_mounts_work()) GTEST_SKIP() << "no mount namespaces here";
    TempDir dir;
    const fs::path root = dir / "game";
    dir.write("game/versions/A/A.json", R"({"id":"A"})");
    dir.write("game/versions/A/mods/a.jar", "jar");
    dir.write("game/versions/A/saves/World/level.dat", "level");
    dir.write("game/versions/A/screenshots/shot.png", test::png_picture(2, 2));
    dir.write("game/versions/A/crash-reports/crash-1.txt", "---- Minecraft Crash Report ----\njava.lang.OutOfMemoryError");
    const std::string r = root.string();
    test::FakeCatalog catalog;  // the update check asks it (the override reaches the child)

    struct Read {
        const char* command;
        json args;
        std::size_t items;  // of the answer, when it is a list
    };
    const Read reads[] = {
        {"list_instances", {{"root", r}}, 1},
        {"list_files", {{"root", r}, {"id", "A"}, {"kind", "mods"}}, 1},
        {"list_files", {{"root", r}, {"id", "A"}, {"kind", "saves"}}, 1},
        {"list_screenshots", {{"root", r}, {"id", "A"}}, 1},
        {"analyze_crash", {{"root", r}, {"id", "A"}}, 0},
        // The mod update check only reads the jars (its record of hashes is only a help).
        {"box_extra",
         {{"req", {{"action", "check_updates"}, {"root", r}, {"id", "A"}, {"game_version", "1.20.1"}, {"loader", "fabric"}}}},
         0},
    };
    for (const auto& c : reads) {
        const auto got = invoke_read_only(root, c.command, c.args);
        ASSERT_NE(got.status.code, 99) << "the mount was not read-only";
        ASSERT_TRUE(got.status.success()) << c.command << ": " << got.err;
        const json answer = json::parse(got.out);
        if (answer.is_array()) {
            EXPECT_EQ(answer.size(), c.items) << c.command << ": " << got.out;
        }
    }

    const std::string read_only = "无法写入（所在的磁盘是只读的）";
    const std::pair<const char*, json> writes[] = {
        {"delete_file", {{"root", r}, {"id", "A"}, {"kind", "mods"}, {"file_name", "a.jar"}}},
        {"delete_instance", {{"root", r}, {"id", "A"}}},
        {"launch_game",
         {{"opts", {{"root", r}, {"id", "A"}, {"java", ""}, {"memory", 1024}, {"username", "Steve"}, {"source", "official"}}}}},
    };
    for (const auto& [command, args] : writes) {
        const auto got = invoke_read_only(root, command, args);
        EXPECT_EQ(got.status.code, 1) << command;
        EXPECT_NE(got.err.find(read_only), std::string::npos) << command << ": " << got.err;
    }
    EXPECT_TRUE(fs::exists(root / "versions/A/mods/a.jar"));
}

}  // namespace
}  // namespace quarn
