// Start-up costs of the three front doors, each measured from the moment the process is
// started:
//   - one-shot: wall time and peak resident size of `quarn invoke default_root '{}'`, next to a
//     plain libcurl program (quarn_bench_plain_curl);
//   - browser mode: resident size of `quarn --serve --port 0` once it has printed its address
//     and sat idle for a second;
//   - window (only with a display): the time until the window is on the screen, until the
//     page's frame (the top bar of its static shell) is painted and until the application's
//     screen is painted, read from the screen (painted once a few lines across the part show
//     more than a handful of colours: the blank view and the page's background alone are one
//     colour each).
//
//     quarn_bench_startup QUARN PLAIN_CURL [--runs N] [--window-only]
//
// --window-only measures the window alone, with N runs (for trying changes to its start).
// Each figure is the median of N runs after one warm-up run. bench/startup/run.sh builds
// everything and starts a virtual X server when there is no display.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace quarn::bench;

namespace {

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

Finished run_to_end(const std::vector<std::string>& args) {
    Finished f = run_child(args);
    f.seconds *= 1000;  // milliseconds here
    return f;
}

void one_shot(const std::string& quarn, const std::string& plain, int runs) {
    std::vector<double> q_ms, q_mib, c_ms, c_mib;
    for (int i = 0; i <= runs; ++i) {
        const auto q = run_to_end({quarn, "invoke", "default_root", "{}"});
        const auto c = run_to_end({plain});
        if (q.status != 0 || c.status != 0) {
            std::fprintf(stderr, "a one-shot run failed (status %d / %d)\n", q.status, c.status);
            std::exit(1);
        }
        if (i == 0) continue;
        q_ms.push_back(q.seconds), q_mib.push_back(q.peak_mib), c_ms.push_back(c.seconds), c_mib.push_back(c.peak_mib);
    }
    const double q = median(q_ms), c = median(c_ms);
    std::printf("one-shot  invoke default_root: %7.1f ms, peak %5.1f MiB\n", q, median(q_mib));
    std::printf("          plain libcurl program: %6.1f ms, peak %5.1f MiB   (start %.1fx)\n", c, median(c_mib), q / c);
    std::fflush(stdout);
}

long status_kb(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

void serve_idle(const std::string& quarn, int runs) {
    std::vector<double> ready_ms, rss_mib;
    for (int i = 0; i <= runs; ++i) {
        int fds[2];
        if (::pipe(fds) != 0) std::exit(1);
        const auto t0 = clock_type::now();
        const pid_t pid = start_child({quarn, "--serve", "--port", "0"}, fds[1]);
        ::close(fds[1]);
        std::string seen;
        char buf[256];
        ssize_t n;
        while (seen.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0) seen.append(buf, n);
        const double ready = ms_since(t0);
        if (!seen.starts_with("Quarn: ")) {
            std::fprintf(stderr, "--serve printed no address\n");
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long rss = status_kb(pid, "VmRSS:");
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        if (i == 0) continue;
        ready_ms.push_back(ready);
        rss_mib.push_back(rss / 1024.0);
    }
    std::printf("--serve   address printed after %.1f ms; idle RSS %.1f MiB\n", median(ready_ms), median(rss_mib));
    std::fflush(stdout);
}

// The top-level window titled `title`, if it is on the screen.
std::optional<Window> find_window(Display* d, const char* title) {
    Window root_ret, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            XWindowAttributes a;
            if (std::strcmp(name, title) == 0 && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Distinct colours on `lines` lines across the window between `top` and `bottom` pixels from
// its top (a negative bottom counts from its foot), read from the screen.
std::size_t colours_shown(Display* d, Window w, int top, int bottom, int lines) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 0;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    if (bottom < 0) bottom += a.height;
    bottom = std::min(bottom, a.height - 1);
    std::set<unsigned long> colours;
    for (int line = 0; line < lines; ++line) {
        const int ly = y + top + (bottom - top) * line / (lines - 1);
        XImage* img = XGetImage(d, DefaultRootWindow(d), x, ly, a.width, 1, AllPlanes, ZPixmap);
        if (!img) continue;
        for (int px = 0; px < a.width; px += 4) colours.insert(XGetPixel(img, px, 0));
        XDestroyImage(img);
    }
    return colours.size();
}

// The frame: the top bar's brand and tabs (the first 72 pixels), which the page's static shell
// draws before any script runs.
std::size_t frame_colours(Display* d, Window w) { return colours_shown(d, w, 8, 72, 9); }
// The page: lines across the whole window, which show a handful of colours only once the
// application has drawn its screen.
std::size_t page_colours(Display* d, Window w) { return colours_shown(d, w, 8, -8, 10); }

void window(const std::string& quarn, int runs) {
    Display* d = XOpenDisplay(nullptr);
    // A window may go away between listing it and reading it; such requests just fail.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!d) {
        std::printf("window    no display: not measured\n");
        return;
    }
    char home_template[] = "/tmp/quarn-bench-window-XXXXXX";
    const fs::path home = ::mkdtemp(home_template);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    std::vector<double> shown_ms, frame_ms, painted_ms;
    for (int i = 0; i <= runs; ++i) {  // the first run makes the browser profile
        while (find_window(d, "Quarn")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto t0 = clock_type::now();
        const pid_t pid = start_child({quarn});
        double shown = -1, frame = -1, painted = -1;
        while (ms_since(t0) < 30000) {
            if (auto w = find_window(d, "Quarn")) {
                if (shown < 0) shown = ms_since(t0);
                if (frame < 0 && frame_colours(d, *w) >= 8) frame = ms_since(t0);
                if (page_colours(d, *w) >= 8) {
                    if (frame < 0) frame = ms_since(t0);
                    painted = ms_since(t0);
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (painted < 0) {
            std::fprintf(stderr, "the window's page was not painted within 30 s\n");
            std::exit(1);
        }
        std::printf("          window run %d%s: on screen %.0f ms, frame painted %.0f ms, page painted %.0f ms\n", i,
                    i == 0 ? " (warm-up)" : "", shown, frame, painted);
        if (i == 0) continue;
        shown_ms.push_back(shown);
        frame_ms.push_back(frame);
        painted_ms.push_back(painted);
    }
    XCloseDisplay(d);
    fs::remove_all(home);
    std::printf("window    on screen after %.1f ms; frame painted after %.1f ms; page painted after %.1f ms\n",
                median(shown_ms), median(frame_ms), median(painted_ms));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quarn_bench_startup QUARN PLAIN_CURL [--runs N]\n");
        return 2;
    }
    int runs = 7;
    bool window_only = false;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--window-only") window_only = true;
    }
    std::printf("median of %d runs after a warm-up; load average %.2f\n", runs, [] {
        double l = 0;
        ::getloadavg(&l, 1);
        return l;
    }());
    if (window_only) {
        window(argv[1], runs);
        return 0;
    }
    one_shot(argv[1], argv[2], runs);
    serve_idle(argv[1], runs);
    window(argv[1], std::max(3, runs / 2));
    return 0;
}
