// A large answer in browser mode: the mods listing of an instance of small generated jars
// (16,000 by default: an answer of about 70 MB, every icon in it) asked of `quarn --serve` by POST
// (POST /ipc/list_files) and over the calls' WebSocket (GET /ipc, one message), each time of a
// program started afresh, so that its peak is the answer's. For each: the time from the call to
// the answer's last byte, the program's processor time over the call and its peak resident size;
// the runs alternate between the two ways. The instance's listing is made once before (its mods
// record written), so every run lists it warm. Exits 1 when the WebSocket's peak is more than a
// tenth over POST's.
//   quarn_bench_ws_answer --quarn PATH [--dir FOLDER] [--jars N] [--runs N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "list_files/mod_jars.hpp"

namespace fs = std::filesystem;
using namespace quarn::bench;

namespace {

using clock_type = std::chrono::steady_clock;

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    return fd;
}

void send_all(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            std::perror("send");
            std::exit(2);
        }
        at += static_cast<std::size_t>(n);
    }
}

// Reads from `fd` into `buffer` (appended); false at the end of the connection.
bool fill(int fd, std::string& buffer) {
    char chunk[1 << 16];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

struct Server {
    pid_t pid = -1;
    int port = 0;
    std::string token;
};

Server start_server(const std::string& quarn, const fs::path& home) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(2);
    ::setenv("HOME", home.c_str(), 1);
    Server s;
    s.pid = start_child({quarn, "--serve", "--port", "0"}, fds[1]);
    ::close(fds[1]);
    std::string out;
    const std::regex address(R"(Quarn: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+))");
    std::smatch m;
    while (!std::regex_search(out, m, address)) {
        char c[256];
        const ssize_t n = ::read(fds[0], c, sizeof c);
        if (n <= 0) {
            std::fprintf(stderr, "--serve printed no address\n");
            std::exit(2);
        }
        out.append(c, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    s.port = std::stoi(m[1]);
    s.token = m[2];
    return s;
}

// The program's processor time so far (user and system), in seconds.
double cpu_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Its peak resident size since it started, in MiB.
double peak_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// POST /ipc/list_files: the answer's bytes (its body), read to the connection's end.
std::size_t by_post(const Server& s, const std::string& args) {
    const int fd = connect_to(s.port);
    send_all(fd, "POST /ipc/list_files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\nX-Quarn-Token: " +
                     s.token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(args.size()) +
                     "\r\nConnection: close\r\n\r\n" + args);
    std::string buffer;
    std::size_t total = 0;
    std::size_t head = std::string::npos;
    while (fill(fd, buffer)) {
        if (head == std::string::npos && (head = buffer.find("\r\n\r\n")) != std::string::npos) {
            if (!buffer.starts_with("HTTP/1.1 200")) {
                std::fprintf(stderr, "POST answered %s\n", buffer.substr(0, buffer.find('\r')).c_str());
                std::exit(2);
            }
            total = buffer.size() - head - 4;
            buffer.clear();
        } else if (head != std::string::npos) {
            total += buffer.size();
            buffer.clear();
        }
    }
    ::close(fd);
    return total;
}

// One call on the calls' WebSocket: the answer's bytes, read to the end of its message, and the
// frames it came in.
std::size_t by_socket(const Server& s, const std::string& args, int& frames) {
    const int fd = connect_to(s.port);
    send_all(fd, "GET /ipc?token=" + s.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
    std::string buffer;
    while (buffer.find("\r\n\r\n") == std::string::npos)
        if (!fill(fd, buffer)) {
            std::fprintf(stderr, "the socket closed before its handshake's answer\n");
            std::exit(2);
        }
    if (!buffer.starts_with("HTTP/1.1 101")) {
        std::fprintf(stderr, "the socket was answered %s\n", buffer.substr(0, buffer.find('\r')).c_str());
        std::exit(2);
    }
    buffer.erase(0, buffer.find("\r\n\r\n") + 4);
    const std::string message = "1 list_files\n" + args;
    std::string frame = "\x81";
    if (message.size() < 126) {
        frame += static_cast<char>(0x80 | message.size());
    } else {  // the arguments are far below 64 KiB
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(message.size() >> 8);
        frame += static_cast<char>(message.size() & 0xff);
    }
    frame += std::string(4, '\0');  // a mask of zeros leaves the bytes as they are
    send_all(fd, frame + message);

    std::size_t total = 0;
    bool checked = false;
    const auto more = [&] {
        if (fill(fd, buffer)) return;
        std::fprintf(stderr, "the socket closed before the answer's end\n");
        std::exit(2);
    };
    for (bool fin = false; !fin; ++frames) {
        while (buffer.size() < 2) more();
        fin = (buffer[0] & 0x80) != 0;
        std::uint64_t length = static_cast<unsigned char>(buffer[1]) & 0x7f;
        std::size_t at = 2;
        if (length >= 126) {
            const std::size_t bytes = length == 126 ? 2 : 8;
            while (buffer.size() < 2 + bytes) more();
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(buffer[2 + i]);
            at += bytes;
        }
        buffer.erase(0, at);
        if (!checked) {
            while (buffer.size() < 20) more();
            if (!buffer.starts_with(R"({"id":1,"ok":true)")) {
                std::fprintf(stderr, "the socket answered %s\n", buffer.substr(0, 200).c_str());
                std::exit(2);
            }
            checked = true;
        }
        // The payload is counted and let go as it comes.
        for (std::uint64_t left = length;;) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            buffer.erase(0, take);
            left -= take;
            total += take;
            if (left == 0) break;
            more();
        }
    }
    ::close(fd);
    return total;
}

struct Run {
    double seconds, cpu, peak;
    std::size_t bytes;
    int frames;
};

Run measure(const std::string& quarn, const fs::path& home, const std::string& args, bool socket) {
    const Server s = start_server(quarn, home);
    const double cpu_before = cpu_of(s.pid);
    const auto start = clock_type::now();
    int frames = 0;
    const std::size_t bytes = socket ? by_socket(s, args, frames) : by_post(s, args);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    Run r{seconds, cpu_of(s.pid) - cpu_before, peak_of(s.pid), bytes, frames};
    ::kill(s.pid, SIGTERM);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string quarn;
    fs::path dir;
    int jars = 16000, runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--quarn") quarn = v;
        else if (a == "--dir") dir = v;
        else if (a == "--jars") jars = std::stoi(v);
        else if (a == "--runs") runs = std::stoi(v);
    }
    if (quarn.empty()) {
        std::fprintf(stderr, "usage: quarn_bench_ws_answer --quarn PATH [--dir FOLDER] [--jars N] [--runs N]\n");
        return 2;
    }
    const bool own_dir = dir.empty();
    if (own_dir) dir = fs::temp_directory_path() / ("quarn-bench-ws-" + std::to_string(::getpid()));
    const fs::path root = dir / ("small-" + std::to_string(jars)), home = dir / "home";
    fs::create_directories(home);
    if (!fs::exists(root / "versions/bench/mods")) {
        std::printf("writing %d jars…\n", jars);
        std::fflush(stdout);
        jars::make_instance(root, jars, true);
    }
    const std::string args = R"({"root":")" + root.string() + R"(","id":"bench","kind":"mods"})";
    // The listing's record of the jars is written once: every run below lists them warm.
    if (run_child({quarn, "invoke", "list_files", args}).status != 0) {
        std::fprintf(stderr, "the first listing failed\n");
        return 2;
    }

    std::vector<double> wall[2], cpu[2], peak[2];
    std::size_t bytes[2] = {0, 0};
    for (int run = 0; run < runs; ++run) {
        for (int way = 0; way < 2; ++way) {
            const bool socket = (run + way) % 2 == 1;  // each run begins with the other way
            const Run r = measure(quarn, home, args, socket);
            wall[socket].push_back(r.seconds);
            cpu[socket].push_back(r.cpu);
            peak[socket].push_back(r.peak);
            bytes[socket] = r.bytes;
            std::printf("  run %d %-9s wall %6.2f s  processor %6.2f s  peak %7.1f MiB  answer %.1f MB", run + 1,
                        socket ? "WebSocket" : "POST", r.seconds, r.cpu, r.peak, r.bytes / 1e6);
            if (socket) std::printf(" in %d frames", r.frames);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("%d mods, medians of %d:\n", jars, runs);
    for (int socket = 0; socket < 2; ++socket)
        std::printf("  %-9s wall %6.2f s  processor %6.2f s  peak %7.1f MiB  answer %.1f MB\n",
                    socket ? "WebSocket" : "POST", median(wall[socket]), median(cpu[socket]), median(peak[socket]),
                    bytes[socket] / 1e6);
    if (own_dir) fs::remove_all(dir);
    if (median(peak[1]) > median(peak[0]) * 1.1) {
        std::printf("FAIL: the WebSocket's peak is more than a tenth over POST's\n");
        return 1;
    }
    return 0;
}
