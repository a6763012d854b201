// Same-named pack imports in separate processes at once: each takes a name of its own.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/process.hpp"
#include "support/fake_mojang.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "support/wait.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;

// Four processes import packs with the same name at once. Each must end up with its own whole
// instance and no files from another.
TEST(PackRace, FourSameNamedImportsInFourProcessesMakeFourWholeInstances) {
    test::TempDir scratch, root;
    test::FakeMojang mojang(scratch / "fake");
    mojang.sample_version("1.20.1");
    constexpr int kPacks = 4;
    std::vector<fs::path> packs;
    for (int i = 0; i < kPacks; ++i) {
        const std::string n = std::to_string(i);
        // Each pack carries its index in which.txt and a single jar named after it, so the test
        // can tell which pack landed in which folder.
        packs.push_back(test::make_zip(scratch / ("in/twin-" + n + ".quarn.zip"),
                                       {{"quarn-pack.json", json{{"name", "Twin Pack"}, {"game_version", "1.20.1"}}.dump()},
                                        {"overrides/config/which.txt", n},
                                        {"overrides/mods/only-" + n + ".jar", n}}));
    }
    // Each thread writes only its own slot, and the slots are read after every join. A failed run
    // leaves its slot default, and the success assertion below reports it.
    std::vector<platform::Captured> results(kPacks);
    std::vector<std::thread> runs;
    for (int i = 0; i < kPacks; ++i)
        runs.emplace_back([&, i] {
            platform::SpawnOptions opts;
            opts.program = QUARN_BINARY;
            opts.args = {"invoke", "import_pack",
                         json{{"root", root.path().string()}, {"pack_path", packs[i].string()}, {"source", "official"}}.dump()};
            // The child reaches the Mojang host through its environment entry. Each proxy variable
            // is listed with no value so the test's proxy settings stay out of the child.
            opts.env = {{mojang.env().first, mojang.env().second}};
            for (const char* proxy : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
                opts.env.push_back({proxy, std::nullopt});
            auto r = platform::run_capture(opts, test::kPatience);
            if (r) results[i] = *r;
        });
    for (auto& t : runs) t.join();

    std::set<std::string> names, packs_seen;
    for (const auto& r : results) {
        ASSERT_TRUE(r.status.success()) << r.err;
        // The child prints the chosen instance name as a JSON string on stdout.
        names.insert(json::parse(r.out).get<std::string>());
    }
    // Four distinct names mean each process claimed its own suffix instead of sharing one folder.
    EXPECT_EQ(names, (std::set<std::string>{"Twin Pack", "Twin Pack (2)", "Twin Pack (3)", "Twin Pack (4)"}));
    for (const std::string& name : names) {
        const fs::path inst = root / "versions" / name;
        EXPECT_TRUE(fs::exists(inst / (name + ".json"))) << name;
        EXPECT_FALSE(fs::exists(inst / ".quarn-importing")) << name;
        const std::string which = test::read_text(inst / "config/which.txt");
        packs_seen.insert(which);
        std::size_t jars = 0;
        for (const auto& e : fs::directory_iterator(inst / "mods")) {
            EXPECT_EQ(e.path().filename(), "only-" + which + ".jar") << "no pack's files mixed into another";
            ++jars;
        }
        EXPECT_EQ(jars, 1u) << name;
    }
    // Four distinct which.txt values mean each pack landed exactly once.
    EXPECT_EQ(packs_seen.size(), static_cast<std::size_t>(kPacks));
}

}  // namespace
}  // namespace quarn::content
