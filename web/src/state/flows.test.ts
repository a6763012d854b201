import { describe, expect, it, vi } from 'vitest';
import type { Account, Instance, UpdateCheckResult } from '../api/types';
import { createFlows, type FlowApi, type Flows } from './flows';
import type { Busy } from './launch';
import { createNavStore, type Route } from './nav';
import { defaultSettings, SETTINGS_KEY, type AppSettings } from './settings';
import { createSettingsStore } from './settingsStore';
import { createStore } from './store';
import { createTaskStore } from './tasks';
import type { ToastAction } from './toasts';
import { createUpdateStore, updatePhase } from './updates';
import { deferred } from '../testing/deferred';
import { memoryStorage } from '../testing/memoryStorage';

// The flows on real stores over a storage in memory; the backend is the given functions, the
// instance list a plain store whose refresh answers `listing`, and what the flows showed is
// recorded.
function harness(
  api: Partial<FlowApi>,
  start: {
    settings?: Partial<AppSettings>;
    instances?: Instance[];
    busy?: Busy;
    listing?: () => Instance[];
    listError?: string;
    /** The page the player is on. */
    page?: string;
    dialogOpen?: () => boolean;
  } = {},
) {
  const settings = createSettingsStore(
    memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ ...defaultSettings, root: '/g', ...start.settings }) }),
  );
  const list = createStore<Instance[]>(start.instances ?? []);
  const listError = createStore<string | null>(start.listError ?? null);
  const incomplete = createStore<Readonly<Record<string, readonly string[]>>>({});
  const tasks = createTaskStore();
  if (start.busy) tasks.setBusy(start.busy);
  const update = createUpdateStore();
  const nav = createNavStore();
  if (start.page) nav.go({ page: start.page });
  const rec = {
    actions: [] as (ToastAction | undefined)[],
    toasts: [] as { text: string; kind?: string; action?: string; stays?: boolean }[],
    logs: [] as string[],
    routes: [] as Route[],
    busyHistory: [] as Busy[],
    logOpened: 0,
    refreshes: 0,
    modalOpened: 0,
    checking: [] as boolean[],
  };
  tasks.state.subscribe(() => {
    const b = tasks.state.get().busy;
    if (rec.busyHistory.at(-1) !== b) rec.busyHistory.push(b);
  });
  nav.route.subscribe(() => rec.routes.push(nav.route.get()));
  nav.dialogs.subscribe(() => {
    if (!nav.dialogs.get().update) return;
    rec.modalOpened++;
    nav.show('update', false);
  });
  update.subscribe(() => {
    const c = update.get().checking;
    if (rec.checking.at(-1) !== c) rec.checking.push(c);
  });
  const flows = createFlows({
    api: api as FlowApi,
    settings,
    instances: {
      list,
      error: listError,
      incomplete,
      refresh: async () => {
        rec.refreshes++;
        if (start.listing) list.set(start.listing());
      },
      markIncomplete: (id, on) =>
        incomplete.set((m) => ({ ...m, '/g': on ? [...(m['/g'] ?? []), id] : (m['/g'] ?? []).filter((x) => x !== id) })),
    },
    tasks,
    update,
    nav,
    toasts: {
      show: (text, kind, action, options) => {
        rec.toasts.push({ text, kind, action: action?.label, ...(options?.stays ? { stays: true } : {}) });
        rec.actions.push(action);
      },
    },
    dialogOpen: start.dialogOpen,
    log: { push: (level, text) => void rec.logs.push(`${level}:${text}`), open: createStore(false) },
  });
  const state = {
    get settings() {
      return settings.settings.get();
    },
    get busy() {
      return tasks.state.get().busy;
    },
    get running() {
      return tasks.state.get().running;
    },
    get updateInfo() {
      return update.get().info;
    },
    get incomplete() {
      return incomplete.get()['/g'] ?? [];
    },
    get pack() {
      return nav.dialogs.get().pack;
    },
    get downloading() {
      return update.get().downloading;
    },
    get phase() {
      return updatePhase(update.get());
    },
  };
  return { flows, state, rec, tasks, nav, settings };
}

const inst = (id: string) => ({ id, game_version: '1.20.1', loader: 'Vanilla' }) as Instance;
const account = { id: 'offline:s', kind: 'offline', username: 'Steve', skin: null } as Account;

describe('launch', () => {
  it('with nothing installed warns, goes to the versions page and calls nothing', async () => {
    const launch = vi.fn();
    const { flows, rec } = harness({ launch });
    await flows.launch();
    expect(rec.toasts).toEqual([{ text: '还没有安装游戏版本，先选一个版本下载吧！', kind: 'warn', action: undefined }]);
    expect(rec.routes).toEqual([{ page: 'versions' }]);
    expect(launch).not.toHaveBeenCalled();
  });

  it('an instance list that could not be read is not "nothing installed": launch and drop say what failed', async () => {
    const launch = vi.fn();
    const applyDropAssets = vi.fn();
    const jars = { mode: 'assets' as const, items: [{ path: '/d/a.jar', file_name: 'a.jar', kind: 'mods' }] };
    const { flows, rec } = harness(
      { launch, applyDropAssets, inspectDrop: vi.fn().mockResolvedValue(jars) },
      { listError: '无法读取文件夹「/g/versions」' },
    );
    await flows.launch();
    await flows.onDrop(['/d/a.jar']);
    expect(rec.toasts).toEqual([
      { text: '读取版本列表失败：无法读取文件夹「/g/versions」', kind: 'error', action: undefined },
      { text: '读取版本列表失败：无法读取文件夹「/g/versions」', kind: 'error', action: undefined },
    ]);
    expect(rec.routes).toEqual([]);
    expect(launch).not.toHaveBeenCalled();
    expect(applyDropAssets).not.toHaveBeenCalled();
  });

  it('refuses while another long task runs, with the text of each side', async () => {
    const installVersion = vi.fn();
    const { flows, rec } = harness({ installVersion }, { instances: [inst('a')], busy: 'install' });
    await flows.launch();
    await flows.installVanilla({ id: '1.21', type: 'release', url: 'u', releaseTime: '' }, '1.21');
    expect(rec.toasts.map((t) => t.text)).toEqual(['当前有下载或启动任务正在进行，请稍候', '当前有任务正在进行，请稍候']);
    expect(installVersion).not.toHaveBeenCalled();
  });

  it('starts the selected (or first) instance, stores the returned account and selects it', async () => {
    const launch = vi.fn().mockResolvedValue(account);
    const { flows, state, rec } = harness({ launch }, { instances: [inst('a'), inst('b')], settings: { selected: 'gone' } });
    await flows.launch();
    expect(launch.mock.calls[0][0]).toMatchObject({ id: 'a', account: null, username: 'Steve', root: '/g' });
    expect(state.settings.accounts).toEqual([account]);
    expect(state.settings.activeAccountId).toBe(account.id);
    expect(state.settings.selected).toBe('a');
    expect(state.running).toBe(true);
    expect(rec.toasts).toEqual([{ text: '「a」已成功启动！', kind: 'success', action: undefined }]);
    expect(rec.busyHistory).toEqual(['launch', null]);

    await flows.launch('b', 'mc.example.org');
    expect(rec.toasts[1].text).toBe('正在启动「b」并直连 mc.example.org！');
  });

  it('a failure is logged and toasted with the log action, and the task ends', async () => {
    const { flows, rec, state } = harness({ launch: vi.fn().mockRejectedValue('找不到 Java') }, { instances: [inst('a')] });
    await flows.launch('a');
    expect(rec.logs).toEqual(['error:找不到 Java']);
    expect(rec.toasts).toEqual([{ text: '启动失败：找不到 Java', kind: 'error', action: '查看日志' }]);
    expect(state.busy).toBeNull();
    expect(state.running).toBe(false);
  });

  it('stopping reports success by toast and failure by log only', async () => {
    const ok = harness({ killGame: vi.fn().mockResolvedValue(null) });
    await ok.flows.killGame();
    expect(ok.rec.toasts.map((t) => t.text)).toEqual(['已结束游戏进程']);
    const bad = harness({ killGame: vi.fn().mockRejectedValue('没有正在运行的游戏') });
    await bad.flows.killGame();
    expect(bad.rec.toasts).toEqual([]);
    expect(bad.rec.logs).toEqual(['error:没有正在运行的游戏']);
  });
});

describe('installs', () => {
  it('success selects the new instance and refreshes; failure logs, toasts and refreshes too', async () => {
    const installVersion = vi.fn().mockResolvedValueOnce(null).mockRejectedValueOnce('下载失败 (HTTP 500)');
    const { flows, state, rec } = harness({ installVersion });
    const v = { id: '1.21', type: 'release', url: 'https://x/1.21.json', releaseTime: '' };
    expect(await flows.installVanilla(v, '我的 1.21')).toBe(true);
    expect(installVersion).toHaveBeenCalledWith('/g', '1.21', 'https://x/1.21.json', '我的 1.21', 'bmclapi');
    expect(state.settings.selected).toBe('我的 1.21');
    expect(await flows.installVanilla(v, 'again')).toBe(false);
    expect(rec.toasts.map((t) => [t.text, t.action])).toEqual([
      ['「我的 1.21」安装完成，可以启动游戏啦！', undefined],
      ['安装失败：下载失败 (HTTP 500)', '查看日志'],
    ]);
    expect(rec.refreshes).toBe(2);
    expect(state.busy).toBeNull();
  });

  it('marks an instance that a failed install leaves listed; a launch or a good install clears it', async () => {
    const listed = [inst('old')];
    const installVersion = vi.fn().mockImplementation(async (_root: string, _id: string, _url: string, name: string) => {
      listed.push(inst(name));
      if (name !== 'good') throw '下载失败 (HTTP 500)';
    });
    const launch = vi.fn().mockResolvedValue(null);
    const { flows, state } = harness({ installVersion, launch }, { instances: [inst('old')], listing: () => [...listed] });
    const v = { id: '1.21', type: 'release', url: 'u', releaseTime: '' };
    await flows.installVanilla(v, 'half');
    // An instance that was there before the failed install is not marked on a guess.
    await flows.installVanilla(v, 'old');
    expect(state.incomplete).toEqual(['half']);
    await flows.launch('half');
    expect(state.incomplete).toEqual([]);
    await flows.installVanilla(v, 'broken');
    await flows.installVanilla(v, 'good');
    expect(state.incomplete).toEqual(['broken']);
  });

  it('a failed loader install marks the vanilla parent it stored as well; a good one clears both', async () => {
    const listed = [inst('1.20.4')];
    const installLoader = vi.fn().mockImplementation(async (_r: string, _l: string, game: string, _v: string, name: string) => {
      if (!listed.some((i) => i.id === game)) listed.push(inst(game));
      if (name === 'fab') throw '请求失败: meta.fabricmc.net';
      listed.push(inst(name));
    });
    const { flows, state } = harness({ installLoader }, { instances: [...listed], listing: () => [...listed] });
    expect(await flows.installLoader('fabric', '1.20.1', '0.15.11', 'fab')).toBe(false);
    // A parent that was there before is not marked on a guess.
    expect(await flows.installLoader('fabric', '1.20.4', '0.15.11', 'fab')).toBe(false);
    expect(state.incomplete).toEqual(['1.20.1']);
    expect(await flows.installLoader('fabric', '1.20.1', '0.15.11', 'fab2')).toBe(true);
    expect(state.incomplete).toEqual([]);
  });

  it('a modpack import selects the name the backend made and then shows the home page; a failed one stays', async () => {
    const importPack = vi.fn().mockResolvedValue('All the Mods (2)');
    const { flows, state, rec } = harness({ importPack }, { page: 'versions' });
    const plan = { mode: 'modpack' as const, path: '/d/atm.zip', suggested_name: 'All the Mods', format: 'curseforge', game_version: '', loader: 'forge' };
    await flows.confirmPackImport(plan, '   ');
    expect(importPack).toHaveBeenCalledWith('/g', '/d/atm.zip', 'All the Mods', 'bmclapi');
    expect(state.settings.selected).toBe('All the Mods (2)');
    expect(rec.routes).toEqual([{ page: 'mygame' }]);

    const failing = harness({ importPack: vi.fn().mockRejectedValue('坏的整合包') }, { page: 'versions' });
    await failing.flows.confirmPackImport(plan, '新名字');
    expect(failing.rec.routes).toEqual([]);
    expect(failing.rec.toasts).toEqual([{ text: '安装失败：坏的整合包', kind: 'error', action: '查看日志' }]);
  });

  it('a pack imported but for some files is a warning naming them that stays, the list read again and the home page', async () => {
    const partial = '整合包「Tech」已导入，但部分文件未能获取：下载整合包文件：2 个文件没能下载，可尝试切换下载源后重试';
    for (const run of [
      (f: Flows) => f.importPackFile('/d/tech.mrpack', null),
      (f: Flows) =>
        f.confirmPackImport({ mode: 'modpack', path: '/d/tech.mrpack', suggested_name: 'Tech', format: 'modrinth', game_version: '', loader: '' }, ''),
    ]) {
      const { flows, state, rec } = harness({ importPack: vi.fn().mockRejectedValue(partial) }, { page: 'versions' });
      await run(flows);
      expect(rec.toasts).toEqual([{ text: partial, kind: 'warn', action: undefined, stays: true }]);
      expect(rec.refreshes).toBe(1);
      expect(state.settings.selected).toBe('Tech');
      expect(rec.routes).toEqual([{ page: 'mygame' }]);
      // The backend's job logs what the pack lacks: the page does not log its answer again.
      expect(rec.logs).toEqual([]);
    }
  });

  it('a CurseForge pack made but for some files names no instance: the one its import made is selected', async () => {
    const partial =
      '整合包已创建并解压覆盖配置，但部分模组下载未完成（1 个模组找不到可用的下载源（#99/991））';
    const plan = { mode: 'modpack' as const, path: '/d/tech.zip', suggested_name: 'Tech', format: 'curseforge', game_version: '', loader: '' };
    for (const [run, listing, selected] of [
      // "Tech" was taken: the import made "Tech (2)", beside an instance made elsewhere meanwhile.
      [(f: Flows) => f.confirmPackImport(plan, ''), ['Tech', 'Other', 'Tech (2)'], 'Tech (2)'],
      [(f: Flows) => f.importPackFile('/d/tech.zip', 'Tech'), ['Tech', 'Other', 'Tech (2)'], 'Tech (2)'],
      // Under the pack's own name, which the page does not know: the one new instance.
      [(f: Flows) => f.importPackFile('/d/tech.zip', null), ['Tech', 'Pack of Tech'], 'Pack of Tech'],
      // Two new ones and no name to tell them by: nothing is selected on a guess.
      [(f: Flows) => f.importPackFile('/d/tech.zip', null), ['Tech', 'A', 'B'], 'Tech'],
    ] as const) {
      const { flows, state, rec } = harness(
        { importPack: vi.fn().mockRejectedValue(partial) },
        { page: 'versions', instances: [inst('Tech')], settings: { selected: 'Tech' }, listing: () => listing.map(inst) },
      );
      await run(flows);
      expect(rec.toasts).toEqual([{ text: partial, kind: 'warn', action: undefined, stays: true }]);
      expect(rec.logs).toEqual([]);
      expect(state.settings.selected).toBe(selected);
      expect(rec.routes).toEqual(selected === 'Tech' ? [] : [{ page: 'mygame' }]);
    }
  });

  it.each([
    ['still on the versions page', 'versions', false, true],
    ['moved to another page', 'settings', false, false],
    ['on the versions page with a dialog open', 'versions', true, false],
  ])('an install that ends with the player %s', async (_what, movedTo, dialog, jumps) => {
    const done = deferred<null>();
    const { flows, state, rec, nav, settings } = harness({ installVersion: () => done.promise }, { page: 'versions', dialogOpen: () => dialog });
    const running = flows.installVanilla({ id: '1.21', type: 'release', url: 'u', releaseTime: '' }, 'new');
    nav.go({ page: movedTo });
    rec.routes.length = 0;
    done.resolve(null);
    await running;
    expect(state.settings.selected).toBe('new');
    expect(rec.toasts.map((t) => t.text)).toEqual(['「new」安装完成，可以启动游戏啦！']);
    if (jumps) {
      expect(rec.routes).toEqual([{ page: 'mygame' }]);
      expect(rec.toasts[0].action).toBeUndefined();
    } else {
      expect(rec.routes).toEqual([]);
      expect(rec.toasts[0].action).toBe('查看');
      // The player chose another instance meanwhile: "查看" still shows the new one.
      settings.setSettings({ selected: 'other' });
      rec.actions[0]?.onClick();
      expect(rec.routes).toEqual([{ page: 'mygame' }]);
      expect(state.settings.selected).toBe('new');
    }
  });
});

describe('drop', () => {
  const jars = { mode: 'assets' as const, items: [{ path: '/d/a.jar', file_name: 'a.jar', kind: 'mods' }, { path: '/d/b.jar', file_name: 'b.jar', kind: 'mods' }] };

  it('needs an instance for loose files, and imports into the selected or first one', async () => {
    const applyDropAssets = vi.fn().mockResolvedValue('2 个模组');
    const none = harness({ inspectDrop: vi.fn().mockResolvedValue(jars), applyDropAssets });
    await none.flows.onDrop(['/d/a.jar', '/d/b.jar']);
    expect(none.rec.toasts.map((t) => t.text)).toEqual(['请先安装一个游戏版本，再拖入模组/光影/地图文件']);
    expect(applyDropAssets).not.toHaveBeenCalled();

    const some = harness(
      { inspectDrop: vi.fn().mockResolvedValue(jars), applyDropAssets },
      { instances: [inst('a'), inst('b')], settings: { selected: 'stale' }, busy: 'launch' },
    );
    await some.flows.onDrop(['/d/a.jar', '/d/b.jar']);
    expect(applyDropAssets).toHaveBeenCalledWith('/g', 'a', [['/d/a.jar', 'mods'], ['/d/b.jar', 'mods']]);
    expect(some.rec.toasts.map((t) => t.text)).toEqual(['已自动导入至「a」：2 个模组']);
  });

  it('opens the modpack dialog for a pack, ignores an empty drop, toasts failures with what failed', async () => {
    const pack = { mode: 'modpack', path: '/d/p.mrpack', suggested_name: 'P', format: 'modrinth', game_version: '1.20.1', loader: 'fabric' };
    const inspectDrop = vi.fn().mockResolvedValueOnce(pack).mockRejectedValueOnce('无法识别的文件');
    const { flows, rec, state } = harness({ inspectDrop });
    await flows.onDrop(null);
    await flows.onDrop([]);
    expect(inspectDrop).not.toHaveBeenCalled();
    await flows.onDrop(['/d/p.mrpack']);
    expect(state.pack).toEqual(pack);
    await flows.onDrop(['/d/x']);
    expect(rec.toasts).toEqual([{ text: '导入拖入的文件失败：无法识别的文件', kind: 'error', action: undefined }]);
    expect(rec.logs).toEqual([]);
  });
});

describe('update check', () => {
  const offer: UpdateCheckResult = {
    current_version: '0.3.3',
    has_update: true,
    latest_version: '0.4.0',
    download_url: 'https://x/quarn-linux',
    sha256: 'ab'.repeat(32),
  };

  it('a check that finds a version opens the centre and offers it; nothing installs until asked', async () => {
    const updaterInstall = vi.fn().mockResolvedValue({ ok: true, restarting: true });
    const updaterCheck = vi.fn().mockResolvedValue(offer);
    const { flows, rec, state } = harness({ updaterCheck, updaterInstall }, { settings: { updateFeed: 'me/quarn', updateToken: 'secret' } });
    await flows.checkUpdateNow(true);
    await Promise.resolve();
    expect(updaterCheck).toHaveBeenCalledWith('me/quarn', 'secret');
    expect(rec.modalOpened).toBe(1);
    expect(rec.toasts.map((t) => t.text)).toEqual(['发现新版本 v0.4.0，点击即可一键升级！']);
    expect(updaterInstall).not.toHaveBeenCalled();
    expect(state.phase).toBe('offered');

    // The user's install: the check's address and hash, the settings' token; then the restart.
    await flows.installUpdateNow();
    expect(updaterInstall).toHaveBeenCalledWith('https://x/quarn-linux', 'secret', 'ab'.repeat(32));
    expect(rec.toasts.at(-1)?.text).toBe('v0.4.0 更新包校验完成，正在自动替换并重启…');
    expect(state.phase).toBe('restarting');
    // Nothing installs twice.
    await flows.installUpdateNow();
    expect(updaterInstall).toHaveBeenCalledTimes(1);
  });

  it('an install under way passes through its phases and a second request waits for nothing', async () => {
    let answer!: (v: unknown) => void;
    const updaterInstall = vi.fn().mockReturnValue(new Promise((r) => (answer = r)));
    const { flows, state } = harness({ updaterCheck: vi.fn().mockResolvedValue(offer), updaterInstall });
    await flows.checkUpdateNow(true);
    const first = flows.installUpdateNow();
    expect(state.phase).toBe('installing');
    await flows.installUpdateNow();
    expect(updaterInstall).toHaveBeenCalledTimes(1);
    answer({ ok: true, restarting: true });
    await first;
    expect(state.phase).toBe('restarting');
  });

  it('a passed empty feed and token are used as they are', async () => {
    const updaterCheck = vi.fn().mockResolvedValue(offer);
    const { flows } = harness({ updaterCheck }, { settings: { updateFeed: 'me/quarn', updateToken: 'secret' } });
    await flows.checkUpdateNow(false, '', '');
    expect(updaterCheck).toHaveBeenCalledWith('', '');
  });

  it.each([
    [true, { current_version: '0.3.3', has_update: false }, []],
    [false, { current_version: '0.3.3', has_update: false }, ['当前已是最新版本 v0.3.3！']],
    [false, { current_version: '0.3.3', has_update: false, unconfigured: true }, ['尚未设置更新源，无法检查新版本：可在「更新源配置」中填写发布仓库或更新清单地址']],
  ])('no update, silent %s', async (silent, answer, texts) => {
    const { flows, rec } = harness({ updaterCheck: vi.fn().mockResolvedValue(answer) });
    await flows.checkUpdateNow(silent);
    expect(rec.toasts.map((t) => t.text)).toEqual(texts);
    expect(rec.checking).toEqual([true, false]);
  });

  it('a failed check is shown only when not silent', async () => {
    const { flows, rec } = harness({ updaterCheck: vi.fn().mockRejectedValue('网络不可达') });
    await flows.checkUpdateNow(true);
    await flows.checkUpdateNow();
    expect(rec.toasts).toEqual([{ text: '检查更新失败：网络不可达', kind: 'error', action: undefined }]);
  });

  it('when checks overlap, the earlier answer arriving late is dropped', async () => {
    let answerFirst!: (v: UpdateCheckResult) => void;
    const updaterCheck = vi
      .fn()
      .mockReturnValueOnce(new Promise((r) => (answerFirst = r)))
      .mockResolvedValueOnce({ current_version: '0.3.3', has_update: false });
    const { flows, state, rec } = harness({ updaterCheck }, { settings: { autoUpdate: false } });
    const first = flows.checkUpdateNow(true);
    await flows.checkUpdateNow(false, 'me/other', '');
    answerFirst(offer);
    await first;
    expect(state.updateInfo?.has_update).toBe(false);
    expect(rec.modalOpened).toBe(0);
    expect(rec.toasts.map((t) => t.text)).toEqual(['当前已是最新版本 v0.3.3！']);
    expect(rec.checking).toEqual([true, false]);
  });

  it('the check at start leaves the check the user started alone', async () => {
    let answer!: (v: UpdateCheckResult) => void;
    const updaterCheck = vi.fn().mockReturnValueOnce(new Promise((r) => (answer = r)));
    const { flows, rec } = harness({ updaterCheck });
    const visible = flows.checkUpdateNow(false);
    await flows.checkUpdateNow(true);
    expect(updaterCheck).toHaveBeenCalledTimes(1);
    answer({ current_version: '0.3.3', has_update: false });
    await visible;
    expect(rec.toasts.map((t) => t.text)).toEqual(['当前已是最新版本 v0.3.3！']);
    expect(rec.checking).toEqual([true, false]);
  });

  it('an install without an address warns; a failed one returns to the offer and toasts', async () => {
    const updaterInstall = vi.fn().mockRejectedValue('校验失败：更新文件的 SHA-256 与更新源公布的不一致，已取消替换以保护原程序');
    const { flows, rec, state } = harness({ updaterCheck: vi.fn().mockResolvedValue(offer), updaterInstall });
    await flows.installUpdate('', '0.4.0');
    await flows.checkUpdateNow(true);
    await flows.installUpdateNow();
    expect(rec.toasts.map((t) => t.text)).toEqual([
      '发现新版本，但更新源未上传 Linux 可执行文件',
      '发现新版本 v0.4.0，点击即可一键升级！',
      '校验失败：更新文件的 SHA-256 与更新源公布的不一致，已取消替换以保护原程序',
    ]);
    expect(state.downloading).toBe(false);
    expect(state.phase).toBe('offered');
  });
});
