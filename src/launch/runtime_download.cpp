// Mojang's Java runtimes: the index names one file manifest per platform and component; the
// manifest lists the runtime's directories, files (with SHA-1, size and an executable flag)
// and links, all relative to the runtime folder.

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "game/documents.hpp"
#include "game/endpoints.hpp"
#include "game/tasks.hpp"
#include "launch/java.hpp"
#include "launch/runtime.hpp"
#include "meta/version_json.hpp"
#include "platform/folders.hpp"
#include "util/download.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"

namespace quarn::launch {

namespace fs = std::filesystem;

std::string runtime_platform(const platform::OsInfo& os) {
    if (os.name == "windows") {
        if (os.is_arm64()) return "windows-arm64";
        if (os.is_x86_32()) return "windows-x86";
        return "windows-x64";
    }
    if (os.name == "osx") return os.is_arm64() ? "mac-os-arm64" : "mac-os";
    if (os.is_x86_32()) return "linux-i386";
    if (os.arch == "x64") return "linux";
    return "linux-" + os.arch;
}

namespace {

// One lock per runtime folder, so two downloads of one component never interleave.
std::shared_ptr<std::mutex> folder_lock(const fs::path& folder) {
    static std::mutex table_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> table;
    std::lock_guard lock(table_mutex);
    auto& slot = table[folder.lexically_normal().string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

// index[platform][component][0].manifest.url
std::optional<std::string> manifest_url(const json& index, std::string_view platform_key, std::string_view component) {
    const json* list = member(index, platform_key);
    if (list) list = member(*list, component);
    if (!list || !list->is_array() || list->empty()) return std::nullopt;
    const json* manifest = member(list->front(), "manifest");
    return manifest ? text_member(*manifest, "url") : std::nullopt;
}

struct Link {
    std::string rel;
    std::string target;
};

struct RuntimePlan {
    std::vector<DownloadItem> files;
    std::vector<fs::path> executables;
    std::vector<Link> links;
};

bool is_executable_entry(const json& entry) {
    const json* flag = member(entry, "executable");
    return flag && flag->is_boolean() && flag->get<bool>();
}

// Creates the directories at once and collects the files and links, in the manifest's order.
// Every file is code or data that Java runs with, so one without a SHA-1 refuses the manifest.
Result<RuntimePlan> plan_runtime(Job& job, const fs::path& folder, const json& manifest) {
    RuntimePlan plan;
    const json* files = member(manifest, "files");
    if (!files || !files->is_object()) return plan;
    for (const auto& [rel, entry] : files->items()) {
        const auto type = text_member(entry, "type").value_or("");
        if (type != "directory" && type != "file" && type != "link") continue;
        auto path = safe_join(folder, rel);
        if (!path) {
            job.log(Level::warn, "已跳过 Java 运行时清单中的非法路径：" + rel);
            continue;
        }
        if (type == "directory") {
            std::error_code ec;
            fs::create_directories(*path, ec);
        } else if (type == "file") {
            const json* raw = member(entry, "downloads");
            if (raw) raw = member(*raw, "raw");
            const json none = json::object();
            const json& r = raw ? *raw : none;
            auto sha1 = text_member(r, "sha1");
            if (!sha1 || !is_sha1(*sha1)) return fail("Java 运行时文件缺少 SHA-1 校验值：" + rel);
            plan.files.push_back({text_member(r, "url").value_or(""), *path, std::move(sha1),
                                  size_member(r, "size")});
            if (is_executable_entry(entry)) plan.executables.push_back(*path);
        } else if (auto target = text_member(entry, "target")) {
            plan.links.push_back({rel, *target});
        }
    }
    return plan;
}

// On the file itself: a name swapped for a link meanwhile is left alone, not what it leads to.
void make_executable(const fs::path& file) { (void)platform::set_mode_no_follow(file, 0755); }

// Lexically normal, without the trailing separator that a last ".." leaves.
fs::path normal(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (n.has_relative_path() && !n.has_filename()) n = n.parent_path();
    return n;
}

bool lexically_inside(const fs::path& rel) {
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

// Makes one link of the manifest, or explains why not. The link is written in the form
// "../.." up to the nearest common folder, then down to its destination; its own folder must
// be a real folder (no link on the way) inside the runtime folder. Then following it climbs
// only through real folders inside the runtime folder, and every link met on the way down is
// one of these, so no chain of links leads outside.
std::optional<std::string> make_link(const fs::path& folder, const Link& link) {
    if (link.target.empty() || link.target.find('\0') != std::string::npos || link.target.front() == '/' ||
        link.target.front() == '\\')
        return "目标不合法";
    auto at = safe_join(folder, link.rel);
    if (!at) return at.error().message;
    const fs::path rel = at->lexically_relative(folder);
    const fs::path parent = rel.parent_path();
    const fs::path dest = normal(parent / link.target);
    if (!lexically_inside(dest)) return "指向运行时目录之外";

    std::error_code ec;
    fs::create_directories(at->parent_path(), ec);
    const fs::path real_folder = fs::canonical(folder, ec);
    if (ec) return system_error_text(ec.value());
    const fs::path real_parent = fs::canonical(at->parent_path(), ec);
    if (ec) return system_error_text(ec.value());
    if (real_parent != (parent.empty() ? real_folder : real_folder / parent)) return "所在目录经过链接";

    const fs::path text = normal(dest.lexically_relative(parent.empty() ? fs::path(".") : parent));
    const auto st = fs::symlink_status(*at, ec);
    if (fs::is_symlink(st)) {
        if (fs::read_symlink(*at, ec) == text) return std::nullopt;
        fs::remove(*at, ec);
    } else if (fs::is_directory(st)) {
        return "该位置已是目录";
    } else if (fs::exists(st)) {
        fs::remove(*at, ec);
    }
    fs::create_symlink(text, *at, ec);
    if (ec) return system_error_text(ec.value());
    return std::nullopt;
}

}  // namespace

Result<std::string> download_java_runtime(Job& job, const fs::path& root, std::string_view component,
                                          std::uint32_t required_major) {
    // The component may come from a version document: it names exactly one folder.
    if (!meta::is_safe_version_id(component)) return fail("Java 运行时组件名称不合法：" + std::string(component));
    job.log(Level::info, "自动下载 Mojang Java 运行时：" + std::string(component));

    const fs::path folder = root / "runtime" / std::string(component);
    QUARN_TRY(check_contained(root, folder));
    const auto lock_slot = folder_lock(folder);
    std::lock_guard lock(*lock_slot);

    // An index or a manifest that is not one (a mirror's error document) moves on to the next
    // address: it never reads as a runtime Mojang does not provide.
    const json index = QUARN_TRY(fetch_document(endpoints::java_runtime_index, DocumentKind::runtime_index, job));
    auto url = manifest_url(index, runtime_platform(platform::current_os()), component);
    if (!url) return fail("Mojang 未提供 " + std::string(component) + " 运行时", ErrorKind::not_found);
    const json manifest = QUARN_TRY(fetch_document(*url, DocumentKind::runtime_manifest, job));

    RuntimePlan plan = QUARN_TRY(plan_runtime(job, folder, manifest));
    QUARN_TRY(download_all(job, Task::java, std::move(plan.files), 16));
    for (const auto& file : plan.executables) make_executable(file);
    for (const auto& link : plan.links)
        if (auto why = make_link(folder, link)) job.log(Level::warn, "已跳过 Java 运行时中的链接 " + link.rel + "：" + *why);

    const fs::path java = folder / platform::JavaPlaces{}.exe;
    std::error_code ec;
    if (!fs::is_regular_file(java, ec)) return fail("Java 运行时下载后未找到可执行文件");
    const auto version = probe_java(java);
    if (!version) return fail("下载的 Java 运行时无法运行：" + path_text(java));
    if (version->major < required_major)
        return fail("下载的 Java 运行时版本为 " + version->version + "，低于所需的 Java " +
                    std::to_string(required_major));
    return path_text(java);
}

}  // namespace quarn::launch
