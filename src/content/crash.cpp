#include "content/crash.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "content/commands.hpp"
#include "content/files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::content {

namespace fs = std::filesystem;

namespace {

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool has_any(std::string_view text, std::initializer_list<std::string_view> what) {
    for (auto w : what)
        if (has(text, w)) return true;
    return false;
}

constexpr std::string_view kNoCrash = "当前版本尚未产生崩溃报告，一切运行正常！";

// A report or log the player's game wrote, open for reading when it is a regular file (never
// waiting on a FIFO); closed when it goes.
struct OpenLog {
    int fd = -1;
    explicit OpenLog(const fs::path& file) : fd(open_regular(file).value_or(-1)) {}
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;
    ~OpenLog() {
        if (fd >= 0) ::close(fd);
    }
    // Up to `n` bytes from `offset`; fewer only at the end or on a failure.
    std::size_t read_at(char* out, std::size_t n, std::uint64_t offset) const {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        return got;
    }
};

// The first `max` bytes of a file, as text.
std::string read_head(const fs::path& file, std::uintmax_t max) {
    const OpenLog in(file);
    if (in.fd < 0) return {};
    std::string bytes(static_cast<std::size_t>(max), '\0');
    bytes.resize(in.read_at(bytes.data(), bytes.size(), 0));
    return utf8_lossy(bytes);
}

// A mod as a report names it, cut to a length a hint can hold.
std::string mod_label(std::string_view name) { return std::string(first_chars(trim(name), 80)); }

// The entry after "Suspected Mod:" or "Suspected Mods:", on that line or the next ("Create
// (create), Version: 0.5.1"), without its version; none when the report names none.
std::optional<std::string> suspected_mod(const std::vector<std::string_view>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto at = lines[i].find("Suspected Mod");
        if (at == std::string_view::npos) continue;
        const auto colon = lines[i].find(':', at);
        if (colon == std::string_view::npos) continue;
        std::string_view entry = trim(lines[i].substr(colon + 1));
        if (entry.empty() && i + 1 < lines.size()) entry = trim(lines[i + 1]);
        if (const auto version = entry.find(", Version"); version != std::string_view::npos)
            entry = entry.substr(0, version);
        entry = trim(entry);
        if (entry.empty() || entry == "NONE" || entry == "None" || entry == "Unknown") continue;
        return mod_label(entry);
    }
    return std::nullopt;
}

// The first dependency a loader says is missing, from a line such as "Mod 'Sodium Extra'
// (sodium-extra) requires any version of fabric-api" or "… requires version 0.83.0 or later
// of mod 'Fabric API' (fabric-api), which is missing!": who requires it and what.
std::optional<std::pair<std::string, std::string>> missing_dependency(const std::vector<std::string_view>& lines) {
    for (std::string_view line : lines) {
        const auto req = line.find(" requires ");
        const auto mod = line.find("Mod '");
        if (req == std::string_view::npos || mod == std::string_view::npos || mod > req) continue;
        const auto name_end = line.find('\'', mod + 5);
        if (name_end == std::string_view::npos || name_end > req) continue;
        const std::string_view requirer = line.substr(mod + 5, name_end - mod - 5);
        const auto of = line.find(" of ", req);
        if (of == std::string_view::npos) continue;
        std::string_view dep = trim(line.substr(of + 4));
        if (dep.starts_with("mod ")) dep.remove_prefix(4);
        if (dep.starts_with('\'')) {
            const auto close = dep.find('\'', 1);
            if (close == std::string_view::npos) continue;
            std::string_view rest = dep.substr(close + 1);
            std::string_view id;
            if (rest.starts_with(" (")) {
                const auto paren = rest.find(')');
                if (paren != std::string_view::npos) id = rest.substr(2, paren - 2);
            }
            std::string name(dep.substr(1, close - 1));
            if (!id.empty()) name += " (" + std::string(id) + ")";
            if (!requirer.empty() && !name.empty()) return std::pair{mod_label(requirer), mod_label(name)};
            continue;
        }
        dep = dep.substr(0, std::min(dep.size(), dep.find_first_of(",! ")));
        if (!requirer.empty() && !dep.empty()) return std::pair{mod_label(requirer), mod_label(dep)};
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The phrases the hint rules look for.
constexpr std::string_view kPhrases[] = {
    "OutOfMemoryError", "UnsupportedClassVersionError", "Missing or unsupported mandatory dependencies",
    "Mod resolution failed", "Unmet dependency", "optifine", "sodium", "embeddium", "iris", "MixinApplyError",
    "MixinTransformerError"};

// `has` answers for a phrase of kPhrases anywhere in the report; the mods a hint names come
// from the lines of `shown`, the part of the report the dialog shows.
template <class Has>
std::vector<std::string> hints_for(const Has& has, std::string_view shown) {
    auto has_any = [&](std::initializer_list<std::string_view> what) {
        for (auto w : what)
            if (has(w)) return true;
        return false;
    };
    std::vector<std::string_view> lines;
    for (std::string_view line : split(shown, '\n')) lines.push_back(trim(line));
    std::vector<std::string> hints;
    if (has("OutOfMemoryError"))
        hints.emplace_back("【内存溢出】游戏分配内存不足！建议前往「百宝箱设置」将最大内存调至 4096 MB (4GB) 或更高。");
    if (has("UnsupportedClassVersionError"))
        hints.emplace_back(
            "【Java 版本过低】当前选用的 Java 版本低于游戏或模组要求！请在「百宝箱设置」将 Java 设为「智能自动选择」。");
    const auto missing = missing_dependency(lines);
    if (missing)
        hints.push_back("【缺少前置模组或版本冲突】「" + missing->first + "」需要前置模组「" + missing->second +
                        "」，请去「资源中心」搜索安装或更新它；其余缺失项可在下方报告中查看。");
    else if (has_any({"Missing or unsupported mandatory dependencies", "Mod resolution failed", "Unmet dependency"}))
        hints.emplace_back(
            "【缺少前置模组或版本冲突】部分 Mod 缺少必需的前置库（如 Cloth Config / Architectury / GeckoLib / Fabric "
            "API），可在下方报告中查看具体缺失的英文名并去「资源中心」搜索安装。");
    if (has("optifine") && has_any({"sodium", "embeddium", "iris"}))
        hints.emplace_back(
            "【渲染模组冲突】检测到 OptiFine 与 Sodium(钠)/Embeddium/Iris 同时安装，它们互相冲突，请在 Mod 管理中禁用其中一个。");
    if (has_any({"MixinApplyError", "MixinTransformerError"}))
        hints.emplace_back(
            "【模组 Mixin 冲突】某个模组与当前游戏小版本或其他模组不兼容，建议二分法在「Mod 管理」中开关排查最近新装的模组。");
    if (const auto suspect = suspected_mod(lines))
        hints.push_back("【疑似出错的模组】崩溃报告指向「" + *suspect +
                        "」：可先在「Mod 管理」中更新或暂时禁用它，再启动游戏试试。");
    if (hints.empty())
        hints.emplace_back("已读取最新日志/报告文件。如遇闪退，可重点检查最近安装的 Mod 版本是否与当前客户端加载器一致。");
    return hints;
}

}  // namespace

std::vector<std::string> crash_hints(std::string_view text) {
    return hints_for([&](std::string_view what) { return has(text, what); }, text);
}

std::vector<std::string> crash_hints_of_file(const fs::path& file, std::string_view shown) {
    // The phrases are ASCII, which reads the same in the raw bytes as in the text shown, so the
    // file is searched block by block, each block after the end of the one before it (one
    // phrase's length short of a whole phrase), whatever its size.
    constexpr std::size_t kBlock = 1u << 20;
    std::size_t keep = 0;
    for (auto p : kPhrases) keep = std::max(keep, p.size() - 1);
    bool seen[std::size(kPhrases)] = {};
    const OpenLog in(file);
    std::string buf;
    std::vector<char> block(kBlock);
    for (std::uint64_t offset = 0; in.fd >= 0; offset += block.size()) {
        const std::size_t n = in.read_at(block.data(), block.size(), offset);
        if (n == 0) break;
        buf.append(block.data(), n);
        for (std::size_t i = 0; i < std::size(kPhrases); ++i)
            if (!seen[i] && has(buf, kPhrases[i])) seen[i] = true;
        if (buf.size() > keep) buf.erase(0, buf.size() - keep);
    }
    return hints_for(
        [&](std::string_view what) {
            for (std::size_t i = 0; i < std::size(kPhrases); ++i)
                if (kPhrases[i] == what) return seen[i];
            return false;
        },
        shown);
}

std::string read_log_tail(const fs::path& file, std::size_t lines, std::uintmax_t max_bytes) {
    const OpenLog in(file);
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return {};
    const std::uintmax_t size = static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0));
    // Read blocks from the end until the buffer holds more line feeds than lines wanted (one
    // more for a final line feed and one for the cut line at the front).
    std::string buf;
    std::uintmax_t start = size;
    std::size_t feeds = 0;
    constexpr std::uintmax_t kBlock = 64 * 1024;
    while (start > 0 && size - start < max_bytes && feeds <= lines + 1) {
        const std::uintmax_t n = std::min({kBlock, start, max_bytes - (size - start)});
        start -= n;
        std::string block(static_cast<std::size_t>(n), '\0');
        if (in.read_at(block.data(), block.size(), start) != n) return {};
        feeds += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
        buf.insert(0, block);
    }
    std::string_view text = buf;
    if (start > 0) {  // the first line is cut: it starts before what was read
        const auto nl = text.find('\n');
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    std::vector<std::string_view> all = split(text, '\n');
    if (!all.empty() && all.back().empty()) all.pop_back();  // the final line feed ends a line
    const std::size_t from = all.size() > lines ? all.size() - lines : 0;
    std::string out;
    for (std::size_t i = from; i < all.size(); ++i) {
        std::string_view line = all[i];
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (i > from) out += '\n';
        out += line;
    }
    return utf8_lossy(out);
}

CrashReport analyze_game_dir(const fs::path& game_dir) {
    std::optional<std::pair<std::uint64_t, fs::path>> newest;
    std::error_code ec;
    for (fs::directory_iterator it(game_dir / "crash-reports", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const auto t = it->last_write_time(e);
        const std::uint64_t secs = e ? 0 : unix_seconds(t);
        if (!newest || secs > newest->first) newest.emplace(secs, it->path());
    }
    CrashReport r;
    std::string text;
    if (newest) {
        // Enough bytes for the characters shown; the hints come from the whole report.
        text = read_head(newest->second, kCrashContentChars * 4);
        r.file_name = utf8_lossy(newest->second.filename().native());
        r.has_crash = true;
        r.hints = crash_hints_of_file(newest->second, text);
    } else {
        const fs::path log = game_dir / "logs" / "latest.log";
        if (!fs::is_regular_file(log, ec)) return CrashReport{false, "", {std::string(kNoCrash)}, ""};
        text = read_log_tail(log);
        r.file_name = "latest.log";
        r.has_crash = has_any(text, {"Missing or unsupported mandatory dependencies", "Mod resolution failed",
                                     "Unmet dependency", "Failed to load mods", "OutOfMemoryError"});
    }
    if (r.hints.empty()) r.hints = crash_hints(text);
    r.content = std::string(first_chars(text, kCrashContentChars));
    return r;
}

Result<CrashReport> analyze_crash(FsText root, FsText id) {
    const install::InstanceHandle inst = QUARN_TRY(open_content_instance(root.text, id.text, install::RootUse::read));
    return analyze_game_dir(inst.game_dir());
}

}  // namespace quarn::content
