// Downloads on troubled lines, beside curl on a twin line: each scene is set up twice on loopback
// servers of this process (shaped lines, stalling, crawling, trickling, resetting or redirecting
// hosts), once for the program and once for curl doing the same work as a careful client would
// (`--speed-limit 1024 --speed-time 30`, `-C -` loops, the mirror first, then the official host),
// and the two times are printed with their ratio (goal: within 1.2x of curl wherever curl
// finishes) and the requests each made of each host. The program is the downloader of this
// process, `quarn invoke` (a process of its own for each install or document) or one long-lived
// `quarn --serve` whose installs are asked over POST /ipc, as the page asks them. The stall window
// is the program's own (30 s) unless QUARN_STALL_SECONDS shortens it; every other time of a scene
// is real. A run of the program that has not ended after the cap (--cap, 900 s) is stopped and
// printed as such. QUARN_BENCH_KEEP=FOLDER keeps the output of each `quarn invoke` (its log and
// progress) there, named by its command.
//   bench/lines/run.sh [--only NAME] [--list] [--cap SECONDS]

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "game/sources.hpp"
#include "game/tasks.hpp"
#include "install/commands.hpp"
#include "support/fake_http.hpp"
#include "support/temp_dir.hpp"
#include "util/app.hpp"
#include "util/candidates.hpp"
#include "util/download.hpp"
#include "util/failure.hpp"
#include "util/hash.hpp"
#include "util/host_health.hpp"
#include "util/json.hpp"
#include "util/line.hpp"
#include "util/paths.hpp"
#include "util/request.hpp"

namespace fs = std::filesystem;
using namespace quarn;
using namespace std::chrono_literals;
using test::FakeHandler;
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
    // Whether each side got what it was asked for: a ratio is printed only where both did.
    bool quarn_ok = true;
    bool other_ok = true;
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

// 3. A line that resets every `cut` bytes: a jar of `size` bytes, against a `curl -C -` loop.
Row resetting_line(std::size_t size, std::size_t cut) {
    Row row{size_words(size) + " jar on a line that resets every " + std::to_string(cut / 1000) + " KB"};
    row.target = "<= 1.2x curl -C -";
    row.other_name = "curl -C -";
    const std::string jar = body("jar", size);
    std::string asked[2];
    auto run = [&](bool with_curl) {
        test::TempDir dir;
        FakeHttpServer libs;
        libs.shape(320 * 1024, 16 * 1024);
        libs.ranges();
        auto r = FakeResponse::bytes(jar);
        r.cut_after = cut;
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
            row.quarn_ok = done.has_value();
        }
        asked[with_curl] = std::to_string(libs.requests().size()) + " requests";
        return seconds_since(start);
    };
    row.quarn = run(false);
    row.other = run(true);
    row.note += (row.note.empty() ? "" : "; ") + std::string("quarn ") + asked[0] + ", curl " + asked[1];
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

// ---------------------------------------------------------------------------------------------
// What the rows below share: a version to install, served by the official hosts and the mirror,
// the program run as a process of its own, and curl as a careful client.

double g_cap = 900;  // --cap: the longest a run of the program is waited for, in seconds

constexpr std::string_view kMirror = "https://bmclapi2.bangbang93.com";
constexpr std::string_view kMeta = "https://piston-meta.mojang.com";
constexpr std::string_view kData = "https://piston-data.mojang.com";
constexpr std::string_view kLibs = "https://libraries.minecraft.net";
constexpr std::string_view kRes = "https://resources.download.minecraft.net";

// What a file of a version is to the mirror's behaviour.
enum class Kind { document, index, file };

// A version: its document, its asset index and its files (the client jar, the libraries, the
// assets), each with the official address it has and the mirror's.
struct Version {
    struct Piece {
        Kind kind;
        std::string official;  // the official origin's path
        std::string mirror;    // the mirror's path
        std::string_view origin;
        std::string body;
        std::string name;  // where curl writes it
    };
    std::vector<Piece> pieces;  // the document, the index, then the files
    std::string url;            // the document's official address
};

// A version with a client jar of `jar` bytes, `libraries` of `library` bytes and `assets` of `asset`
// bytes (tagged `tag`, so that twins of one scene serve the same bytes).
Version make_version(std::size_t jar, int libraries, std::size_t library, int assets, std::size_t asset) {
    Version v;
    std::vector<Version::Piece> files;
    const std::string jar_body = body("client.jar", jar);
    const std::string jar_path = "/v1/objects/" + sha1_hex(jar_body) + "/client.jar";
    files.push_back({Kind::file, jar_path, jar_path, kData, jar_body, "client.jar"});
    json doc = {{"id", "bench"}, {"type", "release"}, {"mainClass", "net.minecraft.client.main.Main"}, {"libraries", json::array()}};
    doc["downloads"]["client"] = {{"url", std::string(kData) + jar_path}, {"sha1", sha1_hex(jar_body)}, {"size", jar_body.size()}};
    for (int i = 0; i < libraries; ++i) {
        const std::string name = "lib" + std::to_string(i);
        const std::string path = "org/bench/" + name + "/1.0/" + name + "-1.0.jar";
        const std::string b = body(name, library);
        files.push_back({Kind::file, "/" + path, "/maven/" + path, kLibs, b, name + ".jar"});
        doc["libraries"].push_back({{"name", "org.bench:" + name + ":1.0"},
                                    {"downloads", {{"artifact", {{"path", path}, {"url", std::string(kLibs) + "/" + path},
                                                                 {"sha1", sha1_hex(b)}, {"size", b.size()}}}}}});
    }
    json index = {{"objects", json::object()}};
    for (int i = 0; i < assets; ++i) {
        const std::string b = body("asset" + std::to_string(i), asset);
        const std::string hash = sha1_hex(b);
        const std::string path = "/" + hash.substr(0, 2) + "/" + hash;
        files.push_back({Kind::file, path, "/assets" + path, kRes, b, hash});
        index["objects"]["bench/" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", b.size()}};
    }
    const std::string index_text = index.dump();
    const std::string index_path = "/v1/packages/" + sha1_hex(index_text) + "/bench-index.json";
    doc["assetIndex"] = {{"id", "bench-index"}, {"url", std::string(kMeta) + index_path}, {"sha1", sha1_hex(index_text)},
                         {"size", index_text.size()}, {"totalSize", 0}};
    const std::string doc_text = doc.dump();
    const std::string doc_path = "/v1/packages/" + sha1_hex(doc_text) + "/bench.json";
    v.url = std::string(kMeta) + doc_path;
    v.pieces.push_back({Kind::document, doc_path, doc_path, kMeta, doc_text, "bench.json"});
    v.pieces.push_back({Kind::index, index_path, index_path, kMeta, index_text, "bench-index.json"});
    for (auto& f : files) v.pieces.push_back(std::move(f));
    return v;
}

// What the mirror answers for a piece: its body as the official host would, or trouble.
using MirrorAnswer = std::function<FakeResponse(const Version::Piece&)>;
FakeResponse plain(const Version::Piece& p) { return FakeResponse::bytes(p.body); }

// The first bytes of the piece's own body, then nothing more.
FakeResponse stall_of(const Version::Piece& p) {
    auto r = FakeResponse::bytes(p.body);
    r.cut_after = std::min<std::size_t>(10, p.body.size());
    r.stall = true;
    return r;
}

// The piece's body at `bytes` every `every` on each connection.
FakeResponse paced(const Version::Piece& p, std::size_t bytes, std::chrono::milliseconds every) {
    auto r = FakeResponse::bytes(p.body);
    r.chunk_size = bytes;
    r.chunk_delay = every;
    return r;
}

// The official hosts of a version (the metadata host, the jar's, the libraries', the assets') and
// the mirror, serving it: the official hosts whole (resuming a range), the mirror as `mirror` says.
struct Hosts {
    FakeHttpServer meta, data, libs, res, mirror;

    Hosts(const Version& v, MirrorAnswer answer) {
        for (auto* s : {&meta, &data, &libs, &res, &mirror}) s->ranges();
        for (const auto& p : v.pieces) {
            official(p.origin).on(p.official, FakeResponse::bytes(p.body));
            mirror.on(p.mirror, [answer, &p](const FakeRequest&) { return answer(p); });
        }
    }
    FakeHttpServer& official(std::string_view origin) {
        if (origin == kMeta) return meta;
        if (origin == kData) return data;
        if (origin == kLibs) return libs;
        return res;
    }
    std::vector<std::pair<std::string, std::string>> origins() const {
        return {{std::string(kMeta), meta.base()}, {std::string(kData), data.base()}, {std::string(kLibs), libs.base()},
                {std::string(kRes), res.base()}, {std::string(kMirror), mirror.base()}};
    }
    // The requests each host has had so far: the mirror, and the official hosts together.
    std::pair<std::size_t, std::size_t> asked() const {
        return {mirror.requests().size(), meta.requests().size() + data.requests().size() + libs.requests().size() + res.requests().size()};
    }
};

std::string asked_text(std::pair<std::size_t, std::size_t> from, std::pair<std::size_t, std::size_t> to) {
    return "mirror " + std::to_string(to.first - from.first) + ", official " + std::to_string(to.second - from.second);
}

// A process of the program (or of anything else) with its output in `out`, stopped once it has run
// `cap` seconds.
struct Ran {
    double seconds = 0;
    int status = -1;      // its exit status; -1 when it was stopped
    bool capped = false;  // stopped at the cap
};

Ran run_capped(const std::vector<std::string>& args, const fs::path& out, double cap) {
    const auto start = clock_type::now();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = quarn::bench::start_child(args, fd, fd);
    if (fd >= 0) ::close(fd);
    Ran ran;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (seconds_since(start) >= cap) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ran.capped = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ran.seconds = seconds_since(start);
    return ran;
}

// The last line of a program's output that says why it failed (its error, or a log line).
std::string last_words(const fs::path& out) {
    std::ifstream in(out);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty() && line != "null" && line.find("\"progress\"") == std::string::npos) last = line;
    return last.size() > 200 ? last.substr(0, 200) + "…" : last;
}

std::string outcome(const Ran& r, const fs::path& out) {
    if (r.capped) return "not done at the cap";
    if (r.status == 0) return "ok";
    return "rc " + std::to_string(r.status) + ": " + last_words(out);
}

// Whether the run ended by itself, having done what it was asked.
bool done(const Ran& r) { return r.status == 0 && !r.capped; }

// The program's run, then curl's (`run(with_curl, note, ok)` answers the time): the row's figures.
Row both_sides(Row row, const std::function<double(bool, std::string&, bool&)>& run) {
    std::string quarn_note, curl_note;
    row.quarn = run(false, quarn_note, row.quarn_ok);
    row.other = run(true, curl_note, row.other_ok);
    row.note = "quarn " + quarn_note + "; curl " + curl_note;
    return row;
}

// `quarn invoke COMMAND ARGS`, with the origins pointed at this process's servers.
Ran invoke(const test::TempDir& dir, const std::string& command, const json& args, std::string& note) {
    const fs::path out = dir / ("invoke-" + command + ".out");
    const Ran r = run_capped({QUARN_BINARY, "invoke", command, args.dump()}, out, g_cap);
    if (const char* keep = std::getenv("QUARN_BENCH_KEEP")) {
        std::error_code ec;
        fs::copy_file(out, fs::path(keep) / out.filename(), fs::copy_options::overwrite_existing, ec);
    }
    note = outcome(r, out);
    return r;
}

// curl as a careful client: a file from the mirror first (once), then from the official host, each
// try at least 1 KiB a second over 30 s and going on from the bytes it has; tried again while a try
// brings at least 1 KiB more (twice without that, or twenty tries, and it gives up).
fs::path careful_script(const test::TempDir& dir) {
    const fs::path script = dir / "careful.sh";
    std::ofstream(script) << R"(#!/bin/bash
# careful OUT MIRROR OFFICIAL ("-": no mirror)
out=$1 mirror=$2 official=$3
opts=(-sf --speed-limit 1024 --speed-time 30 --create-dirs -C - -o "$out")
size() { stat -c %s "$out" 2>/dev/null || echo 0; }
if [[ $mirror != - ]] && curl "${opts[@]}" "$mirror" 2>/dev/null; then exit 0; fi
idle=0
for ((i = 0; i < 20 && idle < 2; i++)); do
  before=$(size)
  curl "${opts[@]}" "$official" 2>/dev/null && exit 0
  (( $(size) - before < 1024 )) && idle=$((idle + 1))
done
exit 1
)";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// curl fetching each of `list` (out, mirror or "-", official), 32 at a time, as a careful client;
// `failed` is set when any of them did not arrive.
double careful_fetch(const test::TempDir& dir, const std::vector<std::array<std::string, 3>>& list, const std::string& tag,
                     bool* failed = nullptr) {
    const fs::path script = careful_script(dir), file = dir / ("careful-" + tag + ".txt");
    {
        std::ofstream out(file);
        for (const auto& [o, m, off] : list) out << o << ' ' << m << ' ' << off << '\n';
    }
    const auto start = clock_type::now();
    const int status = std::system(("xargs -P 32 -n 3 '" + script.string() + "' < '" + file.string() + "'").c_str());
    if (failed && status != 0) *failed = true;
    return seconds_since(start);
}

// The install as a careful client does it: the document, then the asset index, then every file.
double careful_install(const test::TempDir& dir, const Version& v, const Hosts& hosts, bool mirror_first, const std::string& tag,
                       bool* failed = nullptr) {
    const fs::path out = dir / ("curl-" + tag);
    std::vector<std::array<std::string, 3>> files;
    std::vector<std::array<std::string, 3>> steps[2];
    for (const auto& p : v.pieces) {
        std::array<std::string, 3> row{(out / p.name).string(), mirror_first ? hosts.mirror.url(p.mirror) : "-",
                                       const_cast<Hosts&>(hosts).official(p.origin).url(p.official)};
        if (p.kind == Kind::document) steps[0].push_back(row);
        else if (p.kind == Kind::index) steps[1].push_back(row);
        else files.push_back(row);
    }
    double took = careful_fetch(dir, steps[0], tag + "-doc", failed);
    took += careful_fetch(dir, steps[1], tag + "-index", failed);
    return took + careful_fetch(dir, files, tag + "-files", failed);
}

// The program's install of `v` into its own game folder, by `quarn invoke install_version`.
Ran program_install(const test::TempDir& dir, const Version& v, const std::string& tag, std::string& note) {
    const json args = {{"root", (dir / ("root-" + tag)).string()}, {"id", "bench"}, {"url", v.url}, {"source", "bmclapi"}};
    return invoke(dir, "install_version", args, note);
}

// One line for the program and curl side by side: both times, their ratio, what each asked.
std::string side_by_side(double quarn, const std::string& quarn_note, double curl, const std::string& curl_note) {
    char buf[320];
    std::snprintf(buf, sizeof buf, "quarn %.1f s (%s), curl %.1f s (%s), %.2fx", quarn, quarn_note.c_str(), curl, curl_note.c_str(),
                  curl > 0 ? quarn / curl : 0.0);
    return buf;
}

// (a) One long-lived process (browser mode, as the page runs it), the mirror at 256 KiB/s stalling
// only in its first 35 s, the official hosts at 16 KiB/s: installs started at 0, +420 and +720 s.
// What it learnt of the mirror at the start must be forgotten by the later installs.
Row later_installs_after_a_transient_stall() {
    Row row{"installs at 0, +420, +720 s in one process; mirror stalled its first 35 s"};
    row.target = "each install <= 1.2x curl";
    const Version v = make_version(1 << 20, 11, 64 * 1024, 200, 4 * 1024);
    const double at[] = {0, 420, 720};
    struct Twin {
        test::TempDir dir;
        clock_type::time_point t0 = clock_type::now();
        std::shared_ptr<FakeLine> official_line = std::make_shared<FakeLine>(16 * 1024);
        Hosts hosts;
        explicit Twin(const Version& v)
            : hosts(v, [this](const Version::Piece& p) { return seconds_since(t0) < 35 ? stall_of(p) : plain(p); }) {
            hosts.mirror.shape(256 * 1024);
            for (auto* s : {&hosts.meta, &hosts.data, &hosts.libs, &hosts.res}) s->shape(official_line);
        }
    };
    Twin program(v), twin(v);
    point(program.dir, program.hosts.origins());
    // The program: one `quarn --serve`, asked over POST /ipc with its token.
    int out[2];
    if (::pipe(out) != 0) return row;
    const pid_t serve = quarn::bench::start_child({QUARN_BINARY, "--serve", "--port", "0"}, out[1]);
    ::close(out[1]);
    std::string address;
    for (char c; address.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) address += c;
    ::close(out[0]);
    const auto port_at = address.find("127.0.0.1:"), token_at = address.find("#token=");
    if (port_at == std::string::npos || token_at == std::string::npos) {
        row.note = "quarn --serve printed no address";
        ::kill(serve, SIGKILL);
        ::waitpid(serve, nullptr, 0);
        return row;
    }
    const std::string base = "http://" + address.substr(port_at, address.find('/', port_at) - port_at);
    std::string token = address.substr(token_at + 7);
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    std::vector<std::string> program_lines(3), curl_lines(3);
    std::vector<double> ratios(3);
    std::vector<double> quarn_s(3), curl_s(3);
    std::thread curl_side([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_until(twin.t0 + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(at[i])));
            const auto before = twin.hosts.asked();
            bool failed = false;
            curl_s[static_cast<std::size_t>(i)] = careful_install(twin.dir, v, twin.hosts, true, std::to_string(i), &failed);
            curl_lines[static_cast<std::size_t>(i)] = (failed ? "failed; " : "ok; ") + asked_text(before, twin.hosts.asked());
            if (failed) row.other_ok = false;
        }
    });
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_until(program.t0 + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(at[i])));
        const auto before = program.hosts.asked();
        const fs::path args = program.dir / ("args" + std::to_string(i) + ".json"), answer = program.dir / ("answer" + std::to_string(i));
        std::ofstream(args) << json{{"root", (program.dir / ("root" + std::to_string(i))).string()}, {"id", "bench"}, {"url", v.url},
                                    {"source", "bmclapi"}}.dump();
        const Ran r = run_capped({"curl", "-s", "-o", answer.string(), "-w", "%{http_code}\\n", "-X", "POST", "-H", "X-Quarn-Token: " + token,
                                  "-H", "Content-Type: application/json", "--data-binary", "@" + args.string(), base + "/ipc/install_version"},
                                 program.dir / ("post" + std::to_string(i)), g_cap);
        std::ifstream code_in(program.dir / ("post" + std::to_string(i)));
        std::string code;
        code_in >> code;
        quarn_s[static_cast<std::size_t>(i)] = r.seconds;
        row.quarn_ok = row.quarn_ok && !r.capped && code == "200";
        program_lines[static_cast<std::size_t>(i)] =
            (r.capped ? "not done at the cap" : code == "200" ? "ok" : "HTTP " + code + " " + test::read_text(answer).substr(0, 120)) + "; " +
            asked_text(before, program.hosts.asked());
    }
    curl_side.join();
    ::kill(serve, SIGTERM);
    ::waitpid(serve, nullptr, 0);
    for (int i = 0; i < 3; ++i) {
        const auto k = static_cast<std::size_t>(i);
        row.note += (i ? "; " : "") + std::string("+") + std::to_string(static_cast<int>(at[i])) + " s: " +
                    side_by_side(quarn_s[k], program_lines[k], curl_s[k], curl_lines[k]);
    }
    row.quarn = *std::max_element(quarn_s.begin(), quarn_s.end());
    row.other = *std::max_element(curl_s.begin(), curl_s.end());
    row.other_name = "curl, slowest of the three";
    return row;
}

// An install, by `quarn invoke`, beside the careful client's, both from hosts set up by `setup`
// (the twin for curl set up the same way), run side by side.
Row install_beside_curl(Row row, const Version& v, const std::function<void(Hosts&)>& setup, const MirrorAnswer& mirror) {
    Hosts program(v, mirror), twin(v, mirror);
    setup(program);
    setup(twin);
    test::TempDir dir, curl_dir;
    point(dir, program.origins());
    double curl_took = 0;
    bool curl_failed = false;
    std::thread curl_side([&] { curl_took = careful_install(curl_dir, v, twin, true, "install", &curl_failed); });
    std::string note;
    const Ran r = program_install(dir, v, "install", note);
    curl_side.join();
    row.quarn = r.seconds;
    row.other = curl_took;
    row.quarn_ok = done(r);
    row.other_ok = !curl_failed;
    row.note = "quarn " + note + ", curl " + (curl_failed ? "failed" : "ok") + "; requests: quarn " + asked_text({0, 0}, program.asked()) +
               ", curl " + asked_text({0, 0}, twin.asked());
    return row;
}

// (b) The mirror stalls its version document and asset index but serves its files (at 256 KiB/s);
// the official hosts at 16 KiB/s.
Row mirror_stalling_its_documents() {
    Row row{"install; mirror stalls its document and index, serves its files"};
    row.target = "<= 1.2x curl";
    const Version v = make_version(1 << 20, 11, 64 * 1024, 200, 4 * 1024);
    auto official_line = std::make_shared<FakeLine>(16 * 1024), twin_line = std::make_shared<FakeLine>(16 * 1024);
    int twins = 0;
    return install_beside_curl(row, v, [&](Hosts& h) {
        h.mirror.shape(256 * 1024);
        for (auto* s : {&h.meta, &h.data, &h.libs, &h.res}) s->shape(twins == 0 ? official_line : twin_line);
        ++twins;
    }, [](const Version::Piece& p) { return p.kind == Kind::file ? plain(p) : stall_of(p); });
}

// (c) Every connection to the mirror crawls at `rate` bytes a second; the official hosts are fine.
Row mirror_crawling_evenly(std::size_t rate) {
    Row row{"install; every mirror connection at " + std::to_string(rate) + " B/s, official fine"};
    row.target = "<= 1.2x curl";
    const Version v = make_version(1 << 20, 11, 64 * 1024, 200, 4 * 1024);
    return install_beside_curl(row, v, [](Hosts&) {}, [rate](const Version::Piece& p) { return paced(p, rate / 4, 250ms); });
}

// (d) A host that serves half its files and stalls the rest: `files` libraries of `size` bytes,
// official source, 16 at a time in the program's batch; curl -Z, 32 at a time. Each side's time is
// when its last good file landed; the program's batch end is told too.
Row half_stalling_host(int files, std::size_t size) {
    Row row{std::to_string(files) + " libraries of " + std::to_string(size >> 10) + " KiB, the odd ones stalling"};
    row.target = "last good file <= 1.2x curl";
    auto run = [&](bool with_curl, double& last_good, std::string& asked) {
        test::TempDir dir;
        FakeHttpServer libs;
        std::vector<DownloadItem> items;
        std::vector<std::string> urls;
        std::vector<fs::path> good;
        for (int i = 0; i < files; ++i) {
            const std::string path = "/l/" + std::to_string(i), b = body("half" + std::to_string(i), size);
            if (i % 2) libs.on(path, [b](const FakeRequest&) {
                auto r = FakeResponse::bytes(b);
                r.cut_after = 10;
                r.stall = true;
                return r;
            });
            else libs.on(path, FakeResponse::bytes(b));
            items.push_back({.url = std::string(kLibs) + path, .path = dir / "l" / std::to_string(i), .sha1 = sha1_hex(b)});
            urls.push_back(libs.url(path));
            if (i % 2 == 0) good.push_back(with_curl ? dir / ("c" + std::to_string(i)) : items.back().path);
        }
        point(dir, {{std::string(kLibs), libs.base()}});
        http::hosts().forget();
        const auto start = clock_type::now();
        std::atomic<bool> over{false};
        // When the last good file is in place (looked at ten times a second).
        std::thread watch([&] {
            for (std::size_t seen = 0; !over;) {
                while (seen < good.size() && fs::exists(good[seen])) ++seen;
                if (seen == good.size()) {
                    last_good = seconds_since(start);
                    return;
                }
                std::this_thread::sleep_for(100ms);
            }
        });
        double took = 0;
        if (with_curl) {
            took = curl_fetch(dir.path(), urls, 32, "--speed-limit 1024 --speed-time 30");
        } else {
            QuietApp app;
            Job job(app);
            std::stop_source stop;
            std::thread cap([&] {
                for (const auto until = start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(g_cap));
                     !over && clock_type::now() < until;)
                    std::this_thread::sleep_for(100ms);
                stop.request_stop();
            });
            (void)download_all(job, Task::libraries, items, 16, {.stop = stop.get_token()});
            took = seconds_since(start);
            over = true;
            cap.join();
        }
        over = true;
        watch.join();
        asked = std::to_string(libs.requests().size()) + " requests";
        return took;
    };
    double quarn_last = -1, curl_last = -1;
    std::string quarn_asked, curl_asked;
    const double quarn_end = run(false, quarn_last, quarn_asked);
    const double curl_end = run(true, curl_last, curl_asked);
    row.quarn = quarn_last < 0 ? quarn_end : quarn_last;
    row.other = curl_last < 0 ? curl_end : curl_last;
    row.quarn_ok = quarn_last >= 0;
    row.other_ok = curl_last >= 0;
    char buf[256];
    std::snprintf(buf, sizeof buf, "quarn's batch ended at %.1f s%s, %s; curl's at %.1f s, %s%s", quarn_end,
                  quarn_end >= g_cap ? " (stopped at the cap)" : "", quarn_asked.c_str(), curl_end, curl_asked.c_str(),
                  quarn_last < 0 ? "; quarn never had every good file" : "");
    row.note = buf;
    return row;
}

// (e) The mirror sends the version document one byte every 25 s; the rest, and the official hosts,
// are fine.
Row trickling_version_document() {
    Row row{"install; mirror sends the version document a byte every 25 s"};
    row.target = "<= 1.2x curl";
    const Version v = make_version(1 << 20, 11, 64 * 1024, 200, 4 * 1024);
    return install_beside_curl(row, v, [](Hosts&) {}, [](const Version::Piece& p) {
        return p.kind == Kind::document ? paced(p, 1, 25s) : plain(p);
    });
}

// A document asked alone by `quarn invoke COMMAND ARGS` of a host that answers `answer`, beside a
// careful curl asking its address (and then `fallback`'s, when there is one): the times and
// outcomes of both.
Row document_beside_curl(Row row, const std::string& command, const std::function<json(const FakeHttpServer&)>& args,
                         const std::vector<std::string>& origins, const std::string& path, const FakeHandler& answer,
                         const std::optional<std::pair<std::string, FakeHandler>>& fallback = std::nullopt) {
    auto run = [&](bool with_curl, std::string& note, bool& ok) {
        test::TempDir dir;
        FakeHttpServer host, other;
        host.ranges(), other.ranges();
        host.otherwise(answer);
        if (fallback) other.otherwise(fallback->second);
        std::vector<std::pair<std::string, std::string>> map;
        for (const auto& o : origins) map.emplace_back(o, host.base());
        if (fallback) map.emplace_back(fallback->first, other.base());
        point(dir, map);
        double took = 0;
        if (with_curl) {
            const std::string fallback_url = fallback ? other.url(path) : host.url(path);
            bool failed = false;
            took = careful_fetch(dir, {{(dir / "doc").string(), fallback ? host.url(path) : "-", fallback_url}}, "doc", &failed);
            note = failed ? "failed" : "ok";
            ok = !failed;
        } else {
            const Ran r = invoke(dir, command, args(host), note);
            took = r.seconds;
            ok = done(r);
        }
        note += "; " + std::to_string(host.requests().size()) + (fallback ? "+" + std::to_string(other.requests().size()) : "") +
                " requests";
        return took;
    };
    return both_sides(std::move(row), run);
}

// A version list of about `size` bytes.
std::string version_list(std::size_t size) {
    json list = {{"latest", {{"release", "1.20.1"}, {"snapshot", "1.20.1"}}}, {"versions", json::array()}};
    while (list.dump().size() < size)
        list["versions"].push_back({{"id", "1." + std::to_string(list["versions"].size())}, {"type", "release"},
                                    {"url", "https://piston-meta.mojang.com/v1/packages/" + std::string(40, 'a') + "/x.json"},
                                    {"sha1", std::string(40, 'a')}});
    return list.dump();
}

FakeHandler trickle(std::string text, std::size_t bytes, std::chrono::milliseconds every) {
    return [text = std::move(text), bytes, every](const FakeRequest&) {
        auto r = FakeResponse::text(text);
        r.chunk_size = bytes;
        r.chunk_delay = every;
        return r;
    };
}

Row trickling_version_list() {
    return document_beside_curl({"version list at a byte every 2 s (official source)", 0, 0, "curl", "<= 1.2x curl"}, "get_manifest",
                                [](const FakeHttpServer&) { return json{{"source", "official"}}; }, {std::string(kMeta)},
                                "/mc/game/version_manifest_v2.json", trickle(version_list(20000), 1, 2s));
}

Row trickling_search() {
    const json hits = {{"hits", json::array()}, {"offset", 0}, {"limit", 20}, {"total_hits", 0}};
    return document_beside_curl(
        {"catalogue search; the mirror at a byte every 2 s, the official API fine", 0, 0, "curl", "<= 1.2x curl"}, "market_search",
        [](const FakeHttpServer&) {
            return json{{"req", {{"platform", "modrinth"}, {"query", "x"}, {"project_type", "mod"}, {"sort", "relevance"}, {"offset", 0}}}};
        },
        {"https://mod.mcimirror.top"}, "/modrinth/v2/search?query=x", trickle(hits.dump(), 1, 2s),
        std::pair<std::string, FakeHandler>{"https://api.modrinth.com", [hits](const FakeRequest&) { return FakeResponse::json(hits); }});
}

Row trickling_update_check() {
    const json feed = {{"version", "0.0.1"}, {"notes", ""}, {"url", "http://127.0.0.1:9/q.tar"}};
    return document_beside_curl({"update check at a byte every 2 s", 0, 0, "curl", "<= 1.2x curl"}, "updater_ctl",
                                [](const FakeHttpServer& host) {
                                    return json{{"req", {{"action", "check"}, {"feed", host.url("/feed.json")}, {"token", ""}}}};
                                },
                                {}, "/feed.json", trickle(feed.dump(), 1, 2s));
}

Row slow_document() {
    return document_beside_curl({"600 KB version list at 2 KiB/s (official source)", 0, 0, "curl", "<= 1.2x curl"}, "get_manifest",
                                [](const FakeHttpServer&) { return json{{"source", "official"}}; }, {std::string(kMeta)},
                                "/mc/game/version_manifest_v2.json", trickle(version_list(600 * 1000), 512, 250ms));
}

// (f) A version list whose host names no validator, on a line that resets every 100 KB: its answers
// go on from a range, but nothing says they are of one version of the list.
Row list_resetting_without_validator() {
    const std::string list = version_list(600 * 1000);
    Row row{"600 KB version list, no validator, reset every 100 KB"};
    row.target = "<= 1.2x curl -C -";
    row.other_name = "curl -C -";
    auto answer = [list](const FakeRequest& r) {
        std::size_t from = 0;
        if (const auto range = r.header("Range"); range && range->starts_with("bytes=")) from = std::stoull(range->substr(6));
        auto resp = FakeResponse::text(list.substr(std::min(from, list.size())));
        if (from > 0) {
            resp.status = 206;
            resp.header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(list.size() - 1) + "/" + std::to_string(list.size()));
        }
        resp.cut_after = 100 * 1000;
        resp.reset = true;
        return resp;
    };
    auto run = [&](bool with_curl, std::string& note, bool& ok) {
        test::TempDir dir;
        FakeHttpServer meta;
        meta.shape(320 * 1024, 16 * 1024);
        meta.otherwise(answer);
        point(dir, {{std::string(kMeta), meta.base()}});
        double took = 0;
        if (with_curl) {
            const auto start = clock_type::now();
            const std::string out = (dir / "list.json").string();
            (void)std::system(("i=0; while [ $i -lt 200 ]; do curl -sS -C - -o '" + out + "' '" + meta.url("/mc/game/version_manifest_v2.json") +
                               "' 2>/dev/null && break; i=$((i + 1)); done")
                                  .c_str());
            took = seconds_since(start);
            ok = test::read_text(out) == list;
            note = ok ? "whole" : "not whole";
        } else {
            const Ran r = invoke(dir, "get_manifest", {{"source", "official"}}, note);
            took = r.seconds;
            ok = done(r);
        }
        note += "; " + std::to_string(meta.requests().size()) + " requests";
        return took;
    };
    return both_sides(std::move(row), run);
}

}  // namespace

int main(int argc, char** argv) {
    ::unsetenv("HTTPS_PROXY"), ::unsetenv("https_proxy"), ::unsetenv("HTTP_PROXY"), ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY"), ::unsetenv("all_proxy");
    set_candidate_rule(&mirror_candidates);  // as the program does at its start: the mirror source asks the mirror first
    http::set_service_rule(&mirror_service);
    const std::vector<std::pair<std::string, std::function<Row()>>> scenes = {
        {"document", document_beside_an_install},
        {"crawl12", [] { return crawling_official_host(12, 16 * 1024); }},
        {"crawl6", [] { return crawling_official_host(6, 40 * 1024); }},
        {"resets", [] { return resetting_line(5 << 20, 100 * 1000); }},
        {"redirect", mirror_sending_on_to_a_dead_node},
        {"jobs", jobs_after_a_stalled_mirror},
        {"later", later_installs_after_a_transient_stall},
        {"docstall", mirror_stalling_its_documents},
        {"mirror512", [] { return mirror_crawling_evenly(512); }},
        {"mirror900", [] { return mirror_crawling_evenly(900); }},
        {"half600", [] { return half_stalling_host(600, 4 * 1024); }},
        {"half200", [] { return half_stalling_host(200, 16 * 1024); }},
        {"trickle25", trickling_version_document},
        {"list2s", trickling_version_list},
        {"search2s", trickling_search},
        {"update2s", trickling_update_check},
        {"doc2k", slow_document},
        {"listreset", list_resetting_without_validator},
        {"jarreset", [] { return resetting_line(1 << 20, 12 * 1000); }},
    };
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--cap" && i + 1 < argc) g_cap = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--list") {
            for (const auto& [name, scene] : scenes) std::printf("%s\n", name.c_str());
            return 0;
        }
    }
    std::printf("stall window %lld s, outage allowance %lld s, cap %.0f s\n", static_cast<long long>(http::stall_window().count()),
                static_cast<long long>(outage_allowance().count()), g_cap);
    std::printf("%-62s %9s %9s %7s  %s\n", "scene", "quarn s", "other s", "ratio", "target; note");
    for (const auto& [name, scene] : scenes) {
        if (!only.empty() && only != name) continue;
        const Row r = scene();
        char ratio[16];
        if (!r.quarn_ok) std::snprintf(ratio, sizeof ratio, "failed");
        else if (!r.other_ok) std::snprintf(ratio, sizeof ratio, "-");
        else std::snprintf(ratio, sizeof ratio, "%.2f", r.other > 0 ? r.quarn / r.other : 0.0);
        std::printf("%-62s %9.1f %9.1f %7s  %s (%s); %s\n", r.scene.c_str(), r.quarn, r.other, ratio, r.target.c_str(),
                    r.other_name.c_str(), r.note.c_str());
        std::fflush(stdout);
    }
    return 0;
}
