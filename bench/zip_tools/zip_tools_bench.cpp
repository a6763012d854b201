// The program's ZIP reader and writer at the work the program gives them. libzip's reader and
// writer were measured beside them here at the same work and let go (medians of 5 on a loaded
// machine, processor time): opening 300 jars for their metadata and icon 3.04 s against 0.035 s
// (3.29 s against 0.036 s on eight threads), reading a pack's 1,000 entries 0.090 s against
// 0.037 s, unpacking them 0.18 s against 0.12-0.13 s, writing the export 0.34-0.38 s against
// 0.28-0.30 s (0.47-0.54 s of wall time against 0.20-0.22 s) and 200 skin packs 0.18 s against
// 0.09 s.
//
//     quarn_bench_zip_tools [--dir FOLDER] [--runs N] [--jars N]
//
//   jars     open N jars (2,000 small entries each, metadata and a 16 KiB icon) and read their
//            metadata and icon, on one thread and on eight
//   entries  read every entry of a pack (300 jars that do not compress, 700 text files)
//   import   unpack that pack into a folder through the one unpacking routine
//   skin     write a skin pack (22 stored entries of one 4 KiB picture) 200 times
//   export   write those 300 jars and 700 config files as an archive
//
// Processor time and wall time, medians of the runs.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "util/paths.hpp"
#include "util/zip.hpp"
#include "util/unpack.hpp"
#include "util/zip_files.hpp"

namespace fs = std::filesystem;
using namespace quarn;
using namespace quarn::bench;

namespace {

double cpu_now() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    std::vector<double> wall, cpu;
};

void timed(Timing& t, const std::function<void()>& work) {
    const double c0 = cpu_now();
    const auto w0 = std::chrono::steady_clock::now();
    work();
    t.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
    t.cpu.push_back(cpu_now() - c0);
}

std::string text(std::mt19937_64& rng, std::size_t n) {
    std::string s;
    while (s.size() < n) s += "\tspawnWeight = " + std::to_string(rng() % 100000) + "  # the weight of each spawn\n";
    s.resize(n);
    return s;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(2);
    }
}

struct Named {
    std::string name;
    fs::path source;
    ZipPacking packing = ZipPacking::sampled;
    std::optional<std::string> bytes;
};

// An archive of `entries` written once by the program's own writer.
void write_archive(const fs::path& target, const std::vector<Named>& entries) {
    ZipContent content;
    for (const auto& e : entries) content.add_bytes(e.name, e.bytes ? *e.bytes : std::string(), e.packing);
    check(write_zip(target, content, 315532800).has_value(), "writing a fixture");
}

ZipContent pack_content(const fs::path& source) {
    ZipContent content;
    check(content.add_folder(source / "mods", "overrides/mods").has_value(), "listing");
    check(content.add_folder(source / "config", "overrides/config").has_value(), "listing");
    return content;
}

void make_jars(const fs::path& folder, int n) {
    if (fs::exists(folder / (std::to_string(n) + ".generated"))) return;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::mt19937_64 rng(5);
    for (int j = 0; j < n; ++j) {
        std::vector<Named> e;
        for (int i = 0; i < 2000; ++i)
            e.push_back({"net/example/mod" + std::to_string(j) + "/Class" + std::to_string(i) + ".class", {},
                         ZipPacking::sampled, text(rng, 200 + rng() % 1500)});
        e.push_back({"fabric.mod.json", {}, ZipPacking::sampled,
                     R"({"id":"m)" + std::to_string(j) + R"(","name":"Mod","version":"1.0","icon":"icon.png"})"});
        e.push_back({"icon.png", {}, ZipPacking::store, random_bytes(rng, 16u << 10)});
        write_archive(folder / ("mod-" + std::to_string(j) + ".jar"), e);
    }
    put_file(folder / (std::to_string(n) + ".generated"), "");
}

// 300 jars that do not compress and 700 text files, as the files of a pack's overrides.
void make_pack_source(const fs::path& source) {
    if (fs::exists(source / ".generated")) return;
    std::mt19937_64 rng(9);
    for (int i = 0; i < 300; ++i)
        put_file(source / "mods" / ("mod-" + std::to_string(i) + ".jar"), random_bytes(rng, (200u << 10) + rng() % (200u << 10)));
    for (int i = 0; i < 700; ++i)
        put_file(source / "config" / ("mod" + std::to_string(i % 40)) / ("c-" + std::to_string(i) + ".toml"),
                 text(rng, 200 + rng() % (16u << 10)));
    put_file(source / ".generated", "");
}

void print(const char* what, const char* tool, const Timing& t) {
    std::printf("%-8s %-26s %8.3f s  %8.3f s CPU\n", what, tool, median(t.wall), median(t.cpu));
}

template <class F>
void on_threads(int threads, int n, F&& f) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = t; i < n; i += threads) f(i);
        });
    for (auto& th : pool) th.join();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path() / "quarn-bench-zip-tools";
    int runs = 5, jars = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir") dir = argv[i + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--jars") jars = std::max(1, std::atoi(argv[i + 1]));
    }
    fs::create_directories(dir);
    make_jars(dir / "jars", jars);
    make_pack_source(dir / "pack-source");
    const fs::path pack = dir / "pack.zip";
    check(write_zip(pack, pack_content(dir / "pack-source"), 315532800).has_value(), "writing the pack");

    // jars
    for (const int threads : {1, 8}) {
        Timing t;
        for (int r = 0; r < runs; ++r)
            timed(t, [&] {
                on_threads(threads, jars, [&](int j) {
                    auto z = ZipReader::open(dir / "jars" / ("mod-" + std::to_string(j) + ".jar"));
                    check(z.has_value(), "open");
                    check(z->read("fabric.mod.json", 1u << 20).has_value(), "read");
                    check(z->read("icon.png", 1u << 20).has_value(), "read");
                });
            });
        print(("jars/" + std::to_string(threads)).c_str(), "ZipReader", t);
    }

    // entries
    {
        Timing t;
        for (int r = 0; r < runs; ++r)
            timed(t, [&] {
                auto z = ZipReader::open(pack);
                check(z.has_value(), "open");
                for (const auto& e : z->entries()) check(z->read(e).has_value(), "read");
            });
        print("entries", "ZipReader", t);
    }

    // import
    {
        Timing t;
        for (int r = 0; r < runs; ++r) {
            fs::remove_all(dir / "out");
            timed(t, [&] {
                check(unpack_archive(pack, dir / "out", [](std::string_view name) { return std::optional<std::string>(name); })
                          .has_value(),
                      "unpack");
            });
        }
        print("import", "unpack_archive", t);
    }

    // skin
    {
        std::mt19937_64 rng(1);
        const std::string png = random_bytes(rng, 4096);
        std::vector<std::string> names = {"pack.mcmeta", "pack.png"};
        for (int i = 0; i < 20; ++i) names.push_back("assets/minecraft/textures/entity/player/wide/s" + std::to_string(i) + ".png");
        Timing own;
        for (int r = 0; r < runs; ++r) {
            timed(own, [&] {
                for (int k = 0; k < 200; ++k) {
                    ZipContent content;
                    for (const auto& n : names) content.add_bytes(n, png, ZipPacking::store);
                    check(write_zip(dir / "skin/own.zip", content, 315532800).has_value(), "own write");
                }
            });
        }
        print("skin", "write_zip", own);
    }

    // export
    {
        Timing own;
        for (int r = 0; r < runs; ++r)
            timed(own, [&] {
                check(write_zip(dir / "export/own.zip", pack_content(dir / "pack-source"), 315532800).has_value(), "own write");
            });
        print("export", "write_zip", own);
        std::printf("export size: %.1f MiB\n", fs::file_size(dir / "export/own.zip") / 1048576.0);
    }
    return 0;
}
