#pragma once
// The tasks of the program's long work, one table: each "progress" event names one of these
// (util/jobs.hpp). The page keeps a copy of the ids in web/src/api/tasks.ts; a new task is a
// row here and there (tests/lib/page_agreement_test.cpp checks they agree).

#include <array>

#include "util/jobs.hpp"

namespace quarn {

struct Task {
    static constexpr TaskInfo libraries{"libraries", "下载依赖库"};
    static constexpr TaskInfo assets{"assets", "下载资源文件"};
    static constexpr TaskInfo java{"java", "下载 Java 运行时"};
    static constexpr TaskInfo forge_libs{"forge-libs", "预下载加载器编译依赖"};
    static constexpr TaskInfo forge_proc{"forge-proc", "运行 Forge/NeoForge 构建器"};
    static constexpr TaskInfo cf_pack{"cf-pack", "并发下载整合包全部模组"};
    static constexpr TaskInfo modpack{"modpack", "下载整合包资源"};
    static constexpr TaskInfo market{"market", "下载资源中心文件"};
};

inline constexpr std::array<TaskInfo, 8> kTasks{{
    Task::libraries,
    Task::assets,
    Task::java,
    Task::forge_libs,
    Task::forge_proc,
    Task::cf_pack,
    Task::modpack,
    Task::market,
}};

}  // namespace quarn
