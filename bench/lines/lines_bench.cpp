// Downloads on troubled lines, beside curl on a twin line: each scene is set up twice on loopback
// servers of this process (shaped lines, stalling, crawling, resetting or redirecting hosts), once
// for the program's downloader and once for curl doing the same work, and the two times are
// printed with their ratio. The stall window is the program's own (30 s) unless
// QUARN_STALL_SECONDS shortens it. Where nothing can arrive (a host that stalls half its files) the
// program's end is printed beside the outage allowance instead.
//   bench/lines/run.sh [--only NAME] [--list]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/sources.hpp"
#include "game/tasks.hpp"
#include "install/commands.hpp"
#include "support/fake_http.hpp"
#include "support/temp_dir.hpp"
#include "util/app.hpp"
#include "util/candidates.hpp"
#include "util/download.hpp"
#include "util/hash.hpp"
#include "util/host_health.hpp"
#include "util/json.hpp"
#include "util/line.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"

namespace fs = std::filesystem;
using namespace quarn;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeLine;
using test::FakeRequest;
using test::FakeResponse;
using clock_type = std::chrono::steady_clock;

namespace {

class QuietApp final : public App {
public:
    void emit(std::string_view event, const json& payload) noexcept override {
        if (event == "log" && std::getenv("QUARN_BENCH_LOG")) std::cerr << payload.dump() << "\n";
    }
    void request_exit() noexcept override {}
};

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// A body that is the file's own: its name, then filler.
std::string body(const std::string& name, std::size_t size) {
    std::string b = name + "\n";
    b.resize(size, static_cast<char>('a' + name.size() % 26));
    return b;
}

// The origins the program asks, pointed at this process's servers.
void point(const test::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& origins) {
    json map = json::object();
    for (const auto& [from, to] : origins) map[from] = to;
    const fs::path file = dir / "endpoints.json";
    (void)write_file_atomic(file, map.dump());
    ::setenv("QUARN_ENDPOINTS", file.c_str(), 1);
}

// curl fetching `urls` into `dir`, `parallel` at a time, with `extra` options; its time.
double curl_fetch(const fs::path& dir, const std::vector<std::string>& urls, int parallel, const std::string& extra = {}) {
    const fs::path config = dir / "curl.cfg";
    {
        std::ofstream out(config);
        for (std::size_t i = 0; i < urls.size(); ++i)
            out << "url = \"" << urls[i] << "\"\noutput = \"" << (dir / ("c" + std::to_string(i))).string() << "\"\n";
    }
    const std::string cmd = "curl -sS --parallel --parallel-max " + std::to_string(parallel) + " " + extra + " -K '" + config.string() +
                            "' 2>/dev/null";
    const auto start = clock_type::now();
    (void)std::system(cmd.c_str());
    return seconds_since(start);
}

// The program's batch of `items` on the mirror source, 32 at a time, in a job of its own; its time,
// and its failure in `note`.
double mirror_batch(const std::vector<DownloadItem>& items, std::string& note) {
    QuietApp app;
    Job job = Job(app).with_source(DownloadSource::bmclapi);
    const auto start = clock_type::now();
    auto r = download_all(job, Task::assets, items, 32);
    if (!r) note = r.error().message;
    return seconds_since(start);
}

struct Row {
    std::string scene;
    double quarn = 0;
    double other = 0;  // curl's time, or the bound the scene is held to
    std::string other_name = "curl";
    std::string target;
    std::string note;
};

// 1. A document asked while an install fills a 16 KiB/s line: the list must arrive whole.
Row document_beside_an_install() {
    Row row{"600 KB list asked 5 s into an install on one 16 KiB/s line"};
    row.target = "list <= 1.2x curl";
    auto run = [&](bool with_curl) {
        test::TempDir dir;
        auto line = std::make_shared<FakeLine>(16 * 1024);
        FakeHttpServer libs, res, data, meta;
        for (auto* s : {&libs, &res, &data, &meta}) s->shape(line);
        std::vector<DownloadItem> libraries, assets;
        std::vector<std::string> urls;
        for (int i = 0; i < 10; ++i) {
            const std::string b = body("lib" + std::to_string(i), 8 * 1024);
            libs.on("/l/" + std::to_string(i), FakeResponse::bytes(b));
            libraries.push_back({.url = "https://libraries.minecraft.net/l/" + std::to_string(i), .path = dir / "libs" / std::to_string(i), .sha1 = sha1_hex(b)});
            urls.push_back(libs.url("/l/" + std::to_string(i)));
        }
        const std::string jar = body("client", 1 << 20);
        data.on("/client.jar", FakeResponse::bytes(jar));
        libraries.push_back({.url = "https://piston-data.mojang.com/client.jar", .path = dir / "client.jar", .sha1 = sha1_hex(jar)});
        urls.push_back(data.url("/client.jar"));
        for (int i = 0; i < 31; ++i) {
            const std::string b = body("asset" + std::to_string(i), 6 * 1024);
            res.on("/a/" + std::to_string(i), FakeResponse::bytes(b));
            assets.push_back({.url = "https://resources.download.minecraft.net/a/" + std::to_string(i), .path = dir / "res" / std::to_string(i), .sha1 = sha1_hex(b)});
            urls.push_back(res.url("/a/" + std::to_string(i)));
        }
        json list = {{"latest", {{"release", "1.20.1"}, {"snapshot", "1.20.1"}}}, {"versions", json::array()}};
        while (list.dump().size() < 600 * 1000)
            list["versions"].push_back({{"id", "1." + std::to_string(list["versions"].size())}, {"type", "release"},
                                        {"url", "https://piston-meta.mojang.com/v1/packages/" + std::string(40, 'a') + "/x.json"},
                                        {"sha1", std::string(40, 'a')}});
        meta.on("/mc/game/version_manifest_v2.json", FakeResponse::json(list));
        point(dir, {{"https://libraries.minecraft.net", libs.base()}, {"https://resources.download.minecraft.net", res.base()},
                    {"https://piston-data.mojang.com", data.base()}, {"https://piston-meta.mojang.com", meta.base()}});
        http::hosts().forget();
        const auto start = clock_type::now();
        double install = 0, doc = 0;
        bool whole = false;
        if (with_curl) {
            std::thread batch([&] { install = curl_fetch(dir.path(), urls, 32); });
            std::this_thread::sleep_for(5s);
            const auto asked = clock_type::now();
            const std::string out = (dir / "list.json").string();
            (void)std::system(("curl -sS -o '" + out + "' '" + meta.url("/mc/game/version_manifest_v2.json") + "' 2>/dev/null").c_str());
            doc = seconds_since(asked);
            whole = fs::exists(out) && fs::file_size(out) == list.dump().size();
            batch.join();
        } else {
            QuietApp app;
            Job job(app);
            std::thread libs_batch([&] { (void)download_all(job, Task::libraries, libraries, 16); });
            std::thread assets_batch([&] { (void)download_all(job, Task::assets, assets, 32); });
            std::this_thread::sleep_for(5s);
            const auto asked = clock_type::now();
            auto manifest = install::get_manifest(DownloadSource::official);
            doc = seconds_since(asked);
            whole = manifest.has_value();
            if (!manifest) row.note = manifest.error().message;
            libs_batch.join();
            assets_batch.join();
            install = seconds_since(start);
        }
        if (!whole && row.note.empty()) row.note = (with_curl ? "curl: " : "") + std::string("the list did not arrive whole");
        return std::pair{doc, install};
    };
    const auto [doc, install] = run(false);
    const auto [curl_doc, curl_install] = run(true);
    row.quarn = doc;
    row.other = curl_doc;
    char buf[128];
    std::snprintf(buf, sizeof buf, "install %.1f s, curl's batch %.1f s", install, curl_install);
    row.note += (row.note.empty() ? "" : "; ") + std::string(buf);
    return row;
}

// 2. The mirror stalls and the official asset host crawls at 900 B/s in all.
Row crawling_official_host(int files, std::size_t size) {
    Row row{std::to_string(files) + " assets of " + std::to_string(size >> 10) + " KiB, mirror stalled, official at 900 B/s"};
    row.target = "<= 1.2x curl";
    auto run = [&](bool with_curl) {
        test::TempDir dir;
        FakeHttpServer mirror, official;
        official.shape(900);
        mirror.otherwise([](const FakeRequest&) { return FakeResponse::stalled(1000); });
        std::vector<DownloadItem> items;
        std::vector<std::string> urls;
        for (int i = 0; i < files; ++i) {
            const std::string b = body("crawl" + std::to_string(i), size);
            official.on("/a/" + std::to_string(i), FakeResponse::bytes(b));
            items.push_back({.url = "https://resources.download.minecraft.net/a/" + std::to_string(i), .path = dir / "a" / std::to_string(i), .sha1 = sha1_hex(b)});
            urls.push_back(official.url("/a/" + std::to_string(i)));
        }
        point(dir, {{"https://resources.download.minecraft.net", official.base()}, {"https://bmclapi2.bangbang93.com", mirror.base()}});
        http::hosts().forget();
        if (with_curl) return curl_fetch(dir.path(), urls, 32);
        return mirror_batch(items, row.note);
    };
    row.quarn = run(false);
    row.other = run(true);
    return row;
}

// 3. A line that resets every 100 KB: a 5 MB jar, against a `curl -C -` loop.
Row resetting_line() {
    Row row{"5 MB jar on a line that resets every 100 KB"};
    row.target = "<= 1.2x curl -C -";
    row.other_name = "curl -C -";
    const std::string jar = body("jar", 5 << 20);
    auto run = [&](bool with_curl) {
        test::TempDir dir;
        FakeHttpServer libs;
        libs.shape(320 * 1024, 16 * 1024);
        libs.ranges();
        auto r = FakeResponse::bytes(jar);
        r.cut_after = 100 * 1000;
        r.reset = true;
        libs.on("/big.jar", r);
        point(dir, {{"https://libraries.minecraft.net", libs.base()}});
        http::hosts().forget();
        const auto start = clock_type::now();
        if (with_curl) {
            const std::string out = (dir / "big.jar").string();
            const std::string cmd = "until curl -sS -C - -o '" + out + "' '" + libs.url("/big.jar") + "' 2>/dev/null; do :; done";
            (void)std::system(("bash -c \"" + cmd + "\"").c_str());
        } else {
            QuietApp app;
            Job job(app);
            auto done = download_file({.url = "https://libraries.minecraft.net/big.jar", .path = dir / "big.jar", .sha1 = sha1_hex(jar)},
                                      DownloadSource::official, &job);
            if (!done) row.note = done.error().message;
        }
        return seconds_since(start);
    };
    row.quarn = run(false);
    row.other = run(true);
    return row;
}

// 4. A host that serves half its files and stalls the rest: 200 libraries, official source.
Row half_stalling_host() {
    Row row{"200 libraries, the odd ones stalling, official source"};
    row.target = "ends within the allowance and two windows";
    row.other_name = "bound";
    test::TempDir dir;
    FakeHttpServer libs;
    std::vector<DownloadItem> items;
    for (int i = 0; i < 200; ++i) {
        const std::string b = body("half" + std::to_string(i), 64 * 1024);
        if (i % 2) libs.on("/l/" + std::to_string(i), [](const FakeRequest&) { return FakeResponse::stalled(1000); });
        else libs.on("/l/" + std::to_string(i), FakeResponse::bytes(b));
        items.push_back({.url = "https://libraries.minecraft.net/l/" + std::to_string(i), .path = dir / "l" / std::to_string(i), .sha1 = sha1_hex(b)});
    }
    point(dir, {{"https://libraries.minecraft.net", libs.base()}});
    http::hosts().forget();
    QuietApp app;
    Job job(app);
    const auto start = clock_type::now();
    (void)download_all(job, Task::libraries, items, 16);
    row.quarn = seconds_since(start);
    row.other = static_cast<double>(outage_allowance().count() + 2 * http::stall_window().count());
    int good = 0;
    for (int i = 0; i < 200; i += 2) good += file_is_valid(items[static_cast<std::size_t>(i)]);
    row.note = std::to_string(good) + " of the 100 good files arrived";
    return row;
}

// 5. The mirror sends every try on to a node that refuses: 2,000 assets, default source, against
// curl fetching them from the official host (what a working mirror costs).
Row mirror_sending_on_to_a_dead_node() {
    Row row{"2,000 assets, mirror redirecting to a refusing node"};
    row.target = "<= 1.2x curl from the official host";
    auto run = [&](bool with_curl) {
        test::TempDir dir;
        FakeHttpServer mirror, official;
        std::string closed;
        {
            FakeHttpServer gone;
            closed = gone.base();
        }
        mirror.otherwise([&](const FakeRequest& r) { return FakeResponse::redirect(closed + r.path); });
        std::vector<DownloadItem> items;
        std::vector<std::string> urls;
        for (int i = 0; i < 2000; ++i) {
            const std::string b = body("obj" + std::to_string(i), 4 * 1024 + static_cast<std::size_t>(i % 7) * 1024);
            official.on("/o/" + std::to_string(i), FakeResponse::bytes(b));
            items.push_back({.url = "https://resources.download.minecraft.net/o/" + std::to_string(i), .path = dir / "o" / std::to_string(i), .sha1 = sha1_hex(b)});
            urls.push_back(official.url("/o/" + std::to_string(i)));
        }
        point(dir, {{"https://resources.download.minecraft.net", official.base()}, {"https://bmclapi2.bangbang93.com", mirror.base()}});
        http::hosts().forget();
        if (with_curl) return curl_fetch(dir.path(), urls, 32);
        const double took = mirror_batch(items, row.note);
        row.note += (row.note.empty() ? "" : "; ") + std::to_string(mirror.requests().size()) + " requests to the mirror";
        return took;
    };
    row.quarn = run(false);
    row.other = run(true);
    return row;
}

// 6. Every mirror request stalls, default source: the first-start lookup, an install and a loader
// install one after the other, each a job of its own; what the first learnt spares the others.
Row jobs_after_a_stalled_mirror() {
    Row row{"lookup, install, loader install after a stalled mirror"};
    row.target = "later jobs not held by the mirror";
    row.other_name = "window";
    test::TempDir dir;
    FakeHttpServer mirror, meta, libs;
    mirror.otherwise([](const FakeRequest&) { return FakeResponse::stalled(1000); });
    meta.on("/mc/game/version_manifest_v2.json", FakeResponse::json({{"latest", {{"release", "1.20.1"}}}, {"versions", json::array()}}));
    for (int i = 0; i < 20; ++i) libs.on("/l/" + std::to_string(i), FakeResponse::bytes(body("l" + std::to_string(i), 16 * 1024)));
    point(dir, {{"https://bmclapi2.bangbang93.com", mirror.base()}, {"https://piston-meta.mojang.com", meta.base()},
                {"https://libraries.minecraft.net", libs.base()}});
    http::hosts().forget();
    const auto libraries = [&](int from, int to) {
        std::vector<DownloadItem> items;
        for (int i = from; i < to; ++i)
            items.push_back({.url = "https://libraries.minecraft.net/l/" + std::to_string(i), .path = dir / "l" / std::to_string(i),
                             .sha1 = sha1_hex(body("l" + std::to_string(i), 16 * 1024))});
        return items;
    };
    std::vector<double> took;
    QuietApp app;
    auto start = clock_type::now();
    (void)install::get_manifest(DownloadSource::bmclapi);
    took.push_back(seconds_since(start));
    for (auto [from, to] : {std::pair{0, 15}, std::pair{15, 20}}) {
        Job job = Job(app).with_source(DownloadSource::bmclapi);
        start = clock_type::now();
        (void)download_all(job, Task::libraries, libraries(from, to), 16);
        took.push_back(seconds_since(start));
    }
    row.quarn = took[1] + took[2];
    row.other = static_cast<double>(http::stall_window().count());
    char buf[128];
    std::snprintf(buf, sizeof buf, "lookup %.1f s, install %.1f s, loader %.1f s", took[0], took[1], took[2]);
    row.note = buf;
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    ::unsetenv("HTTPS_PROXY"), ::unsetenv("https_proxy"), ::unsetenv("HTTP_PROXY"), ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY"), ::unsetenv("all_proxy");
    set_candidate_rule(&mirror_candidates);  // as the program does at its start: the mirror source asks the mirror first
    http::set_service_rule(&mirror_service);
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        if (a == "--list") {
            std::puts("document crawl12 crawl6 resets half redirect jobs");
            return 0;
        }
    }
    const std::vector<std::pair<std::string, std::function<Row()>>> scenes = {
        {"document", document_beside_an_install},
        {"crawl12", [] { return crawling_official_host(12, 16 * 1024); }},
        {"crawl6", [] { return crawling_official_host(6, 40 * 1024); }},
        {"resets", resetting_line},
        {"half", half_stalling_host},
        {"redirect", mirror_sending_on_to_a_dead_node},
        {"jobs", jobs_after_a_stalled_mirror},
    };
    std::printf("stall window %lld s, outage allowance %lld s\n", static_cast<long long>(http::stall_window().count()),
                static_cast<long long>(outage_allowance().count()));
    std::printf("%-62s %9s %9s %7s  %s\n", "scene", "quarn s", "other s", "ratio", "target; note");
    for (const auto& [name, scene] : scenes) {
        if (!only.empty() && only != name) continue;
        const Row r = scene();
        std::printf("%-62s %9.1f %9.1f %7.2f  %s (%s); %s\n", r.scene.c_str(), r.quarn, r.other, r.other > 0 ? r.quarn / r.other : 0.0,
                    r.target.c_str(), r.other_name.c_str(), r.note.c_str());
        std::fflush(stdout);
    }
    return 0;
}
