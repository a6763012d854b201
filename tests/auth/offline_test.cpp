/*
 * Checks offline accounts. create_offline_account trims the name, refuses blank names, and derives
 * a name-based UUID that serves as both the id suffix and the access token. read_json<Account>
 * accepts a record holding only id, kind, username, uuid and access_token, and writes back a fixed
 * set of members. ensure_account_fresh rebuilds an offline account from its trimmed name, keeps
 * its skin, and leaves the account it was given unchanged.
 */
#include <gtest/gtest.h>

#include "auth/account.hpp"
#include "auth/commands.hpp"
#include "auth/prepare.hpp"

namespace quarn::auth {
namespace {

// The UUID that offline_uuid gives for the name Steve, as 32 hex digits without dashes.
constexpr const char* kSteve = "5627dd98e6be3c21b8a8e92344183641";

TEST(OfflineAccount, TrimsTheNameAndDerivesTheUuid) {
    auto a = create_offline_account("  Steve  ");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->username, "Steve");
    EXPECT_EQ(a->uuid, kSteve);
    EXPECT_EQ(a->id, std::string("offline:") + kSteve);
    EXPECT_EQ(a->access_token, kSteve);
    const json j = *a;
    // Eleven members are written, and the six optional ones appear as null rather than being left
    // out.
    EXPECT_EQ(j.size(), 11u);
    for (const char* key : {"refresh_token", "expires_at", "ygg_server", "ygg_server_name", "skin", "skin_model"})
        EXPECT_TRUE(j.at(key).is_null()) << key;
}

TEST(OfflineAccount, KeepsOtherNamesAsGivenAndRefusesBlankOnes) {
    for (const char* name : {"名字", "two words", "0123456789012345678901234567890123456789"}) {
        auto a = create_offline_account(name);
        ASSERT_TRUE(a) << name;
        EXPECT_EQ(a->username, name);
        EXPECT_EQ(a->uuid, offline_uuid(name));
        EXPECT_EQ(a->uuid.size(), 32u);
        // In the undashed 32-digit form, index 12 holds the version digit and index 16 the variant
        // digit.
        EXPECT_EQ(a->uuid[12], '3') << "version 3";
        EXPECT_NE(std::string("89ab").find(a->uuid[16]), std::string::npos) << "RFC 4122 variant";
    }
    // The name is hashed exactly as given, so a change in letter case gives a different UUID.
    EXPECT_NE(offline_uuid("steve"), offline_uuid("Steve"));
    for (const char* blank : {"", "   ", "\u3000\u3000"})
        EXPECT_EQ(create_offline_account(blank).error().message, "请输入角色名称") << blank;
}

TEST(AccountRecord, ReadsOnlyWhatIsRequiredAndRefusesBadMembers) {
    const json minimal = {{"id", "x"}, {"kind", "offline"}, {"username", "u"}, {"uuid", "v"},
                          {"access_token", "t"}, {"extra", 1}};
    auto a = read_json<Account>(minimal);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->expires_at || a->refresh_token || a->skin);
    const json back = *a;
    EXPECT_EQ(back.size(), 11u);
    EXPECT_FALSE(back.contains("extra"));

    json missing = minimal;
    missing.erase("access_token");
    EXPECT_EQ(read_json<Account>(missing).error().message, "missing field `access_token`");
    // expires_at must be a non-negative integer: a negative value, a fraction and a string are
    // each refused.
    for (const json& bad : {json(-1), json(1.5), json("1")}) {
        json j = minimal;
        j["expires_at"] = bad;
        EXPECT_FALSE(read_json<Account>(j)) << bad;
    }
}

TEST(AccountFreshness, RebuildsAnOfflineAccountFromItsNameKeepingTheSkin) {
    Account old;
    old.kind = "offline";
    old.username = " Alex ";
    // The stale UUID and token, the refresh token and the surrounding spaces all disappear, and
    // only the skin and its model carry over.
    old.uuid = old.access_token = "stale";
    old.refresh_token = "r";
    old.skin = "data:image/png;base64,AAAA";
    old.skin_model = "slim";
    auto fresh = ensure_account_fresh(old);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->username, "Alex");
    EXPECT_EQ(fresh->uuid, offline_uuid("Alex"));
    EXPECT_FALSE(fresh->refresh_token);
    EXPECT_EQ(fresh->skin, old.skin);
    EXPECT_EQ(fresh->skin_model, old.skin_model);
    EXPECT_EQ(old.uuid, "stale") << "the given account is never changed";
}

}  // namespace
}  // namespace quarn::auth
