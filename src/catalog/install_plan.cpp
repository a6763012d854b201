#include "catalog/install_plan.hpp"

#include <deque>
#include <set>
#include <utility>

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

Result<std::string> fetch_plan(Job& job, InstallPlan plan) {
    std::vector<DownloadItem> todo;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        if (file_is_valid(plan.items[i])) {
            job.log(Level::dim, plan.names[i] + " 已存在，跳过");
            continue;
        }
        job.log(Level::info, "正在下载 " + plan.names[i] + "…");
        todo.push_back(plan.items[i]);
    }
    QUARN_TRY(download_all(job, Task::market, std::move(todo), "official", 6));
    const std::string joined = join(plan.names, ", ");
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
