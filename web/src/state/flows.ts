// The flows that change shared state or must not run twice at once: starting and stopping the
// game, installs (one long task at a time), files dropped on the window, and the update check
// and install. They read the latest state through `now()` when they run, never a stale copy.

import type { BackendApi } from '../api/backendApi';
import type { Account, DropPlan, Instance, ProgEvt, UpdateCheckResult, UpdateProgress } from '../api/types';
import type { ManifestVersion, Route } from './AppContext';
import { buildLaunchOpts, currentInstance, type Busy } from './launch';
import { appVersion, defaultUpdateFeed, defaultUpdateToken } from './release';
import { activeAccountOf, type AppSettings, type InstanceSettingsMap } from './settings';
import type { ToastAction, ToastKind } from './toasts';

/** A rejection as the one text the user sees. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** Hands out request numbers; only the newest request's answer may be applied. */
export class Latest {
  private n = 0;
  next(): number {
    return ++this.n;
  }
  is(ticket: number): boolean {
    return ticket === this.n;
  }
}

export type FlowApi = Pick<
  BackendApi,
  | 'launch'
  | 'killGame'
  | 'installVersion'
  | 'installLoader'
  | 'importPack'
  | 'inspectDrop'
  | 'applyDropAssets'
  | 'updaterCheck'
  | 'updaterInstall'
>;

export interface FlowState {
  settings: AppSettings;
  instanceSettings: InstanceSettingsMap;
  instances: Instance[];
  busy: Busy;
  updateInfo: UpdateCheckResult | null;
}

export interface FlowDeps {
  api: FlowApi;
  now(): FlowState;
  setBusy(busy: Busy): void;
  setProgress(progress: ProgEvt | null): void;
  setRunning(running: boolean): void;
  setSettings(patch: Partial<AppSettings>): void;
  upsertAccount(account: Account, makeActive?: boolean): void;
  refreshInstances(): Promise<void>;
  showToast(text: string, kind?: ToastKind, action?: ToastAction): void;
  pushLog(level: string, text: string): void;
  openLog(): void;
  go(route: Route): void;
  setDragOver(on: boolean): void;
  openPackDialog(plan: Extract<DropPlan, { mode: 'modpack' }>): void;
  setUpdateChecking(on: boolean): void;
  setUpdateInfo(info: UpdateCheckResult): void;
  openUpdateModal(): void;
  setUpdateDownloading(on: boolean): void;
  setUpdateProgress(p: UpdateProgress | null): void;
}

export type PackPlan = Extract<DropPlan, { mode: 'modpack' }>;

export function createFlows(d: FlowDeps) {
  const viewLog: ToastAction = { label: '查看日志', onClick: () => d.openLog() };
  const checks = new Latest();

  function endTask() {
    d.setBusy(null);
    d.setProgress(null);
  }

  async function launch(id?: string, server?: string): Promise<void> {
    const { settings, instances, busy } = d.now();
    const target = id || currentInstance(instances, settings.selected)?.id;
    if (!target) {
      d.showToast('还没有安装游戏版本，先选一个版本下载吧！', 'warn');
      d.go({ page: 'versions' });
      return;
    }
    if (busy) {
      d.showToast('当前有下载或启动任务正在进行，请稍候', 'warn');
      return;
    }
    d.setBusy('launch');
    try {
      const s = d.now();
      const opts = buildLaunchOpts(
        s.settings,
        s.instanceSettings[target],
        activeAccountOf(s.settings),
        target,
        server ?? null,
      );
      const account = await d.api.launch(opts);
      if (account) d.upsertAccount(account, true);
      d.setRunning(true);
      d.setSettings({ selected: target });
      d.showToast(server ? `正在启动「${target}」并直连 ${server}！` : `「${target}」已成功启动！`, 'success');
    } catch (e) {
      const msg = errorText(e);
      d.pushLog('error', msg);
      d.showToast(`启动失败：${msg}`, 'error', viewLog);
    } finally {
      endTask();
    }
  }

  async function killGame(): Promise<void> {
    try {
      await d.api.killGame();
      d.showToast('已结束游戏进程', 'info');
    } catch (e) {
      d.pushLog('error', errorText(e));
    } finally {
      d.setRunning(false);
    }
  }

  /**
   * One install at a time. The body may answer the id of the instance it made (which can differ
   * from the name asked for); that one is selected, else `selectId`.
   */
  async function runInstall(label: string, selectId: string, body: () => Promise<string | void>): Promise<boolean> {
    if (d.now().busy) {
      d.showToast('当前有任务正在进行，请稍候', 'warn');
      return false;
    }
    d.setBusy('install');
    try {
      const made = await body();
      d.showToast(`「${label}」安装完成，可以启动游戏啦！`, 'success');
      d.setSettings({ selected: typeof made === 'string' && made ? made : selectId });
      await d.refreshInstances();
      return true;
    } catch (e) {
      const msg = errorText(e);
      d.pushLog('error', msg);
      d.showToast(`安装失败：${msg}`, 'error', viewLog);
      await d.refreshInstances();
      return false;
    } finally {
      endTask();
    }
  }

  function installVanilla(version: ManifestVersion, name: string): Promise<boolean> {
    return runInstall(name, name, async () => {
      const s = d.now().settings;
      await d.api.installVersion(s.root, version.id, version.url, name, s.source);
    });
  }

  function installLoader(loader: string, gameVersion: string, loaderVersion: string, name: string): Promise<boolean> {
    return runInstall(name, name, async () => {
      const s = d.now().settings;
      await d.api.installLoader(s.root, loader, gameVersion, loaderVersion, name, s.source);
    });
  }

  async function onDrop(paths: string[] | null | undefined): Promise<void> {
    d.setDragOver(false);
    if (!Array.isArray(paths) || paths.length === 0) return;
    try {
      const plan = await d.api.inspectDrop(paths);
      if (plan.mode === 'modpack') {
        d.openPackDialog(plan);
        return;
      }
      const { settings, instances } = d.now();
      const target = currentInstance(instances, settings.selected)?.id;
      if (!target) {
        d.showToast('请先安装一个游戏版本，再拖入模组/光影/地图文件', 'warn');
        return;
      }
      const items: [string, string][] = plan.items.map((it) => [it.path, it.kind]);
      const summary = await d.api.applyDropAssets(settings.root, target, items);
      d.showToast(`已自动导入至「${target}」：${summary}`, 'success');
    } catch (e) {
      d.showToast(errorText(e), 'error');
    }
  }

  /** The dropped-modpack dialog's install button; the dialog has already closed. */
  async function confirmPackImport(plan: PackPlan, packName: string): Promise<void> {
    const name = packName.trim() || plan.suggested_name;
    await runInstall(name, name, async () => {
      const s = d.now().settings;
      return await d.api.importPack(s.root, plan.path, name, s.source);
    });
    d.go({ page: 'mygame' });
  }

  async function installUpdate(downloadUrl: string, version: string, token?: string): Promise<void> {
    if (!downloadUrl) {
      d.showToast('发现新版本，但更新源未上传 Windows 可执行文件 (.exe)', 'warn');
      return;
    }
    d.setUpdateDownloading(true);
    d.setUpdateProgress({ downloaded: 0, total: 0, percent: 0, stage: 'connecting' });
    const useToken = token !== undefined ? token : d.now().settings.updateToken || defaultUpdateToken;
    try {
      await d.api.updaterInstall(downloadUrl, useToken);
      d.showToast(`v${version ?? ''} 更新包校验完成，正在自动替换并重启…`, 'success');
    } catch (e) {
      d.setUpdateDownloading(false);
      d.setUpdateProgress(null);
      d.showToast(`自动更新失败：${errorText(e)}`, 'error');
    }
  }

  /**
   * Checks for an update. A feed or token passed (even empty) is used as it is. When checks
   * overlap, only the newest one's answer counts.
   */
  async function checkUpdateNow(silent = false, feed?: string, token?: string): Promise<void> {
    const ticket = checks.next();
    d.setUpdateChecking(true);
    const s = d.now().settings;
    const useFeed = feed !== undefined ? feed : s.updateFeed || defaultUpdateFeed;
    const useToken = token !== undefined ? token : s.updateToken || defaultUpdateToken;
    try {
      const info = await d.api.updaterCheck(useFeed, useToken);
      if (!checks.is(ticket)) return;
      d.setUpdateInfo(info);
      if (info?.has_update) {
        d.openUpdateModal();
        if (d.now().settings.autoUpdate !== false && info.download_url) {
          d.showToast(`检测到新版本 v${info.latest_version}，正在自动下载完成更新…`, 'info');
          void installUpdate(info.download_url, info.latest_version ?? '', useToken);
        } else {
          d.showToast(`发现新版本 v${info.latest_version}，点击即可一键升级！`, 'success');
        }
      } else if (!silent) {
        d.showToast(
          info?.unconfigured
            ? `当前已是 v${appVersion}（可在「更新源配置」绑定公开/私密仓库或直链）`
            : `当前已是最新版本 v${appVersion}！`,
          info?.unconfigured ? 'info' : 'success',
        );
      }
    } catch (e) {
      if (!silent && checks.is(ticket)) d.showToast(`检查更新失败：${errorText(e)}`, 'error');
    } finally {
      if (checks.is(ticket)) d.setUpdateChecking(false);
    }
  }

  async function installUpdateNow(): Promise<void> {
    const info = d.now().updateInfo;
    if (!info?.has_update) return;
    await installUpdate(info.download_url ?? '', info.latest_version ?? '');
  }

  return {
    launch,
    killGame,
    runInstall,
    installVanilla,
    installLoader,
    onDrop,
    confirmPackImport,
    checkUpdateNow,
    installUpdateNow,
    installUpdate,
  };
}

export type Flows = ReturnType<typeof createFlows>;
