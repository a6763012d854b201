// Pure pieces of starting a game: which instance is current, the launch record built from the
// settings, the instance's overrides and the account, and the stage a running task has reached.

import { TaskIds } from '../api/tasks';
import type { Account, Instance, LaunchOpts } from '../api/types';
import type { AppSettings, InstanceSettings } from './settings';

export type Busy = null | 'launch' | 'install';

/** The selected instance when it is listed, else the first one, else none. */
export function currentInstance(instances: Instance[], selected: string): Instance | null {
  return instances.find((i) => selected !== '' && i.id === selected) ?? instances[0] ?? null;
}

const nonZero = (v: unknown): v is number => typeof v === 'number' && v !== 0 && !Number.isNaN(v);
const filled = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function buildLaunchOpts(
  s: AppSettings,
  o: InstanceSettings | null | undefined,
  account: Account | null,
  id: string,
  server: string | null,
): LaunchOpts {
  const own = o ?? {};
  return {
    root: s.root,
    id,
    java: filled(own.java) ? own.java : s.java,
    memory: nonZero(own.memory) ? own.memory : s.memory,
    username: account && account.username ? account.username : s.username,
    source: s.source,
    account: account ?? null,
    server: server ?? null,
    width: nonZero(own.winWidth) ? own.winWidth : nonZero(s.winWidth) ? s.winWidth : 1280,
    height: nonZero(own.winHeight) ? own.winHeight : nonZero(s.winHeight) ? s.winHeight : 720,
    extra_jvm: filled(own.extraJvm) ? own.extraJvm : s.extraJvm || '',
    isolation: s.isolation || 'auto',
  };
}

/** The memory the instance starts with: its own when set and not 0, else the global one. */
export function effectiveMemory(s: AppSettings, o: InstanceSettings | null | undefined): number {
  return nonZero(o?.memory) ? o.memory : s.memory;
}

export const launchStages = ['下载依赖库', '校验资源', '准备 Java', '启动游戏'];
export const installStages = ['获取配置', '下载依赖库', '下载资源', '构建完成'];

/** The stage (0 to 3) that a progress task id stands for in a launch or any other task. */
export function stageIndex(busy: Busy, task: string | null | undefined): number {
  if (busy === 'launch') {
    if (!task || task === TaskIds.libraries) return 0;
    if (task === TaskIds.assets) return 1;
    if (task === TaskIds.java) return 2;
    return 3;
  }
  if (!task) return 0;
  switch (task) {
    case TaskIds.libraries:
    case TaskIds.forgeLibs:
    case TaskIds.cfPack:
    case TaskIds.modpack:
      return 1;
    case TaskIds.assets:
      return 2;
    case TaskIds.forgeProc:
    case TaskIds.java:
      return 3;
    default:
      return 1;
  }
}

/** The loader as shown in lists: "原版" for Vanilla, else the loader and its version. */
export function loaderText(inst: Pick<Instance, 'loader' | 'loader_version'>): string {
  return inst.loader === 'Vanilla' ? '原版' : `${inst.loader} ${inst.loader_version}`.trim();
}

/**
 * The stage reached after `busy` or the progress task changed: back to 0 when nothing runs,
 * otherwise only ever forward within one task.
 */
export function nextStage(reached: number, busy: Busy, task: string | null | undefined, hasProgress: boolean): number {
  if (!busy && !hasProgress) return 0;
  return Math.max(reached, stageIndex(busy, task));
}
