/*
 * Finds the Java runtimes on this machine, asks each for its version and chooses one by major
 * version. java_candidates lists possible program paths: the root's runtime folder, JAVA_HOME, the
 * vendor folders, the runtime folders, then PATH. scan_java_installs keeps the paths that are
 * existing files, probes each distinct file once and in parallel, drops repeated version texts and
 * sorts the result. pick_java chooses from that sorted list, and prefer_javaw may swap a chosen
 * java.exe for its windowless twin. detect_java turns the page's root text into an optional path.
 */
#include "launch/java.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "launch/commands.hpp"
#include "platform/process.hpp"
#include "util/parallel.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace quarn::launch {

namespace fs = std::filesystem;

std::optional<JavaVersion> parse_java_version(std::string_view output) {
    // Only the first line containing "version" decides: if it lacks quotes or a readable major,
    // the result is nothing, and later lines are not tried.
    for (auto line : split(output, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find("version") == std::string_view::npos) continue;
        const auto open = line.find('"');
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = line.find('"', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view version = line.substr(open + 1, close - open - 1);
        std::string_view digits;
        // Old scheme: for "1.8.0_392" the major is the part after "1." up to the next dot, so 8.
        // For "1.8", find gives npos and substr keeps the rest, which is also 8.
        if (version.starts_with("1.")) {
            digits = version.substr(2);
            digits = digits.substr(0, digits.find('.'));
        } else {
            // New scheme: the leading digits, so "17.0.9" gives 17 and "9-ea" gives 9.
            const auto end = std::find_if(version.begin(), version.end(), [](char c) { return c < '0' || c > '9'; });
            digits = version.substr(0, static_cast<std::size_t>(end - version.begin()));
        }
        std::uint32_t major = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
        // This rejects three cases: empty digits (as from "1."), text that from_chars cannot fully
        // consume (for example "8_1" from "1.8_1"), and a value too large for 32 bits.
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
        return JavaVersion{std::string(version), major};
    }
    return std::nullopt;
}

std::optional<JavaVersion> probe_java(const fs::path& program, platform::WorkLimit limit) {
    platform::SpawnOptions o;
    o.program = program.string();
    o.args = {"-version"};
    auto cap = platform::run_capture(std::move(o), limit);
    // A probe stopped by the limit counts as unusable even if it had already printed a version.
    if (!cap || cap->timed_out) return std::nullopt;
    // Standard error comes first because "-version" prints there; standard output is appended so a
    // runtime that writes there is still read.
    return parse_java_version(utf8_lossy(cap->err) + utf8_lossy(cap->out));
}

namespace {

// The entries of a folder; nothing when it cannot be listed.
std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // An error while opening or advancing ends the listing quietly, so a missing folder gives an
    // empty list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

}  // namespace

void scan_vendor_dir(std::vector<fs::path>& candidates, const fs::path& folder, const fs::path& exe) {
    // Each entry is taken as a runtime home; whether <entry>/<exe> exists is checked later by
    // scan_java_installs.
    for (const auto& e : entries_of(folder)) candidates.push_back(e / exe);
}

void scan_runtime_dir(std::vector<fs::path>& candidates, const fs::path& folder, const fs::path& exe) {
    for (const auto& e : entries_of(folder)) {
        candidates.push_back(e / exe);
        // The Mojang layout <folder>/<component>/<platform>/<component>/<exe>, where e.filename()
        // repeats the component name inside the platform folder.
        for (const auto& f : entries_of(e)) candidates.push_back(f / e.filename() / exe);
    }
}

std::vector<fs::path> java_candidates(const std::optional<fs::path>& root, const platform::JavaPlaces& places) {
    std::vector<fs::path> c;
    if (root) scan_runtime_dir(c, *root / "runtime", places.exe);
    if (places.java_home) c.push_back(*places.java_home / places.exe);
    for (const auto& dir : places.vendor_dirs) scan_vendor_dir(c, dir, places.exe);
    for (const auto& dir : places.runtime_dirs) scan_runtime_dir(c, dir, places.exe);
    // Only the file name of exe is joined to PATH entries; elsewhere the whole exe is joined under
    // a runtime home.
    for (const auto& dir : places.path_dirs) c.push_back(dir / places.exe.filename());
    return c;
}

std::vector<JavaInfo> scan_java_installs(const std::optional<fs::path>& root, const platform::JavaPlaces& places,
                                         platform::WorkLimit limit) {
    // One probe per distinct existing file, decided before anything runs.
    std::vector<fs::path> distinct;
    std::set<std::string> seen_paths;
    for (const auto& candidate : java_candidates(root, places)) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        // Canonical paths resolve links and "..", so one file reached through both JAVA_HOME and
        // PATH is probed once. If canonicalisation fails, the path as found is the key.
        const fs::path canonical = fs::canonical(candidate, ec);
        std::string key = path_text(ec ? candidate : canonical);
        if (places.case_insensitive_paths) key = ascii_lower(key);
        if (!seen_paths.insert(std::move(key)).second) continue;
        distinct.push_back(candidate);
    }

    std::vector<std::optional<JavaVersion>> answers(distinct.size());
    // At most 8 probes run at once. Each writes only its own slot, so answers needs no lock and
    // keeps candidate order.
    parallel_for(distinct.size(), 8, [&](std::size_t i) { answers[i] = probe_java(distinct[i], limit); });

    std::vector<JavaInfo> out;
    std::set<std::string> seen_versions;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        // Failed probes drop out. Of runtimes reporting the same version text, the first in
        // candidate order is kept.
        if (!answers[i] || !seen_versions.insert(answers[i]->version).second) continue;
        out.push_back({path_text(distinct[i]), answers[i]->version, answers[i]->major});
    }
    // stable_sort keeps equal majors in discovery order, which lets pick_java take the first of
    // equals.
    std::stable_sort(out.begin(), out.end(), [](const JavaInfo& a, const JavaInfo& b) { return a.major > b.major; });
    return out;
}

std::vector<JavaInfo> scan_java_installs(const std::optional<fs::path>& root) {
    return scan_java_installs(root, platform::java_places());
}

std::optional<std::string> pick_java(const std::vector<JavaInfo>& list, std::uint32_t major) {
    const JavaInfo* newer = nullptr;
    for (const auto& j : list) {
        if (j.major == major) return j.path;
        // This keeps the smallest major above the request, and the strict < keeps the first of
        // equals. For majors 21, 17, 11 and a request of 16, 21 is remembered, then 17 replaces
        // it, 11 is ignored, and the 17 path is returned.
        if (j.major > major && (!newer || j.major < newer->major)) newer = &j;
    }
    if (newer) return newer->path;
    return std::nullopt;
}

std::string prefer_javaw(const std::string& path) {
    // The match ignores case, so "JAVA.EXE" also qualifies.
    if (ascii_lower(path).ends_with("java.exe")) {
        const fs::path twin = fs::path(path).parent_path() / "javaw.exe";
        std::error_code ec;
        if (fs::exists(twin, ec)) return path_text(twin);
    }
    return path;
}

Result<std::vector<JavaInfo>> detect_java(std::optional<FsText> root) {
    std::optional<fs::path> root_path;
    // A missing or blank root means only the machine's own places are scanned.
    if (root && !trim(root->text).empty()) root_path = fs::path(root->text);
    return scan_java_installs(root_path);
}

}  // namespace quarn::launch
