// CurseForge pack benchmark: the mods of a pack, named by project and file ids, resolved through
// the loopback mirror's batch endpoint and downloaded (12 at a time, checked by SHA-1) from a
// loopback CDN that waits before every file; then the same pack again, which must find every
// file in place and fetch nothing.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "catalog/pack_mods.hpp"
#include "game/sources.hpp"
#include "support/fake_catalog.hpp"
#include "support/temp_dir.hpp"
#include "util/candidates.hpp"
#include "util/app.hpp"
#include "util/jobs.hpp"

using namespace quarn;
using clock_type = std::chrono::steady_clock;

namespace {

// Counts the progress events a download reports and keeps the times of the first and the last,
// plus the last "done" figure; every other event is ignored.
class CountingApp final : public App {
public:
    void emit(std::string_view event, const json& payload) noexcept override {
        if (event != "progress") return;
        // The post-increment makes only the first event set `first`; `first` and `last` bracket
        // the span that main prints.
        if (progress++ == 0) first = clock_type::now();
        last = clock_type::now();
        // A progress payload without "done" leaves 0 here.
        last_done = payload.value("done", 0);
    }
    void request_exit() noexcept override {}
    int progress = 0;
    std::uint64_t last_done = 0;
    clock_type::time_point first, last;
};

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    int files = 300;
    int latency_ms = 50;
    // Flags are read in pairs, so an unknown flag skips its value and a flag with no value after
    // it is ignored; atoi turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--latency")) latency_ms = std::atoi(argv[i + 1]);
    }
    set_candidate_rule(&mirror_candidates);  // as the program fetches: the mod mirror first
    test::TempDir game;
    test::FakeCatalog catalog;
    // Every file request to the fake catalog waits this long before it is answered.
    catalog.set_file_delay(std::chrono::milliseconds(latency_ms));

    // A fixed seed gives the same sizes and bytes on every run, so runs can be compared.
    std::mt19937_64 rng(20240601);
    std::vector<catalog::CurseForgeFileRef> refs;
    std::uint64_t bytes = 0;
    for (int p = 1; p <= files; ++p) {
        // Most mods a few hundred KB, some small libraries, a few large ones.
        const auto roll = rng() % 100;
        // Rolls 0–19 give 8 KiB up to just under 64 KiB, rolls 20–94 give 64 KiB up to just under
        // 512 KiB, and rolls 95–99 give exactly 1 MiB.
        const std::size_t size = roll < 20 ? 8 * 1024 + rng() % (56 * 1024)
                               : roll < 95 ? 64 * 1024 + rng() % (448 * 1024)
                                           : (1u << 20);
        std::string body(size, '\0');
        for (auto& c : body) c = static_cast<char>(rng());
        bytes += size;
        // Each project has one file whose id is 4,000,000 plus the project id, e.g. project 7 has
        // file 4,000,007.
        const std::uint64_t file_id = 4'000'000 + static_cast<std::uint64_t>(p);
        catalog.cf_project(static_cast<std::uint64_t>(p), {},
                           {{.id = file_id, .name = "mod-" + std::to_string(p) + ".jar", .bytes = std::move(body)}});
        refs.push_back({static_cast<std::uint64_t>(p), file_id});
    }

    CountingApp app;
    Job job(app);
    const auto start = clock_type::now();
    // The timed span covers both the resolution of the refs and the downloads.
    const auto outcome = catalog::download_curseforge_pack_mods(job, game.path(), "1.20.1", ModLoader::fabric, refs);
    const double total = seconds(clock_type::now() - start);
    if (!outcome.complete()) {
        std::fprintf(stderr, "the pack did not install: %s\n", outcome.shortfall().c_str());
        return 1;
    }
    // A span needs at least two progress events; with fewer the rate prints as 0.
    const double span = app.progress > 1 ? seconds(app.last - app.first) : 0;
    std::printf("files: %d (%.1f MiB), CDN latency %d ms, 12 downloads at a time\n", files, bytes / 1048576.0, latency_ms);
    std::printf("first run: %.2f s, %.0f files/s\n", total, files / total);
    std::printf("progress events: %d over %.2f s (%.1f per second), last at %llu of %d\n", app.progress, span,
                span > 0 ? app.progress / span : 0.0, static_cast<unsigned long long>(app.last_done), files);

    // Request counts are cumulative, so this snapshot lets the second run's fetches be taken as
    // the difference.
    const std::size_t fetched = catalog.file_requests();
    // A fresh app starts the second run's progress count at zero.
    CountingApp again_app;
    Job again(again_app);
    const auto again_start = clock_type::now();
    const auto second = catalog::download_curseforge_pack_mods(again, game.path(), "1.20.1", ModLoader::fabric, refs);
    const double again_total = seconds(clock_type::now() - again_start);
    const std::size_t refetched = catalog.file_requests() - fetched;
    std::printf("second run: %.2f s, %zu files fetched again, %d progress events\n", again_total, refetched,
                again_app.progress);
    // The run passes only when the second install is complete and fetched no file at all.
    return second.complete() && refetched == 0 ? 0 : 1;
}
