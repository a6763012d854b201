// authlib-injector: fetched once per game root from its own site or the mirror, checked against
// the published SHA-256 before every use, and the JVM options that load it.
#include <gtest/gtest.h>

#include <fstream>

#include "auth/prepare.hpp"
#include "support/env.hpp"
#include "support/fake_accounts.hpp"
#include "support/fake_mojang.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/hash.hpp"

namespace quarn::auth {
namespace {

namespace fs = std::filesystem;
using test::FakeAuthlibInjector;
using test::FakeResponse;

class AuthlibTest : public ::testing::Test {
protected:
    AuthlibTest() {
        env_.without_proxies();
        site_.on("/api/yggdrasil", FakeResponse::json(meta_));
    }

    Result<std::vector<std::string>> ensure(DownloadSource source = DownloadSource::official) {
        Job job = app_.job();
        job.set_source(source);
        return ensure_authlib_injector(job, root_.path(), api_root());
    }
    std::string api_root() const { return site_.url("/api/yggdrasil"); }
    fs::path jar() const { return authlib_injector_jar(root_.path()); }
    std::string javaagent() const { return "-javaagent:" + jar().string() + "=" + api_root(); }
    std::string prefetched() const { return "-Dauthlibinjector.yggdrasil.prefetched=" + base64_encode(meta_.dump()); }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        for (const auto& p : app_.payloads("log")) out.push_back(p["level"].get<std::string>() + " " + p["text"].get<std::string>());
        return out;
    }

    test::ScopedEnv env_;
    test::TempDir root_;
    test::RecordingApp app_;
    test::FakeHttpServer site_;
    const json meta_ = {{"meta", {{"serverName", "站"}}}, {"skinDomains", {"127.0.0.1"}}};
    FakeAuthlibInjector fake_{test::make_zip({{"agent.txt", "the agent"}})};
    test::EndpointOverride override_{fake_.endpoint_map()};
};

TEST_F(AuthlibTest, TheJarIsFetchedOnceCheckedAndLoadedWithThePrefetchedDocument) {
    auto args = ensure();
    ASSERT_TRUE(args) << args.error().message;
    EXPECT_EQ(*args, (std::vector<std::string>{javaagent(), prefetched()}));
    EXPECT_EQ(jar(), root_ / "libraries/moe/yushi/authlibinjector/authlib-injector.jar");
    EXPECT_EQ(test::read_text(jar()), fake_.jar());
    EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::official_latest), 1u);
    EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::official_jar), 1u);
    EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::mirror_latest), 0u);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"info 首次使用外置登录，正在下载 authlib-injector 组件…"});

    // Later launches check the jar on disk and ask only the API root.
    fake_.server().clear_log();
    ASSERT_EQ(ensure().value(), (std::vector<std::string>{javaagent(), prefetched()}));
    EXPECT_TRUE(fake_.server().requests().empty());
    EXPECT_EQ(log_lines().size(), 1u);

    // The API root's answer is JSON from outside: one nested past the reader's limit is not
    // handed on to the game.
    site_.on("/api/yggdrasil", FakeResponse::text(std::string(300, '[') + std::string(300, ']')));
    EXPECT_EQ(ensure().value(), std::vector<std::string>{javaagent()});
}

TEST_F(AuthlibTest, TheMirrorIsAskedFirstForTheMirrorSourceAndServesTheJar) {
    ASSERT_TRUE(ensure(DownloadSource::bmclapi));
    EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::mirror_latest), 1u);
    EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::mirror_jar), 1u);  // the official address, moved to the mirror
    EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::official_latest), 0u);
    EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::official_jar), 0u);
}

TEST_F(AuthlibTest, AnUnusableMetadataDocumentMovesOnToTheOtherSite) {
    struct Case {
        std::string name;
        FakeResponse official;
    };
    json no_checksum = fake_.latest();
    no_checksum.erase("checksums");
    json elsewhere = fake_.latest();
    elsewhere["download_url"] = "https://downloads.example/authlib-injector.jar";
    json plain_http = fake_.latest();
    plain_http["download_url"] = "http://authlib-injector.yushi.moe/artifact/53/authlib-injector-1.2.5.jar";
    const std::vector<Case> cases = {
        {"500", FakeResponse::with_status(500)},
        {"not JSON", FakeResponse::text("<html>")},
        {"no download_url", FakeResponse::json({{"version", "1"}})},
        {"no SHA-256", FakeResponse::json(no_checksum)},
        {"another host", FakeResponse::json(elsewhere)},
        {"plain http", FakeResponse::json(plain_http)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_.path() / "libraries");
        fake_.server().clear_log();
        fake_.server().on(std::string(FakeAuthlibInjector::official_latest), c.official);
        ASSERT_TRUE(ensure()) << c.name;
        EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::mirror_latest), 1u);
        EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::mirror_jar), 0u);  // the mirror names the official jar
        EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::official_jar), 1u);
        for (const auto& r : fake_.server().requests()) EXPECT_EQ(r.path.find("example"), std::string::npos);
    }
    // Neither site: the launch cannot go on, and nothing is written.
    fs::remove_all(root_.path() / "libraries");
    fake_.server().on(std::string(FakeAuthlibInjector::mirror_latest), FakeResponse::with_status(404));
    EXPECT_EQ(ensure().error().message, "获取 authlib-injector 下载地址失败");
    EXPECT_FALSE(fs::exists(jar().parent_path()) && !fs::is_empty(jar().parent_path()));

    // A release without a usable published checksum says so.
    json bad_checksum = fake_.latest();
    bad_checksum["checksums"]["sha256"] = "not a digest";
    const std::pair<json, std::string> unchecked[] = {
        {no_checksum, "authlib-injector 的发布信息缺少 SHA-256 校验值（checksums.sha256），为安全起见已停止下载"},
        {bad_checksum, "authlib-injector 的发布信息中的 SHA-256 校验值无效，为安全起见已停止下载"},
    };
    for (const auto& [doc, message] : unchecked) {
        fake_.server().on(std::string(FakeAuthlibInjector::official_latest), FakeResponse::json(doc));
        EXPECT_EQ(ensure().error().message, message);
        EXPECT_FALSE(fs::exists(jar()));
    }
}

TEST_F(AuthlibTest, AJarThatFailsTheCheckIsNeitherKeptNorRun) {
    // The site serves other bytes than its metadata's digest says: every fetch is refused.
    fake_.server().on(std::string(FakeAuthlibInjector::official_jar), FakeResponse::bytes("tampered bytes"));
    auto r = ensure();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("SHA-256 校验值不符"), std::string::npos) << r.error().message;
    EXPECT_FALSE(fs::exists(jar()));
    ASSERT_TRUE(fs::exists(jar().parent_path()));
    EXPECT_TRUE(fs::is_empty(jar().parent_path()));  // no partial or rejected file left beside it
    EXPECT_GT(fake_.server().count(FakeAuthlibInjector::official_jar), 1u);  // fetched again before giving up

    // A jar on disk that no longer matches the digest it was fetched with is fetched anew.
    fake_.server().on(std::string(FakeAuthlibInjector::official_jar), FakeResponse::bytes(fake_.jar()));
    ASSERT_TRUE(ensure());
    {
        std::ofstream(jar(), std::ios::binary | std::ios::trunc) << "damaged";
    }
    fake_.server().clear_log();
    ASSERT_TRUE(ensure());
    EXPECT_EQ(test::read_text(jar()), fake_.jar());
    EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::official_jar), 1u);
    EXPECT_EQ(log_lines().back(), "warn authlib-injector 组件校验未通过，正在重新下载…");

    // Without the digest it was fetched with, a jar is not trusted either.
    fs::remove(fs::path(jar()).replace_extension(".json"));
    fake_.server().clear_log();
    ASSERT_TRUE(ensure());
    EXPECT_EQ(fake_.server().count(FakeAuthlibInjector::official_jar), 1u);
}

TEST_F(AuthlibTest, ThePrefetchedDocumentComesOnlyFromASuccessfulJsonAnswerOfBoundedSize) {
    ASSERT_TRUE(ensure());
    struct Case {
        std::string name;
        FakeResponse reply;
    };
    auto endless = FakeResponse::bytes("{\"a\":\"" + std::string(8 << 20, 'x') + "\"}", "application/json");
    endless.no_length = true;
    const std::vector<Case> cases = {
        {"error page", FakeResponse::json(meta_, 404)},
        {"not JSON", FakeResponse::text("<html>maintenance</html>")},
        {"too large", FakeResponse::json({{"a", std::string(64 * 1024, 'x')}})},
        {"too large without a length", endless},
        {"unreachable", FakeResponse::dropped()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site_.on("/api/yggdrasil", c.reply);
        EXPECT_EQ(ensure().value(), std::vector<std::string>{javaagent()});
    }
}

}  // namespace
}  // namespace quarn::auth
