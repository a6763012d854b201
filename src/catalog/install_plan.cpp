#include "catalog/install_plan.hpp"

#include <deque>
#include <filesystem>
#include <set>
#include <utility>

#include "game/tasks.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"

namespace quarn::catalog {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

bool has_sha1(const DownloadItem& item) {
    return item.sha1 && item.sha1->size() == 40 && item.sha1->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string unverified_note(const std::vector<std::string>& names) {
    return join(names, ", ") + "：" + std::string(kUnverifiedNote);
}

Result<InstallPlan> walk_dependencies(Job& job, const std::string& project_id, const Walk& walk,
                                      const ProjectLookup& lookup) {
    InstallPlan plan;
    std::deque<std::string> todo{project_id};
    std::set<std::string> taken;
    bool requested = true;
    auto missing = [&](const std::string& id, const std::string& why) {
        const std::string line = walk.dependency + id + "：" + why;
        job.log(Level::warn, line);
        plan.missing.push_back(line);
    };
    while (!todo.empty()) {
        std::string id;
        if (walk.order == WalkOrder::depth_first) {
            id = std::move(todo.back());
            todo.pop_back();
        } else {
            id = std::move(todo.front());
            todo.pop_front();
        }
        if (!taken.insert(id).second) continue;
        if (taken.size() > walk.cap) {
            missing(id, "前置依赖超过 " + std::to_string(walk.cap) + " 个项目，未再继续解析");
            continue;
        }
        const bool first = std::exchange(requested, false);
        auto found = QUARN_TRY(lookup(id));
        if (auto* why = std::get_if<std::string>(&found)) {
            if (first) return fail(*why);
            missing(id, *why);
            continue;
        }
        auto& file = std::get<ProjectFile>(found);
        plan.names.push_back(std::move(file.name));
        plan.items.push_back(std::move(file.item));
        for (auto& dep : file.dependencies) todo.push_back(std::move(dep));
    }
    return plan;
}

std::optional<std::string> unverifiable(const DownloadItem& item) {
    const bool checked = has_sha1(item);
    if (!checked && (!item.size || *item.size == 0))
        return "目录没有给出该文件的 SHA-1 校验值和大小，无法确认文件完整，未下载";
    if (!checked && !http::is_secure_url(item.url))
        return "目录没有给出该文件的 SHA-1 校验值，且下载地址不是 https，未下载";
    return std::nullopt;
}

std::optional<std::string> refusal_of(const DownloadItem& item) {
    if (auto why = unverifiable(item)) return why;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(item.path, ec);
    if (std::filesystem::exists(status) && !(std::filesystem::is_regular_file(status) && file_is_valid(item)))
        return "文件夹中已有同名文件「" + path_text(item.path.filename()) + "」，它不是该资源的文件，为保护它未覆盖";
    return std::nullopt;
}

Result<std::string> fetch_plan(Job& job, InstallPlan plan) {
    std::vector<DownloadItem> todo;
    std::vector<std::string> names, unverified;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const DownloadItem& item = plan.items[i];
        if (auto why = refusal_of(item)) {
            const std::string line = plan.names[i] + "：" + *why;
            job.log(Level::warn, line);
            plan.missing.push_back(line);
            continue;
        }
        names.push_back(plan.names[i]);
        if (!has_sha1(item)) unverified.push_back(plan.names[i]);
        if (file_is_valid(item)) {
            job.log(Level::dim, plan.names[i] + " 已存在，跳过");
            continue;
        }
        job.log(Level::info, "正在下载 " + plan.names[i] + "…");
        todo.push_back(item);
    }
    plan.names = std::move(names);
    QUARN_TRY(download_all(job, Task::market, std::move(todo), "official", 6));
    std::string joined = join(plan.names, ", ");
    if (!unverified.empty()) {
        const std::string note = unverified_note(unverified);
        job.log(Level::warn, note);
        joined += "（" + note + "）";
    }
    if (plan.missing.empty()) {
        job.log(Level::success, "已安装：" + joined);
        return joined;
    }
    const std::string missing = join(plan.missing, "；");
    job.log(Level::warn, "有 " + std::to_string(plan.missing.size()) + " 项未能安装：" + missing);
    if (plan.names.empty()) return fail("未能安装：" + missing);
    return fail("已安装：" + joined + "；但有 " + std::to_string(plan.missing.size()) + " 项未能安装：" + missing);
}

}  // namespace quarn::catalog
