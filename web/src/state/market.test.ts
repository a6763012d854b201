import { describe, expect, it } from 'vitest';
import type { Instance, MarketItem, MarketSearchReq, MarketSearchRes } from '../api/types';
import { instance } from '../testing/pageHarness';
import { memoryStorage } from '../testing/memoryStorage';
import { createOutcomes } from './flows';
import { createLogStore } from './logs';
import { buildSearchReq, createMarketInstaller, createMarketResults, type SearchChoice } from './market';
import { createNavStore } from './nav';
import { createSettingsStore } from './settingsStore';
import { createStore } from './store';
import { createTaskStore } from './tasks';
import { deferred } from '../testing/deferred';

const choice = (c: Partial<SearchChoice>): SearchChoice => ({
  kind: 'mod',
  platform: 'all',
  category: 'all',
  sort: 'downloads',
  text: '',
  onlyCompatible: true,
  target: { game_version: '1.20.1', loader: 'NeoForge' },
  ...c,
});

describe('the search request', () => {
  it.each<[string, Partial<SearchChoice>, Partial<MarketSearchReq>]>([
    ['mods filtered to the instance, loader in lower case', {}, { game_version: '1.20.1', loader: 'neoforge', category: 'all', sort: 'downloads' }],
    ['a query turns "downloads" into "relevance"', { text: ' jei ' }, { query: ' jei ', sort: 'relevance' }],
    ['a blank query keeps the order', { text: '  ', sort: 'downloads' }, { sort: 'downloads' }],
    ['worlds always ask CurseForge', { kind: 'world', platform: 'modrinth' }, { platform: 'curseforge', loader: null, category: null }],
    ['modpacks are never filtered', { kind: 'modpack' }, { game_version: null, loader: null }],
    ['packs get the version only', { kind: 'shader' }, { game_version: '1.20.1', loader: null }],
    ['a vanilla instance sends no loader', { target: { game_version: '1.20.1', loader: 'Vanilla' } }, { loader: null }],
    ['no instance, no filter', { target: null }, { game_version: null, loader: null }],
    ['the filter off', { onlyCompatible: false }, { game_version: null, loader: null }],
  ])('%s', (_, c, want) => {
    expect(buildSearchReq(choice(c), 72)).toMatchObject({ ...want, offset: 72 });
  });
});

const item = (uid: string, title = uid): MarketItem => ({
  uid,
  platform: uid.startsWith('cf:') ? 'curseforge' : 'modrinth',
  id: uid.slice(3),
  title,
  author: 'a',
  summary: 's',
  cn_summary: null,
  downloads: 1,
  icon_url: null,
  categories: [],
  project_type: 'mod',
  updated: '',
});

describe('the results', () => {
  const req = buildSearchReq(choice({}), 0);

  it('pages on by 36 and keeps what was shown when a next page fails', async () => {
    const answers: (MarketSearchRes | Error)[] = [
      { hits: [item('cf:1'), item('mr:a')], total_hits: 80, notice: null },
      new Error('CurseForge 镜像请求失败: 断开'),
      { hits: [item('cf:2')], total_hits: 80, notice: 'Modrinth 暂时无法访问' },
    ];
    const asked: number[] = [];
    const results = createMarketResults({
      marketSearch: async (r) => {
        asked.push(r.offset);
        const a = answers.shift()!;
        if (a instanceof Error) throw a.message;
        return a;
      },
    });
    await results.search(req);
    await results.more(req);
    expect(results.state.get()).toMatchObject({ hits: [item('cf:1'), item('mr:a')], moreError: 'CurseForge 镜像请求失败: 断开', nextOffset: 36 });
    await results.more(req);
    expect(asked).toEqual([0, 36, 36]);
    expect(results.state.get()).toMatchObject({ nextOffset: 72, moreError: null, notice: 'Modrinth 暂时无法访问' });
    expect(results.state.get().hits.map((h) => h.uid)).toEqual(['cf:1', 'mr:a', 'cf:2']);
  });

  it('a failed search is a failure, not an empty list, and the newest search wins', async () => {
    const first = deferred<MarketSearchRes>();
    const second = deferred<MarketSearchRes>();
    const queue = [first, second];
    const results = createMarketResults({ marketSearch: () => queue.shift()!.promise });
    const a = results.search(req);
    const b = results.search({ ...req, query: 'newer' });
    second.reject('两个平台都无法访问');
    first.resolve({ hits: [item('cf:old')], total_hits: 1, notice: null });
    await Promise.all([a, b]);
    expect(results.state.get()).toMatchObject({ hits: [], error: '两个平台都无法访问', answered: false, loading: false });
  });
});

describe('the results shown are those of one search', () => {
  const mods = buildSearchReq(choice({}), 0);
  const scripted = (answer: (r: MarketSearchReq) => MarketSearchRes | string) => {
    const asked: MarketSearchReq[] = [];
    const results = createMarketResults({
      marketSearch: async (r) => {
        asked.push(r);
        const a = answer(r);
        if (typeof a === 'string') throw a;
        return a;
      },
    });
    return { results, asked };
  };

  it.each<[string, Partial<MarketSearchReq>, string[]]>([
    // Their buttons would install a mod as a world, a resource pack as a shader.
    ['another kind drops the results shown', { project_type: 'world', platform: 'curseforge' }, []],
    ['the same kind with another query keeps them', { query: 'jei', sort: 'relevance' }, ['cf:1']],
  ])('a failed search of %s', async (_, change, kept) => {
    const { results } = scripted((r) => (r.query === '' && r.project_type === 'mod' ? { hits: [item('cf:1')], total_hits: 80, notice: null } : '两个平台都无法访问'));
    await results.search(mods);
    expect(await results.search({ ...mods, ...change })).toBe('failed');
    expect(results.state.get().hits.map((h) => h.uid)).toEqual(kept);
    expect(results.state.get().error).toBe('两个平台都无法访问');
    if (kept.length === 0) expect(results.state.get()).toMatchObject({ totalHits: 0, nextOffset: 0 });
  });

  it('the next page continues the search shown, not a text typed or a search that failed since', async () => {
    const { results, asked } = scripted((r) => (r.query === 'jei' ? '超时' : { hits: [item(`cf:${r.offset}`)], total_hits: 80, notice: null }));
    await results.search(mods);
    await results.search({ ...mods, query: 'jei', sort: 'relevance' });
    await results.more({ ...mods, query: 'jei', sort: 'relevance' });
    expect(asked.at(-1)).toEqual({ ...mods, offset: 36 });
    expect(results.state.get().hits.map((h) => h.uid)).toEqual(['cf:0', 'cf:36']);
  });

  it('a search superseded by a newer one says so, so that its caller reports nothing', async () => {
    const first = deferred<MarketSearchRes>();
    const queue = [first.promise, Promise.reject('两个平台都无法访问')];
    const results = createMarketResults({ marketSearch: () => queue.shift()! });
    const a = results.search(mods);
    const b = results.search({ ...mods, query: 'newer' });
    expect(await b).toBe('failed');
    first.reject('超时');
    expect(await a).toBe('stale');
    expect(results.state.get().error).toBe('两个平台都无法访问');
  });
});

describe('the installer', () => {
  // The installer on real stores and the flows' real landing; the backend answers `answer`, and
  // the instance list read again is `listing()`.
  function setup(answer: (args: unknown[]) => Promise<string>, listing: () => Instance[] = () => []) {
    const storage = memoryStorage();
    const settings = createSettingsStore(storage);
    settings.setSettings({ root: '/r', source: 'official' });
    const shown: string[] = [];
    const calls: unknown[][] = [];
    let refreshed = 0;
    const unread = createStore<string | null>(null);
    const list = createStore<Instance[]>([]);
    const instances = {
      list,
      error: unread,
      refresh: async () => {
        refreshed++;
        list.set(listing());
      },
    };
    const nav = createNavStore();
    nav.go({ page: 'discover' });
    const toasts = { show: (text: string, kind?: string) => void shown.push(`${kind}:${text}`) };
    const log = createLogStore(() => 1);
    const installer = createMarketInstaller({
      api: {
        marketInstall: (...args: unknown[]) => {
          calls.push(args);
          return answer(args);
        },
      } as never,
      settings,
      instances,
      tasks: createTaskStore(),
      toasts,
      log,
      landing: createOutcomes({ settings, instances, nav, toasts, log }),
      page: () => nav.route.get().page,
    });
    return { installer, settings, shown, calls, nav, unread, log, list, refreshed: () => refreshed };
  }

  it('refuses what cannot go into the instance before asking the backend', async () => {
    const t = setup(async () => 'x');
    await t.installer.installInto(item('cf:1'), 'mod', null, '');
    await t.installer.installInto(item('cf:1'), 'mod', instance('v', { loader: 'Vanilla' }), '');
    await t.installer.installInto(item('cf:1'), 'datapack', instance('v'), '');
    expect(t.calls).toEqual([]);
    expect(t.shown).toEqual([
      'warn:请先去「客户端下载」安装一个游戏版本',
      'warn:当前选中的「v」是纯净原版，请先安装带 Forge / Fabric / NeoForge 的客户端再装 Mod！',
      'warn:请先在左侧选择一个要安装数据包的世界存档（若无存档请先创建或导入存档）',
    ]);
    await t.installer.installInto(item('cf:1'), 'shader', instance('v', { loader: 'Vanilla' }), '');
    expect(t.calls).toHaveLength(1);

    // An instance list that could not be read is not "nothing installed".
    t.shown.length = 0;
    t.unread.set('无法读取版本目录：/r/versions');
    await t.installer.installInto(item('cf:1'), 'mod', null, '');
    expect(t.shown).toEqual(['error:读取版本列表失败：无法读取版本目录：/r/versions']);
    expect(t.calls).toHaveLength(1);
  });

  it('sends the instance as listed and names the catalogue title, the world or the pack', async () => {
    const t = setup(async (args) => (args[4] === 'datapack' ? 'dp.zip' : 'backend answer'));
    const fab = instance('fab', { loader: 'Fabric' });
    await t.installer.installInto(item('mr:a', 'Sodium'), 'mod', fab, 'ignored');
    await t.installer.installInto(item('cf:2'), 'datapack', fab, 'My World');
    expect(t.calls).toEqual([
      ['/r', 'fab', 'modrinth', 'a', 'mod', '1.20.1', 'Fabric', 'official', null],
      ['/r', 'fab', 'curseforge', '2', 'datapack', '1.20.1', 'Fabric', 'official', 'My World'],
    ]);
    expect(t.shown).toEqual(['success:已安装「Sodium」（含前置依赖）', 'success:数据包「dp.zip」已安装进存档「My World」！']);
  });

  it.each([
    ['files it could not verify', 'a.jar, b.jar（b.jar：目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验）', ['b.jar：目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验']],
    ['dependencies past the cap', 'a.jar, b.jar（前置依赖超过 25 个项目，另有 3 项未安装）', ['前置依赖超过 25 个项目，另有 3 项未安装']],
    [
      'both',
      'a.jar, b.jar（b.jar：目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验）（前置依赖超过 30 个项目，另有 1 项未安装）',
      ['b.jar：目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验', '前置依赖超过 30 个项目，另有 1 项未安装'],
    ],
  ])('says what the answer notes at its end: %s', async (_what, answer, notes) => {
    const t = setup(async () => answer);
    await t.installer.installInto(item('cf:1', 'Jade'), 'mod', instance('fab', { loader: 'Fabric' }), '');
    expect(t.shown).toEqual(['success:已安装「Jade」（含前置依赖）', ...notes.map((n) => `warn:${n}`)]);
  });

  it('marks the item while it installs; what installed but for some dependencies is a warning', async () => {
    const pending = deferred<string>();
    const t = setup(() => pending.promise);
    const run = t.installer.installInto(item('cf:1'), 'mod', instance('fab', { loader: 'Fabric' }), '');
    expect([...t.installer.installing.get()]).toEqual(['cf:1']);
    pending.reject('已安装：a.jar；但有 1 项未能安装：前置依赖 #9：该资源暂无适配 Minecraft 1.20.1 (Fabric) 的版本');
    await run;
    expect([...t.installer.installing.get()]).toEqual([]);
    expect(t.shown).toEqual(['warn:「cf:1」已安装：a.jar；但有 1 项未能安装：前置依赖 #9：该资源暂无适配 Minecraft 1.20.1 (Fabric) 的版本']);
    expect(t.refreshed()).toBe(1);
  });

  it('names the resource whose install failed', async () => {
    const t = setup(() => Promise.reject('无法下载 jade.jar：edge.forgecdn.net 服务器出错（HTTP 502 网关出错）'));
    await t.installer.installInto(item('cf:1', 'Jade'), 'mod', instance('fab', { loader: 'Fabric' }), '');
    expect(t.shown).toEqual(['error:安装「Jade」失败：无法下载 jade.jar：edge.forgecdn.net 服务器出错（HTTP 502 网关出错）']);
  });

  it('a modpack becomes the selected instance and the home page opens', async () => {
    const t = setup(async () => 'Tech Pack');
    await t.installer.installModpack(item('cf:5', 'Tech'));
    expect(t.calls).toEqual([['/r', '', 'curseforge', '5', 'modpack', '', '', 'official']]);
    expect(t.settings.settings.get().selected).toBe('Tech Pack');
    expect(t.refreshed()).toBe(1);
    expect(t.nav.route.get().page).toBe('mygame');
    expect(t.shown).toEqual(['info:开始下载并自动构建整合包「Tech」，请留意底部进度条…', 'success:整合包「Tech Pack」已安装完成！']);
  });

  it.each([
    ['names its instance', '整合包「MR Pack」已导入，但部分文件未能获取：下载整合包资源：1 个文件下载失败', ['old', 'other', 'MR Pack']],
    [
      'is a CurseForge pack, whose answer names none: the one instance that appeared',
      '整合包已创建并解压覆盖配置，但部分模组下载未完成（1 个模组找不到可用的下载源（#99/991））',
      ['old', 'MR Pack'],
    ],
  ])('a modpack made but for some files is a warning, the list read again and the instance selected: it %s', async (_what, answer, listing) => {
    const t = setup(() => Promise.reject(answer), () => listing.map((id) => instance(id)));
    t.list.set([instance('old')]);
    await t.installer.installModpack(item('mr:p', 'MR Pack'));
    expect(t.shown).toEqual(['info:开始下载并自动构建整合包「MR Pack」，请留意底部进度条…', `warn:${answer}`]);
    expect(t.refreshed()).toBe(1);
    expect(t.settings.settings.get().selected).toBe('MR Pack');
    expect(t.nav.route.get().page).toBe('mygame');
    // The backend's job logs what the pack lacks; the answer is not logged a second time.
    t.log.flush();
    expect(t.log.lines.get()).toEqual([]);
  });

  it('a CurseForge modpack made but for some files while another instance appeared too is a warning that selects nothing', async () => {
    const answer = '整合包已创建并解压覆盖配置，但部分模组下载未完成（下载失败）';
    const t = setup(() => Promise.reject(answer), () => [instance('a'), instance('b')]);
    t.settings.setSettings({ selected: 'mine' });
    await t.installer.installModpack(item('cf:p', 'CF Pack'));
    expect(t.shown.at(-1)).toBe(`warn:${answer}`);
    expect(t.settings.settings.get().selected).toBe('mine');
    expect(t.nav.route.get().page).toBe('discover');
  });
});
