// Mod update check benchmark: an instance whose "mods" folder holds N jars (a small
// "fabric.mod.json" and a stored entry of random bytes, M MB each), a loopback Modrinth whose
// version_files lookups know every jar and offer a newer version of each, and the check run
// through `quarn invoke box_extra` so that its own wall time and peak memory are measured.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "game/endpoints.hpp"
#include "support/fake_http.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/zip_files.hpp"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

// Every hash looked up is a known version; the update lookup offers version 2 of each.
test::FakeResponse version_files(const test::FakeRequest& r, bool update) {
    // With exceptions off, a body that is not JSON parses to a discarded value; `is_object()` is
    // then false and the answer is an empty object, so no hash is known.
    const json body = json::parse(r.body, nullptr, false);
    json out = json::object();
    if (body.is_object() && body.contains("hashes"))
        for (const auto& h : body["hashes"]) {
            if (!h.is_string()) continue;
            const std::string hash = h.get<std::string>();
            // `update` picks version 2 over 1. For a hash starting "abcdef01", the update lookup
            // answers id "abcdef01-v2", version_number "2.0" and file "abcdef01-2.jar", whose sha1
            // is the looked-up hash itself.
            const std::string v = update ? "2" : "1";
            out[hash] = {{"id", hash.substr(0, 8) + "-v" + v},
                         {"version_number", v + ".0"},
                         {"files", {{{"filename", hash.substr(0, 8) + "-" + v + ".jar"},
                                     {"url", "https://cdn.modrinth.com/data/p/versions/x/" + hash.substr(0, 8) + ".jar"},
                                     {"primary", true},
                                     {"size", 1000},
                                     {"hashes", {{"sha1", hash}}}}}}};
        }
    return test::FakeResponse::json(out);
}

}  // namespace

int main(int argc, char** argv) {
    int jars = 300, mb = 5, runs = 3;
    std::string quarn = "build/quarn", dir_arg;
    // Options are read in name/value pairs. A last name with no value and any unknown name are
    // ignored, and `atoi` turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--jars")) jars = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--mb-per-jar")) mb = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) dir_arg = argv[i + 1];
        else if (!std::strcmp(argv[i], "--quarn")) quarn = argv[i + 1];
    }
    test::TempDir temp;
    // With `--dir`, the jars outlive this run, and later runs reuse them.
    const fs::path root = dir_arg.empty() ? temp.path() : fs::path(dir_arg);
    const fs::path mods = root / "versions" / "modded" / "mods";
    fs::create_directories(mods);

    // A fixed seed gives the same random jar contents on every invocation.
    std::mt19937_64 rng(20261213);
    std::uint64_t total = 0;
    for (int i = 0; i < jars; ++i) {
        const fs::path jar = mods / ("mod-" + std::to_string(i) + ".jar");
        std::error_code ec;
        // Only missing jars are written, so a reused folder keeps its jars even if `--mb-per-jar`
        // has changed.
        if (!fs::exists(jar, ec)) {
            ZipContent content;
            content.add_bytes("fabric.mod.json",
                              json{{"id", "mod" + std::to_string(i)}, {"name", "Mod " + std::to_string(i)}, {"version", "1.0"}}.dump());
            // The random bytes are stored uncompressed, so each jar is about `mb` MiB on disk. For
            // example, 5 gives 5 << 20 = 5,242,880 bytes.
            content.add_bytes("data.bin", bench::random_bytes(rng, static_cast<std::size_t>(mb) << 20), ZipPacking::store);
            if (!write_zip(jar, content, std::time(nullptr))) {
                std::fprintf(stderr, "cannot write %s\n", jar.c_str());
                return 1;
            }
        }
        // The total is the size actually on disk, including jars made earlier, so the MiB/s figure
        // matches what the check reads.
        total += fs::file_size(jar);
    }

    test::FakeHttpServer server;
    // The mirror base and the direct API base get the same handlers, so either one the check asks
    // is answered.
    for (std::string base : {"/mirror/modrinth/v2", "/modrinth/v2"}) {
        server.on(base + "/version_files", [](const test::FakeRequest& r) { return version_files(r, false); });
        server.on(base + "/version_files/update", [](const test::FakeRequest& r) { return version_files(r, true); });
    }
    // This map sends both real hosts to the loopback server. It reaches the child through
    // QUARN_ENDPOINTS, which `run_child` is expected to inherit.
    const json map = {{std::string(endpoints::mod_mirror), server.url("/mirror")},
                      {std::string(endpoints::modrinth_api), server.url("/modrinth")}};
    const fs::path map_file = temp.write("endpoints.json", map.dump());
    ::setenv("QUARN_ENDPOINTS", map_file.c_str(), 1);

    const json args = {{"req", {{"action", "check_updates"}, {"root", root.string()}, {"id", "modded"},
                                {"game_version", "1.20.1"}, {"loader", "fabric"}}}};
    std::printf("mod update check: %d jars, %.0f MiB in all\n", jars, total / 1048576.0);
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        // The request log is cleared before each run, so `requests().size()` counts only that
        // run's version_files and update lookups.
        server.clear_log();
        const auto run = bench::run_child({quarn, "invoke", "box_extra", args.dump()});
        // One failed check ends the whole benchmark with status 1.
        if (run.status != 0) {
            std::fprintf(stderr, "the check failed (status %d)\n", run.status);
            return 1;
        }
        const std::size_t lookups = server.requests().size();
        std::printf("  run %d: %.2f s wall, %.2f s processor, peak memory %.1f MiB, %zu lookups, %.0f MiB/s\n", r + 1,
                    run.seconds, run.cpu_seconds, run.peak_mib, lookups, total / 1048576.0 / run.seconds);
        times.push_back(run.seconds);
    }
    std::printf("median %.2f s\n", bench::median(times));
    return 0;
}
