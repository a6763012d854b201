#include "game/tasks.hpp"
#include "util/download.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/held_lock.hpp"
#include "support/recording_app.hpp"
#include "support/wait.hpp"
#include "util/checked_files.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/json_order.hpp"
#include "util/host_health.hpp"
#include "util/line.hpp"
#include "util/paths.hpp"
#include "util/proxy.hpp"
#include "util/request.hpp"
#include "util/text.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;
using test::read_text;
using test::TempDir;
using clock_type = std::chrono::steady_clock;

// A test process started with QUARN_TEST_DOWNLOAD_CHILD=url|path only downloads and exits
// (the killed-download test runs it as a child and kills it half-way).
class DownloadChild : public ::testing::Environment {
    void SetUp() override {
        const char* job = std::getenv("QUARN_TEST_DOWNLOAD_CHILD");
        if (!job) return;
        const std::string s(job);
        const auto bar = s.find('|');
        auto r = download_file({.url = s.substr(0, bar), .path = s.substr(bar + 1)}, DownloadSource::official);
        std::_Exit(r ? 0 : 1);
    }
};
[[maybe_unused]] auto* const child_env = ::testing::AddGlobalTestEnvironment(new DownloadChild);

// Each test on a line and record of hosts of its own: the files it fetches without a job on `net`,
// each job on its application's (`test::RecordingApp`) unless it is handed another.
struct DownloadTest : ::testing::Test {
    test::ScopedEnv env;
    http::Network net;
    FakeHttpServer server;
    TempDir dir;
    DownloadTest() {
        env.without_proxies().unset("QUARN_ENDPOINTS");
        proxy::clear_proxy_cache();
    }
    std::size_t files_in(const fs::path& folder) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
    }
    // `count` libraries "/{folder}/{i}.jar" of the official host, each the body `body_of` gives its path.
    std::vector<DownloadItem> libraries(const std::string& folder, int count, const std::function<std::string(std::string_view)>& body_of) {
        std::vector<DownloadItem> items;
        for (int i = 0; i < count; ++i) {
            const std::string rel = "/" + folder + "/" + std::to_string(i) + ".jar";
            items.push_back({.url = "https://libraries.minecraft.net" + rel, .path = dir / folder / (std::to_string(i) + ".jar"),
                             .sha1 = sha1_hex(body_of(rel))});
        }
        return items;
    }
    // How many requests the server had under `prefix`.
    std::size_t asked(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& request : server.requests()) n += request.path.starts_with(prefix);
        return n;
    }
};

// How often `part` occurs in `text`.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The texts of the job's "log" lines of one level.
std::vector<std::string> log_lines(const test::RecordingApp& app, std::string_view level) {
    std::vector<std::string> out;
    for (const auto& line : app.payloads("log"))
        if (line["level"] == level) out.push_back(line["text"]);
    return out;
}

// About 600 bytes a second: moving, but under the floor of every transfer.
FakeResponse crawling_body() {
    auto crawling = FakeResponse::bytes(std::string(100000, 'c'));
    crawling.chunk_size = 60;
    crawling.chunk_delay = 100ms;
    return crawling;
}

std::string content(int i) { return "file " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 37 % 500), 'x'); }

TEST_F(DownloadTest, RetriesPassesUntilAGoodBodyArrives) {
    server.script("/flaky", {FakeResponse::with_status(503), FakeResponse::with_status(429), FakeResponse::text("good")});
    const DownloadItem item{.url = server.url("/flaky"), .path = dir / "deep/er/f.bin", .sha1 = sha1_hex("good")};
    const auto start = clock_type::now();
    ASSERT_TRUE(download_file(item, DownloadSource::official, nullptr, &net).has_value());
    const auto took = clock_type::now() - start;
    EXPECT_EQ(read_text(item.path), "good");
    EXPECT_EQ(server.count("/flaky"), 3u);
    EXPECT_GE(took, 1050ms);  // 350 + 700 between the passes
    EXPECT_EQ(files_in(dir / "deep/er"), 1u);
}

TEST_F(DownloadTest, MirrorFailureFallsToTheOfficialAddressWithinOnePass) {
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    server.on("/bmcl/maven/a/b.jar", FakeResponse::with_status(404));
    server.on("/libs/a/b.jar", FakeResponse::bytes("jar"));
    ASSERT_TRUE(download_file({.url = "https://libraries.minecraft.net/a/b.jar", .path = dir / "b.jar"}, DownloadSource::bmclapi, nullptr, &net));
    EXPECT_EQ(read_text(dir / "b.jar"), "jar");
    // One request to each address: the official one answered within the first pass.
    EXPECT_EQ(server.count("/bmcl/maven/a/b.jar"), 1u);
    EXPECT_EQ(server.count("/libs/a/b.jar"), 1u);
}

TEST_F(DownloadTest, AStalledBodyIsAFailedAttempt) {
    env.set("QUARN_STALL_SECONDS", "1").set("QUARN_OUTAGE_SECONDS", "1");
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    const auto stalled = FakeResponse::stalled(100000);
    server.on("/bmcl/maven/a/b.jar", stalled);
    server.on("/libs/a/b.jar", FakeResponse::bytes("jar"));
    server.on("/libs/a/never.jar", stalled);

    // The mirror stalls: the official address is tried next and the file lands.
    ASSERT_TRUE(download_file({.url = "https://libraries.minecraft.net/a/b.jar", .path = dir / "b.jar"}, DownloadSource::bmclapi, nullptr, &net));
    EXPECT_EQ(read_text(dir / "b.jar"), "jar");
    EXPECT_GE(server.count("/bmcl/maven/a/b.jar"), 1u);

    // A file that never arrives on its only address, silent for the outage allowance, fails and
    // leaves nothing.
    const fs::path target = dir.write("never/never.jar", "old");
    auto r = download_file({.url = "https://libraries.minecraft.net/a/never.jar", .path = target}, DownloadSource::official, nullptr, &net);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "无法下载 never.jar：从 libraries.minecraft.net 接收数据超时");
    EXPECT_EQ(r.error().kind, ErrorKind::stalled);
    EXPECT_EQ(server.count("/libs/a/never.jar"), 1u);
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(files_in(dir / "never"), 1u);
}

// A try ends on the body's progress, never on a clock: a body that keeps arriving lands however
// long it takes (here many stall windows long), even one that crawls under the floor while nothing
// faster shares the line.
TEST_F(DownloadTest, ABodyThatKeepsArrivingLandsHoweverSlow) {
    // 48 KB at about 16 KB/s.
    auto moving = FakeResponse::bytes(std::string(48 * 1024, 'm'));
    moving.chunk_size = 1600;
    moving.chunk_delay = 100ms;
    server.on("/moving", moving);
    // About 600 bytes a second for five seconds.
    auto crawling = crawling_body();
    crawling.body.resize(3000);
    server.on("/crawling", crawling);

    // The stall window is short; were the body cut all the same (a starved server on a busy
    // machine), the window doubles, so only a clock that cuts moving bodies fails this.
    for (const auto& [path, body] : {std::pair{"/moving", moving.body}, std::pair{"/crawling", crawling.body}}) {
        Result<void> landed = fail("not tried");
        for (long window = 1; !landed && std::chrono::seconds(window) < test::kPatience; window *= 2) {
            env.set("QUARN_STALL_SECONDS", std::to_string(window));
            landed = download_file({.url = server.url(path), .path = dir / "landed.jar", .sha1 = sha1_hex(body)},
                                   DownloadSource::official, nullptr, &net);
        }
        ASSERT_TRUE(landed.has_value()) << landed.error().message;
        EXPECT_EQ(read_text(dir / "landed.jar"), body);
    }
}

// A host silent for the outage allowance is given up: with the mirror source a file whose two
// hosts stay silent fails after one try on each, whatever the passes; an address that answers
// otherwise keeps its passes. Failed tries are logged per cause, a host given up once.
TEST_F(DownloadTest, AStalledAddressIsNotTriedAgainForTheFile) {
    env.set("QUARN_STALL_SECONDS", "1").set("QUARN_OUTAGE_SECONDS", "1");
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    std::promise<void> over;  // the silent address answers once the test is over
    server.on("/bmcl/maven/a/both.jar", FakeResponse::stalled(100000));
    server.on("/libs/a/both.jar", [gate = over.get_future().share()](const FakeRequest&) {
        gate.wait();
        return FakeResponse::bytes("late");
    });
    server.on("/bmcl/maven/a/one.jar", FakeResponse::stalled(100000));
    server.on("/libs/a/one.jar", FakeResponse::with_status(503));

    test::RecordingApp app;
    auto both = download_file({.url = "https://libraries.minecraft.net/a/both.jar", .path = dir / "both.jar"}, DownloadSource::bmclapi,
                              &app.job());
    over.set_value();
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message, "无法下载 both.jar：等待 libraries.minecraft.net 响应超时");
    EXPECT_EQ(both.error().kind, ErrorKind::stalled);
    EXPECT_EQ(server.count("/bmcl/maven/a/both.jar"), 1u);
    EXPECT_EQ(server.count("/libs/a/both.jar"), 1u);
    EXPECT_EQ(log_lines(app, "warn"),
              (std::vector<std::string>{"bmclapi2.bangbang93.com 长时间没有送来数据，本次任务不再向它下载",
                                        "both.jar：从 bmclapi2.bangbang93.com 接收数据超时",
                                        "libraries.minecraft.net 长时间没有送来数据，本次任务不再向它下载",
                                        "both.jar：等待 libraries.minecraft.net 响应超时"}));

    test::RecordingApp again;  // a program that starts afresh
    auto one = download_file({.url = "https://libraries.minecraft.net/a/one.jar", .path = dir / "one.jar"}, DownloadSource::bmclapi,
                             &again.job());
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(server.count("/bmcl/maven/a/one.jar"), 1u);
    EXPECT_EQ(server.count("/libs/a/one.jar"), 4u);
    EXPECT_EQ(log_lines(again, "warn"),
              (std::vector<std::string>{"bmclapi2.bangbang93.com 长时间没有送来数据，本次任务不再向它下载",
                                        "one.jar：从 bmclapi2.bangbang93.com 接收数据超时",
                                        "one.jar：libraries.minecraft.net 服务器出错（HTTP 503 服务暂时不可用）",
                                        "另有 3 次尝试同样失败：libraries.minecraft.net 服务器出错（HTTP 503 服务暂时不可用）"}));
    EXPECT_FALSE(fs::exists(dir / "one.jar"));
}

// Switching the download source is advised when the other source would try an address that this
// one did not for any file of the batch, whichever failed first or last.
TEST_F(DownloadTest, SwitchingTheSourceIsAdvisedWhereAnyFileWouldGainAnAddress) {
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    server.otherwise([](const FakeRequest&) { return FakeResponse::with_status(404); });
    const std::string library = "https://libraries.minecraft.net/a/x.jar", elsewhere = server.url("/elsewhere/y.jar");
    for (const auto& urls : {std::vector{library, elsewhere}, std::vector{elsewhere, library}}) {
        test::RecordingApp app;
        Job job = app.job().with_source(DownloadSource::official);
        std::vector<DownloadItem> items;
        for (const auto& url : urls) items.push_back({.url = url, .path = dir.path() / fs::path(url).filename()});
        auto r = download_all(job, Task::libraries, std::move(items), 1);  // one at a time, in this order
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().message.starts_with("下载依赖库：2 个文件没能下载，")) << r.error().message;
        EXPECT_TRUE(r.error().message.ends_with("，可尝试切换下载源后重试")) << urls.front() << ": " << r.error().message;
    }
}

TEST_F(DownloadTest, BadBodiesNeverLand) {
    auto cut = FakeResponse::bytes(std::string(200000, 'c'));
    cut.cut_after = 100000;
    auto reset = cut;
    reset.reset = true;
    server.on("/cut", cut);
    server.on("/reset", reset);
    server.on("/wrong", FakeResponse::bytes("evil bytes"));
    server.on("/empty", FakeResponse::bytes(""));
    server.on("/long", FakeResponse::bytes("longer than said"));
    server.on("/file", FakeResponse::redirect("file:///etc/passwd"));
    struct Case {
        const char* path;
        std::optional<std::string> sha1;
        std::optional<std::uint64_t> size;
        std::string last_error;  // how the message ends
        std::size_t requests = 4;  // one per pass
    };
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const Case cases[] = {
        // The first try brought half the body, which is no failed try; the server sends it again
        // from its start every time, so no later one brings more.
        {"/cut", std::nullopt, std::nullopt, "", 5},
        {"/reset", std::nullopt, std::nullopt, "", 5},
        {"/wrong", sha1_hex("good bytes"), std::nullopt, "从 " + host + " 下载的文件与 SHA-1 校验值不符"},
        {"/empty", std::nullopt, std::nullopt, "空响应文件 (" + host + ")"},
        // A body longer than its size is not asked for again at the next pass.
        {"/long", std::nullopt, 4, "文件大小不符 (" + host + ")", 1},
        // A refused redirect is a failed send: the fallback tries it three times per pass.
        {"/file", std::nullopt, std::nullopt, host + " 重定向到了不支持的地址", 12},
    };
    // Run them side by side: each takes four passes.
    std::vector<std::thread> runs;
    std::vector<Result<void>> results(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const fs::path target = dir.write(std::string("t") + std::to_string(i) + "/target", "old");
        runs.emplace_back([&, i, target] {
            results[i] = download_file({.url = server.url(cases[i].path), .path = target, .sha1 = cases[i].sha1,
                                        .size = cases[i].size},
                                       DownloadSource::official, nullptr, &net);
        });
    }
    for (auto& t : runs) t.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        ASSERT_FALSE(results[i].has_value()) << c.path;
        const std::string& msg = results[i].error().message;
        // The file's name (the one it is written under) and the host; the address is the detail.
        EXPECT_TRUE(msg.starts_with("无法下载 target：")) << msg;
        EXPECT_TRUE(results[i].error().detail.starts_with(server.url(c.path))) << results[i].error().detail;
        EXPECT_EQ(occurrences(results[i].error().detail, server.url(c.path)), 1u) << results[i].error().detail;
        EXPECT_TRUE(msg.ends_with(c.last_error)) << msg;
        EXPECT_EQ(server.count(c.path), c.requests) << c.path;
        const fs::path folder = dir / ("t" + std::to_string(i));
        EXPECT_EQ(read_text(folder / "target"), "old") << c.path;
        EXPECT_EQ(files_in(folder), 1u) << c.path;  // no temporary file left behind
    }
    EXPECT_NE(results[0].error().message.find("接收"), std::string::npos) << results[0].error().message;
    EXPECT_EQ(results[0].error().kind, ErrorKind::network);
}

// A cut try goes on from its bytes only where the pieces can be proven one body: with a digest, or
// of the same address under the validator it gave (`If-Range`), and a rest that names another
// version is refused. A server that will not give the rest is read from its start, and such tries
// count, so a file whose every answer is cut at the same byte ends; one whose every byte arrived
// before the cut is judged whole.
TEST_F(DownloadTest, ACutTryGoesOnOnlyFromBytesProvenOneBodyAndAlwaysEnds) {
    const std::string body = std::string(150000, 'a') + std::string(150000, 'b');
    const std::string newer = std::string(150000, 'o') + std::string(150000, 'n');
    struct Case {
        std::string path;
        bool digest;              // the item names its SHA-1 and size
        bool ranges;              // the server gives the rest (with an ETag)
        bool lands;
        std::size_t most_requests;
        bool ranged_second;       // the second request asked for the rest
    };
    std::vector<Case> cases;
    // On a server that resumes, the first answer of each address cut.
    FakeHttpServer resuming;
    resuming.ranges();
    resuming.otherwise([&](const FakeRequest& r) {
        auto answer = FakeResponse::bytes(body);
        if (resuming.count(r.path) == 1) {
            answer.cut_after = 100000;
            answer.reset = true;
        }
        return answer;
    });
    // With a digest: the rest only. Without one: the rest under the answer's validator.
    cases.push_back({"/digest", true, true, true, 2, true});
    cases.push_back({"/validated", false, true, true, 2, true});
    // Without a digest or a validator: from the start.
    server.on_prefix("/plain", [&](const FakeRequest& r) {
        if (r.header("Range")) return FakeResponse::with_status(500);  // a rest no one can prove one body
        auto answer = FakeResponse::bytes(body);
        if (server.count("/plain") == 1) {
            answer.cut_after = 100000;
            answer.reset = true;
        }
        return answer;
    });
    cases.push_back({"/plain", false, false, true, 2, false});
    // Every answer cut at the same byte, every range refused: a bounded number of tries.
    server.on_prefix("/always-cut", [&](const FakeRequest& r) {
        if (r.header("Range")) return FakeResponse::with_status(416);
        auto cut = FakeResponse::bytes(body);
        cut.cut_after = 100000;  // then closed
        return cut;
    });
    cases.push_back({"/always-cut", true, false, false, 10, true});
    // Every byte of the file arrives, then the answer ends short of what its head declared; every
    // range refused: judged whole.
    server.on_prefix("/whole-then-cut", [&](const FakeRequest& r) {
        if (r.header("Range")) return FakeResponse::with_status(416);
        auto all = FakeResponse::bytes(body + "0123456789");
        all.cut_after = body.size();
        return all;
    });
    cases.push_back({"/whole-then-cut", true, false, true, 1, false});
    // A server that ignores If-Range: the rest of a newer version names its own ETag, and is refused.
    server.on_prefix("/changed", [&](const FakeRequest& r) {
        if (server.count("/changed") == 1) {
            auto cut = FakeResponse::bytes(body).header("ETag", "\"v1\"");
            cut.cut_after = 100000;
            cut.reset = true;
            return cut;
        }
        if (r.header("Range")) {
            auto rest = FakeResponse::bytes(newer.substr(100000)).header("ETag", "\"v2\"");
            rest.status = 206;
            return rest.header("Content-Range", "bytes 100000-" + std::to_string(newer.size() - 1) + "/" + std::to_string(newer.size()));
        }
        return FakeResponse::bytes(newer).header("ETag", "\"v2\"");
    });
    cases.push_back({"/changed", false, false, true, 3, true});

    for (const Case& c : cases) {
        FakeHttpServer& at = c.ranges ? resuming : server;
        const bool is_newer = c.path == "/changed";
        const std::string& expected = is_newer ? newer : body;
        DownloadItem item{.url = at.url(c.path), .path = dir / "r" / c.path.substr(1)};
        if (c.digest) {
            item.sha1 = sha1_hex(expected);
            item.size = expected.size();
        }
        const auto r = download_file(item, DownloadSource::official, nullptr, &net);
        EXPECT_EQ(r.has_value(), c.lands) << c.path << (r ? "" : ": " + r.error().message);
        if (c.lands) {
            EXPECT_TRUE(read_text(item.path) == expected) << c.path;
        }
        std::vector<FakeRequest> asked;
        for (const auto& q : at.requests())
            if (q.path == c.path) asked.push_back(q);
        EXPECT_LE(asked.size(), c.most_requests) << c.path;
        if (asked.size() >= 2) {
            EXPECT_EQ(asked[1].header("Range").has_value(), c.ranged_second) << c.path;
        }
    }
}

// The rest of a body is taken only where it proves to be of it: at the address the bytes came
// from under a validator, a part of the same version that starts where they end (a part naming no
// validator, or starting elsewhere, is refused and the body fetched again whole; `If-Range` lets a
// changed file come whole at once); a part nobody asked for is never the whole body; at another
// address a digest is the proof, whatever that host's own validator. A document goes on from its
// bytes the same way, its cut tries not counted while they bring more of it.
TEST_F(DownloadTest, TheRestOfABodyIsTakenOnlyWhereItProvesToBeOfIt) {
    const std::string v1 = std::string(150000, '1') + std::string(150000, 'a'), v2 = std::string(150000, '2') + std::string(150000, 'b');
    const auto range_of = [](std::uint64_t from, const std::string& body) {
        return "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size());
    };
    const auto cut = [](const std::string& body, const char* etag) {
        auto r = FakeResponse::bytes(body);
        if (etag) r.header("ETag", etag);
        r.cut_after = 100000;
        r.reset = true;
        return r;
    };
    const auto part = [&](const std::string& body, std::uint64_t from, const char* etag) {
        auto r = FakeResponse::bytes(body.substr(from));
        r.status = 206;
        if (etag) r.header("ETag", etag);
        return r.header("Content-Range", range_of(from, body));
    };
    struct Case {
        const char* name;
        std::function<FakeResponse(const FakeRequest&, std::size_t asked)> answer;
        const std::string& lands;
        std::size_t requests;
    };
    const Case cases[] = {
        // The file changed, and the server ignores If-Range and names no validator on its part.
        {"a part that names no validator", [&](const FakeRequest& r, std::size_t n) {
             if (n == 1) return cut(v1, "\"v1\"");
             return r.header("Range") ? part(v2, 100000, nullptr) : FakeResponse::bytes(v2).header("ETag", "\"v2\"");
         }, v2, 3},
        {"a part that starts elsewhere", [&](const FakeRequest& r, std::size_t n) {
             if (n == 1) return cut(v1, "\"v1\"");
             return r.header("Range") ? part(v1, 0, "\"v1\"") : FakeResponse::bytes(v1).header("ETag", "\"v1\"");
         }, v1, 3},
        // A server that honours If-Range sends a changed file whole at once.
        {"a changed file asked If-Range", [&](const FakeRequest& r, std::size_t n) {
             if (n == 1) return cut(v1, "\"v1\"");
             if (r.header("Range") && r.header("If-Range") == "\"v2\"") return part(v2, 100000, "\"v2\"");
             if (r.header("Range") && !r.header("If-Range")) return part(v2, 100000, "\"v2\"");
             return FakeResponse::bytes(v2).header("ETag", "\"v2\"");
         }, v2, 2},
        {"a part where the whole was asked", [&](const FakeRequest& r, std::size_t n) {
             if (n == 1 && !r.header("Range")) {
                 auto first = FakeResponse::bytes(v1.substr(0, 100000));
                 first.status = 206;
                 return first.header("Content-Range", "bytes 0-99999/" + std::to_string(v1.size()));
             }
             return FakeResponse::bytes(v1);
         }, v1, 2},
    };
    for (const Case& c : cases) {
        std::atomic<std::size_t> asked{0};
        const std::string path = "/rest/" + std::to_string(&c - cases);
        server.on(path, [&](const FakeRequest& r) { return c.answer(r, ++asked); });
        const fs::path target = dir / "rest" / std::to_string(&c - cases);
        auto r = download_file({.url = server.url(path), .path = target}, DownloadSource::official, nullptr, &net);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
        EXPECT_TRUE(read_text(target) == c.lands) << c.name;
        EXPECT_EQ(server.count(path), c.requests) << c.name;
    }

    // At another address the digest proves the rest: the official host, with a validator of its
    // own, sends only what the mirror's cut try did not bring.
    FakeHttpServer official;
    official.ranges();
    official.on("/libs/a/x.jar", FakeResponse::bytes(v1));
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")}, {"https://libraries.minecraft.net", official.url("/libs")}});
    server.on("/bmcl/maven/a/x.jar", cut(v1, "\"mirror\""));
    ASSERT_TRUE(download_file({.url = "https://libraries.minecraft.net/a/x.jar", .path = dir / "x.jar", .sha1 = sha1_hex(v1), .size = v1.size()},
                              DownloadSource::bmclapi, nullptr, &net));
    EXPECT_TRUE(read_text(dir / "x.jar") == v1);
    // (The server counts what it sent once its writes return, which may be after the client has it.)
    EXPECT_TRUE(test::wait_until([&] { return official.bytes_sent() >= v1.size() - 100000; }));
    EXPECT_EQ(official.bytes_sent(), v1.size() - 100000);

    // A document on a line that resets every 100 KB goes on from its bytes until it is whole.
    FakeHttpServer resetting;
    resetting.ranges();
    const json list = {{"versions", json::array()}, {"padding", std::string(400000, ' ')}};
    auto answer = FakeResponse::json(list);
    answer.cut_after = 100000;
    answer.reset = true;
    resetting.on("/list.json", answer);
    auto doc = fetch_json(resetting.url("/list.json"), DownloadSource::official, std::nullopt, {.network = &net});
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_TRUE(compact_json(*doc) == compact_json(with_sorted_members(list)));
    EXPECT_GE(resetting.count("/list.json"), 4u);

    // So does one whose answer names no validator at all: a part that starts where its bytes end
    // is taken, one that starts elsewhere never is.
    FakeHttpServer bare_server;
    const std::string text = compact_json(list);
    const auto bare = [&](bool honest) {
        return [&, honest](const FakeRequest& r) {
            std::size_t from = 0;
            if (const auto range = r.header("Range"); range && range->starts_with("bytes=")) from = std::stoull(range->substr(6));
            const std::size_t sent = honest ? from : from / 2;
            auto resp = FakeResponse::text(text.substr(sent));
            if (from > 0) {
                resp.status = 206;
                resp.header("Content-Range", range_of(sent, text));
            }
            resp.cut_after = 100000;
            resp.reset = true;
            return resp;
        };
    };
    bare_server.on("/bare.json", bare(true));
    auto bare_doc = fetch_json(bare_server.url("/bare.json"), DownloadSource::official, std::nullopt, {.network = &net});
    ASSERT_TRUE(bare_doc.has_value()) << bare_doc.error().message;
    EXPECT_TRUE(compact_json(*bare_doc) == compact_json(with_sorted_members(list)));
    EXPECT_EQ(bare_server.count("/bare.json"), (text.size() + 99999) / 100000);
    bare_server.on("/skewed.json", bare(false));
    EXPECT_FALSE(fetch_json(bare_server.url("/skewed.json"), DownloadSource::official, std::nullopt, {.network = &net}).has_value());
}

// A file's own check of what it must be reads the whole body through the temporary file's
// descriptor before the file is put in place: a body it refuses is never kept, and the next
// address is asked, within one pass as after a wrong digest; refused everywhere, the file fails
// with the check's words and the host, in a batch as alone.
TEST_F(DownloadTest, ABodyItsOwnCheckRefusesNeverLandsAndTheNextAddressIsAsked) {
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    std::mutex mutex;
    std::vector<std::string> seen;  // the bodies the check read
    const auto check = [&](int fd) -> std::optional<Error> {
        std::string body;
        char buf[4096];
        for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(body.size()))) > 0;)
            body.append(buf, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex);
        seen.push_back(body);
        if (body.starts_with("the document")) return std::nullopt;
        return Error{"下载的内容不是文档", ErrorKind::other, body};
    };
    const auto item_at = [&](const std::string& name, const std::string& target) {
        return DownloadItem{.url = "https://libraries.minecraft.net/a/" + name, .path = dir / target, .check = check};
    };
    const std::string error_document = R"({"code":503,"message":"Service Unavailable"})";
    server.on("/bmcl/maven/a/doc.json", FakeResponse::text(error_document));
    const std::string document = "the document " + std::string(300000, 'd');  // past one chunk of the body
    server.on("/libs/a/doc.json", FakeResponse::text(document));
    dir.write("doc.json", "old");
    ASSERT_TRUE(download_file(item_at("doc.json", "doc.json"), DownloadSource::bmclapi, nullptr, &net));
    EXPECT_TRUE(read_text(dir / "doc.json") == document);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], error_document);
    EXPECT_TRUE(seen[1] == document) << seen[1].size();
    EXPECT_EQ(server.count("/bmcl/maven/a/doc.json"), 1u);
    EXPECT_EQ(server.count("/libs/a/doc.json"), 1u);

    // Refused at every address: what was in place stays, no temporary file is left, and the
    // failure says what came and where. An answer that is not of its kind spends its address: it
    // would be the same again.
    server.on("/libs/a/doc.json", FakeResponse::text(error_document));
    server.clear_log();
    dir.write("kept.json", "old");
    auto r = download_file(item_at("doc.json", "kept.json"), DownloadSource::official, nullptr, &net);
    ASSERT_FALSE(r);
    EXPECT_EQ(server.count("/libs/a/doc.json"), 1u);
    EXPECT_EQ(r.error().message, "无法下载 kept.json：下载的内容不是文档 (libraries.minecraft.net)");
    EXPECT_NE(r.error().detail.find(error_document), std::string::npos) << r.error().detail;
    EXPECT_EQ(read_text(dir / "kept.json"), "old");

    test::RecordingApp app;
    server.on("/libs/a/good.json", FakeResponse::text("the document"));
    server.on("/libs/a/bad.json", FakeResponse::text(error_document));
    auto batch = download_all(app.job(), Task::libraries, {item_at("good.json", "good.json"), item_at("bad.json", "bad.json")}, 4);
    ASSERT_FALSE(batch);
    EXPECT_TRUE(batch.error().message.starts_with("下载依赖库：1 个文件没能下载，下载的内容不是文档")) << batch.error().message;
    EXPECT_EQ(read_text(dir / "good.json"), "the document");
    EXPECT_FALSE(fs::exists(dir / "bad.json"));
    EXPECT_EQ(files_in(dir.path()), 3u);  // doc.json, kept.json, good.json
}

TEST_F(DownloadTest, StopsAtOnceWhenTheFileCannotBeWritten) {
    server.on("/x", FakeResponse::bytes("data"));
    dir.write("blocker", "a file where a folder should be");
    auto r = download_file({.url = server.url("/x"), .path = dir / "blocker/sub/x.bin"}, DownloadSource::official, nullptr, &net);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().message.starts_with("无法下载")) << r.error().message;
    EXPECT_EQ(server.count("/x"), 1u);
    EXPECT_EQ(download_file({.url = "", .path = dir / "p.bin"}, DownloadSource::official, nullptr, &net).error().message,
              "缺少下载地址: " + (dir / "p.bin").string());
}

TEST_F(DownloadTest, AlwaysReplacesWhatIsOnDisk) {
    server.on("/x", FakeResponse::bytes("fresh"));
    const DownloadItem item{.url = server.url("/x"), .path = dir.write("x", "fresh"), .sha1 = sha1_hex("fresh")};
    ASSERT_TRUE(download_file(item, DownloadSource::official, nullptr, &net));
    EXPECT_EQ(server.count("/x"), 1u);
}

TEST_F(DownloadTest, KilledDownloadLeavesTheTargetAndARerunCompletes) {
    const std::string body(4 << 20, 'n');
    auto slow = FakeResponse::bytes(body);
    slow.chunk_size = 16 * 1024;
    slow.chunk_delay = 20ms;
    std::atomic<bool> fast{false};
    server.on("/big", [&](const FakeRequest&) {
        return fast ? FakeResponse::bytes(body) : slow;
    });
    const fs::path target = dir.write("game/big.jar", "old jar");
    auto child = platform::Child::spawn({.program = "/proc/self/exe",
                                         .args = {"--gtest_filter=FileIsValid.*"},  // any test, so the environment is set up
                                         .out = platform::Stdio::null,
                                         .err = platform::Stdio::null,
                                         .env = {{"QUARN_TEST_DOWNLOAD_CHILD", server.url("/big") + "|" + target.string()}}});
    ASSERT_TRUE(child.has_value()) << child.error();
    // Wait until part of the body is on disk, then kill the process.
    ASSERT_TRUE(test::wait_until([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "game", ec))
            if (e.path().extension() == ".part" && e.file_size(ec) > 0) return true;
        return false;
    }));
    child->kill_group(SIGKILL);
    EXPECT_EQ(child->wait().signal, SIGKILL);
    EXPECT_EQ(read_text(target), "old jar");

    fast = true;
    ASSERT_TRUE(download_file({.url = server.url("/big"), .path = target, .sha1 = sha1_hex(body)}, DownloadSource::official, nullptr, &net));
    EXPECT_EQ(read_text(target), body);
    // The killed download's temporary file went with the rerun.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "game")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"big.jar"});
}

TEST_F(DownloadTest, SweepsOnlyTheStaleTemporaryFilesOfItsTarget) {
    server.on("/x", FakeResponse::bytes("new"));
    const fs::path target = dir / "game/x.jar";
    const std::vector<std::string> stale = {"x.jar.0123456789ab.part", "x.jar.ffffffffffff.part"};
    const std::vector<std::string> kept = {"y.jar.0123456789ab.part", "x.jar.part", "x.jar.0123456789AB.part",
                                           "x.jar.notes", "xx.jar.0123456789ab.part"};
    for (const auto& n : stale) dir.write("game/" + n, "left by a killed download");
    for (const auto& n : kept) dir.write("game/" + n, "not ours");
    // A download of the same file that is still running (here: in this process) keeps its file.
    auto live = TempFile::create(target);
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->write("half"));

    ASSERT_TRUE(download_file({.url = server.url("/x"), .path = target}, DownloadSource::official, nullptr, &net));
    EXPECT_EQ(read_text(target), "new");
    for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir / "game" / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / "game" / n)) << n;
    EXPECT_TRUE(fs::exists(live->temp_path()));
    ASSERT_TRUE(live->commit());
    EXPECT_EQ(read_text(target), "half");
}

TEST_F(DownloadTest, ABatchSweepsTheStaleTemporaryFilesOfEveryTargetFirst) {
    std::vector<DownloadItem> items;
    for (const char* rel : {"a/one.jar", "a/two.jar", "b/three.jar"}) {
        server.on(std::string("/") + rel, FakeResponse::bytes(rel));
        items.push_back({.url = server.url(std::string("/") + rel), .path = dir / rel});
        dir.write(std::string(rel) + ".0123456789ab.part", "left by a killed download");
    }
    dir.write("a/other.jar.0123456789ab.part", "not the batch's");
    test::RecordingApp app;
    ASSERT_TRUE(download_all(app.job(), Task::libraries, items, 4));
    for (const char* rel : {"a/one.jar", "a/two.jar", "b/three.jar"}) {
        EXPECT_EQ(read_text(dir / rel), rel);
        EXPECT_FALSE(fs::exists(dir / (std::string(rel) + ".0123456789ab.part"))) << rel;
    }
    EXPECT_TRUE(fs::exists(dir / "a/other.jar.0123456789ab.part"));
}

// A file already in place is not fetched, so nothing else would ever take what a killed download
// of it left (one that another process was still writing when this batch last ran, say): the
// batch sweeps it all the same, and still leaves what a living writer holds.
TEST_F(DownloadTest, ABatchSweepsBesideFilesAlreadyInPlaceAndSparesLiveWriters) {
    std::vector<DownloadItem> items;
    std::vector<fs::path> killed, live;
    for (const char* rel : {"a/one.jar", "a/two.jar", "b/three.jar"}) {
        items.push_back({.url = server.url("/nothing"), .path = dir.write(rel, rel), .sha1 = sha1_hex(rel)});
        killed.push_back(dir.write(std::string(rel) + ".0123456789ab.part", "left by a killed download"));
        live.push_back(dir.write(std::string(rel) + ".ba9876543210.part", "being written"));
    }
    std::vector<std::unique_ptr<test::HeldLock>> writers;
    for (const auto& p : live) writers.push_back(std::make_unique<test::HeldLock>(p, LOCK_SH));
    for (const auto& w : writers) ASSERT_TRUE(w->held());

    for (const bool generated : {false, true}) {
        for (const auto& p : killed) dir.write(fs::relative(p, dir.path()).string(), "left by a killed download");
        test::RecordingApp app;
        const auto batch = generated ? download_all(app.job(), Task::libraries, items.size(), [&](std::size_t i) { return items[i]; }, 4)
                                     : download_all(app.job(), Task::libraries, items, 4);
        ASSERT_TRUE(batch);
        for (const auto& p : killed) EXPECT_FALSE(fs::exists(p)) << p << (generated ? " (items made on demand)" : "");
        for (const auto& p : live) EXPECT_TRUE(fs::exists(p)) << p;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, BatchReportsFailuresAndKeepsTheRest) {
    std::vector<DownloadItem> items;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "/f/" + std::to_string(i);
        if (i % 6 == 1) server.on(path, FakeResponse::with_status(404));  // 7 of them
        else server.on(path, FakeResponse::bytes(content(i)));
        items.push_back({.url = server.url(path), .path = dir / "out" / std::to_string(i), .sha1 = sha1_hex(content(i))});
    }
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::libraries, items, 16);
    ASSERT_FALSE(r.has_value());
    // These addresses are the same under either source: switching it would not help.
    const std::string not_there = "127.0.0.1:" + std::to_string(server.port()) + " 上找不到请求的内容（HTTP 404）";
    EXPECT_EQ(r.error().message, "下载依赖库：7 个文件没能下载，" + not_there);
    auto logs = app.payloads("log");
    EXPECT_EQ(logs[0], (json{{"level", "info"}, {"text", "下载依赖库：需要下载 40 个文件"}}));
    // The first failed try is a line with the file and its cause, the others (a 404 keeps its
    // passes) a count.
    const auto tries = log_lines(app, "warn");
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_TRUE(tries[0].ends_with("：" + not_there)) << tries[0];
    EXPECT_EQ(tries[1], "另有 27 次尝试同样失败：" + not_there);
    // The first five files are told at the end: the file, the host and the reason, then the
    // whole address, once.
    const auto errors = log_lines(app, "error");
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(logs.size(), 1 + tries.size() + errors.size());
    const std::string line = errors[0];
    EXPECT_TRUE(line.starts_with("无法下载 ")) << line;
    EXPECT_NE(line.find("：" + not_there + " -> "), std::string::npos) << line;
    EXPECT_EQ(occurrences(line, server.url("/f/")), 1u) << line;
    EXPECT_EQ(r.error().kind, ErrorKind::not_found);
    const auto progress = app.payloads("progress");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), (json{{"task", "libraries"}, {"label", "下载依赖库"}, {"done", 0}, {"total", 40},
                                       {"job", app.job().id()}, {"instance", nullptr}}));
    EXPECT_EQ(progress.back()["done"], 40);
    EXPECT_EQ(files_in(dir / "out"), 33u);

    // A second run fetches only what is missing; with everything valid it is silent.
    for (int i = 0; i < 40; ++i) server.on("/f/" + std::to_string(i), FakeResponse::bytes(content(i)));
    server.clear_log();
    test::RecordingApp again;
    ASSERT_TRUE(download_all(again.job(), Task::libraries, items, 16));
    EXPECT_EQ(server.requests().size(), 7u);
    EXPECT_EQ(again.payloads("log").back(), (json{{"level", "success"}, {"text", "下载依赖库完成"}}));
    server.clear_log();
    test::RecordingApp quiet;
    ASSERT_TRUE(download_all(quiet.job(), Task::libraries, items, 16));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(quiet.events().empty());
}

TEST_F(DownloadTest, BatchHonoursConcurrencyAndPacesProgress) {
    std::atomic<int> in_flight{0}, peak{0};
    server.on_prefix("/slow/", [&](const FakeRequest& r) {
        const int now = ++in_flight;
        for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
        }
        std::this_thread::sleep_for(15ms);
        --in_flight;
        return FakeResponse::bytes("body " + r.path);
    });
    std::vector<DownloadItem> items;
    for (int i = 0; i < 120; ++i)
        items.push_back({.url = server.url("/slow/" + std::to_string(i)), .path = dir / "s" / std::to_string(i)});
    test::RecordingApp app;
    const auto start = clock_type::now();
    ASSERT_TRUE(download_all(app.job(), Task::assets, items, 3));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
    EXPECT_LE(peak.load(), 3);
    EXPECT_GE(peak.load(), 2);
    const auto progress = app.payloads("progress");
    EXPECT_EQ(progress.front()["done"], 0);
    EXPECT_EQ(progress.back()["done"], 120);
    EXPECT_LE(static_cast<long>(progress.size()), ms / 100 + 2) << ms;
    std::uint64_t prev = 0;
    for (const auto& p : progress) {
        EXPECT_GE(p["done"].get<std::uint64_t>(), prev);
        prev = p["done"];
    }
}

// The transfers of a batch share a few event loops: a file that waits between its passes or
// is cut off half-way holds up no other, and the batch ends only when the last one has.
TEST_F(DownloadTest, BatchRetriesSomeFilesWhileTheRestFlow) {
    auto cut = FakeResponse::bytes(std::string(300000, 'c'));
    cut.cut_after = 100000;
    auto reset = cut;
    reset.reset = true;
    std::vector<DownloadItem> items;
    for (int i = 0; i < 30; ++i) {
        const std::string path = "/b/" + std::to_string(i), body = content(i) + std::string(200000, 'b');
        if (i == 3) server.script(path, {FakeResponse::with_status(503), FakeResponse::bytes(body)});
        else if (i == 7) server.script(path, {cut, FakeResponse::bytes(body)});
        else if (i == 11) server.script(path, {reset, FakeResponse::with_status(500), FakeResponse::bytes(body)});
        else if (i == 19) server.on(path, FakeResponse::with_status(404));
        else server.on(path, FakeResponse::bytes(body));
        items.push_back({.url = server.url(path), .path = dir / "b" / std::to_string(i), .sha1 = sha1_hex(body)});
    }
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::assets, items, 4);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "下载资源文件：1 个文件没能下载，127.0.0.1:" + std::to_string(server.port()) + " 上找不到请求的内容（HTTP 404）");
    EXPECT_EQ(server.count("/b/19"), 4u);  // every pass
    EXPECT_EQ(server.count("/b/3"), 2u);
    EXPECT_EQ(server.count("/b/7"), 2u);
    EXPECT_EQ(server.count("/b/11"), 3u);
    EXPECT_EQ(files_in(dir / "b"), 29u);  // no temporary file left beside them
    for (int i = 0; i < 30; ++i)
        if (i != 19) {
            EXPECT_TRUE(file_is_valid(items[static_cast<std::size_t>(i)])) << i;
        }
    EXPECT_EQ(app.payloads("progress").back()["done"], 30);
}

// A stop while a file waits for its next pass ends the batch: no further try is made.
TEST_F(DownloadTest, StopBetweenPassesEndsTheBatchWithoutFurtherTries) {
    std::stop_source stop;
    server.on("/x", [&](const FakeRequest&) {
        stop.request_stop();
        return FakeResponse::with_status(503);
    });
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::assets, {{.url = server.url("/x"), .path = dir / "x"}}, 2,
                          {.stop = stop.get_token()});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "下载资源文件已取消");
    EXPECT_EQ(server.count("/x"), 1u);
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_EQ(files_in(dir.path()), 0u);
}

TEST_F(DownloadTest, StoppedBatchStartsNothingMore) {
    std::stop_source stop;
    server.on_prefix("/s/", [&](const FakeRequest& r) {
        stop.request_stop();  // asked while the first file is on its way
        return FakeResponse::bytes("body " + r.path);
    });
    std::vector<DownloadItem> items;
    for (int i = 0; i < 10; ++i)
        items.push_back({.url = server.url("/s/" + std::to_string(i)), .path = dir / "s" / std::to_string(i)});
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::assets, items, 1, {.stop = stop.get_token()});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "下载资源文件已取消");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(read_text(dir / "s/0"), "body /s/0");  // the file on its way still lands
    for (const auto& log : app.payloads("log")) EXPECT_NE(log["text"], "下载资源文件完成");

    // Stopped before it starts: nothing is checked, fetched or reported.
    server.clear_log();
    test::RecordingApp none;
    EXPECT_FALSE(download_all(none.job(), Task::assets, items, 4, {.stop = stop.get_token()}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(none.events().empty());
}

// A line shared by a whole batch: each of 32 transfers from one host gets about 512 bytes a
// second, under the floor, while the line together gives 16 KB a second. None is cut for crawling;
// a transfer of the same host that receives nothing for the window fails its try while the others
// still move: it is not spared because they do, and its file comes again once the line has room.
TEST_F(DownloadTest, ABatchSharingASlowLineArrivesWhole) {
    env.set("QUARN_STALL_SECONDS", "3");
    server.shape(16 * 1024);
    std::vector<DownloadItem> items;
    std::atomic<int> silent_tries{0};
    for (int i = 0; i < 32; ++i) {
        const std::string body = content(i) + std::string(8000, 'l');
        const std::string path = "/line/" + std::to_string(i);
        if (i == 5) {
            server.on(path, [&, body](const FakeRequest&) {
                if (silent_tries++ == 0) return FakeResponse::stalled(100000);
                return FakeResponse::bytes(body);
            });
        } else {
            server.on(path, FakeResponse::bytes(body));
        }
        items.push_back({.url = server.url(path), .path = dir / "line" / std::to_string(i), .sha1 = sha1_hex(body)});
    }
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::assets, items, 32);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    for (const auto& item : items) EXPECT_TRUE(file_is_valid(item)) << item.path;
    EXPECT_EQ(server.count("/line/5"), 2u);  // the silent try was cut, the next one landed
    for (int i = 0; i < 32; ++i) {
        if (i != 5) {
            EXPECT_EQ(server.count("/line/" + std::to_string(i)), 1u) << i;
        }
    }
}

// Once a host has stalled for a task, the rest of the task (its batches and its documents) asks
// the other addresses first: a stalled mirror costs the task about one window, not one per file.
TEST_F(DownloadTest, AStalledMirrorIsAskedLastForTheRestOfTheTask) {
    env.set("QUARN_STALL_SECONDS", "1");
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    server.on_prefix("/bmcl/", [](const FakeRequest&) { return FakeResponse::stalled(100000); });
    std::vector<DownloadItem> items;
    for (int i = 0; i < 64; ++i) {
        server.on("/libs/a/" + std::to_string(i) + ".jar", FakeResponse::bytes(content(i)));
        items.push_back({.url = "https://libraries.minecraft.net/a/" + std::to_string(i) + ".jar",
                         .path = dir / "libs" / (std::to_string(i) + ".jar"), .sha1 = sha1_hex(content(i))});
    }
    server.on("/libs/a/doc.json", FakeResponse::json({{"ok", true}}));
    test::RecordingApp app;
    Job job = app.job().with_source(DownloadSource::bmclapi);
    const auto start = clock_type::now();
    ASSERT_TRUE(download_all(job, Task::libraries, items, 16));
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - start).count();
    // At most the first files in flight asked the mirror, and one file a window tested it again;
    // every other went to the other host.
    std::size_t mirror = 0;
    for (const auto& request : server.requests()) mirror += request.path.starts_with("/bmcl/");
    EXPECT_GE(mirror, 1u);
    EXPECT_LE(mirror, 16u + static_cast<std::size_t>(took) + 1) << took;
    // A document of the same task does not ask the mirror at all.
    server.clear_log();
    auto doc = fetch_json("https://libraries.minecraft.net/a/doc.json", job);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(server.count("/bmcl/maven/a/doc.json"), 0u);
    EXPECT_EQ(server.count("/libs/a/doc.json"), 1u);
    // One line tells it, once.
    EXPECT_EQ(std::ranges::count(log_lines(app, "warn"), "bmclapi2.bangbang93.com 没有及时送来数据，接下来几分钟先向其他地址下载"), 1);
}

// A held host is tested again by one file's try once a window: a mirror that stalled its first
// tries and then serves gets the rest of the job back; one that keeps stalling gets one such try a
// window, no more.
TEST_F(DownloadTest, AHeldMirrorIsTestedAgainOnceAWindow) {
    env.set("QUARN_STALL_SECONDS", "1");
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    const auto body_of = [](std::string_view rel) { return std::string(rel) + std::string(8 * 1024, 'x'); };
    // The official host at 16 KB a second for each file.
    server.on_prefix("/libs/", [&](const FakeRequest& r) {
        auto slow = FakeResponse::bytes(body_of(r.path.substr(std::string("/libs").size())));
        slow.chunk_size = 2048;
        slow.chunk_delay = 125ms;
        return slow;
    });
    std::atomic<int> stalls_left{0};
    std::mutex mirror_mutex;
    std::vector<std::string> mirror_asked;  // the files, in order
    server.on_prefix("/bmcl/maven/", [&](const FakeRequest& r) {
        const std::string rel = r.path.substr(std::string("/bmcl/maven").size());
        {
            std::lock_guard lock(mirror_mutex);
            mirror_asked.push_back(rel);
        }
        if (stalls_left-- > 0) return FakeResponse::stalled(100000);
        return FakeResponse::bytes(body_of(rel));
    });
    const auto batch = [&](const std::string& folder, int count) { return libraries(folder, count, body_of); };

    // The mirror stalls the first files' tries, then serves: after one test, most files come from it.
    {
        stalls_left = 4;
        test::RecordingApp app(net);
        Job job = app.job().with_source(DownloadSource::bmclapi);
        ASSERT_TRUE(download_all(job, Task::libraries, batch("back", 64), 4));
        EXPECT_GE(asked("/bmcl/maven/back/"), 36u);
        EXPECT_LE(asked("/libs/back/"), 32u);
    }

    // A mirror that keeps stalling: the job goes on at the official host, and the mirror is asked
    // again once a window after its last try ended, one try at a time.
    {
        net.hosts.forget();
        server.clear_log();
        {
            std::lock_guard lock(mirror_mutex);
            mirror_asked.clear();
        }
        stalls_left = 1000000;
        test::RecordingApp app(net);
        Job job = app.job().with_source(DownloadSource::bmclapi);
        const auto start = clock_type::now();
        ASSERT_TRUE(download_all(job, Task::libraries, batch("stuck", 16), 1));
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - start);
        EXPECT_EQ(asked("/libs/stuck/"), 16u);
        std::lock_guard lock(mirror_mutex);
        ASSERT_FALSE(mirror_asked.empty());
        EXPECT_EQ(mirror_asked.front(), "/stuck/0.jar");  // the first file, before anything was held
        const std::size_t probes = mirror_asked.size() - 1;
        EXPECT_GE(probes, 1u);
        // One test a window, each by a file that had not asked the mirror.
        EXPECT_LE(probes, static_cast<std::size_t>(took.count()) + 1) << took.count();
        EXPECT_EQ(std::set<std::string>(mirror_asked.begin(), mirror_asked.end()).size(), mirror_asked.size());
    }
}

// A mirror silent as a whole at first (its documents stall, then its libraries), then serving:
// the libraries go on at the official host, where they crawl; once the mirror's assets, asked for
// the first time, show it is there, the libraries come back to it and arrive from it.
TEST_F(DownloadTest, FilesThatLeftASilentMirrorGoBackOnceItIsThere) {
    env.set("QUARN_STALL_SECONDS", "1");
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://piston-meta.mojang.com", server.url("/meta")},
                               {"https://libraries.minecraft.net", server.url("/libs")},
                               {"https://resources.download.minecraft.net", server.url("/res")}});
    const auto body_of = [](std::string_view rel) { return std::string(rel) + std::string(8 * 1024, 'x'); };
    std::atomic<bool> mirror_open{false};
    server.on_prefix("/bmcl/", [&](const FakeRequest& r) {
        if (!mirror_open) return FakeResponse::stalled(100000);
        const std::string path = r.path.substr(std::string("/bmcl/").size());  // "maven/..." or "assets/..."
        return FakeResponse::bytes(body_of(path.substr(path.find('/'))));
    });
    // About 200 bytes a second: a library would take some 40 s there.
    server.on_prefix("/libs/", [&](const FakeRequest& r) {
        auto crawl = FakeResponse::bytes(body_of(r.path.substr(std::string("/libs").size())));
        crawl.chunk_size = 100;
        crawl.chunk_delay = 500ms;
        return crawl;
    });
    server.on("/meta/v1/packages/1/version.json", FakeResponse::json({{"ok", true}}));
    test::RecordingApp app(net);
    Job job = app.job().with_source(DownloadSource::bmclapi);
    ASSERT_TRUE(fetch_json("https://piston-meta.mojang.com/v1/packages/1/version.json", job).has_value());
    EXPECT_EQ(asked("/bmcl/v1/"), 1u);
    auto libs = std::async(std::launch::async, [&] { return download_all(job, Task::libraries, libraries("lib", 4, body_of), 4); });
    ASSERT_TRUE(test::wait_until([&] { return asked("/libs/lib/") == 4; }));
    EXPECT_EQ(asked("/bmcl/maven/lib/"), 4u);

    mirror_open = true;
    std::vector<DownloadItem> assets;
    for (int i = 0; i < 4; ++i) {
        const std::string rel = "/a" + std::to_string(i) + "/a" + std::to_string(i) + "0";
        assets.push_back({.url = "https://resources.download.minecraft.net" + rel, .path = dir / "objects" / std::to_string(i),
                          .sha1 = sha1_hex(body_of(rel))});
    }
    ASSERT_TRUE(download_all(job, Task::assets, assets, 4));
    EXPECT_EQ(asked("/bmcl/assets/"), 4u);
    ASSERT_TRUE(libs.get());
    // Each library: the try that stalled, then the one it came back for.
    EXPECT_EQ(asked("/bmcl/maven/lib/"), 8u);
    EXPECT_EQ(asked("/libs/lib/"), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_text(dir / "lib" / (std::to_string(i) + ".jar")), body_of("/lib/" + std::to_string(i) + ".jar")) << i;
}

// A test of a held host that hears nothing is withdrawn once the batch has nothing else to do:
// the job ends with its other files, the test's file comes from the other address, and nothing is
// said or learnt of the host for it (the whole window would be the test's alone).
TEST_F(DownloadTest, ATestOfAHeldHostIsWithdrawnWhenTheBatchWaitsOnlyOnIt) {
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    server.on_prefix("/bmcl/", [](const FakeRequest&) { return FakeResponse::stalled(100000); });
    server.on_prefix("/libs/", [](const FakeRequest& r) { return FakeResponse::bytes(r.path); });
    const http::Place mirror = http::place_of("https://bmclapi2.bangbang93.com/maven/a/0.jar");
    net.hosts.stalled(mirror, http::clock::now());  // a stall another job met
    std::vector<DownloadItem> items;
    for (int i = 0; i < 3; ++i) {
        const std::string rel = "/a/" + std::to_string(i) + ".jar";
        items.push_back({.url = "https://libraries.minecraft.net" + rel, .path = dir / "a" / (std::to_string(i) + ".jar"), .sha1 = sha1_hex("/libs" + rel)});
    }
    test::RecordingApp app(net);
    Job job = app.job().with_source(DownloadSource::bmclapi);
    ASSERT_TRUE(download_all(job, Task::libraries, items, 4));
    std::size_t tests = 0;
    for (const auto& request : server.requests()) tests += request.path.starts_with("/bmcl/");
    EXPECT_EQ(tests, 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(server.count("/libs/a/" + std::to_string(i) + ".jar"), 1u) << i;
    EXPECT_EQ(log_lines(app, "warn"), std::vector<std::string>{"bmclapi2.bangbang93.com 不久前没有及时送来数据，先向其他地址下载"});
    EXPECT_NE(net.hosts.trouble(mirror, http::clock::now()), http::Trouble::none);
}

// What is learnt of a host holds for its time and no longer. One program (one line and record):
// the mirror stalls its first try only. The job that met it takes that file from the official
// host, a document of the next job asks the official host first and says why (a document never
// tests a held host), and once the record's time has passed the mirror is asked again as if it
// were new and serves every file.
TEST_F(DownloadTest, WhatIsLearntOfAHostHoldsForItsTimeAndTheHostIsAskedAgain) {
    env.set("QUARN_STALL_SECONDS", "1").set("QUARN_OUTAGE_SECONDS", "3").set("QUARN_HOST_MEMORY_SECONDS", "20");
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    std::atomic<int> mirror_asked{0};
    const auto body_of = [](std::string_view rel) { return std::string(rel) + std::string(16 * 1024, 'x'); };
    server.on_prefix("/bmcl/maven/", [&](const FakeRequest& r) {
        if (mirror_asked++ == 0) return FakeResponse::stalled(100000);  // a stall of the first few seconds
        return FakeResponse::bytes(body_of(r.path.substr(std::string("/bmcl/maven").size())));
    });
    server.on_prefix("/libs/", [&](const FakeRequest& r) { return FakeResponse::bytes(body_of(r.path.substr(std::string("/libs").size()))); });
    const auto batch = [&](const std::string& folder, int count) { return libraries(folder, count, body_of); };

    test::RecordingApp first(net);
    Job first_job = first.job().with_source(DownloadSource::bmclapi);
    ASSERT_TRUE(download_all(first_job, Task::libraries, batch("first", 1), 1));
    EXPECT_EQ(asked("/bmcl/"), 1u);
    EXPECT_EQ(asked("/libs/first/"), 1u);

    test::RecordingApp next(net);
    Job next_job = next.job().with_source(DownloadSource::bmclapi);
    server.on("/libs/doc.json", FakeResponse::json({{"ok", true}}));
    ASSERT_TRUE(fetch_json("https://libraries.minecraft.net/doc.json", next_job).has_value());
    EXPECT_EQ(asked("/bmcl/"), 1u);
    EXPECT_EQ(log_lines(next, "warn"), std::vector<std::string>{"bmclapi2.bangbang93.com 不久前没有及时送来数据，先向其他地址下载"});

    const http::Place mirror = http::place_of("https://bmclapi2.bangbang93.com/maven/x.jar");
    ASSERT_TRUE(test::wait_until([&] { return net.hosts.trouble(mirror, http::clock::now()) == http::Trouble::none; }));
    server.clear_log();
    test::RecordingApp later(net);
    Job later_job = later.job().with_source(DownloadSource::bmclapi);
    ASSERT_TRUE(download_all(later_job, Task::libraries, batch("later", 6), 6));
    EXPECT_EQ(asked("/bmcl/maven/later/"), 6u);
    EXPECT_EQ(asked("/libs/"), 0u);
    EXPECT_TRUE(log_lines(later, "warn").empty());
}

// A mirror that stalls its documents and serves its files: a document waits a window there and
// comes from the official host, and the files still come from the mirror, whose other services
// are not held to what its documents did.
TEST_F(DownloadTest, AMirrorThatStallsOnlyItsDocumentsStillServesItsFiles) {
    env.set("QUARN_STALL_SECONDS", "1").set("QUARN_OUTAGE_SECONDS", "3");
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://piston-meta.mojang.com", server.url("/meta")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    server.on_prefix("/bmcl/v1/", [](const FakeRequest&) { return FakeResponse::stalled(100000); });
    server.on("/meta/v1/packages/1/version.json", FakeResponse::json({{"ok", true}}));
    server.on_prefix("/bmcl/maven/", [](const FakeRequest& r) { return FakeResponse::bytes(r.path); });
    server.on_prefix("/libs/", [](const FakeRequest& r) { return FakeResponse::bytes(r.path); });
    test::RecordingApp app(net);
    Job job = app.job().with_source(DownloadSource::bmclapi);
    auto doc = fetch_json("https://piston-meta.mojang.com/v1/packages/1/version.json", job);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(server.count("/bmcl/v1/packages/1/version.json"), 1u);
    std::vector<DownloadItem> items;
    for (int i = 0; i < 16; ++i) {
        const std::string rel = "/a/" + std::to_string(i) + ".jar";
        items.push_back({.url = "https://libraries.minecraft.net" + rel, .path = dir / "libs" / (std::to_string(i) + ".jar"),
                         .sha1 = sha1_hex("/bmcl/maven" + rel)});
    }
    ASSERT_TRUE(download_all(job, Task::libraries, items, 4));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(server.count("/bmcl/maven/a/" + std::to_string(i) + ".jar"), 1u) << i;
        EXPECT_EQ(server.count("/libs/a/" + std::to_string(i) + ".jar"), 0u) << i;
    }
    EXPECT_EQ(log_lines(app, "warn"), std::vector<std::string>{"bmclapi2.bangbang93.com 没有及时送来数据，接下来几分钟先向其他地址下载"});
}

// A host is one record however its paths are laid out: tries that stall in many of the asset
// host's two-digit folders tell its stall once.
TEST_F(DownloadTest, AHostIsOneRecordWhateverItsFolders) {
    env.set("QUARN_STALL_SECONDS", "1");
    test::EndpointOverride ov({{"https://resources.download.minecraft.net", server.url("/res")}});
    std::mutex mutex;
    std::set<std::string> stalled_once;
    server.on_prefix("/res/", [&](const FakeRequest& r) {
        std::lock_guard lock(mutex);
        if (stalled_once.insert(r.path).second) return FakeResponse::stalled(100000);
        return FakeResponse::bytes(r.path);
    });
    std::vector<DownloadItem> items;
    for (int i = 0; i < 12; ++i) {
        const std::string hash = sha1_hex(std::to_string(i));
        const std::string rel = "/" + hash.substr(0, 2) + "/" + hash;
        items.push_back({.url = "https://resources.download.minecraft.net" + rel, .path = dir / "objects" / hash, .sha1 = sha1_hex("/res" + rel)});
    }
    test::RecordingApp app(net);
    ASSERT_TRUE(download_all(app.job(), Task::assets, items, 12));
    EXPECT_EQ(std::ranges::count(log_lines(app, "warn"), "resources.download.minecraft.net 没有及时送来数据，接下来几分钟先向其他地址下载"), 1)
        << testing::PrintToString(log_lines(app, "warn"));
}

// A file whose only address stalls keeps asking it while its host has been silent for less than
// the outage allowance: an outage is waited out.
TEST_F(DownloadTest, AnOutageOfTheOnlyAddressIsWaitedOut) {
    env.set("QUARN_STALL_SECONDS", "1");
    server.script("/only.jar", {FakeResponse::stalled(100000), FakeResponse::stalled(100000), FakeResponse::bytes("back")});
    test::RecordingApp app;
    auto r = download_file({.url = server.url("/only.jar"), .path = dir / "only.jar", .sha1 = sha1_hex("back")},
                           DownloadSource::official, &app.job());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(read_text(dir / "only.jar"), "back");
    EXPECT_EQ(server.count("/only.jar"), 3u);
}

// A host that stays silent for the outage allowance is given up for the task: every file that
// has no other address ends at once, whatever their number, without asking it again.
TEST_F(DownloadTest, ADeadHostEndsEveryFileWithoutAnotherAddress) {
    env.set("QUARN_STALL_SECONDS", "1").set("QUARN_OUTAGE_SECONDS", "3");
    server.on_prefix("/dead/", [](const FakeRequest&) { return FakeResponse::stalled(100000); });
    std::vector<DownloadItem> items;
    for (int i = 0; i < 400; ++i)
        items.push_back({.url = server.url("/dead/" + std::to_string(i)), .path = dir / "dead" / std::to_string(i)});
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::libraries, items, 16);
    ASSERT_FALSE(r.has_value());
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_TRUE(r.error().message.starts_with("下载依赖库：400 个文件没能下载，")) << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with("，请检查网络连接后稍后重试")) << r.error().message;
    EXPECT_EQ(r.error().kind, ErrorKind::stalled);
    // Only the files in flight asked it, each a bounded number of times.
    EXPECT_LT(server.requests().size(), 16u * 9);
    EXPECT_EQ(std::ranges::count(log_lines(app, "warn"), host + " 长时间没有送来数据，本次任务不再向它下载"), 1);
    EXPECT_TRUE(!fs::exists(dir / "dead") || files_in(dir / "dead") == 0);
}

// Failed tries are logged as the first of each cause (which names the host), then a count: a
// batch of any size writes a handful of lines.
TEST_F(DownloadTest, FailedTriesAreSummarisedPerCause) {
    server.on_prefix("/busy/", [](const FakeRequest&) { return FakeResponse::with_status(503); });
    server.on_prefix("/gone/", [](const FakeRequest&) { return FakeResponse::with_status(404); });
    std::vector<DownloadItem> items;
    for (int i = 0; i < 100; ++i)
        items.push_back({.url = server.url((i % 2 ? "/busy/" : "/gone/") + std::to_string(i)), .path = dir / std::to_string(i)});
    test::RecordingApp app;
    ASSERT_FALSE(download_all(app.job(), Task::assets, items, 50));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const auto tries = log_lines(app, "warn");
    ASSERT_EQ(tries.size(), 4u);
    EXPECT_EQ(std::ranges::count_if(tries, [](const std::string& t) { return t.starts_with("另有 "); }), 2);
    EXPECT_NE(std::ranges::find(tries, "另有 199 次尝试同样失败：" + host + " 服务器出错（HTTP 503 服务暂时不可用）"), tries.end());
    EXPECT_NE(std::ranges::find(tries, "另有 199 次尝试同样失败：" + host + " 上找不到请求的内容（HTTP 404）"), tries.end());
}

// The sentence names the commonest cause among the files, whichever failed first, and advises
// what fits it: the network for a transport failure, nothing more where the source lacks the file
// or its copies do not check out, a later try for a server error, nothing of the network where the
// file cannot be written here (its reason kept whole), the other source only where it would ask
// another address.
TEST_F(DownloadTest, TheAdviceFitsTheKindOfFailure) {
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    server.on_prefix("/busy/", [](const FakeRequest&) { return FakeResponse::with_status(503); });
    server.on_prefix("/libs/busy/", [](const FakeRequest&) { return FakeResponse::with_status(503); });
    server.on_prefix("/later/", [](const FakeRequest&) { return FakeResponse::with_status(429); });
    server.on_prefix("/wrong/", [](const FakeRequest&) { return FakeResponse::bytes("not the file"); });
    server.otherwise([](const FakeRequest&) { return FakeResponse::with_status(404); });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    std::string closed;  // an address nothing listens on
    {
        FakeHttpServer gone;
        closed = gone.url("/x.jar");
    }
    const fs::path blocked = dir.write("a-file-where-the-folder-should-be", "x") / "libraries/org/example/some-library/1.0";
    struct File {
        std::string url;
        std::optional<std::string> sha1;
    };
    struct Case {
        std::vector<File> files;  // fetched one at a time, in this order
        DownloadSource source;
        std::string sentence;
    };
    const auto file = [](std::string url) { return File{std::move(url)}; };
    const Case cases[] = {
        {{file(server.url("/elsewhere/x.jar"))}, DownloadSource::official, "1 个文件没能下载，" + host + " 上找不到请求的内容（HTTP 404）"},
        {{file(server.url("/busy/x.jar"))}, DownloadSource::official, "1 个文件没能下载，" + host + " 服务器出错（HTTP 503 服务暂时不可用），请稍后重试"},
        {{file(server.url("/later/x.jar"))}, DownloadSource::official,
         "1 个文件没能下载，" + host + " 暂时拒绝了请求（HTTP 429 请求过于频繁，请稍后再试），请稍后重试"},
        {{file(closed)}, DownloadSource::official, "1 个文件没能下载，无法连接到 " + host_of(closed) + "（连接被拒绝），请检查网络连接后稍后重试"},
        {{file("http://quarn-test.invalid/x.jar")}, DownloadSource::official, "1 个文件没能下载，无法解析服务器地址 quarn-test.invalid，请检查网络连接后稍后重试"},
        {{file("")}, DownloadSource::official, "1 个文件没能下载，缺少下载地址"},
        {{File{server.url("/wrong/x.jar"), sha1_hex("the file")}}, DownloadSource::official,
         "1 个文件没能下载，从 " + host + " 下载的文件与 SHA-1 校验值不符"},
        {{file("https://libraries.minecraft.net/a/x.jar")}, DownloadSource::official,
         "1 个文件没能下载，libraries.minecraft.net 上找不到请求的内容（HTTP 404），可尝试切换下载源后重试"},
        {{file("https://libraries.minecraft.net/a/x.jar")}, DownloadSource::bmclapi, "1 个文件没能下载，libraries.minecraft.net 上找不到请求的内容（HTTP 404）"},
        // A server error where the other source would ask another address: both are advised.
        {{file("https://libraries.minecraft.net/busy/x.jar")}, DownloadSource::official,
         "1 个文件没能下载，libraries.minecraft.net 服务器出错（HTTP 503 服务暂时不可用），请稍后重试或切换下载源"},
        // The commonest kind decides, not the first file to fail.
        {{file(server.url("/busy/1.jar")), file(server.url("/elsewhere/2.jar")), file(server.url("/elsewhere/3.jar"))},
         DownloadSource::official, "3 个文件没能下载，" + host + " 上找不到请求的内容（HTTP 404）"},
        {{file(server.url("/elsewhere/1.jar")), file(server.url("/busy/2.jar")), file(server.url("/later/3.jar"))},
         DownloadSource::official, "3 个文件没能下载，" + host + " 服务器出错（HTTP 503 服务暂时不可用），请稍后重试"},
    };
    // Side by side: a file that fails waits between its passes.
    std::vector<Result<void>> results(std::size(cases));
    std::vector<std::thread> runs;
    for (std::size_t n = 0; n < std::size(cases); ++n)
        runs.emplace_back([&, n] {
            test::RecordingApp app;
            Job job = app.job().with_source(cases[n].source);
            std::vector<DownloadItem> items;
            for (std::size_t i = 0; i < cases[n].files.size(); ++i)
                items.push_back({.url = cases[n].files[i].url, .path = dir / std::to_string(n) / ("f" + std::to_string(i) + ".jar"),
                                 .sha1 = cases[n].files[i].sha1});
            results[n] = download_all(job, Task::libraries, std::move(items), 1);
        });
    for (auto& run : runs) run.join();
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        ASSERT_FALSE(results[n].has_value()) << n;
        EXPECT_EQ(results[n].error().message, "下载依赖库：" + c.sentence) << c.files.front().url << " " << source_text(c.source);
    }

    // A file that cannot be written here: no network advice, and the system's reason whole at the
    // end of a sentence that fits the page.
    server.on("/fine.jar", FakeResponse::bytes("fine"));
    const DownloadItem unwritable{.url = server.url("/fine.jar"), .path = blocked / "fine.jar"};
    const auto alone = download_file(unwritable, DownloadSource::official, nullptr, &net);
    ASSERT_FALSE(alone.has_value());
    const std::string reason = alone.error().message.substr(alone.error().message.rfind(": ") + 2);
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::libraries, {unwritable}, 1);
    ASSERT_FALSE(r.has_value());
    const std::string& sentence = r.error().message;
    EXPECT_TRUE(sentence.starts_with("下载依赖库：1 个文件没能下载，无法创建文件夹 ")) << sentence;
    EXPECT_TRUE(sentence.ends_with(": " + reason)) << sentence;
    EXPECT_EQ(sentence.find("重试"), std::string::npos) << sentence;
    EXPECT_EQ(first_chars(sentence, 140), sentence);
}

// While a file arrives, the batch's progress carries the bytes received and the rate, so the page
// moves before the file count does.
TEST_F(DownloadTest, ProgressCarriesTheBytesOfAFileOnItsWay) {
    auto moving = FakeResponse::bytes(std::string(48 * 1024, 'm'));
    moving.chunk_size = 4096;
    moving.chunk_delay = 100ms;
    server.on("/moving", moving);
    test::RecordingApp app;
    ASSERT_TRUE(download_all(app.job(), Task::libraries, {{.url = server.url("/moving"), .path = dir / "m.jar"}}, 4));
    const auto progress = app.payloads("progress");
    std::uint64_t last = 0;
    std::size_t moving_before_done = 0;
    for (const auto& p : progress) {
        if (!p.contains("bytes")) continue;
        EXPECT_GE(p["bytes"].get<std::uint64_t>(), last);
        last = p["bytes"];
        EXPECT_TRUE(p.contains("rate"));
        moving_before_done += p["done"] == 0 && last > 0;
    }
    EXPECT_GE(moving_before_done, 2u);
    EXPECT_EQ(last, moving.body.size());
    EXPECT_EQ(progress.back()["done"], 1);
}

// A try that may go elsewhere is left when it crawls: under the floor with nothing beside it (a
// host at 512 or 900 bytes a second), or far below what the line's other transfers get; it goes on
// from its bytes at the other address, which sends only the rest. One above the floor and not far
// below the others is kept to its end. A host that crawls on every connection, beside a crowd of
// its own transfers that fills the line as a thin line would, is told from one by what the other
// address gives: the first try to crawl leaves to test it (saying nothing against the host), and
// once it comes far faster the others leave too and the host is held.
TEST_F(DownloadTest, ACrawlIsLeftWhereAnotherAddressServesTheFile) {
    env.set("QUARN_STALL_SECONDS", "2");
    struct Case {
        const char* name;
        std::uint64_t mirror_rate;
        bool each_connection;  // the mirror's rate is that of each of its connections, not of one line for all
        std::size_t size;
        bool beside;        // another job's transfer at 256 KB a second shares the line
        std::size_t crowd;  // other files of the batch that only the mirror sends, each longer than the others
        std::size_t files;  // of the batch, with an official address
        bool left;
    };
    const Case cases[] = {
        {"512 B/s alone", 512, false, 24 * 1024, false, 0, 1, true},
        {"900 B/s alone", 900, false, 24 * 1024, false, 0, 1, true},
        {"8 KB/s alone", 8 * 1024, false, 40 * 1024, false, 0, 1, false},
        {"8 KB/s beside 256 KB/s", 8 * 1024, false, 64 * 1024, true, 0, 1, true},
        {"48 KB/s beside 256 KB/s", 48 * 1024, false, 240 * 1024, true, 0, 1, false},
        {"900 B/s on each connection beside 24 more", 900, true, 6 * 1024, false, 24, 2, true},
    };
    for (const Case& c : cases) {
        http::Network line;  // each case a program of its own
        FakeHttpServer mirror, official, other;
        if (!c.each_connection) mirror.shape(c.mirror_rate);
        official.ranges();
        // In turns of 16 KB: a server thread woken for every 256 bytes (a thousand times a second)
        // falls behind beside busy programs, and the crawl would be measured against less.
        other.shape(256 * 1024, 16 * 1024);
        test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", mirror.url("/bmcl")},
                                   {"https://libraries.minecraft.net", official.url("/libs")},
                                   {"https://resources.download.minecraft.net", other.url("/res")}});
        const auto paced = [&](std::string body) {
            auto r = FakeResponse::bytes(std::move(body));
            if (c.each_connection) {
                r.chunk_size = c.mirror_rate / 4;
                r.chunk_delay = 250ms;
            }
            return r;
        };
        std::vector<DownloadItem> items;
        std::vector<std::string> bodies;
        for (std::size_t k = 0; k < c.files; ++k) {
            const std::string name = "/a/x" + std::to_string(k) + ".jar";
            bodies.push_back(std::string(c.name) + std::to_string(k) + std::string(c.size, 'c'));
            mirror.on("/bmcl/maven" + name, paced(bodies.back()));
            official.on("/libs" + name, FakeResponse::bytes(bodies.back()));
            items.push_back({.url = "https://libraries.minecraft.net" + name,
                             .path = dir / "x" / (std::to_string(&c - cases) + "-" + std::to_string(k) + ".jar"),
                             .sha1 = sha1_hex(bodies.back()), .size = bodies.back().size()});
        }
        for (std::size_t k = 0; k < c.crowd; ++k) {
            const std::string name = "/assets/crowd/" + std::to_string(k), body = content(static_cast<int>(k)) + std::string(12 * 1024, 'w');
            mirror.on("/bmcl" + name, paced(body));
            items.push_back({.url = "https://bmclapi2.bangbang93.com" + name, .path = dir / "crowd" / (std::to_string(&c - cases) + "-" + std::to_string(k)),
                             .sha1 = sha1_hex(body)});
        }
        const std::string big(4 << 20, 'b');
        other.on("/res/big", FakeResponse::bytes(big));
        test::RecordingApp beside_app(line);
        std::thread beside;
        if (c.beside) {
            beside = std::thread([&] {
                (void)download_all(beside_app.job(), Task::assets,
                                   {{.url = "https://resources.download.minecraft.net/big", .path = dir / "big" / c.name, .sha1 = sha1_hex(big)}}, 1);
            });
            ASSERT_TRUE(test::wait_until([&] { return other.bytes_sent() > 0; }));
        }
        test::RecordingApp app(line);
        Job job = app.job().with_source(DownloadSource::bmclapi);
        auto r = download_all(job, Task::libraries, items, items.size());
        if (beside.joinable()) beside.join();
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
        for (const auto& item : items) EXPECT_TRUE(file_is_valid(item)) << c.name << " " << item.url;
        EXPECT_EQ(mirror.requests().size(), items.size()) << c.name;
        const auto slow_lines = std::ranges::count(log_lines(app, "warn"), "bmclapi2.bangbang93.com 送来数据太慢，接下来几分钟先向其他地址下载");
        if (c.left) {
            // Each file asked once of the official host, for the rest of it.
            ASSERT_EQ(official.requests().size(), c.files) << c.name;
            for (std::size_t k = 0; k < c.files; ++k) EXPECT_EQ(official.count("/libs/a/x" + std::to_string(k) + ".jar"), 1u) << c.name;
            for (const auto& asked : official.requests()) {
                const auto range = asked.header("Range");
                ASSERT_TRUE(range.has_value()) << c.name;
                EXPECT_NE(*range, "bytes=0-") << c.name;
            }
            EXPECT_LT(official.bytes_sent(), c.files * bodies.front().size()) << c.name;
            EXPECT_EQ(slow_lines, 1) << c.name;
        } else {
            EXPECT_TRUE(official.requests().empty()) << c.name;
            EXPECT_EQ(slow_lines, 0) << c.name;
        }
    }

    // A thin line that gives each of many transfers less than the floor is a line, not a crawl:
    // every file comes from the mirror it was asked of, but for a test of the official host when
    // nothing else is there to compare, at most one a window, which goes on there from its bytes
    // and finds it as slow. The mirror is not held.
    http::Network line;
    auto thin = std::make_shared<test::FakeLine>(16 * 1024);
    FakeHttpServer mirror, official;
    mirror.shape(thin);
    official.shape(thin);
    official.ranges();
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", mirror.url("/bmcl")}, {"https://libraries.minecraft.net", official.url("/libs")}});
    std::vector<DownloadItem> items;
    for (int i = 0; i < 24; ++i) {
        const std::string body = content(i) + std::string(8 * 1024, 'l');
        mirror.on("/bmcl/maven/t/" + std::to_string(i) + ".jar", FakeResponse::bytes(body));
        official.on("/libs/t/" + std::to_string(i) + ".jar", FakeResponse::bytes(body));
        items.push_back({.url = "https://libraries.minecraft.net/t/" + std::to_string(i) + ".jar", .path = dir / "thin" / std::to_string(i),
                         .sha1 = sha1_hex(body)});
    }
    test::RecordingApp app(line);
    Job job = app.job().with_source(DownloadSource::bmclapi);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(download_all(job, Task::libraries, items, 32));
    const auto windows = static_cast<std::size_t>((std::chrono::steady_clock::now() - start) / 2s);
    EXPECT_EQ(mirror.requests().size(), items.size());
    EXPECT_LE(official.requests().size(), windows + 1);
    for (const auto& asked : official.requests()) EXPECT_NE(asked.header("Range").value_or("bytes=0-"), "bytes=0-");
    EXPECT_EQ(std::ranges::count(log_lines(app, "warn"), "bmclapi2.bangbang93.com 送来数据太慢，接下来几分钟先向其他地址下载"), 0);
}

// A crawl is not left for an address whose answer was not the file: there the file would only be
// asked again, and the crawl, which brings it, started over.
TEST_F(DownloadTest, ACrawlIsNotLeftForAnAddressThatSentSomethingElse) {
    env.set("QUARN_STALL_SECONDS", "2");
    http::Network line;
    FakeHttpServer mirror, official;
    official.shape(512);
    official.ranges();
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", mirror.url("/bmcl")}, {"https://libraries.minecraft.net", official.url("/libs")}});
    const std::string body = std::string(12 * 1024, 'w');
    mirror.on("/bmcl/maven/w/x.jar", FakeResponse::text("<html>服务暂时不可用</html>"));
    official.on("/libs/w/x.jar", FakeResponse::bytes(body));
    test::RecordingApp app(line);
    Job job = app.job().with_source(DownloadSource::bmclapi);
    ASSERT_TRUE(download_all(job, Task::libraries,
                             {{.url = "https://libraries.minecraft.net/w/x.jar", .path = dir / "w" / "x.jar", .sha1 = sha1_hex(body)}}, 1));
    EXPECT_EQ(mirror.count("/bmcl/maven/w/x.jar"), 1u);
    EXPECT_EQ(official.count("/libs/w/x.jar"), 1u);
}

// A body that comes a byte now and then, or slowly and without end.
FakeResponse trickle(std::chrono::milliseconds every, std::size_t bytes, std::size_t size = 64 * 1024) {
    auto r = FakeResponse::bytes(std::string(size, 't'));
    r.chunk_size = bytes;
    r.chunk_delay = every;
    return r;
}

// Every try of a document ends in time however its bytes trickle: a byte every 2 s, or one within
// every window, is a stall, and a body that keeps coming above the floor ends at the try's bound,
// which spends the document's address (a person waits for it). With another address the document
// comes from there; with none the fetch fails after one try, saying so.
TEST_F(DownloadTest, EveryTryOfADocumentEndsInTimeHoweverItsBytesTrickle) {
    env.set("QUARN_STALL_SECONDS", "3").set("QUARN_TRY_SECONDS", "5");
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://piston-meta.mojang.com", server.url("/meta")}});
    const struct {
        const char* name;
        FakeResponse answer;
        bool learnt;  // what the host did is held against it (a trickle is no transfer; a long one is)
    } cases[] = {
        {"a byte every 2 s", trickle(2s, 1), true},
        {"a byte every 2.5 s, one within every window", trickle(2500ms, 1), true},
        {"2 KB a second", trickle(500ms, 1024), false},
    };
    for (const auto& c : cases) {
        http::Network line;  // a program of its own
        const DocumentOptions own{.network = &line};
        server.clear_log();
        server.on("/bmcl/list.json", c.answer);
        server.on("/meta/list.json", FakeResponse::json({{"versions", json::array()}}));
        auto doc = fetch_json("https://piston-meta.mojang.com/list.json", DownloadSource::bmclapi, std::nullopt, own);
        ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error().message;
        EXPECT_EQ(server.count("/bmcl/list.json"), 1u) << c.name;
        EXPECT_EQ(server.count("/meta/list.json"), 1u) << c.name;
        const auto mirror = line.hosts.trouble(http::place_of("https://bmclapi2.bangbang93.com/list.json"), http::clock::now());
        EXPECT_EQ(mirror != http::Trouble::none, c.learnt) << c.name;

        server.on("/meta/alone.json", c.answer);
        auto alone = fetch_json("https://piston-meta.mojang.com/alone.json", DownloadSource::official, std::nullopt, own);
        ASSERT_FALSE(alone.has_value()) << c.name;
        EXPECT_EQ(alone.error().message, "从 piston-meta.mojang.com 接收数据超时") << c.name;
        EXPECT_EQ(alone.error().kind, ErrorKind::stalled) << c.name;
        EXPECT_EQ(server.count("/meta/alone.json"), 1u) << c.name;
    }
}

// Every try of a file ends in time too: a trickle is a stall and the file goes on elsewhere, or
// ends with its host given up; a body that keeps coming above the floor is cut at the try's bound
// and the next try asks for the rest, so the file arrives.
TEST_F(DownloadTest, EveryTryOfAFileEndsInTimeAndGoesOnFromItsBytes) {
    env.set("QUARN_STALL_SECONDS", "3").set("QUARN_OUTAGE_SECONDS", "3").set("QUARN_TRY_SECONDS", "5");
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")},
                               {"https://libraries.minecraft.net", server.url("/libs")}});
    server.ranges();
    const std::string body(64 * 1024, 't');
    for (const auto& [name, answer] : {std::pair{"a byte every 2 s", trickle(2s, 1)}, std::pair{"a byte every 2.5 s", trickle(2500ms, 1)}}) {
        server.clear_log();
        server.on("/bmcl/maven/a/x.jar", answer);
        server.on("/libs/a/x.jar", FakeResponse::bytes(body));
        test::RecordingApp app;  // a program of its own
        Job job = app.job().with_source(DownloadSource::bmclapi);
        ASSERT_TRUE(download_all(job, Task::libraries,
                                 {{.url = "https://libraries.minecraft.net/a/x.jar", .path = dir / name / "x.jar", .sha1 = sha1_hex(body)}}, 1))
            << name;
        EXPECT_EQ(server.count("/bmcl/maven/a/x.jar"), 1u) << name;
        EXPECT_EQ(server.count("/libs/a/x.jar"), 1u) << name;

        server.on("/libs/a/alone.jar", answer);
        test::RecordingApp alone;
        auto r = download_all(alone.job(), Task::libraries,
                              {{.url = "https://libraries.minecraft.net/a/alone.jar", .path = dir / name / "alone.jar", .sha1 = sha1_hex(body)}}, 1);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().kind, ErrorKind::stalled) << name << ": " << r.error().message;
        EXPECT_EQ(server.count("/libs/a/alone.jar"), 1u) << name;  // its host silent for the allowance
    }
    // 2 KB a second on the only address: each try ends at its bound, the next asks for the rest.
    env.set("QUARN_TRY_SECONDS", "3");
    const std::string steady(20 * 1024, 's');
    server.on("/libs/a/steady.jar", trickle(500ms, 1024, steady.size()));
    server.clear_log();
    test::RecordingApp app(net);
    ASSERT_TRUE(download_all(app.job(), Task::libraries,
                             {{.url = "https://libraries.minecraft.net/a/steady.jar", .path = dir / "steady.jar", .sha1 = sha1_hex(std::string(steady.size(), 't'))}}, 1));
    const auto asked = server.requests();
    ASSERT_GE(asked.size(), 2u);
    for (std::size_t i = 1; i < asked.size(); ++i) {
        EXPECT_TRUE(asked[i].header("Range").has_value()) << i;
    }
}

// Bursts do not hold a try: what arrived over the whole window is judged, so 8 KB every 12 s
// (under the floor over a 10 s window) is cut, and a task whose host only does that ends.
TEST_F(DownloadTest, BurstsUnderTheFloorAreCut) {
    env.set("QUARN_STALL_SECONDS", "10").set("QUARN_OUTAGE_SECONDS", "1");
    auto bursts = FakeResponse::bytes(std::string(4 * 8192, 'b'));
    bursts.chunk_size = 8192;
    bursts.chunk_delay = 12s;
    server.on("/bursts.jar", bursts);
    test::RecordingApp app;
    auto r = download_file({.url = server.url("/bursts.jar"), .path = dir / "bursts.jar", .size = bursts.body.size()},
                           DownloadSource::official, &app.job());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::stalled);
    EXPECT_EQ(r.error().message, "无法下载 bursts.jar：从 127.0.0.1:" + std::to_string(server.port()) + " 接收数据超时");
    // The first try's burst was more of the file; the second brought it again from the start.
    EXPECT_EQ(server.count("/bursts.jar"), 2u);
    EXPECT_FALSE(fs::exists(dir / "bursts.jar"));
}

// A body without a declared size stops at the most a file of its kind weighs, once: the address
// is not asked for it again; a file whose declared size arrived whole and checks out is done,
// though the server keeps the connection.
TEST_F(DownloadTest, BodiesAreBoundedBySizeNotByTheServer) {
    env.set("QUARN_STALL_SECONDS", "1");
    auto endless = FakeResponse::bytes("");
    endless.no_length = true;
    endless.filler = std::string(64 * 1024, 'e');
    endless.filler_count = std::uint64_t{1} << 40;
    server.on("/endless.jar", endless);
    auto r = download_file({.url = server.url("/endless.jar"), .path = dir / "endless.jar", .max_size = 1 << 20},
                           DownloadSource::official, nullptr, &net);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "无法下载 endless.jar：文件超过 1 MB，已停止接收 (127.0.0.1:" + std::to_string(server.port()) + ")");
    EXPECT_EQ(server.count("/endless.jar"), 1u);  // no further pass fetches it again
    EXPECT_EQ(files_in(dir.path()), 0u);

    auto held = FakeResponse::bytes("the whole file" + std::string(1000, '+'));
    held.cut_after = 14;
    held.stall = true;
    server.on("/held.jar", held);
    auto whole = download_file({.url = server.url("/held.jar"), .path = dir / "held.jar", .sha1 = sha1_hex("the whole file"), .size = 14},
                               DownloadSource::official, nullptr, &net);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(read_text(dir / "held.jar"), "the whole file");
}

// The lines of the log that say a host was slow, stalled or given up, in order.
std::vector<std::string> host_lines(const test::RecordingApp& app) {
    std::vector<std::string> out;
    for (const auto& line : log_lines(app, "warn"))
        if (line.find("送来数据") != std::string::npos) out.push_back(line);
    return out;
}

// With every address of a file silent, each host is given up once it has been silent for the
// outage allowance of the task's time on the network, however the file goes round them: asking a
// host again is no sign of life. Each host's first stall is told when it happens, before the next
// address is asked.
TEST_F(DownloadTest, SilentHostsAskedInTurnEndTheFileWithinTheAllowance) {
    env.set("QUARN_STALL_SECONDS", "3").set("QUARN_OUTAGE_SECONDS", "6");
    test::EndpointOverride ov({{"https://mod.mcimirror.top", server.url("/mirror")},
                               {"https://edge.forgecdn.net", server.url("/edge")},
                               {"https://mediafilez.forgecdn.net", server.url("/media")}});
    test::RecordingApp app;
    std::mutex mutex;
    std::vector<std::size_t> told;  // at each request, the host lines logged so far
    server.otherwise([&](const FakeRequest&) {
        std::lock_guard lock(mutex);
        told.push_back(host_lines(app).size());
        return FakeResponse::stalled(100000);
    });
    auto r = download_file({.url = "https://edge.forgecdn.net/files/1234/567/mod.jar", .path = dir / "mod.jar"},
                           DownloadSource::official, &app.job());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::stalled);
    // One try on each host, a second on the last one left: not eight on each.
    EXPECT_EQ(server.count("/mirror/files/1234/567/mod.jar"), 1u);
    EXPECT_EQ(server.count("/edge/files/1234/567/mod.jar"), 1u);
    EXPECT_EQ(server.count("/media/files/1234/567/mod.jar"), 2u);
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told[1], 1u);  // the mirror's stall was told before the next host was asked
    EXPECT_GE(told[2], 2u);
    const auto lines = host_lines(app);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "mod.mcimirror.top 没有及时送来数据，接下来几分钟先向其他地址下载");
    EXPECT_EQ(lines[1], "edge.forgecdn.net 没有及时送来数据，接下来几分钟先向其他地址下载");
    EXPECT_EQ(std::ranges::count(lines, "mediafilez.forgecdn.net 长时间没有送来数据，本次任务不再向它下载"), 1);
}

// A host the task gives up ends its transfers still on their way at once, not when their own
// window ends: here a transfer whose window is far longer than the time the host takes to be
// given up.
TEST_F(DownloadTest, TheTransfersOfAHostGivenUpEnd) {
    env.set("QUARN_STALL_SECONDS", "25").set("QUARN_OUTAGE_SECONDS", "1");
    server.on_prefix("/dead/", [](const FakeRequest&) { return FakeResponse::stalled(100000); });
    test::RecordingApp app;
    Result<void> first = fail("not done"), second = fail("not done");
    // The window is read by a transfer as it starts: this one would wait 25 s for its own.
    std::thread long_window([&] {
        second = download_file({.url = server.url("/dead/two.jar"), .path = dir / "two.jar"}, DownloadSource::official, &app.job());
    });
    ASSERT_TRUE(test::wait_until([&] { return server.count("/dead/two.jar") == 1; }));
    env.set("QUARN_STALL_SECONDS", "1");
    first = download_file({.url = server.url("/dead/one.jar"), .path = dir / "one.jar"}, DownloadSource::official, &app.job());
    long_window.join();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_FALSE(first.has_value());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "无法下载 two.jar：" + host + " 长时间没有送来数据，本次任务不再向它下载");
    EXPECT_EQ(second.error().kind, ErrorKind::stalled);
    EXPECT_EQ(server.count("/dead/two.jar"), 1u);
}

// A file that shares a slow line with a busy batch from another host is judged against what the
// line gives each transfer, not against the floor alone: the client jar that gets a thirty-second
// of 16 KB a second beside 31 assets is never cut, and arrives in one try.
TEST_F(DownloadTest, AFileSharingASlowLineWithABusyBatchArrives) {
    env.set("QUARN_STALL_SECONDS", "3");
    test::EndpointOverride ov({{"https://piston-data.mojang.com", server.url("/data")},
                               {"https://resources.download.minecraft.net", server.url("/res")}});
    server.shape(16 * 1024);
    std::vector<DownloadItem> items;
    const std::string jar(6 * 1024, 'j');
    server.on("/data/client.jar", FakeResponse::bytes(jar));
    items.push_back({.url = "https://piston-data.mojang.com/client.jar", .path = dir / "client.jar", .sha1 = sha1_hex(jar)});
    for (int i = 0; i < 31; ++i) {
        const std::string body = content(i) + std::string(6 * 1024, 'a');
        server.on("/res/" + std::to_string(i), FakeResponse::bytes(body));
        items.push_back({.url = "https://resources.download.minecraft.net/" + std::to_string(i), .path = dir / "res" / std::to_string(i),
                         .sha1 = sha1_hex(body)});
    }
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::assets, items, 32);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    for (const auto& item : items) EXPECT_TRUE(file_is_valid(item)) << item.path;
    EXPECT_EQ(server.count("/data/client.jar"), 1u);
    EXPECT_TRUE(host_lines(app).empty());
}

// A line too thin for the whole batch is a line, not a stall or a crawl: 8 KB a second over 32
// transfers gives each about 256 bytes a second, in turns of 256 bytes, and every file arrives in
// a try or so. (In turns of a kilobyte, half the transfers would hear nothing within a window as
// short as this test's, which looks to the downloader as a host that stalls half its files does.)
TEST_F(DownloadTest, ALineTooThinForTheWholeBatchCarriesEveryFile) {
    env.set("QUARN_STALL_SECONDS", "2");
    server.shape(8 * 1024, 256);
    std::vector<DownloadItem> items;
    for (int i = 0; i < 32; ++i) {
        const std::string body = std::string(2000, 'x') + std::to_string(i);
        server.on("/slow/" + std::to_string(i), FakeResponse::bytes(body));
        items.push_back({.url = server.url("/slow/" + std::to_string(i)), .path = dir / "slow" / std::to_string(i), .sha1 = sha1_hex(body)});
    }
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::assets, items, 32);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    for (const auto& item : items) EXPECT_TRUE(file_is_valid(item)) << item.path;
    // The first tries, all at once, may be cut; after that each file arrives in a try or so.
    EXPECT_LE(server.requests().size(), 3 * items.size());
}

// A mirror that refuses connections, or whose name does not resolve, is remembered for the task
// and asked last, like one that stalled: only the files already on their way ask it, so the task
// costs about what the official source alone costs.
TEST_F(DownloadTest, AMirrorThatRefusesOrDoesNotResolveIsAskedLast) {
    std::string closed;  // an address nothing listens on
    {
        FakeHttpServer gone;
        closed = gone.base();
    }
    for (const std::string& mirror : {closed, std::string("http://quarn-test.invalid")}) {
        test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", mirror}, {"https://libraries.minecraft.net", server.url("/libs")}});
        std::vector<DownloadItem> items;
        for (int i = 0; i < 200; ++i) {
            server.on("/libs/a/" + std::to_string(i) + ".jar", FakeResponse::bytes(content(i)));
            items.push_back({.url = "https://libraries.minecraft.net/a/" + std::to_string(i) + ".jar",
                             .path = dir / "libs" / (std::to_string(i) + ".jar"), .sha1 = sha1_hex(content(i))});
        }
        test::RecordingApp app;
        Job job = app.job().with_source(DownloadSource::bmclapi);
        ASSERT_TRUE(download_all(job, Task::libraries, items, 16)) << mirror;
        // The tries on the mirror: the first told, the others counted.
        std::size_t on_mirror = 0;
        for (const auto& line : log_lines(app, "warn")) {
            if (line.find("bmclapi2.bangbang93.com") == std::string::npos) continue;
            on_mirror += line.starts_with("另有 ") ? std::stoul(line.substr(line.find(' ') + 1)) : 1;
        }
        EXPECT_GE(on_mirror, 1u) << mirror;
        EXPECT_LE(on_mirror, 16u) << mirror;
        fs::remove_all(dir / "libs");
    }
}

// A mirror that sends every try on (a redirect) to a node that refuses is remembered with the node:
// the files that go after the first ones ask the official host first, each try asks the mirror
// once (the same way again could not reach the node either), and a later job is told why.
TEST_F(DownloadTest, AMirrorThatSendsTriesOnToADeadNodeIsAskedLast) {
    std::string closed;  // an address nothing listens on
    {
        FakeHttpServer gone;
        closed = gone.base();
    }
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", server.url("/bmcl")}, {"https://libraries.minecraft.net", server.url("/libs")}});
    server.on_prefix("/bmcl/", [&](const FakeRequest& r) { return FakeResponse::redirect(closed + r.path); });
    std::vector<DownloadItem> items;
    for (int i = 0; i < 200; ++i) {
        server.on("/libs/a/" + std::to_string(i) + ".jar", FakeResponse::bytes(content(i)));
        items.push_back({.url = "https://libraries.minecraft.net/a/" + std::to_string(i) + ".jar",
                         .path = dir / "libs" / (std::to_string(i) + ".jar"), .sha1 = sha1_hex(content(i))});
    }
    test::RecordingApp app;
    Job job = app.job().with_source(DownloadSource::bmclapi);
    ASSERT_TRUE(download_all(job, Task::libraries, items, 16));
    std::size_t on_mirror = 0;
    for (const auto& request : server.requests()) on_mirror += request.path.starts_with("/bmcl/");
    EXPECT_GE(on_mirror, 1u);
    EXPECT_LE(on_mirror, 16u);
    EXPECT_EQ(app.network().hosts.trouble({"bmclapi2.bangbang93.com", "maven"}, http::clock::now()), http::Trouble::sent_on_to_dead_node);
    EXPECT_EQ(app.network().hosts.trouble(http::place_of(closed), http::clock::now()), http::Trouble::unreachable);

    server.clear_log();
    test::RecordingApp later(app.network());  // the same program
    Job later_job = later.job().with_source(DownloadSource::bmclapi);
    ASSERT_TRUE(download_all(later_job, Task::libraries,
                             {{.url = "https://libraries.minecraft.net/a/1.jar", .path = dir / "late.jar"}}, 16));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(std::ranges::count(log_lines(later, "warn"), "bmclapi2.bangbang93.com 不久前把下载转到了无法连接的地址，先向其他地址下载"), 1);
}

// A host that serves some files and stalls others is not dropped with the good files: a file that
// stalled waits behind the files not tried yet, and the files it serves show it is there.
TEST_F(DownloadTest, AHostThatStallsSomeFilesStillServesTheOthers) {
    env.set("QUARN_STALL_SECONDS", "1").set("QUARN_OUTAGE_SECONDS", "3");
    std::vector<DownloadItem> items;
    for (int i = 0; i < 100; ++i) {
        const std::string path = "/half/" + std::to_string(i);
        if (i % 2) server.on(path, FakeResponse::bytes(content(i)));
        else server.on(path, FakeResponse::stalled(100000));
        items.push_back({.url = server.url(path), .path = dir / "half" / std::to_string(i), .sha1 = sha1_hex(content(i))});
    }
    // One good file keeps coming all along (8 KB a second), so the host is there while the others stall.
    const std::string long_body(120000, 'l');
    auto long_answer = FakeResponse::bytes(long_body);
    long_answer.chunk_size = 2048;
    long_answer.chunk_delay = 250ms;
    server.on("/half/long", long_answer);
    items.push_back({.url = server.url("/half/long"), .path = dir / "half" / "long", .sha1 = sha1_hex(long_body)});
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::libraries, items, 16);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("下载依赖库：50 个文件没能下载，")) << r.error().message;
    EXPECT_TRUE(file_is_valid(items.back()));
    for (int i = 1; i < 100; i += 2) EXPECT_TRUE(file_is_valid(items[static_cast<std::size_t>(i)])) << i;
    // A stall while the host delivered other files is the file's, not the host's: it counts twice,
    // so a stalled file is asked twice, not four times (a third time, now and then, where the line
    // looked full as its try stalled).
    std::size_t asked = 0;
    for (int i = 0; i < 100; i += 2) {
        asked += server.count("/half/" + std::to_string(i));
        EXPECT_LE(server.count("/half/" + std::to_string(i)), 3u) << i;
    }
    EXPECT_LE(asked, 120u);  // twice each, a few three times: four times each would be 200
}

// A host that stalls half its files does not hold back the other half: a stalled try gives its
// place in the batch after a moment and is no load on the line, so the good files go on beside
// many stalled tries (the batch keeps up to 128 beside its own), where tries that kept their
// place would hold it to a handful. Shown at 200 and 600 files.
TEST_F(DownloadTest, AHostThatStallsHalfItsFilesDoesNotHoldBackTheOthers) {
    env.set("QUARN_STALL_SECONDS", "15");
    for (const std::size_t files : {200u, 600u}) {
        FakeHttpServer host;
        std::atomic<std::size_t> good{0}, held_at_last{0};
        host.on_prefix("/half/", [&](const FakeRequest& r) {
            const std::size_t i = std::stoul(r.path.substr(6));
            if (i % 2) return FakeResponse::stalled(4096);
            held_at_last = host.stalls_held();
            ++good;
            return FakeResponse::bytes(content(static_cast<int>(i)));
        });
        std::vector<DownloadItem> items;
        for (std::size_t i = 0; i < files; ++i)
            items.push_back({.url = host.url("/half/" + std::to_string(i)), .path = dir / std::to_string(files) / std::to_string(i),
                             .sha1 = sha1_hex(content(static_cast<int>(i)))});
        test::RecordingApp app;
        std::stop_source stop;
        Result<void> r = {};
        std::thread batch([&] { r = download_all(app.job(), Task::libraries, items, 16, {.stop = stop.get_token()}); });
        ASSERT_TRUE(test::wait_until([&] { return good == files / 2; }));
        stop.request_stop();
        host.end_stalls();  // the stalled tries end now rather than at their window
        batch.join();
        EXPECT_GE(held_at_last.load(), 40u) << files;
        for (std::size_t i = 0; i < files; i += 2) EXPECT_TRUE(file_is_valid(items[i])) << files << " " << i;
    }
}

// A file whose bodies never check out says so in the end, though its last try was cut.
TEST_F(DownloadTest, AFileWhoseBodiesNeverCheckOutSaysSoWhateverItsLastTry) {
    const std::string body(300000, 'g');
    server.on("/f.jar", [&](const FakeRequest& r) {
        if (auto range = r.header("Range")) {  // the rest of another version, from where it was asked
            // A reset may take with it bytes the program had not yet read: the rest starts where
            // the program's bytes end, wherever that is.
            const std::size_t from = std::stoul(range->substr(range->find('=') + 1));
            auto rest = FakeResponse::bytes(std::string(300000 - from, 'x'));
            rest.status = 206;
            return rest.header("Content-Range", "bytes " + std::to_string(from) + "-299999/300000");
        }
        auto cut = FakeResponse::bytes(body);
        cut.cut_after = 100000;
        cut.reset = true;
        return cut;
    });
    auto r = download_file({.url = server.url("/f.jar"), .path = dir / "f.jar", .sha1 = sha1_hex(body), .size = body.size()},
                           DownloadSource::official, nullptr, &net);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "无法下载 f.jar：从 127.0.0.1:" + std::to_string(server.port()) + " 下载的文件与 SHA-1 校验值不符");
}

// "bytes" never goes back: a body thrown away (here one that did not check out) is not kept, and
// the figure holds until what arrives after makes up for it.
TEST_F(DownloadTest, TheBytesShownNeverGoBack) {
    const std::string good(5000, 'g');
    server.script("/f.jar", {FakeResponse::bytes(std::string(20000, 'w')), FakeResponse::bytes(good)});
    test::RecordingApp app;
    ASSERT_TRUE(download_all(app.job(), Task::libraries, {{.url = server.url("/f.jar"), .path = dir / "f.jar", .sha1 = sha1_hex(good)}}, 4));
    EXPECT_EQ(server.count("/f.jar"), 2u);
    std::uint64_t shown = 0;
    for (const auto& p : app.payloads("progress"))
        if (p.contains("bytes")) {
            EXPECT_GE(p["bytes"].get<std::uint64_t>(), shown);
            shown = p["bytes"];
        }
    EXPECT_EQ(shown, 20000u);
}

// Two batches of one job side by side, failing the same way: each cause is told once for the job,
// and each batch counts only its own tries.
TEST_F(DownloadTest, OverlappingBatchesCountTheirOwnTries) {
    std::promise<void> first_over;
    auto gate = first_over.get_future().share();
    server.on_prefix("/gone/", [](const FakeRequest&) { return FakeResponse::with_status(404); });
    server.on("/late/gone", [gate](const FakeRequest&) {
        gate.wait();
        return FakeResponse::with_status(404);
    });
    test::RecordingApp app;
    Result<void> second = fail("not done");
    std::thread other([&] {
        second = download_all(app.job(), Task::assets,
                              {{.url = server.url("/late/gone"), .path = dir / "late"}, {.url = server.url("/gone/b"), .path = dir / "b"}}, 2);
    });
    ASSERT_TRUE(test::wait_until([&] { return server.count("/late/gone") == 1; }));
    auto first = download_all(app.job(), Task::libraries,
                              {{.url = server.url("/gone/a1"), .path = dir / "a1"}, {.url = server.url("/gone/a2"), .path = dir / "a2"}}, 2);
    first_over.set_value();
    other.join();
    ASSERT_FALSE(first.has_value());
    ASSERT_FALSE(second.has_value());
    const std::string cause = "127.0.0.1:" + std::to_string(server.port()) + " 上找不到请求的内容（HTTP 404）";
    std::size_t told = 0, counted = 0, summaries = 0;
    for (const auto& line : log_lines(app, "warn")) {
        if (line.starts_with("另有 ")) {
            ++summaries;
            EXPECT_TRUE(line.ends_with("次尝试同样失败：" + cause)) << line;
            counted += std::stoul(line.substr(line.find(' ') + 1));
        } else if (line.ends_with("：" + cause)) {
            ++told;
        }
    }
    // 4 files, 4 passes each: one try told, the 15 others counted, in one summary a batch.
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(counted, 15u);
    EXPECT_EQ(summaries, 2u);
}

// A record of checked files that notes what it is told, each time asking the file system whether
// the file named is the one vouched for, and whether another call was under way meanwhile (it is
// called where a batch tells a file's end).
class NotingFiles final : public CheckedFiles {
public:
    bool vouches(std::string_view, std::string_view, const platform::FileStamp&) override { return false; }
    void add(std::string_view path, std::string_view sha1, const platform::FileStamp& stamp) override {
        if (inside_.fetch_add(1) != 0) overlapped_ = true;
        // A while inside, giving the other threads their turn: a call beside it would be seen.
        for (int i = 0; i < 200 && !overlapped_; ++i) {
            std::this_thread::yield();
            if (inside_.load() > 1) overlapped_ = true;
        }
        const auto now = platform::file_stamp(std::string(path).c_str());
        {
            std::lock_guard lock(mutex_);
            noted_.push_back({std::string(path), std::string(sha1), now && *now == stamp});
        }
        inside_.fetch_sub(1);
    }
    struct Noted {
        std::string path, sha1;
        bool in_place = false;  // the stamp given is the file's own
    };
    std::vector<Noted> noted() const {
        std::lock_guard lock(mutex_);
        return noted_;
    }
    bool overlapped() const { return overlapped_; }

private:
    mutable std::mutex mutex_;
    std::vector<Noted> noted_;
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
};

// The files of a batch are finished (judged, put in place, told) beside its transfers: each file
// ends once, one at a time, after it is in place and before the batch returns, whether it ends
// where it is finished (put in place, or its place taken by a folder) or where its tries are
// counted (a body that did not check out is asked again, a missing one ends after its passes).
TEST_F(DownloadTest, ABatchEndsEachFileOnceInPlaceOneAtATime) {
    std::vector<DownloadItem> items;
    for (int i = 0; i < 90; ++i) {
        const std::string path = "/e/" + std::to_string(i), body = content(i) + std::string(20000, 'e');
        const DownloadItem item{.url = server.url(path), .path = dir / "e" / std::to_string(i), .sha1 = sha1_hex(body)};
        switch (i % 3) {
            case 0: server.on(path, FakeResponse::bytes(body)); break;
            case 1: server.script(path, {FakeResponse::bytes("not " + body), FakeResponse::bytes(body)}); break;
            default:
                server.on(path, FakeResponse::bytes(body));
                if (i % 9 == 2) server.on(path, FakeResponse::with_status(404));
                else fs::create_directories(item.path / "taken");  // a folder where the file goes
        }
        items.push_back(item);
    }
    NotingFiles record;
    test::RecordingApp app;
    auto r = download_all(app.job(), Task::assets, items, 16, {.verified = &record});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("下载资源文件：30 个文件没能下载，")) << r.error().message;
    const auto noted = record.noted();
    EXPECT_FALSE(record.overlapped());
    ASSERT_EQ(noted.size(), 60u);
    std::set<std::string> paths;
    for (const auto& n : noted) {
        EXPECT_TRUE(n.in_place) << n.path;
        paths.insert(n.path);
    }
    EXPECT_EQ(paths.size(), 60u);
    for (int i = 0; i < 90; ++i) {
        const auto& item = items[static_cast<std::size_t>(i)];
        EXPECT_EQ(file_is_valid(item), i % 3 != 2) << i;
        if (i % 3 == 1) EXPECT_EQ(server.count("/e/" + std::to_string(i)), 2u) << i;
        if (i % 3 != 2) EXPECT_EQ(paths.count(item.path.native()), 1u) << i;
    }
    EXPECT_EQ(server.count("/e/2"), 4u);  // missing: every pass
    EXPECT_TRUE(fs::is_directory(items[5].path / "taken"));
    const auto progress = app.payloads("progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["done"], 90);
    std::uint64_t done = 0;
    for (const auto& p : progress) {
        EXPECT_GE(p["done"].get<std::uint64_t>(), done);
        done = p["done"];
    }
}

TEST(FileIsValid, SizeAndDigestRules) {
    TempDir dir;
    const auto f = dir.write("f", "abc");
    const std::string sha = sha1_hex("abc");
    std::string upper = sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const std::pair<DownloadItem, bool> cases[] = {
        {{.path = f}, true},
        {{.path = dir / "missing"}, false},
        {{.path = f, .size = 3}, true},
        {{.path = f, .size = 4}, false},
        {{.path = f, .sha1 = upper}, true},
        {{.path = f, .sha1 = sha, .size = 3}, true},
        {{.path = f, .sha1 = sha1_hex("abd")}, false},
        {{.path = f, .sha1 = ""}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(file_is_valid(cases[i].first), cases[i].second) << i;
}

}  // namespace
}  // namespace quarn
