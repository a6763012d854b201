/*
 * Tests two launch steps. account_for_launch asks an AccountRenewal callback for a fresh account;
 * when that fails, it may go on with the cached account while logging a warning through the job.
 * required_java_major reads the Java major that a version document asks for. account() builds test
 * accounts field by field.
 */
#include "launch/launch_steps.hpp"

#include <gtest/gtest.h>

#include "support/recording_app.hpp"

namespace quarn::launch {
namespace {

auth::Account account(std::string kind, std::string uuid, std::string username, std::string token) {
    auth::Account a;
    a.kind = std::move(kind);
    a.uuid = std::move(uuid);
    a.username = std::move(username);
    a.access_token = std::move(token);
    return a;
}

TEST(LaunchAccount, FallsBackToTheCachedProfileOnlyForSignedInAccountsWithAnIdentity) {
    // A renewal that always fails, as when the login server cannot be reached.
    const AccountRenewal unreachable = [](const auth::Account&) -> Result<auth::Account> {
        return fail("连接失败: Connection refused");
    };
    struct Case {
        auth::Account given;
        std::optional<std::string> token;  // nothing: the launch fails with the renewal's message
    };
    // Traced: signed-in microsoft and yggdrasil accounts with a uuid and a name keep their cached
    // token, and a blank token becomes "0". A blank uuid, a name made only of U+3000, or an
    // offline account returns the renewal's error and logs nothing.
    const Case cases[] = {
        {account("microsoft", "u1", "Alex", "  "), "0"},
        {account("microsoft", "u1", "Alex", "mc-token"), "mc-token"},
        {account("yggdrasil", "u2", "Bob", "ygg-token"), "ygg-token"},
        {account("yggdrasil", "  ", "Bob", "ygg-token"), std::nullopt},
        {account("microsoft", "u1", "\u3000", "t"), std::nullopt},
        {account("offline", "u3", "Carl", "u3"), std::nullopt},
    };
    for (const auto& c : cases) {
        test::RecordingApp app;
        auto got = account_for_launch(app.job(), c.given, unreachable);
        const auto logs = app.payloads("log");
        if (!c.token) {
            ASSERT_FALSE(got) << c.given.kind;
            EXPECT_EQ(got.error().message, "连接失败: Connection refused");
            EXPECT_TRUE(logs.empty());
            continue;
        }
        ASSERT_TRUE(got) << c.given.kind;
        EXPECT_EQ(got->access_token, *c.token);
        EXPECT_EQ(got->uuid, c.given.uuid);
        // A fallback logs exactly one warning that names the user and the renewal's error.
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0]["level"], "warn");
        EXPECT_TRUE(logs[0]["text"].get<std::string>().starts_with(
            "账号「" + c.given.username + "」在线刷新未连通（连接失败: Connection refused），已自动使用本地缓存的正版角色档案继续启动游戏！"));
    }

    test::RecordingApp app;
    const AccountRenewal renewed = [](const auth::Account& a) -> Result<auth::Account> {
        auto copy = a;
        copy.access_token = "new";
        return copy;
    };
    // When renewal succeeds, its account is used as returned and no event at all is emitted.
    EXPECT_EQ(account_for_launch(app.job(), account("microsoft", "u", "n", "old"), renewed)->access_token, "new");
    EXPECT_TRUE(app.events().empty());
}

TEST(LaunchJava, RequiredMajorComesOnlyFromAWholeNumber) {
    // Traced: only a whole non-negative number is read; 17.0, "17", -1, a non-object javaVersion
    // or a missing one all fall back to 8. 4294967313 is 2^32 + 17 and comes out as 17, its low 32
    // bits.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {R"({"javaVersion": {"majorVersion": 21}})", 21},
        {R"({"javaVersion": {"majorVersion": 17.0}})", 8},
        {R"({"javaVersion": {"majorVersion": "17"}})", 8},
        {R"({"javaVersion": {"majorVersion": -1}})", 8},
        {R"({"javaVersion": {"majorVersion": 4294967313}})", 17},
        {R"({"javaVersion": 17})", 8},
        {R"({})", 8},
    };
    for (auto [doc, major] : cases) EXPECT_EQ(required_java_major(json::parse(doc)), major) << doc;
}

}  // namespace
}  // namespace quarn::launch
