// The downloader over a table of combined cases: what a host does (fast, slow, crawling, stalled,
// stalling half its files, stalling once and then failing otherwise, trickling a byte now and
// then, refusing, unresolvable, sending tries on to a node that refuses or stalls, resetting,
// answering what is not the file) x where it sits (the mirror before a fast
// official host, or the official host alone) x the line (free, or one shaped line all the hosts
// share) x what else is on it (nothing, or another job's batch and a document at once). Every cell
// holds the same rules:
// - every file that some address serves arrives whole, and nothing that is not the file is kept;
// - the task ends within a bound computed from the line, the stall window and the allowance;
// - a stall is in the log within two windows of the first try that met it;
// - no file is asked more often than its bound (four tries an address, beyond those that brought
//   more of it), and each file is served by the address the rules say, each host asked as often
//   as they say: a mirror that serves is the only host asked; one that does not is asked at most
//   once a file, and after a stall by no more files than were on their way, while the official
//   host serves each file at its first try;
// - each host's cause is told once in a job's log;
// - where a server resumes, it sends at most 1.1 times what is kept;
// - the bytes a job shows never go back; the document and the other job beside it arrive.
// The windows are short (QUARN_STALL_SECONDS, QUARN_OUTAGE_SECONDS) so the table runs in minutes;
// each cell is a test of its own, so cells run side by side in processes of their own.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "game/tasks.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "util/download.hpp"
#include "util/fetch.hpp"
#include "util/hash.hpp"
#include "util/line.hpp"
#include "util/proxy.hpp"
#include "util/request.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeLine;
using test::FakeRequest;
using test::FakeResponse;
using clock_type = std::chrono::steady_clock;

constexpr int kWindow = 3;     // seconds
constexpr int kAllowance = 9;  // seconds
constexpr std::uint64_t kSharedLine = 16 * 1024;  // bytes a second
constexpr std::uint64_t kCrawl = 900;             // a crawling host's bytes a second, in all
constexpr std::size_t kResetEvery = 17 * 1024;    // a resetting host's bytes before each reset

enum class Host {
    fast, slow, crawling, stalled, half_stalled, stall_then_error, trickling, trickling_rarely, refusing, unresolvable, to_refusing_node, to_stalling_node,
    resetting, not_the_file
};

// How many files a cell fetches: few where a crawl makes each take long, many where a host stalls
// half of them (so that the stalled ones could crowd the good ones out).
std::size_t files_for(Host h) { return h == Host::crawling ? 2 : h == Host::half_stalled ? 32 : 8; }
enum class Place { mirror, official };  // the mirror before a fast official host, or the official host alone
enum class Line { free, shared };
enum class Load { alone, beside };

struct Cell {
    Host host;
    Place place;
    Line line;
    Load load;
};

std::string name_of(Host h) {
    switch (h) {
        case Host::fast: return "Fast";
        case Host::slow: return "Slow";
        case Host::crawling: return "Crawling";
        case Host::stalled: return "Stalled";
        case Host::half_stalled: return "HalfStalled";
        case Host::stall_then_error: return "StallingThenFailing";
        case Host::trickling: return "TricklingAByteEveryTwoSeconds";
        case Host::trickling_rarely: return "TricklingAByteAWindow";
        case Host::refusing: return "Refusing";
        case Host::unresolvable: return "Unresolvable";
        case Host::to_refusing_node: return "SendsOnToARefusingNode";
        case Host::to_stalling_node: return "SendsOnToAStallingNode";
        case Host::resetting: return "Resetting";
        case Host::not_the_file: return "NotTheFile";
    }
    return "?";
}

std::string name_of(const Cell& c) {
    return name_of(c.host) + (c.place == Place::mirror ? "Mirror" : "Official") + (c.line == Line::free ? "FreeLine" : "SharedLine") +
           (c.load == Load::alone ? "Alone" : "BesideAJobAndADocument");
}

std::vector<Cell> all_cells() {
    std::vector<Cell> out;
    for (Host h : {Host::fast, Host::slow, Host::crawling, Host::stalled, Host::half_stalled, Host::stall_then_error, Host::trickling, Host::trickling_rarely,
                   Host::refusing, Host::unresolvable, Host::to_refusing_node, Host::to_stalling_node, Host::resetting, Host::not_the_file})
        for (Place p : {Place::mirror, Place::official})
            for (Line l : {Line::free, Line::shared})
                for (Load d : {Load::alone, Load::beside}) out.push_back({h, p, l, d});
    return out;
}

std::string body_of(std::size_t i) {
    std::string body = "file " + std::to_string(i) + "\n";
    body.resize(20 * 1024 + i * 1024, static_cast<char>('a' + i));
    return body;
}

// An address nothing listens on.
std::string closed_base() {
    FakeHttpServer gone;
    return gone.base();
}

// When each path was first asked of a server.
struct FirstAsked {
    std::mutex mutex;
    std::optional<clock_type::time_point> first;
    void now() {
        std::lock_guard lock(mutex);
        if (!first) first = clock_type::now();
    }
};

// The job's log, for a failure's message.
std::string told_of(const test::RecordingApp& app) {
    std::string out;
    for (const auto& line : app.payloads("log")) out += line["text"].get<std::string>() + "\n";
    return out;
}

struct Matrix : ::testing::TestWithParam<Cell> {
    test::ScopedEnv env;
    http::Network net;  // the cell's line and record of hosts
    test::TempDir dir;
    FakeHttpServer mirror, official, node, other;
    std::shared_ptr<FakeLine> shared;
    std::string closed = closed_base();
    FirstAsked stall_met;  // the first try that met a stall

    Matrix() {
        env.without_proxies().set("QUARN_STALL_SECONDS", std::to_string(kWindow)).set("QUARN_OUTAGE_SECONDS", std::to_string(kAllowance));
        proxy::clear_proxy_cache();
    }

    std::mutex mutex;
    std::map<std::size_t, int> asked;  // of each file, how often the behaving server was asked

    // What the behaving server answers for file `i`.
    FakeResponse answer(Host h, std::size_t i) {
        int times = 0;
        {
            std::lock_guard lock(mutex);
            times = asked[i]++;
        }
        const std::string body = body_of(i);
        switch (h) {
            case Host::fast:
            case Host::crawling:
                return FakeResponse::bytes(body);
            case Host::slow: {
                auto r = FakeResponse::bytes(body);  // 8 KB a second: slow, not crawling
                r.chunk_size = 2048;
                r.chunk_delay = 250ms;
                return r;
            }
            case Host::stalled:
                stall_met.now();
                return FakeResponse::stalled(1000);
            case Host::half_stalled:
                if (i % 2) {
                    stall_met.now();
                    return FakeResponse::stalled(1000);
                }
                return FakeResponse::bytes(body);
            case Host::trickling:
            case Host::trickling_rarely: {
                // A byte every 2 s, or one in each window (as a byte every 25 s in a 30 s window):
                // fewer than a byte a second, so no try lasts beyond its window.
                stall_met.now();
                auto r = FakeResponse::bytes(body);
                r.chunk_size = 1;
                r.chunk_delay = h == Host::trickling ? 2000ms : std::chrono::milliseconds(kWindow * 1000 - 500);
                return r;
            }
            case Host::stall_then_error:
                if (times == 0) {
                    stall_met.now();
                    return FakeResponse::stalled(1000);
                }
                return i % 2 ? FakeResponse::with_status(503) : FakeResponse::with_status(404);
            case Host::to_refusing_node: return FakeResponse::redirect(closed + "/node/" + std::to_string(i));
            case Host::to_stalling_node: return FakeResponse::redirect(node.url("/node/" + std::to_string(i)));
            case Host::resetting: {
                auto r = FakeResponse::bytes(body);
                r.cut_after = kResetEvery;
                r.reset = true;
                return r;
            }
            case Host::not_the_file: return FakeResponse::text("<html>服务暂时不可用</html>");
            case Host::refusing:
            case Host::unresolvable: break;
        }
        return FakeResponse::with_status(500);
    }

    // Whether some address serves file `i`.
    bool arrives(const Cell& c, std::size_t i) const {
        if (c.place == Place::mirror) return true;  // the official host is fast
        switch (c.host) {
            case Host::fast:
            case Host::slow:
            case Host::crawling:
            case Host::resetting: return true;
            case Host::half_stalled: return i % 2 == 0;
            default: return false;
        }
    }

    // The bound on the task's time: the line's time for its bytes (twice over), the windows its
    // tries may wait, the allowance, and room for a busy machine.
    std::chrono::seconds bound(const Cell& c) const {
        const std::size_t files = files_for(c.host);
        double bytes = 0;
        for (std::size_t i = 0; i < files; ++i) bytes += static_cast<double>(body_of(i).size());
        if (c.load == Load::beside) bytes *= 3;  // the other job and the document
        double rate = c.line == Line::shared ? static_cast<double>(kSharedLine) : 1e7;
        // A crawling host with nothing faster beside it is read to the end, as curl would.
        if (c.host == Host::crawling) rate = std::min(rate, static_cast<double>(kCrawl));
        if (c.host == Host::slow) rate = std::min(rate, 8.0 * 1024 * static_cast<double>(files));
        return std::chrono::seconds(static_cast<long>(2 * bytes / rate) + 6 * kWindow + kAllowance + 20);
    }
};

TEST_P(Matrix, EveryRuleHoldsInTheCell) {
    const Cell c = GetParam();
    const std::size_t files = files_for(c.host);
    if (c.line == Line::shared) {
        shared = std::make_shared<FakeLine>(kSharedLine);
        for (auto* s : {&mirror, &official, &node, &other}) s->shape(shared);
    }
    FakeHttpServer& behaving = c.place == Place::mirror ? mirror : official;
    if (c.host == Host::crawling) behaving.shape(kCrawl);
    if (c.host == Host::resetting) behaving.ranges();
    node.on_prefix("/node/", [&](const FakeRequest&) {
        stall_met.now();
        return FakeResponse::stalled(1000);
    });

    std::map<std::string, std::string> origins = {{"https://libraries.minecraft.net", official.url("/libs")},
                                                  {"https://bmclapi2.bangbang93.com", mirror.url("/bmcl")},
                                                  {"https://piston-meta.mojang.com", other.url("/meta")},
                                                  {"https://resources.download.minecraft.net", other.url("/res")}};
    const std::string behaving_origin = c.place == Place::mirror ? "https://bmclapi2.bangbang93.com" : "https://libraries.minecraft.net";
    if (c.host == Host::refusing) origins[behaving_origin] = closed;
    if (c.host == Host::unresolvable) origins[behaving_origin] = "http://quarn-test.invalid";
    test::EndpointOverride ov(origins);

    std::vector<DownloadItem> items;
    for (std::size_t i = 0; i < files; ++i) {
        const std::string body = body_of(i);
        const std::string rel = "/m/" + std::to_string(i) + ".jar";
        official.on("/libs" + rel, [&, c, i](const FakeRequest&) {
            return c.place == Place::official ? answer(c.host, i) : FakeResponse::bytes(body_of(i));
        });
        mirror.on("/bmcl/maven" + rel, [&, c, i](const FakeRequest&) {
            return c.place == Place::mirror ? answer(c.host, i) : FakeResponse::bytes(body_of(i));
        });
        items.push_back({.url = "https://libraries.minecraft.net" + rel, .path = dir / "libs" / (std::to_string(i) + ".jar"),
                         .sha1 = sha1_hex(body)});
    }
    // Beside: another job's assets, and a document, on another host of the same line.
    std::vector<DownloadItem> others;
    std::string document;
    if (c.load == Load::beside) {
        for (std::size_t i = 0; i < 8; ++i) {
            const std::string body = body_of(i) + "other";
            other.on("/res/" + std::to_string(i), FakeResponse::bytes(body));
            others.push_back({.url = "https://resources.download.minecraft.net/" + std::to_string(i), .path = dir / "res" / std::to_string(i),
                              .sha1 = sha1_hex(body)});
        }
        json list = {{"versions", json::array()}};
        for (int v = 0; v < 2000; ++v) list["versions"].push_back({{"id", "1." + std::to_string(v)}, {"type", "release"}});
        document = list.dump();
        other.on("/meta/list.json", FakeResponse::json(list));
    }

    test::RecordingApp app(net), beside_app(net);
    Job job = app.job().with_source(c.place == Place::mirror ? DownloadSource::bmclapi : DownloadSource::official);
    Result<void> beside_done = {};
    Result<std::string> doc = std::string();
    std::thread beside([&] {
        if (c.load == Load::alone) return;
        beside_done = download_all(beside_app.job(), Task::assets, others, 32);
    });
    std::thread reader([&] {
        if (c.load == Load::alone) return;
        doc = fetch_text("https://piston-meta.mojang.com/list.json", DownloadSource::official, std::nullopt, {.network = &net});
    });
    const auto start = clock_type::now();
    const auto r = download_all(job, Task::libraries, items, 16);
    const auto took = clock_type::now() - start;
    beside.join();
    reader.join();

    // Every file that can arrive arrives whole; nothing that is not the file is kept.
    bool all = true;
    for (std::size_t i = 0; i < files; ++i) {
        all = all && arrives(c, i);
        if (arrives(c, i)) EXPECT_TRUE(file_is_valid(items[i])) << i;
        else EXPECT_FALSE(fs::exists(items[i].path)) << i;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) {
            const bool known = std::ranges::any_of(items, [&](const auto& it) { return it.path == e.path(); }) ||
                               std::ranges::any_of(others, [&](const auto& it) { return it.path == e.path(); });
            EXPECT_TRUE(known) << "left behind: " << e.path();
        }
    EXPECT_EQ(r.has_value(), all) << (r ? "" : r.error().message);

    // The task ends within its bound.
    EXPECT_LE(took, bound(c)) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";

    // A stall is in the log within two windows of the first try that met it.
    if (stall_met.first) {
        std::optional<clock_type::time_point> told;
        for (const auto& e : app.events())
            if (e.name == "log" && e.payload["level"] == "warn") {
                const std::string text = e.payload["text"];
                if (text.find("超时") != std::string::npos || text.find("送来数据") != std::string::npos) {
                    told = e.at;
                    break;
                }
            }
        ASSERT_TRUE(told.has_value());
        EXPECT_LE(*told - *stall_met.first, std::chrono::seconds(2 * kWindow) + 2s);
    }

    // No file is asked more often than its bound.
    for (std::size_t i = 0; i < files; ++i) {
        const std::string rel = "/m/" + std::to_string(i) + ".jar";
        const std::size_t progress = body_of(i).size() / fetching::kProgressBytes + 1;
        EXPECT_LE(official.count("/libs" + rel), 4 + progress) << i;
        EXPECT_LE(mirror.count("/bmcl/maven" + rel), 4 + progress) << i;
    }

    // Which address served each file, and how often each host was asked.
    const auto asked_of = [&](FakeHttpServer& s, const std::string& prefix, std::size_t i) {
        return s.count(prefix + "/m/" + std::to_string(i) + ".jar");
    };
    if (c.place == Place::official) {
        EXPECT_TRUE(mirror.requests().empty());  // the official source never asks the mirror
        if (c.host == Host::fast || c.host == Host::slow || c.host == Host::crawling)
            for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(asked_of(official, "/libs", i), 1u) << i;  // nothing else to go to
    } else {
        std::size_t mirror_files = 0;
        for (std::size_t i = 0; i < files; ++i) mirror_files += asked_of(mirror, "/bmcl/maven", i) > 0;
        switch (c.host) {
            case Host::fast:
            case Host::slow:
            case Host::resetting:
                // The mirror serves every file: the official host is never asked; on the shared line
                // a slow or resetting mirror's file may go on there once, from its bytes, where the
                // whole line carried less than eight times the floor (it cannot tell that line from
                // a crawl; a busy machine shares the fake line's bytes unevenly).
                for (std::size_t i = 0; i < files; ++i) {
                    EXPECT_GE(asked_of(mirror, "/bmcl/maven", i), 1u) << i;
                    EXPECT_LE(asked_of(official, "/libs", i), c.host != Host::fast && c.line == Line::shared ? 1u : 0u) << i << "\n" << told_of(app);
                }
                for (const auto& request : official.requests()) EXPECT_NE(request.header("Range").value_or("bytes=0-"), "bytes=0-");
                break;
            case Host::crawling:
                // Each file asked of the mirror once; where it is left, it goes on at the official host.
                for (std::size_t i = 0; i < files; ++i) {
                    EXPECT_EQ(asked_of(mirror, "/bmcl/maven", i), 1u) << i;
                    EXPECT_LE(asked_of(official, "/libs", i), 1u) << i;
                }
                // Nothing else on the line to compare: the crawl is left, as curl's low-speed limit would.
                if (c.load == Load::alone)
                    for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(asked_of(official, "/libs", i), 1u) << i;
                break;
            case Host::half_stalled:
                // A good file comes from one address at its first try; a stalled one from the official host.
                for (std::size_t i = 0; i < files; ++i) {
                    EXPECT_LE(asked_of(mirror, "/bmcl/maven", i), 1u) << i;
                    EXPECT_LE(asked_of(official, "/libs", i), 1u) << i;
                    if (i % 2) EXPECT_EQ(asked_of(official, "/libs", i), 1u) << i;
                }
                break;
            case Host::refusing:
            case Host::unresolvable:
                for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(asked_of(official, "/libs", i), 1u) << i;
                break;
            default:
                // A mirror that serves nothing: asked at most once a file, and after it fell silent
                // by no file that was not on its way then; the official host serves each file at
                // its first try.
                for (std::size_t i = 0; i < files; ++i) {
                    EXPECT_LE(asked_of(mirror, "/bmcl/maven", i), 1u) << i << "\n" << told_of(app);
                    EXPECT_EQ(asked_of(official, "/libs", i), 1u) << i << "\n" << told_of(app);
                }
                EXPECT_LE(mirror_files, 16u);
                break;
        }
    }

    // Each host's cause is told once in a job's log.
    for (const auto* a : {&app, &beside_app}) {
        std::map<std::string, int> told;
        for (const auto& line : a->payloads("log"))
            if (line["level"] == "warn") ++told[line["text"].get<std::string>()];
        for (const auto& [text, times] : told) EXPECT_EQ(times, 1) << text;
    }

    // A server that resumes sends little more than what is kept.
    if (c.host == Host::resetting) {
        std::uint64_t kept = 0;
        for (std::size_t i = 0; i < files; ++i) kept += body_of(i).size();
        EXPECT_LE(static_cast<double>(behaving.bytes_sent()), 1.1 * static_cast<double>(kept));
    }

    // The bytes shown never go back.
    for (const auto* a : {&app, &beside_app}) {
        std::uint64_t shown = 0;
        for (const auto& p : a->payloads("progress"))
            if (p.contains("bytes")) {
                EXPECT_GE(p["bytes"].get<std::uint64_t>(), shown);
                shown = p["bytes"];
            }
    }

    // What shared the line arrived too.
    if (c.load == Load::beside) {
        EXPECT_TRUE(beside_done.has_value()) << beside_done.error().message;
        ASSERT_TRUE(doc.has_value()) << doc.error().message;
        EXPECT_EQ(*doc, document);
    }
}

INSTANTIATE_TEST_SUITE_P(Downloads, Matrix, ::testing::ValuesIn(all_cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return name_of(info.param); });

// What is learnt of a host outlasts the job that learnt it: after one job met the mirror silent,
// the next job, and a document fetched outside any job, ask the official host first; only one
// file a window tests the mirror again; the next job says why once. A long rest of the program between a stall and
// the next try (the loader's processors, say) is no silence: the host is not given up for it.
TEST(DownloadsAcrossJobs, WhatIsLearntOfAHostOutlastsTheJobAndARestIsNoSilence) {
    test::ScopedEnv env;
    env.without_proxies().set("QUARN_STALL_SECONDS", std::to_string(kWindow)).set("QUARN_OUTAGE_SECONDS", std::to_string(kAllowance));
    proxy::clear_proxy_cache();
    http::Network net;
    test::TempDir dir;
    FakeHttpServer mirror, official;
    test::EndpointOverride ov({{"https://bmclapi2.bangbang93.com", mirror.url("/bmcl")}, {"https://libraries.minecraft.net", official.url("/libs")}});
    mirror.on_prefix("/bmcl/", [](const FakeRequest&) { return FakeResponse::stalled(1000); });
    std::stop_source stop_first;  // ends the first batch of the rest once its try has stalled
    official.on_prefix("/libs/", [&](const FakeRequest& r) {
        // The official host stalls the first two tries of the file of the rested job.
        if (r.path == "/libs/late/x.jar" && official.count(r.path) <= 2) {
            if (official.count(r.path) == 1) stop_first.request_stop();
            return FakeResponse::stalled(1000);
        }
        return FakeResponse::bytes(r.path);
    });
    const auto batch = [&](std::string_view folder) {
        std::vector<DownloadItem> items;
        for (int i = 0; i < 8; ++i) {
            const std::string rel = "/" + std::string(folder) + "/" + std::to_string(i) + ".jar";
            items.push_back({.url = "https://libraries.minecraft.net" + rel, .path = dir / std::string(folder) / (std::to_string(i) + ".jar"),
                             .sha1 = sha1_hex("/libs" + rel)});
        }
        return items;
    };

    test::RecordingApp first(net);
    Job first_job = first.job().with_source(DownloadSource::bmclapi);
    ASSERT_TRUE(download_all(first_job, Task::libraries, batch("first"), 16));
    EXPECT_GE(mirror.requests().size(), 1u);

    mirror.clear_log();
    test::RecordingApp next(net);
    Job next_job = next.job().with_source(DownloadSource::bmclapi);
    ASSERT_TRUE(download_all(next_job, Task::libraries, batch("next"), 16));
    official.on("/libs/doc.json", FakeResponse::json({{"ok", true}}));
    // At most one of its files tested the mirror again (one a window); the document never did.
    EXPECT_LE(mirror.requests().size(), 1u);
    const std::size_t tested = mirror.requests().size();
    ASSERT_TRUE(fetch_json("https://libraries.minecraft.net/doc.json", DownloadSource::bmclapi, std::nullopt, {.network = &net}).has_value());
    EXPECT_EQ(mirror.requests().size(), tested);
    std::vector<std::string> told;
    for (const auto& line : next.payloads("log"))
        if (line["level"] == "warn") told.push_back(line["text"]);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "bmclapi2.bangbang93.com 不久前没有及时送来数据，先向其他地址下载");
    EXPECT_LE(told.size(), 1 + tested);  // and the test's stall, if it was not withdrawn first

    // The official source: the file's try stalls and its job stops; the program then rests (works
    // on its own, nothing on the network) for longer than the allowance; the job asks the file
    // again, its first try stalls again and its second arrives: the rest was no silence.
    test::RecordingApp rested(net);
    Job rested_job = rested.job().with_source(DownloadSource::official);
    const std::vector<DownloadItem> late = {{.url = "https://libraries.minecraft.net/late/x.jar", .path = dir / "late/x.jar",
                                             .sha1 = sha1_hex("/libs/late/x.jar")}};
    ASSERT_FALSE(download_all(rested_job, Task::libraries, late, 16, {.stop = stop_first.get_token()}));
    std::this_thread::sleep_for(std::chrono::seconds(kAllowance + kWindow));  // the rest itself, not a wait for something
    auto r = download_all(rested_job, Task::libraries, late, 16);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(official.count("/libs/late/x.jar"), 3u);
}

}  // namespace
}  // namespace quarn
