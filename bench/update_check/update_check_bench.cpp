// Update check benchmark: a loopback releases API and manifest feed whose answers are just under
// the 4 MB an update source's answer may weigh, in shapes of many small elements, each checked
// through `quarn invoke updater_ctl` so that the check's own wall time and peak memory are
// measured.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "support/fake_http.hpp"
#include "support/temp_dir.hpp"
#include "game/endpoints.hpp"
#include "util/http.hpp"
#include "util/json.hpp"

using namespace quarn;

namespace {

constexpr std::size_t kBudget = http::kSmallDocument - 64;

// `open` + as many `item`s as fit, separated by commas, + `close`.
std::string repeated(const std::string& open, const std::string& item, const std::string& close) {
    std::string out = open;
    while (out.size() + item.size() + close.size() + 1 < kBudget) {
        if (out.size() > open.size()) out += ',';
        out += item;
    }
    return out + close;
}

// A release body of many short note lines, as one JSON text.
std::string release_with_many_notes() {
    std::string body;
    while (body.size() < kBudget - 200) body += "- a\\n";
    return R"([{"tag_name":"v9.9.9","name":"many notes","body":")" + body + R"("}])";
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string quarn = "build/quarn";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--quarn")) quarn = argv[i + 1];
    }
    test::TempDir temp;
    test::FakeHttpServer server;
    struct Shape {
        const char* name;
        std::string feed;
        std::string path;
        std::string body;
    };
    const std::vector<Shape> shapes = {
        {"releases: empty objects", "me/empty", "/api/repos/me/empty/releases", repeated("[", "{}", "]")},
        {"releases: empty lists", "me/lists", "/api/repos/me/lists/releases", repeated("[", "[]", "]")},
        {"release: many note lines", "me/notes", "/api/repos/me/notes/releases", release_with_many_notes()},
        {"manifest: long history", "https://updates.example.com/feed.json", "/feeds/feed.json",
         repeated(R"({"version":"9.9.9","history":[)", R"({"version":"1"})", "]}")},
        {"manifest: many notes", "https://updates.example.com/notes.json", "/feeds/notes.json",
         repeated(R"({"version":"9.9.9","notes":[)", R"("a")", "]}")},
    };
    for (const auto& s : shapes) server.on(s.path, test::FakeResponse::text(s.body));
    const json map = {{std::string(endpoints::github_api), server.url("/api")},
                      {"https://updates.example.com", server.url("/feeds")}};
    const auto map_file = temp.write("endpoints.json", map.dump());
    ::setenv("QUARN_ENDPOINTS", map_file.c_str(), 1);

    for (const auto& s : shapes) {
        std::printf("%s (%.1f MiB answer)\n", s.name, s.body.size() / 1048576.0);
        const json args = {{"req", {{"action", "check"}, {"feed", s.feed}}}};
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            const auto run = bench::run_child({quarn, "invoke", "updater_ctl", args.dump()});
            std::printf("  run %d: %.2f s wall, %.2f s processor, peak memory %.1f MiB, status %d\n", r + 1, run.seconds,
                        run.cpu_seconds, run.peak_mib, run.status);
            times.push_back(run.seconds);
        }
        std::printf("  median %.2f s\n", bench::median(times));
    }
    return 0;
}
