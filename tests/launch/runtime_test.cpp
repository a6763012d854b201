/*
 * Checks which Mojang runtime component each Java major maps to, and that ensure_java returns an
 * already-installed Java without emitting any event.
 */
#include "launch/runtime.hpp"

#include <gtest/gtest.h>

#include "launch/java.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace quarn::launch {
namespace {

TEST(JavaRuntime, ComponentForMajor) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {8, "jre-legacy"}, {15, "jre-legacy"}, {16, "java-runtime-alpha"}, {17, "java-runtime-gamma"},
        {20, "java-runtime-gamma"}, {21, "java-runtime-delta"}, {25, "java-runtime-delta"}};
    // The boundaries are 15 still "jre-legacy", 16 "alpha", 17 to 20 "gamma", and 21 onward
    // "delta".
    for (auto [major, component] : cases) EXPECT_EQ(component_for_major(major), component) << major;
}

TEST(JavaRuntime, EnsureJavaTakesAnInstalledRuntimeWithoutDownloading) {
    test::TempDir root;
    test::RecordingApp app;
    const auto installed = scan_java_installs(root.path());
    // The scan must find at least one Java on the host. Otherwise the test stops here.
    ASSERT_FALSE(installed.empty());
    const JavaInfo& newest = installed.front();
    EXPECT_EQ(ensure_java(app.job(), root.path(), newest.major), newest.path);
    EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace quarn::launch
