// The program's own version, its built-in announcement and changelog, and the built-in update
// source, so the announcement board and the update centre have something to show before (or
// without) an update check.

import type { ReleaseLogEntry, UpdateCheckResult } from '../api/types';

export const appVersion: string = __QUARN_VERSION__;

/**
 * The update source sent when the settings name none: a repository "owner/name" whose releases
 * the backend reads. It belongs to whoever publishes the program and is empty in this build, so
 * the backend falls back to its own configuration file; the update centre then offers a field
 * for a source of the user's own.
 */
export const defaultUpdateFeed = '';

/** Empty: the page leaves the choice of a token to the backend. */
export const defaultUpdateToken = '';

/** The kind of file an update of this build installs (named when a release lacks it). */
export const executableKind = 'Linux 可执行文件';

export const builtinAnnouncement =
  '欢迎使用我的世界夸恩！点击右上角角色头像即可自由导入更换 PNG 角色皮肤（支持正版同步、外置皮肤站与离线进游戏直显）；设置好更新源后，每次启动软件会自动检查新版本，发现后由你确认升级。';

export const builtinChangelog: ReleaseLogEntry[] = [
  {
    version: '0.3.3',
    date: '2026-11-29',
    title: 'v0.3.3 自动更新通道：由你设置更新源',
    notes: [
      '本版本不内置任何更新仓库或访问令牌：在更新中心填写发布仓库或更新清单地址，或写在程序旁的配置文件中即可启用自动更新',
      '设置更新源后，打开软件时自动检查新版本，发现后由你确认下载安装；未设置时更新中心会明确提示',
      '包含微软正版代理/直连自适应与大型整合包完整导入修复',
    ],
  },
  {
    version: '0.3.2',
    date: '2026-11-29',
    title: 'v0.3.2 微软正版登录代理/直连自适应 & 离线缓存角色护航启动',
    notes: [
      '修复：开关系统代理后（残留的 HTTPS_PROXY 环境变量、不稳定的代理节点）微软正版账号校验不再卡在微软登录主机报错——现已实时探测代理端口，在「系统代理 ↔ 纯直连」之间自动无感回退',
      '优化：微软 OAuth 新增双登录主机互为备援；国内镜像（下载镜像、模组镜像与皮肤站）一律直连，自动绕过代理',
      '优化：启动游戏时若遇网络断开或微软认证服务器波动，自动使用本地已缓存的正版角色 UUID 与皮肤继续启动游戏，单人整合包与局域网游玩不再被网络报错拦截',
    ],
  },
  {
    version: '0.3.1',
    date: '2026-11-29',
    title: 'v0.3.1 大型整合包完整导入修复 & 缺失前置一键自愈',
    notes: [
      '修复：彻底解决 CurseForge / MCBBS 大型整合包（如 ATM9 等）因源站旧版 fileID 归档导致 JEI、AlchemyLib 等前置模组漏下缺失的问题，自动回退匹配兼容版本',
      '修复：自动识别并清理 manifest 与 overrides/mods 中的同模组高低双版本并存冲突（如 computercraft 新旧并存报错），优先保留覆盖包与高版本',
      '新增：「Mod 模组管理」与「崩溃诊断」新增「一键修复缺失前置与冲突」功能，无需重下整合包即可根据 latest.log 自动补齐缺失前置并去重',
      '优化：三节点 CDN（MCIM + ForgeCDN 双源）自动容灾重试，百模组以上大型整合包启动自动护航分配至少 6GB 内存防溢出',
    ],
  },
  {
    version: '0.3.0',
    date: '2026-11-26',
    title: 'v0.3.0 角色皮肤衣柜 & 私有仓库专属更新支持',
    notes: [
      '新增：角色皮肤导入与修改衣柜（支持导入本地 64×64 / 高清 PNG 皮肤、输入正版玩家 ID 提取同款皮肤、切换 Steve 粗手臂 / Alex 细手臂及正反面双视角预览）',
      '新增：全模式皮肤游戏内生效——微软正版账号直接上传至 Mojang 官方皮肤服务器，外置皮肤站账号上传至所登录的皮肤站，离线模式启动时自动挂载内置皮肤资源包，无需任何模组即可在游戏内看到自己的皮肤',
      '新增：更新源可以是需要访问令牌的 GitHub 私密仓库（Private Repo），令牌由你自行配置（适配 Release Asset API 二进制流鉴权）',
    ],
  },
  {
    version: '0.2.0',
    date: '2026-11-26',
    title: 'v0.2.0 更新日志公告中心 & 启动自动更新',
    notes: [
      '新增：首页常驻「版本公告与更新日志」看板及顶栏「更新公告」中心，历次更新内容清晰可查',
      '新增：打开软件自动检查新版本，支持流式下载进度展示、下载文件安全校验并自动替换重启完成升级',
      '优化：全新石质中性色与方块立体按钮视觉、五分类设置侧栏、四阶段启动进度打勾及实例级独立内存/Java配置',
    ],
  },
  {
    version: '0.1.0',
    date: '2026-11-24',
    title: 'v0.1.0 我的世界夸恩纯净版首发',
    notes: [
      '核心：支持原版 / Fabric / Forge / NeoForge / Quilt 全版本客户端高速下载与一键启动',
      '生态：聚合 Modrinth 与 CurseForge 双平台整合包、Mod 模组、材质包、光影包与数据包直装',
      '工具：内置本地存档导入备份、崩溃原因智能诊断与局域网联机大厅',
    ],
  },
];

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/**
 * The offered version first, then the fetched history, then the built-in releases the two lack;
 * one entry per version, the first one seen winning. No sorting.
 */
export function mergeChangelog(info: UpdateCheckResult | null | undefined): ReleaseLogEntry[] {
  const out: ReleaseLogEntry[] = [];
  const seen = new Set<string>();
  const add = (e: ReleaseLogEntry) => {
    if (!e.version || seen.has(e.version)) return;
    seen.add(e.version);
    out.push(e);
  };
  if (info?.has_update && text(info.latest_version)) {
    const version = text(info.latest_version);
    const notes = Array.isArray(info.notes) && info.notes.length > 0 ? info.notes : ['包含功能优化与问题修复'];
    add({
      version,
      date: text(info.date) || '最新',
      title: text(info.title) || `v${version} 新版本`,
      notes,
    });
  }
  // A manifest's history comes as its feed wrote it: only its texts are shown.
  if (Array.isArray(info?.history)) {
    for (const e of info.history as unknown[]) {
      if (!e || typeof e !== 'object') continue;
      const { version, date, title, notes } = e as Record<string, unknown>;
      add({
        version: text(version),
        date: text(date),
        title: text(title),
        notes: Array.isArray(notes) ? notes.filter((n): n is string => typeof n === 'string') : [],
      });
    }
  }
  for (const e of builtinChangelog) add(e);
  return out;
}
