// The toolbox's repair of missing dependencies on an instance that is being changed elsewhere.
#include <gtest/gtest.h>

#include "content/commands.hpp"
#include "install/instance_handle.hpp"
#include "support/fake_catalog.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace quarn::content {
namespace {

namespace fs = std::filesystem;

TEST(ModTools, TheRepairHoldsItsInstanceAsAnInstallationDoes) {
    test::TempDir dir;
    dir.write("root/versions/A/A.json", R"({"id": "A"})");
    dir.write("root/versions/A/logs/latest.log", "x requires geckolib\n");
    test::FakeCatalog cat;
    test::RecordingApp app;
    BoxExtraReq req;
    req.action = "repair_mods";
    req.root = (dir / "root").string();
    req.id = "A";
    req.game_version = "1.20.1";
    req.loader = "fabric";

    // While another process deletes or renames the instance, the repair does not start, and it
    // neither asks the catalogue nor makes folders in the instance.
    {
        auto changing = install::change_instance(dir / "root", "A");
        ASSERT_TRUE(changing);
        auto refused = box_extra(app.job(), req);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "实例「A」正在被删除或重命名");
        EXPECT_TRUE(cat.server().requests().empty());
        EXPECT_FALSE(fs::exists(dir / "root/versions/A/mods"));
    }
    auto done = box_extra(app.job(), req);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ((*done)["unresolved"], json::array({"geckolib"}));
}

}  // namespace
}  // namespace quarn::content
