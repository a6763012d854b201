/*
 * Tests installing an update over a program file: a download or local copy is checked for size,
 * format and SHA-256, moved into place with the old permissions, reported as update-progress
 * events, and followed by a request to exit. The fixture keeps a shell script as the target in a
 * temporary folder, and every refusal must leave it as it was and its folder free of staging
 * files. A loopback fake serves the downloads, with endpoint overrides standing in for public
 * hosts. install() counts successes so the destructor can wait for the exit each success requests.
 */
#include "updater/install.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/process.hpp"
#include "platform/self_file.hpp"
#include "support/env.hpp"
#include "support/executables.hpp"
#include "support/fake_http.hpp"
#include "support/recording_app.hpp"
#include "support/wait.hpp"
#include "updater/commands.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"
#include "util/proxy.hpp"

namespace quarn::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ElfKind;
using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;
using test::read_text;
using test::TempDir;

const UpdateForm linux_x64{platform::OsInfo::linux_x64()};
// No ELF, so finding it afterwards shows that no install took place.
const std::string old_program = "#!/bin/sh\necho old version\n";

// A copy of "the program" in a folder of its own; every install here replaces it.
struct UpdateInstallTest : ::testing::Test {
    test::ScopedEnv env;
    FakeHttpServer server;
    TempDir dir;
    // Declared after dir, which it is built from; members are initialised in declaration order.
    fs::path target = dir / "quarn";
    test::RecordingApp app;

    UpdateInstallTest() {
        // QUARN_ENDPOINTS is removed from the environment; each test adds the host mappings it
        // needs through EndpointOverride.
        env.without_proxies().unset("QUARN_ENDPOINTS");
        proxy::clear_proxy_cache();
        dir.write("quarn", old_program);
        ::chmod(target.c_str(), 0750);
    }

    // A successful install asks the application to exit a moment later: the handle must
    // outlive that request.
    int installed = 0;
    // The exit request comes a moment after the answer, so the destructor polls until the app has
    // seen at least one per counted success; with fewer, the wait gives up after kPatience and the
    // test fails. The destructor body runs before members are destroyed, so app is still alive
    // here.
    ~UpdateInstallTest() override {
        EXPECT_TRUE(test::wait_until([&] { return app.exit_requests() >= installed; }))
            << "an installed update did not ask the application to exit";
    }

    // Adds one to installed per success; calls made straight to install_update_into, or through
    // updater_ctl, must count their own.
    Result<InstallAnswer> install(const std::string& url, const std::string& token = {}, const std::string& sha = {}) {
        auto r = install_update_into(app, url, token, sha, target, linux_x64);
        installed += r.has_value();
        return r;
    }
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& p : app.payloads("update-progress")) out.push_back(p["stage"]);
        return out;
    }
    // Only the program is left in its folder: no staging file stays behind.
    std::vector<std::string> folder() const {
        // Lists every entry, so a leftover staging file breaks an equality with {"quarn"}.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        return names;
    }
};

// 600000 bytes sent in chunks of 100000, with the SHA-256 given in upper case, which is accepted.
TEST_F(UpdateInstallTest, ReplacesTheProgramWithProgressAndAsksForARestart) {
    const std::string next = test::elf_file(ElfKind::x64, 600000);
    auto response = FakeResponse::bytes(next);
    response.chunk_size = 100000;
    server.on("/quarn-linux", response);

    std::string upper = sha256_hex(next);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto r = install(server.url("/quarn-linux"), "", upper);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(json(*r), (json{{"ok", true}, {"restarting", true}}));

    const auto events = app.payloads("update-progress");
    ASSERT_GE(events.size(), 3u);
    // Before any byte arrives: a connecting event with every number zero.
    EXPECT_EQ(events.front(), (json{{"downloaded", 0}, {"total", 0}, {"percent", 0}, {"stage", "connecting"}}));
    EXPECT_EQ(events.back(), (json{{"downloaded", 600000}, {"total", 600000}, {"percent", 100}, {"stage", "applying"}}));
    std::uint64_t last = 0;
    // Every event between the first and last is downloading: downloaded grows, total is the
    // declared length and percent is the integer floor, e.g. 100000 * 100 / 600000 = 16.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["stage"], "downloading");
        EXPECT_EQ(events[i]["total"], 600000);
        EXPECT_GT(events[i]["downloaded"].get<std::uint64_t>(), last);
        last = events[i]["downloaded"];
        EXPECT_EQ(events[i]["percent"], last * 100 / 600000);
    }
    // The last downloading event has the whole file.
    EXPECT_EQ(last, 600000u);

    EXPECT_EQ(read_text(target), next);
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0750u);  // the old file's permissions, executable
    EXPECT_EQ(folder(), std::vector<std::string>{"quarn"});

    // The restart: the new file is started once the front door has shut down, which it is
    // asked to do a moment after the answer.
    EXPECT_EQ(platform::pending_restart(), target);
    EXPECT_TRUE(test::wait_until([&] { return app.exit_requested(); }));  // (the fixture waits too)

    // Through a front door that does not start the program again, the answer says so.
    app.restarts = false;
    // A second install over the program just replaced. Even without a restart the success still
    // asks the app to exit, as the destructor's wait for two requests needs.
    auto again = install(server.url("/quarn-linux"), "", sha256_hex(next));
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(json(*again), (json{{"ok", true}, {"restarting", false}}));
}

// With no declared length the total stays 0 and exactly one downloading event, at 50 percent,
// comes between connecting and applying; the applying event reports the downloaded size as the
// total.
TEST_F(UpdateInstallTest, WithoutADeclaredLengthOneDownloadingEventAtHalfway) {
    // min_update_size bytes, the smallest size the checks accept.
    const std::string next = test::elf_file(ElfKind::x64, min_update_size);  // the smallest accepted
    auto response = FakeResponse::bytes(next);
    response.no_length = true;
    response.chunk_size = 50000;
    server.on("/quarn-linux", response);

    ASSERT_TRUE(install(server.url("/quarn-linux"), "", sha256_hex(next)).has_value());
    const auto events = app.payloads("update-progress");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]["stage"], "downloading");
    EXPECT_EQ(events[1]["percent"], 50);
    EXPECT_EQ(events[1]["total"], 0);
    EXPECT_EQ(events[2], (json{{"downloaded", min_update_size}, {"total", min_update_size}, {"percent", 100},
                               {"stage", "applying"}}));
}

// The path has spaces around it and a non-ASCII name containing a space; it is trimmed and copied,
// with no downloading events and no staging file left.
TEST_F(UpdateInstallTest, ALocalFileIsCopiedWithoutDownloadingEvents) {
    TempDir source;
    const std::string next = test::elf_file(ElfKind::x64, 700000, 'k');
    const auto file = source.write("新版本 quarn", next);
    ASSERT_TRUE(install("  " + file.string() + " ", "", sha256_hex(next)).has_value());
    EXPECT_EQ(stages(), (std::vector<std::string>{"connecting", "applying"}));
    EXPECT_EQ(read_text(target), next);
    EXPECT_EQ(folder(), std::vector<std::string>{"quarn"});
}

// A .part file named like a staging file, as a download that was killed leaves it, is removed even
// though this install is refused because its content is no program.
TEST_F(UpdateInstallTest, TheStagingFileOfAKilledUpdateIsSweptByTheNextOne) {
    // What an update killed while downloading leaves beside the program.
    dir.write("quarn.0123456789ab.part", std::string(4096, 'x'));
    TempDir source;
    // The next update is refused (not a program); the leftover goes all the same.
    ASSERT_FALSE(install(source.write("not-a-program", "text").string(), "", sha256_hex("text")));
    EXPECT_EQ(folder(), std::vector<std::string>{"quarn"});
    EXPECT_EQ(read_text(target), old_program);
}

// At start the program removes the staging files of dead updates but keeps one an update still
// holds. TempFile::create makes such a live file beside the target, the binary runs a plain
// list_instances command with the target pointed here, and afterwards the folder holds only the
// program and the live file.
TEST_F(UpdateInstallTest, TheStagingFileOfAKilledUpdateGoesAtTheNextStart) {
    dir.write("quarn.0123456789ab.part", std::string(4096, 'x'));
    // An update at work meanwhile (this process stands for it) keeps its file.
    auto live = TempFile::create(target);
    ASSERT_TRUE(live) << live.error().message;
    TempDir root;
    platform::SpawnOptions start;
    start.program = QUARN_BINARY;
    start.args = {"invoke", "list_instances", json{{"root", root.path().string()}}.dump()};
    start.env = {{"QUARN_UPDATE_TARGET", target.string()}};
    auto ran = platform::run_capture(start, test::kPatience);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(ran->status.success()) << ran->err;
    EXPECT_EQ(test::entry_names(dir.path()),
              (std::vector<std::string>{"quarn", live->temp_path().filename().string()}));
    EXPECT_EQ(read_text(target), old_program);
}

// Every refusal leaves the target unchanged, the folder free of staging files, no applying event
// and no exit request. Each case uses a fresh RecordingApp and calls install_update_into directly,
// so installed stays 0 and the fixture waits for no exit.
TEST_F(UpdateInstallTest, EveryRefusalLeavesTheProgramAsItWas) {
    TempDir elsewhere;
    const std::string good = test::elf_file(ElfKind::x64, 600000);
    const std::string small = test::elf_file(ElfKind::x64, min_update_size - 1);
    // Over 2 MiB, so it is refused for its head, not its size.
    const std::string page = "<!doctype html>" + std::string(2 << 20, ' ');
    const std::string arm = test::elf_file(ElfKind::arm64, 600000);
    server.on("/small", FakeResponse::bytes(small));
    server.on("/html", FakeResponse::text(page, 200));
    server.on("/arm", FakeResponse::bytes(arm));
    server.on("/good", FakeResponse::bytes(good));
    server.on("/gone", FakeResponse::with_status(404));
    // A declared length of 600000 with the body cut after 300000: a transfer interruption.
    auto cut = FakeResponse::bytes(good);
    cut.cut_after = 300000;
    server.on("/cut", cut);
    // A program whose section headers (written last) end at 700000 bytes, cut at 600000 by a
    // server that gives no length: the body seems to end normally, but the file is not whole.
    auto program = test::elf_file(ElfKind::x64, 700000);
    // The section table of 30 entries of 64 bytes ends at 700000, so it starts at 700000 - 1920 =
    // 698080, written little-endian into e_shoff at 0x28.
    const std::uint64_t table = 700000 - 30 * 64;
    for (int i = 0; i < 8; ++i) program[0x28 + i] = static_cast<char>((table >> (8 * i)) & 0xFF);
    program[0x3A] = 64, program[0x3C] = 30;
    auto unannounced_cut = FakeResponse::bytes(program);
    unannounced_cut.no_length = true;
    unannounced_cut.cut_after = 600000;
    server.on("/cut-unannounced", unannounced_cut);
    // Redirects to a plain-http address on another host.
    server.on("/to-plain", FakeResponse::redirect("http://updates.example.com/quarn"));
    // Mapped back to the fake, so that a refusal that failed would still stay on this machine.
    test::EndpointOverride ov({{"http://updates.example.com", server.url("/plain")}});

    struct Case {
        std::string name;
        std::string url;
        std::string sha256;
        std::string error;  // the message, or its beginning when it ends with "…"
        std::vector<std::string> stages;
    };
    const std::vector<std::string> connecting{"connecting"};
    // The published SHA-256 of what is served, where the refusal under test comes after the check.
    const std::string good_sha = sha256_hex(good);
    const std::vector<Case> cases = {
        {"blank address", "   ", "", "更新清单中未提供 Linux 可执行文件下载地址", {}},
        {"no published SHA-256", server.url("/good"), "  ",
         "更新源没有公布更新包的 SHA-256 校验值，无法确认文件完整可信，已取消更新", {}},
        {"too small", server.url("/small"), sha256_hex(small), "下载的更新文件体积异常，已取消替换以保护原程序", {}},
        {"an error page", server.url("/html"), sha256_hex(page), "校验失败：下载的文件不是适用于本机的 Linux 可执行程序", {}},
        {"another processor", server.url("/arm"), sha256_hex(arm), "校验失败：下载的文件不是适用于本机的 Linux 可执行程序", {}},
        {"another SHA-256", server.url("/good"), std::string(64, '0'),
         "校验失败：更新文件的 SHA-256 与更新源公布的不一致，已取消替换以保护原程序", {}},
        {"a malformed SHA-256", server.url("/good"), "abc", "更新源公布的 SHA-256 校验值无效: abc", {}},
        {"HTTP 404", server.url("/gone"), good_sha, "下载更新包失败 (HTTP 404 Not Found)", connecting},
        {"cut short", server.url("/cut"), good_sha, "网络传输中断: …", {}},
        {"cut short without a length", server.url("/cut-unannounced"), sha256_hex(program),
         "下载的更新文件体积异常，已取消替换以保护原程序", {}},
        {"plain http elsewhere", "http://updates.example.com/quarn", good_sha,
         "更新包下载地址必须使用 https：http://updates.example.com/quarn", {}},
        {"a redirect to plain http", server.url("/to-plain"), good_sha, "此请求只能使用 https 地址：updates.example.com",
         connecting},
        {"no such local file", (elsewhere / "missing").string(), good_sha,
         "本地更新包不存在: " + (elsewhere / "missing").string(), connecting},
        {"a folder", elsewhere.path().string(), good_sha, "本地更新包不存在: " + elsewhere.path().string(), connecting},
    };
    for (const auto& c : cases) {
        test::RecordingApp fresh;
        auto r = install_update_into(fresh, c.url, "", c.sha256, target, linux_x64);
        ASSERT_FALSE(r.has_value()) << c.name;
        // '…' is three bytes in UTF-8, so size() - 3 leaves the expected prefix.
        if (c.error.ends_with("…")) {
            EXPECT_TRUE(r.error().message.starts_with(c.error.substr(0, c.error.size() - 3)))
                << c.name << ": " << r.error().message;
        } else {
            EXPECT_EQ(r.error().message, c.error) << c.name;
        }
        std::vector<std::string> seen;
        for (const auto& p : fresh.payloads("update-progress")) seen.push_back(p["stage"]);
        // An empty stages list is checked only for the blank address, where no event at all may
        // come; the other empty lists leave the events unchecked.
        if (!c.stages.empty() || c.url == "   ") {
            EXPECT_EQ(seen, c.stages) << c.name;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "applying"), 0) << c.name;
        EXPECT_EQ(read_text(target), old_program) << c.name;
        EXPECT_EQ(folder(), std::vector<std::string>{"quarn"}) << c.name;
        EXPECT_FALSE(fresh.exit_requested()) << c.name;
    }
    // Neither the plain-http address nor the redirect to it reached the fake.
    EXPECT_EQ(server.count("/plain/quarn"), 0u);
}

// A token goes only to an asset address of the releases API, with Accept application/octet-stream;
// the redirect that answer gives to the download host carries no token. The web download address
// and an unrelated host get neither the token nor that Accept.
TEST_F(UpdateInstallTest, TheTokenGoesOnlyToAnAssetOfTheReleasesApi) {
    const std::string next = test::elf_file(ElfKind::x64, 600000);
    server.on("/api/repos/me/quarn/releases/assets/7", FakeResponse::redirect("https://objects.githubusercontent.com/blob/7"));
    server.on("/objects/blob/7", FakeResponse::bytes(next));
    server.on("/web/me/quarn/releases/download/v0.4.0/quarn-linux", FakeResponse::bytes(next));
    server.on("/elsewhere/quarn-linux", FakeResponse::bytes(next));
    test::EndpointOverride ov({{"https://api.github.com", server.url("/api")},
                               {"https://objects.githubusercontent.com", server.url("/objects")},
                               {"https://github.com", server.url("/web")},
                               {"https://downloads.example.com", server.url("/elsewhere")}});

    ASSERT_TRUE(install("https://api.github.com/repos/me/quarn/releases/assets/7", "secret", sha256_hex(next)).has_value());
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(log[0].header("Accept"), "application/octet-stream");
    EXPECT_EQ(log[1].path, "/objects/blob/7");
    EXPECT_EQ(log[1].header("Authorization"), std::nullopt);  // the download host never sees it

    for (const char* url : {"https://github.com/me/quarn/releases/download/v0.4.0/quarn-linux",
                            "https://downloads.example.com/quarn-linux"}) {
        server.clear_log();
        ASSERT_TRUE(install(url, "secret", sha256_hex(next)).has_value()) << url;
        ASSERT_EQ(server.requests().size(), 1u) << url;
        EXPECT_EQ(server.requests()[0].header("Authorization"), std::nullopt) << url;
        EXPECT_NE(server.requests()[0].header("Accept"), "application/octet-stream") << url;
    }
}

// Through updater_ctl the current form is used, so the served file is an ELF for the machine
// running the test; the token is read from quarn-update.json beside the target. installed is
// raised by hand because install() is not used.
TEST_F(UpdateInstallTest, TheCommandReplacesTheNamedFileWithTheConfiguredToken) {
    env.set("QUARN_UPDATE_TARGET", target.string());
    dir.write("quarn-update.json", R"({"token":"file-token"})");
    const std::string next = test::elf_file(test::native_elf(), 600000);
    server.on("/api/repos/me/quarn/releases/assets/9", FakeResponse::bytes(next));
    test::EndpointOverride ov({{"https://api.github.com", server.url("/api")}});

    auto r = updater_ctl(app, {{"action", "install"},
                                {"download_url", "https://api.github.com/repos/me/quarn/releases/assets/9"},
                                {"sha256", sha256_hex(next)}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ++installed;
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer file-token");
    EXPECT_EQ(read_text(target), next);
    EXPECT_EQ(platform::pending_restart(), target);

    // A download_url that is no string counts as none and gets the missing-address text of the
    // current form.
    auto blank = updater_ctl(app, {{"action", "install"}, {"download_url", 5}});
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().message, missing_address_text(UpdateForm::current()));
}

}  // namespace
}  // namespace quarn::updater
