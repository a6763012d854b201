// The flows that change shared state or must not run twice at once, one factory each: starting
// and stopping the game, installs (one long task at a time), files dropped on the window, and the
// update check and install; `createOutcomes` holds what they share (where the player lands when
// work ends) and `createFlows` puts them together. They work on the stores they are given and
// read them when they run, never a stale copy; nothing here knows React.

import type { BackendApi } from '../api/backendApi';
import type { VersionManifest } from '../api/types';
import { errorText, failedText, userMessage } from './errors';
import { listFailedText, type InstancesStore } from './instances';
import { buildLaunchOpts, currentInstance } from './launch';
import type { LogStore } from './logs';
import type { NavStore, PackPlan, PageId } from './nav';
import { appVersion, defaultUpdateFeed, defaultUpdateToken, executableKind } from './release';
import { partialSuccess, type PartialSuccess } from './partial';
import { createRequest } from './request';
import type { SettingsStore } from './settingsStore';
import { patchStore } from './store';
import type { TaskStore } from './tasks';
import type { ToastAction, ToastKind, ToastOptions, ToastStore } from './toasts';
import type { UpdateStore } from './updates';

export type ManifestVersion = VersionManifest['versions'][number];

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

export interface FlowDeps {
  api: FlowApi;
  settings: SettingsStore;
  instances: Pick<InstancesStore, 'list' | 'error' | 'refresh' | 'markIncomplete' | 'incomplete'>;
  tasks: TaskStore;
  update: UpdateStore;
  nav: NavStore;
  toasts: Pick<ToastStore, 'show'>;
  log: Pick<LogStore, 'push' | 'open'>;
  /** Whether a dialog is open above the page (the player may be typing in it). */
  dialogOpen?: () => boolean;
}

/** What the outcomes of long work need: the market's installs use them too. */
export interface OutcomeDeps {
  settings: SettingsStore;
  instances: Pick<InstancesStore, 'list' | 'error' | 'refresh'>;
  nav: NavStore;
  toasts: Pick<ToastStore, 'show'>;
  log: Pick<LogStore, 'push' | 'open'>;
  dialogOpen?: () => boolean;
}

/**
 * What every flow that ends long work shares: the toast's "查看日志", where the player lands when
 * work that made an instance ends, and the word for an instance list that could not be read.
 */
export function createOutcomes(d: OutcomeDeps) {
  const viewLog: ToastAction = { label: '查看日志', onClick: () => d.log.open.set(true) };
  const toast = d.toasts.show;
  const dialogOpen = d.dialogOpen ?? (() => false);

  /**
   * Long work that made instance `id` has ended; the player started it on page `from`. The
   * instance is selected. 我的游戏 opens at once only while the player is still on `from` with no
   * dialog open; one who moved on (another page, a dialog with text typed) stays where they are,
   * and the toast's "查看" leads to the instance.
   */
  function finished(
    text: string,
    id: string,
    from: PageId | string,
    kind: ToastKind = 'success',
    options?: ToastOptions,
  ): void {
    d.settings.setSettings({ selected: id });
    if (d.nav.route.get().page === from && !dialogOpen()) {
      toast(text, kind, undefined, options);
      d.nav.go({ page: 'mygame' });
      return;
    }
    const view = {
      label: '查看',
      onClick: () => {
        d.settings.setSettings({ selected: id });
        d.nav.go({ page: 'mygame' });
      },
    };
    toast(text, kind, view, options);
  }

  /**
   * A pack that made its instance but could not fetch every file (`partialSuccess`): a warning
   * in the answer's words (which name the files), kept until the player closes it, the list
   * read again and the instance selected as when done. The
   * instance is the one the answer names, else the one that appeared since `before` was listed
   * (the name asked for, with the " (2)" a taken name gets, or the one new instance); where none
   * can be told, the warning stands alone. The backend's job has logged what the pack lacks, so
   * the answer is not logged again here.
   */
  async function partlyMade(
    raw: unknown,
    part: PartialSuccess,
    from: PageId | string,
    asked: string | null,
    before: ReadonlySet<string>,
  ): Promise<void> {
    await d.instances.refresh();
    const text = userMessage(raw);
    const id = part.instance ?? newInstance(before, asked);
    if (id !== null) finished(text, id, from, 'warn', { stays: true });
    else toast(text, 'warn', undefined, { stays: true });
  }

  /** The instance listed now and not in `before` that work asked to name `asked` made. */
  function newInstance(before: ReadonlySet<string>, asked: string | null): string | null {
    const made = d.instances.list
      .get()
      .map((i) => i.id)
      .filter((id) => !before.has(id));
    // A name that was taken gets " (2)", " (3)", …
    const own = made.find((id) => asked !== null && id.startsWith(asked) && /^(?: \(\d+\))?$/.test(id.slice(asked.length)));
    return own ?? (made.length === 1 ? made[0] : null);
  }

  /** The ids listed now: what `partlyMade` compares with. */
  const listedIds = (): ReadonlySet<string> => new Set(d.instances.list.get().map((i) => i.id));

  /** With no instance to act on: an instance list that could not be read is not "nothing installed". */
  function listUnread(): boolean {
    const unread = d.instances.error.get();
    if (unread !== null) toast(listFailedText(unread), 'error');
    return unread !== null;
  }

  return { viewLog, finished, partlyMade, listedIds, listUnread };
}

export type Outcomes = ReturnType<typeof createOutcomes>;

/** What the flows of long work (the game, installs) need. */
type WorkDeps = Pick<FlowDeps, 'api' | 'settings' | 'instances' | 'tasks' | 'nav' | 'toasts' | 'log'>;

/** Starting the game (one long task at a time) and stopping it. */
export function createGameFlows(d: WorkDeps, o: Outcomes) {
  const toast = d.toasts.show;

  async function launch(id?: string, server?: string): Promise<void> {
    const settings = d.settings.settings.get();
    const target = id || currentInstance(d.instances.list.get(), settings.selected)?.id;
    if (!target) {
      if (o.listUnread()) return;
      toast('还没有安装游戏版本，先选一个版本下载吧！', 'warn');
      d.nav.go({ page: 'versions' });
      return;
    }
    if (d.tasks.state.get().busy) {
      toast('当前有下载或启动任务正在进行，请稍候', 'warn');
      return;
    }
    d.tasks.setBusy('launch');
    const endJob = d.tasks.beginJob();
    try {
      const s = d.settings.settings.get();
      const opts = buildLaunchOpts(s, d.settings.overrides.get()[target], d.settings.activeAccount(), target, server ?? null);
      const account = await d.api.launch(opts);
      if (account) d.settings.upsertAccount(account, true);
      d.tasks.setRunning(true);
      d.settings.setSettings({ selected: target });
      // The launch completes whatever files an earlier install left missing.
      d.instances.markIncomplete(target, false);
      toast(server ? `正在启动「${target}」并直连 ${server}！` : `「${target}」已成功启动！`, 'success');
    } catch (e) {
      d.log.push('error', errorText(e));
      toast(failedText('启动', e), 'error', o.viewLog);
    } finally {
      endJob();
      d.tasks.setBusy(null);
    }
  }

  async function killGame(): Promise<void> {
    try {
      await d.api.killGame();
      toast('已结束游戏进程', 'info');
    } catch (e) {
      d.log.push('error', errorText(e));
    } finally {
      d.tasks.setRunning(false);
    }
  }

  return { launch, killGame };
}

/** Installs of a version, a loader or a pack file (one install at a time; a pack file's import beside it). */
export function createInstallFlows(d: WorkDeps, o: Outcomes) {
  const toast = d.toasts.show;
  const listed = (id: string) => d.instances.list.get().some((i) => i.id === id);

  /**
   * One install at a time. The body may answer the id of the instance it made (which can differ
   * from the name asked for); that one is selected, else `selectId`. An instance that a failed
   * install leaves listed, and that was not there before, is marked incomplete: the new one, and
   * the vanilla `parent` a loader install stores first and completes only at its end. Where the
   * player lands at its end depends on the page they started it on (see `finished`). A pack import
   * that made its instance but missed some files counts as done, with a warning.
   */
  async function runInstall(
    label: string,
    selectId: string,
    body: () => Promise<string | void>,
    parent?: string,
  ): Promise<boolean> {
    const from = d.nav.route.get().page;
    if (d.tasks.state.get().busy) {
      toast('当前有任务正在进行，请稍候', 'warn');
      return false;
    }
    d.tasks.setBusy('install');
    const endJob = d.tasks.beginJob();
    const watched = parent !== undefined && parent !== selectId ? [selectId, parent] : [selectId];
    const before = new Set(watched.filter(listed));
    const listedBefore = o.listedIds();
    try {
      const made = await body();
      const id = typeof made === 'string' && made ? made : selectId;
      d.instances.markIncomplete(id, false);
      // A loader install that succeeded has completed its vanilla parent too.
      if (parent !== undefined && parent !== id) d.instances.markIncomplete(parent, false);
      await d.instances.refresh();
      o.finished(`「${label}」安装完成，可以启动游戏啦！`, id, from);
      return true;
    } catch (e) {
      const part = partialSuccess(e);
      if (part?.pack) {
        await o.partlyMade(e, part, from, selectId, listedBefore);
        return true;
      }
      d.log.push('error', errorText(e));
      toast(failedText('安装', e), 'error', o.viewLog);
      await d.instances.refresh();
      for (const id of watched) if (!before.has(id) && listed(id)) d.instances.markIncomplete(id, true);
      return false;
    } finally {
      endJob();
      d.tasks.setBusy(null);
    }
  }

  function installVanilla(version: ManifestVersion, name: string): Promise<boolean> {
    return runInstall(name, name, async () => {
      const s = d.settings.settings.get();
      await d.api.installVersion(s.root, version.id, version.url, name, s.source);
    });
  }

  function installLoader(loader: string, gameVersion: string, loaderVersion: string, name: string): Promise<boolean> {
    return runInstall(
      name,
      name,
      async () => {
        const s = d.settings.settings.get();
        await d.api.installLoader(s.root, loader, gameVersion, loaderVersion, name, s.source);
      },
      gameVersion,
    );
  }

  /** The dropped-modpack dialog's install button; the dialog closes first. */
  async function confirmPackImport(plan: PackPlan, packName: string): Promise<void> {
    const name = packName.trim() || plan.suggested_name;
    d.nav.show('pack', null);
    await runInstall(name, name, async () => {
      const s = d.settings.settings.get();
      return await d.api.importPack(s.root, plan.path, name, s.source);
    });
  }

  /**
   * The import of a pack file chosen on the versions page, under `name` or the pack's own. It
   * runs beside other long work (it takes no turn of `busy`).
   */
  async function importPackFile(path: string, name: string | null): Promise<void> {
    const from = d.nav.route.get().page;
    const endJob = d.tasks.beginJob();
    const before = o.listedIds();
    try {
      const s = d.settings.settings.get();
      const made = await d.api.importPack(s.root, path, name, s.source);
      await d.instances.refresh();
      o.finished(`整合包「${made}」导入成功！`, made, from);
    } catch (e) {
      const part = partialSuccess(e);
      if (part?.pack) await o.partlyMade(e, part, from, name, before);
      else {
        d.log.push('error', errorText(e));
        toast(failedText('导入', e), 'error');
      }
    } finally {
      endJob();
    }
  }

  return { runInstall, installVanilla, installLoader, confirmPackImport, importPackFile };
}

/** Files dropped on the window: a pack opens its dialog, loose files go into the selected instance. */
export function createDropFlow(d: Pick<FlowDeps, 'api' | 'settings' | 'instances' | 'nav' | 'toasts'>, o: Outcomes) {
  const toast = d.toasts.show;

  async function onDrop(paths: string[] | null | undefined): Promise<void> {
    d.nav.show('dragOver', false);
    if (!Array.isArray(paths) || paths.length === 0) return;
    try {
      const plan = await d.api.inspectDrop(paths);
      if (plan.mode === 'modpack') {
        d.nav.show('pack', plan);
        return;
      }
      const settings = d.settings.settings.get();
      const target = currentInstance(d.instances.list.get(), settings.selected)?.id;
      if (!target) {
        if (!o.listUnread()) toast('请先安装一个游戏版本，再拖入模组/光影/地图文件', 'warn');
        return;
      }
      const items: [string, string][] = plan.items.map((it) => [it.path, it.kind]);
      const summary = await d.api.applyDropAssets(settings.root, target, items);
      toast(`已自动导入至「${target}」：${summary}`, 'success');
    } catch (e) {
      toast(failedText('导入拖入的文件', e), 'error');
    }
  }

  return { onDrop };
}

/** The update check and the install of what it offered, only ever at the user's word. */
export function createUpdateFlows(d: Pick<FlowDeps, 'api' | 'settings' | 'update' | 'nav' | 'toasts'>) {
  const toast = d.toasts.show;
  const checks = createRequest((feed: string, token: string) => d.api.updaterCheck(feed, token));

  /**
   * Installs an update, only ever because the user asked for it. `sha256` is the one the check
   * reported: the backend refuses a file that does not match it. After the answer the program
   * replaces itself and restarts; `installed` says so until then.
   */
  async function installUpdate(downloadUrl: string, version: string, token?: string, sha256 = ''): Promise<void> {
    if (!downloadUrl) {
      toast(`发现新版本，但更新源未上传 ${executableKind}`, 'warn');
      return;
    }
    const now = d.update.get();
    if (now.downloading || now.installed !== null) return;
    patchStore(d.update, { downloading: true, progress: { downloaded: 0, total: 0, percent: 0, stage: 'connecting' } });
    const useToken = token !== undefined ? token : d.settings.settings.get().updateToken || defaultUpdateToken;
    try {
      await d.api.updaterInstall(downloadUrl, useToken, sha256);
      patchStore(d.update, { installed: version });
      toast(`v${version ?? ''} 更新包校验完成，正在自动替换并重启…`, 'success');
    } catch (e) {
      patchStore(d.update, { downloading: false, progress: null });
      toast(failedText('自动更新', e), 'error');
    }
  }

  /**
   * Checks for an update. A feed or token passed (even empty) is used as it is. When checks
   * overlap, only the newest one's answer counts; a silent check (the one at start) has nothing
   * to add to a check under way and never takes the place of the user's. A version found is
   * offered (the update centre opens), never installed without the user's word.
   */
  async function checkUpdateNow(silent = false, feed?: string, token?: string): Promise<void> {
    if (silent && d.update.get().checking) return;
    patchStore(d.update, { checking: true });
    const s = d.settings.settings.get();
    const useFeed = feed !== undefined ? feed : s.updateFeed || defaultUpdateFeed;
    const useToken = token !== undefined ? token : s.updateToken || defaultUpdateToken;
    const out = await checks.run(useFeed, useToken);
    if ('stale' in out) return;
    if (!out.ok) {
      patchStore(d.update, { checking: false, lastCheck: 'failed' });
      if (!silent) toast(failedText('检查更新', out.error), 'error');
      return;
    }
    const info = out.value;
    patchStore(d.update, { checking: false, lastCheck: 'ok', info });
    if (info?.has_update) {
      d.nav.show('update', true);
      toast(`发现新版本 v${info.latest_version}，点击即可一键升级！`, 'success');
    } else if (!silent) {
      toast(
        info?.unconfigured
          ? '尚未设置更新源，无法检查新版本：可在「更新源配置」中填写发布仓库或更新清单地址'
          : `当前已是最新版本 v${appVersion}！`,
        info?.unconfigured ? 'info' : 'success',
      );
    }
  }

  /** Installs what the last check offered, with the token of the settings. */
  async function installUpdateNow(): Promise<void> {
    const info = d.update.get().info;
    if (!info?.has_update) return;
    await installUpdate(info.download_url ?? '', info.latest_version ?? '', undefined, info.sha256 ?? '');
  }

  return { checkUpdateNow, installUpdateNow, installUpdate };
}

/** Every flow of the page on one set of stores. */
export function createFlows(d: FlowDeps) {
  const outcomes = createOutcomes(d);
  return {
    finished: outcomes.finished,
    partlyMade: outcomes.partlyMade,
    listedIds: outcomes.listedIds,
    ...createGameFlows(d, outcomes),
    ...createInstallFlows(d, outcomes),
    ...createDropFlow(d, outcomes),
    ...createUpdateFlows(d),
  };
}

export type Flows = ReturnType<typeof createFlows>;
