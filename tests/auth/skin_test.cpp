// The skin command: files picked on disk, premium players' skins, apply and reset by account kind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "auth/commands.hpp"
#include "auth/skin.hpp"
#include "game/endpoints.hpp"
#include "support/env.hpp"
#include "support/fake_accounts.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace quarn::auth {
namespace {

using test::FakeResponse;
using test::png_skin;

// Builds the data URI the skin command returns and apply_skin takes: the PNG bytes in base64 after
// a fixed PNG media-type prefix, so expected values are built the same way as the code's.
std::string uri_of(std::string_view png) { return "data:image/png;base64," + base64_encode(png); }

// Flattens skin_ctl's expected-style result so one EXPECT_EQ covers both outcomes. Success gives
// the returned JSON object; failure gives the error message as a JSON string, which then compares
// equal to a plain string literal.
json ctl(const json& req) {
    auto r = skin_ctl(req);
    return r ? *r : json(r.error().message);
}

// The accepted range runs from 64 to 1024 pixels wide, with the height equal to the width or half
// of it. 100×100 passes, so no power of two is needed. 64×128 is taller than wide and 64×48 fits
// neither ratio; both are refused, as are 32×32 below the range and 2048×2048 above it.
TEST(SkinSize, SquareOrTwiceAsWideFrom64To1024) {
    struct Case {
        std::uint32_t w, h;
        bool ok;
    };
    for (const Case c : {Case{64, 64, true}, {64, 32, true}, {128, 64, true}, {100, 100, true}, {1024, 512, true},
                         {32, 32, false}, {2048, 2048, false}, {64, 128, false}, {64, 48, false}}) {
        auto r = png_skin_size(png_skin(c.w, c.h, 0));
        EXPECT_EQ(r.has_value(), c.ok) << c.w << "x" << c.h;
        if (!c.ok) {
            // A refused size is named in the message as width×height, so the user sees which file
            // size was wrong.
            EXPECT_EQ(r.error().message, "皮肤图片尺寸不合规（当前 " + std::to_string(c.w) + "×" + std::to_string(c.h) +
                                             "），请选择标准 64×64、64×32 或高清正方形 PNG 皮肤文件");
        }
    }
    // Cut to 23 bytes, a real skin is too short to hold its width and height. It is refused as not
    // a PNG at all, not as a wrong size.
    EXPECT_EQ(png_skin_size(png_skin(64, 64, 0).substr(0, 23)).error().message, "所选文件不是有效的 PNG 图片格式");
    // A GIF header followed by enough bytes is refused by its signature, so length alone does not
    // make data pass as PNG.
    EXPECT_EQ(png_skin_size("GIF89a" + std::string(40, 'x')).error().message, "所选文件不是有效的 PNG 图片格式");
}

TEST(SkinFile, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    test::TempDir dir;
    const std::string png = png_skin(64, 32);
    const auto ok = dir.write("skin.png", png);
    // The path is trimmed of blanks on both sides before use. A good file comes back as a data URI
    // together with the width and height read from its header.
    EXPECT_EQ(ctl({{"action", "load_file"}, {"path", "  " + ok.string() + " "}}),
              json({{"data_uri", uri_of(png)}, {"width", 64}, {"height", 32}}));

    // Built to be exactly kMaxSkinFile bytes. The ASSERT guards that the helper really gave that
    // size, so the next two checks test the boundary itself: at the limit the file is read, and
    // one byte more is refused.
    const std::string limit = png_skin(64, 64, kMaxSkinFile - 24);
    ASSERT_EQ(limit.size(), kMaxSkinFile);
    EXPECT_TRUE(ctl({{"action", "load_file"}, {"path", dir.write("limit.png", limit).string()}}).is_object());
    EXPECT_EQ(ctl({{"action", "load_file"}, {"path", dir.write("over.png", limit + "x").string()}}), "皮肤文件不能超过 1 MB");

    // Neither a pipe without a writer nor an endless device may hold the command up or fill memory.
    const auto fifo = dir / "pipe.png";
    // A named pipe with no writer would block an open for reading. The command must therefore
    // refuse it by file type before reading anything, as it does for a device and a directory.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ctl({{"action", "load_file"}, {"path", fifo.string()}}), "读取皮肤文件失败: 不是普通文件");
    EXPECT_EQ(ctl({{"action", "load_file"}, {"path", "/dev/zero"}}), "读取皮肤文件失败: 不是普通文件");
    EXPECT_EQ(ctl({{"action", "load_file"}, {"path", dir.path().string()}}), "读取皮肤文件失败: 不是普通文件");
    // A missing file gets the same prefix as the other read failures, followed by that file's own
    // reason.
    const json missing = ctl({{"action", "load_file"}, {"path", (dir / "none.png").string()}});
    EXPECT_EQ(missing.get<std::string>(), "读取皮肤文件失败: 文件或文件夹不存在");
    // A path of only blanks trims to empty and is refused before any file access.
    EXPECT_EQ(ctl({{"action", "load_file"}, {"path", " "}}), "未指定皮肤文件路径");
    // More than 24 bytes but no PNG signature: the refusal is about format, not size.
    EXPECT_EQ(ctl({{"action", "load_file"}, {"path", dir.write("bad.png", "not a png at all, longer than 24").string()}}),
              "所选文件不是有效的 PNG 图片格式");
    // An unknown action is echoed in the message; a request with no action echoes an empty name.
    EXPECT_EQ(ctl({{"action", "wear"}}), "未知皮肤操作: wear");
    EXPECT_EQ(ctl({{"path", "x"}}), "未知皮肤操作: ");
}

// Serves the three steps of a premium-skin lookup from one fake server. A name resolves to an id;
// the id gives a profile whose textures property is base64 JSON with the skin URL and model; the
// texture URL, rewritten by the endpoint override to /tex, returns PNG bytes.
class MojangSkinTest : public ::testing::Test {
protected:
    MojangSkinTest() {
        env_.without_proxies();
        server_.on("/api/users/profiles/minecraft/Dinnerbone", FakeResponse::json({{"id", "61699b2e"}, {"name", "Dinnerbone"}}));
        const json textures = {{"textures", {{"SKIN", {{"url", "http://textures.minecraft.net/texture/d"}, {"metadata", {{"model", "slim"}}}}}}}};
        server_.on("/session/session/minecraft/profile/61699b2e",
                   FakeResponse::json({{"id", "61699b2e"}, {"properties", {{{"name", "textures"}, {"value", base64_encode(textures.dump())}}}}}));
        server_.on("/tex/texture/d", FakeResponse::bytes(skin_));
    }
    test::ScopedEnv env_;
    test::FakeHttpServer server_;
    std::string skin_ = png_skin(64, 64);
    // Declared after server_ because its initializer calls server_.url. Members are built in
    // declaration order, so moving it above server_ would use a server not yet constructed.
    test::EndpointOverride ov_{{{std::string(endpoints::mojang_api), server_.url("/api")},
                                {std::string(endpoints::mojang_session), server_.url("/session")},
                                {std::string(endpoints::mojang_textures), server_.url("/tex")}}};
};

TEST_F(MojangSkinTest, FetchesAPremiumPlayersSkinByName) {
    // The service answers 404 for a name it does not know.
    EXPECT_EQ(ctl({{"action", "fetch_mojang"}, {"username", " dinnerbone "}}), "未找到正版玩家「dinnerbone」");
    server_.on("/api/users/profiles/minecraft/dinnerbone", FakeResponse::json({{"id", "61699b2e"}, {"name", "Dinnerbone"}}));
    // With the lower-case route added, resolved_name carries the service's own spelling and model
    // comes from the texture metadata.
    EXPECT_EQ(ctl({{"action", "fetch_mojang"}, {"username", " dinnerbone "}}),
              json({{"data_uri", uri_of(skin_)}, {"model", "slim"}, {"resolved_name", "Dinnerbone"}}));

    // A name with a blank and a Chinese letter is sent encoded and shown as typed.
    server_.on("/api/users/profiles/minecraft/a%20%E4%BD%A0", FakeResponse::with_status(204));
    // The name is sent percent-encoded as UTF-8, and a 204 answer counts as not found just like a
    // 404.
    EXPECT_EQ(ctl({{"action", "fetch_mojang"}, {"username", "a 你"}}), "未找到正版玩家「a 你」");
    // An empty name is refused before any request.
    EXPECT_EQ(ctl({{"action", "fetch_mojang"}, {"username", ""}}), "请输入要获取皮肤的正版玩家 ID");

    server_.on("/session/session/minecraft/profile/61699b2e", FakeResponse::json({{"properties", json::array()}}));
    // A profile with no properties means the player has set no custom skin.
    EXPECT_EQ(ctl({{"action", "fetch_mojang"}, {"username", "Dinnerbone"}}), "该玩家暂未设置自定义正版皮肤");
    server_.on("/session/session/minecraft/profile/61699b2e",
               FakeResponse::json({{"properties", {{{"name", "textures"}, {"value", "***"}}}}}));
    // A property value that is not base64 fails at parsing.
    EXPECT_EQ(ctl({{"action", "fetch_mojang"}, {"username", "Dinnerbone"}}), "解析皮肤纹理属性失败");
    // The property's text is JSON from outside: read with its depth limit.
    for (const std::string& text : {std::string("{\"textures\""), std::string(300, '[') + std::string(300, ']')}) {
        server_.on("/session/session/minecraft/profile/61699b2e",
                   FakeResponse::json({{"properties", {{{"name", "textures"}, {"value", base64_encode(text)}}}}}));
        // Both truncated JSON and text nested 300 arrays deep fail with the same parse message.
        EXPECT_EQ(ctl({{"action", "fetch_mojang"}, {"username", "Dinnerbone"}}), "解析皮肤纹理属性失败") << text;
    }
    server_.on("/session/session/minecraft/profile/61699b2e",
               FakeResponse::json({{"properties", {{{"name", "textures"}, {"value", base64_encode(R"({"textures":{}})")}}}}}));
    // Well-formed textures without a SKIN entry give the no-link message.
    EXPECT_EQ(ctl({{"action", "fetch_mojang"}, {"username", "Dinnerbone"}}), "未找到该玩家的皮肤贴图链接");
}

Account offline_account() {
    // The uuid "x" is deliberately not derived from the name, so the check below shows apply
    // rebuilds it.
    return Account{.id = "offline:x", .kind = "offline", .username = "Alex", .uuid = "x", .access_token = "x"};
}

TEST(SkinApply, AnOfflineAccountKeepsTheSkinWithoutAnyRequest) {
    const std::string png = png_skin(64, 64);
    // The data URI is padded with blanks; the stored skin is the trimmed one.
    auto r = apply_skin({offline_account(), " " + uri_of(png) + " ", "slim"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->message, "离线自定义皮肤已保存！启动游戏时夸恩将自动为您挂载本地皮肤包，进游戏即刻可见。");
    EXPECT_EQ(r->account.skin, uri_of(png));
    EXPECT_EQ(r->account.skin_model, "slim");
    EXPECT_EQ(r->account.uuid, offline_uuid("Alex"));  // rebuilt from its name

    struct Case {
        std::string skin;
        std::string message;
    };
    // Each input breaks one rule in turn: wrong media type, undecodable base64, a size out of
    // range, and decoded bytes over kMaxSkinFile.
    const std::vector<Case> refused = {
        {"data:image/jpeg;base64," + base64_encode(png), "皮肤数据格式无效"},
        {"data:image/png;base64,@@@", "解析皮肤 Base64 失败"},
        {uri_of(png_skin(32, 32)), "皮肤图片尺寸不合规（当前 32×32），请选择标准 64×64、64×32 或高清正方形 PNG 皮肤文件"},
        {uri_of(png_skin(64, 64, kMaxSkinFile)), "皮肤文件不能超过 1 MB"},
    };
    for (const auto& c : refused) EXPECT_EQ(apply_skin({offline_account(), c.skin, "classic"}).error().message, c.message);
    // An account without a kind is invalid. A reset with no account at all gives the same message.
    EXPECT_EQ(ctl({{"action", "apply"}, {"account", {{"id", "no kind"}}}, {"skin_data_uri", uri_of(png)}}), "账号信息无效");
    EXPECT_EQ(ctl({{"action", "reset"}}), "账号信息无效");
}

TEST(SkinApply, AMicrosoftAccountUploadsToItsProfile) {
    test::ScopedEnv env;
    env.without_proxies();
    test::FakeMicrosoft ms;
    test::EndpointOverride ov(ms.endpoint_map());
    // expires_at lies ten minutes ahead of unix_now_secs().
    Account a{.id = "ms:u", .kind = "microsoft", .username = "N", .uuid = "u", .access_token = "mc-token",
              .refresh_token = "r", .expires_at = unix_now_secs() + 600};
    const std::string png = png_skin(64, 64);
    // The model is compared as written. "Slim" with a capital S is stored as classic and uploaded
    // as the classic variant, as the body check below shows.
    auto ok = apply_skin({a, uri_of(png), "Slim"});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->message, "皮肤已成功上传至微软正版服务器，所有服务器与单人游戏均已生效！");
    EXPECT_EQ(ok->account.skin_model, "classic");
    const auto upload = ms.server().requests().back();
    EXPECT_EQ(upload.path, "/mc/minecraft/profile/skins");
    EXPECT_EQ(upload.header("Authorization"), "Bearer mc-token");
    EXPECT_NE(upload.body.find("name=\"variant\"\r\n\r\nclassic\r\n"), std::string::npos);

    // A refused upload reports the status code, its reason phrase and the service's body.
    ms.server().on("/mc/minecraft/profile/skins", FakeResponse::text("{\"error\":\"bad skin\"}", 400));
    EXPECT_EQ(apply_skin({a, uri_of(png), "slim"}).error().message,
              "上传至微软正版服务器失败 (HTTP 400 Bad Request): {\"error\":\"bad skin\"}");

    // Reset clears the skin even when the service refuses.
    a.skin = uri_of(png);
    a.skin_model = "slim";
    // The service answers the reset's DELETE with 401, yet the reset still succeeds and clears
    // skin and model locally.
    ms.server().on("/mc/minecraft/profile/skins/active", FakeResponse::with_status(401));
    auto reset = reset_skin({a});
    ASSERT_TRUE(reset);
    EXPECT_EQ(ms.server().requests().back().method, "DELETE");
    EXPECT_FALSE(reset->account.skin);
    EXPECT_FALSE(reset->account.skin_model);
    EXPECT_EQ(reset->message, "已恢复默认角色皮肤");
}

}  // namespace
}  // namespace quarn::auth
