// The resource market without React: its vocabulary, the search request it sends, the list of
// results with its paging (the newest search wins; a failure is kept as a failure, never shown as
// an empty list), and the install of an item into the selected instance.

import type { BackendApi } from '../api/backendApi';
import type { FileEntry, Instance, MarketItem, MarketSearchReq } from '../api/types';
import { errorText, failedText, userMessage } from './errors';
import type { Outcomes } from './flows';
import { listFailedText, type InstancesStore } from './instances';
import type { LogStore } from './logs';
import { answerNotes, partialSuccess, type PartialSuccess } from './partial';
import { createRequest } from './request';
import type { SettingsStore } from './settingsStore';
import { createStore, type Store } from './store';
import type { TaskStore } from './tasks';
import type { ToastStore } from './toasts';

export type MarketKind = 'mod' | 'world' | 'modpack' | 'resourcepack' | 'shader' | 'datapack';

export const marketKinds: { value: MarketKind; label: string }[] = [
  { value: 'mod', label: '精品 Mod 模组' },
  { value: 'world', label: '精品地图存档' },
  { value: 'modpack', label: '大型整合包' },
  { value: 'resourcepack', label: '高清材质包' },
  { value: 'shader', label: '唯美光影包' },
  { value: 'datapack', label: '实用数据包' },
];

export const marketCategories: { id: string; label: string }[] = [
  { id: 'all', label: '全部分类' },
  { id: 'adventure', label: '冒险 RPG' },
  { id: 'technology', label: '科技工业' },
  { id: 'magic', label: '魔法奥术' },
  { id: 'utility', label: '实用工具' },
  { id: 'optimization', label: '性能优化' },
  { id: 'food', label: '农业美食' },
  { id: 'decoration', label: '建筑装饰' },
  { id: 'worldgen', label: '地形群系' },
  { id: 'equipment', label: '武器装备' },
  { id: 'storage', label: '背包仓储' },
  { id: 'mobs', label: '生物怪物' },
];

export const hotModKeywords = [
  '暮色森林', '机械动力', '农夫乐事', '拔刀剑', '冰火传说', '灾变', '枪械',
  '车万女仆', '小地图', '物品管理器', '连锁挖矿', '精妙背包', '史诗战斗', '宝可梦',
];

export const hotWorldKeywords = ['空岛', '单方块', '跑酷', '解密', '生存', '冒险', '现代城市', '城堡'];

export const sortOptions = [
  { value: 'downloads', label: '下载最多' },
  { value: 'relevance', label: '综合推荐' },
  { value: 'updated', label: '最新更新' },
  { value: 'follows', label: '人气热门' },
];

export const platformOptions = [
  { value: 'all', label: '双源' },
  { value: 'curseforge', label: 'CF' },
  { value: 'modrinth', label: 'MR' },
];

/** Hits a page of results adds; the next page starts this much further on. */
export const PAGE_STEP = 36;

export function isMarketKind(kind: string | undefined): kind is MarketKind {
  return marketKinds.some((k) => k.value === kind);
}

export interface SearchChoice {
  kind: MarketKind;
  platform: string;
  category: string;
  sort: string;
  text: string;
  onlyCompatible: boolean;
  /** The instance the results are filtered to, when there is one. */
  target: Pick<Instance, 'game_version' | 'loader'> | null;
}

/** The request of one search: worlds only on CurseForge; the instance filter never for modpacks. */
export function buildSearchReq(c: SearchChoice, offset: number): MarketSearchReq {
  const filterOn = c.onlyCompatible && c.target !== null && c.kind !== 'modpack';
  const loader = c.target?.loader ?? '';
  return {
    platform: c.kind === 'world' ? 'curseforge' : c.platform,
    query: c.text,
    project_type: c.kind,
    game_version: filterOn ? (c.target?.game_version ?? null) : null,
    loader: filterOn && c.kind === 'mod' && loader !== 'Vanilla' ? loader.toLowerCase() : null,
    category: c.kind === 'mod' ? c.category : null,
    sort: c.text.trim() !== '' && c.sort === 'downloads' ? 'relevance' : c.sort,
    offset,
  };
}

export interface ResultsState {
  hits: MarketItem[];
  totalHits: number;
  nextOffset: number;
  /** A first page is being asked for. */
  loading: boolean;
  /** A next page is being asked for. */
  loadingMore: boolean;
  /** The last first-page search failed (the list shown is the one before it). */
  error: string | null;
  /** The last next-page search failed. */
  moreError: string | null;
  /** A catalogue that did not answer in a search of both. */
  notice: string | null;
  /** A search has answered at least once. */
  answered: boolean;
}

/** How a search ended; "stale" when a newer one superseded it (its outcome is not kept). */
export type SearchOutcome = 'ok' | 'failed' | 'stale';

export interface MarketResults {
  readonly state: Store<ResultsState>;
  /** The first page for the request (the newest search wins). */
  search(req: MarketSearchReq): Promise<SearchOutcome>;
  /** The next page of the search whose results are shown (`req` when none is). */
  more(req: MarketSearchReq): Promise<SearchOutcome>;
  /** Drops the answer of the search under way (its outcome is "stale"): the page was left. */
  cancel(): void;
}

const emptyResults: ResultsState = {
  hits: [],
  totalHits: 0,
  nextOffset: 0,
  loading: false,
  loadingMore: false,
  error: null,
  moreError: null,
  notice: null,
  answered: false,
};

export function createMarketResults(api: Pick<BackendApi, 'marketSearch'>): MarketResults {
  const state = createStore<ResultsState>(emptyResults);
  // First pages and next pages share one request, so a new search drops a page still coming.
  const request = createRequest((req: MarketSearchReq) => api.marketSearch(req));
  // The search whose results are shown: a next page continues it, whatever was typed or has
  // failed since.
  let shown: MarketSearchReq | null = null;

  async function run(req: MarketSearchReq, append: boolean): Promise<SearchOutcome> {
    state.set((s) => (append ? { ...s, loadingMore: true, moreError: null } : { ...s, loading: true, error: null }));
    const out = await request.run(req);
    if (!out.ok && 'stale' in out) return 'stale';
    // Results of another kind are not kept past a failed search: their buttons would install
    // them as the kind now chosen (a mod as a world, a resource pack as a shader).
    const drop = !out.ok && !append && shown !== null && shown.project_type !== req.project_type;
    if (out.ok && !append) shown = req;
    if (drop) shown = null;
    state.set((s) => {
      const done = { ...s, loading: false, loadingMore: false };
      if (!out.ok) {
        if (append) return { ...done, moreError: out.error };
        if (drop) return { ...done, hits: [], totalHits: 0, nextOffset: 0, notice: null, error: out.error };
        return { ...done, error: out.error };
      }
      const hits = Array.isArray(out.value?.hits) ? out.value.hits : [];
      return {
        ...done,
        hits: append ? [...s.hits, ...hits] : hits,
        totalHits: Number(out.value?.total_hits ?? 0) || 0,
        nextOffset: req.offset + PAGE_STEP,
        notice: out.value?.notice ?? null,
        answered: true,
        error: null,
        moreError: null,
      };
    });
    return out.ok ? 'ok' : 'failed';
  }

  return {
    state,
    search: (req) => run({ ...req, offset: 0 }, false),
    more: (req) => run({ ...(shown ?? req), offset: state.get().nextOffset }, true),
    cancel() {
      request.cancel();
      state.set((s) => (s.loading || s.loadingMore ? { ...s, loading: false, loadingMore: false } : s));
    },
  };
}

export interface InstallDeps {
  api: Pick<BackendApi, 'marketInstall'>;
  settings: SettingsStore;
  instances: Pick<InstancesStore, 'refresh' | 'error'>;
  tasks: Pick<TaskStore, 'beginJob'>;
  toasts: Pick<ToastStore, 'show'>;
  log: Pick<LogStore, 'push'>;
  /**
   * Where the player lands when a modpack's instance is made, whole (`finished`) or but for some
   * files (`partlyMade`, which compares the list with `listedIds` from before the install).
   */
  landing: Pick<Outcomes, 'finished' | 'partlyMade' | 'listedIds'>;
  /** The page the player is on. */
  page(): string;
}

/** The items whose install runs (several may run side by side). */
export function createMarketInstaller(d: InstallDeps) {
  const installing = createStore<ReadonlySet<string>>(new Set());
  const mark = (uid: string, on: boolean) =>
    installing.set((s) => {
      const next = new Set(s);
      if (on) next.add(uid);
      else next.delete(uid);
      return next;
    });

  /**
   * Runs one install. A failure is said once, in the words it came in: an answer that is a partial
   * success (`partialSuccess`) as a warning, `partly` deciding for a pack's; any other as the
   * install of that resource that failed.
   */
  async function run(item: MarketItem, body: () => Promise<void>, partly?: (e: unknown, part: PartialSuccess) => Promise<void>) {
    mark(item.uid, true);
    const endJob = d.tasks.beginJob();
    try {
      await body();
    } catch (e) {
      const part = partialSuccess(e);
      if (part?.pack && partly) {
        await partly(e, part);
      } else if (part) {
        // Some of the files are in: told after the resource's name, and the instance's list of
        // mods read again.
        d.log.push('warn', `「${item.title}」${errorText(e)}`);
        d.toasts.show(`「${item.title}」${userMessage(e)}`, 'warn');
        void d.instances.refresh();
      } else {
        d.log.push('error', `安装「${item.title}」失败：${errorText(e)}`);
        d.toasts.show(failedText(`安装「${item.title}」`, e), 'error');
      }
    } finally {
      endJob();
      mark(item.uid, false);
    }
  }

  /**
   * A modpack becomes a new instance, which is then selected and shown (or offered, see
   * `finished`); one made but for some files is a warning and selected all the same.
   */
  function installModpack(item: MarketItem): Promise<void> {
    const from = d.page();
    const before = d.landing.listedIds();
    return run(
      item,
      async () => {
        d.toasts.show(`开始下载并自动构建整合包「${item.title}」，请留意底部进度条…`, 'info');
        const s = d.settings.settings.get();
        const name = await d.api.marketInstall(s.root, '', item.platform, item.id, 'modpack', '', '', s.source);
        await d.instances.refresh();
        d.landing.finished(`整合包「${name}」已安装完成！`, name, from);
      },
      (e, part) => d.landing.partlyMade(e, part, from, null, before),
    );
  }

  /** Anything else into the target instance; a data pack into the chosen world. */
  function installInto(item: MarketItem, kind: MarketKind, target: Instance | null, targetSave: string): Promise<void> {
    if (!target) {
      // An instance list that could not be read is not "nothing installed".
      const unread = d.instances.error.get();
      if (unread !== null) d.toasts.show(listFailedText(unread), 'error');
      else d.toasts.show('请先去「客户端下载」安装一个游戏版本', 'warn');
      return Promise.resolve();
    }
    if (kind === 'mod' && target.loader === 'Vanilla') {
      d.toasts.show(`当前选中的「${target.id}」是纯净原版，请先安装带 Forge / Fabric / NeoForge 的客户端再装 Mod！`, 'warn');
      return Promise.resolve();
    }
    if (kind === 'datapack' && !targetSave) {
      d.toasts.show('请先在左侧选择一个要安装数据包的世界存档（若无存档请先创建或导入存档）', 'warn');
      return Promise.resolve();
    }
    return run(item, async () => {
      const s = d.settings.settings.get();
      const name = await d.api.marketInstall(
        s.root,
        target.id,
        item.platform,
        item.id,
        kind,
        target.game_version,
        target.loader,
        s.source,
        kind === 'datapack' ? targetSave : null,
      );
      if (kind === 'world') d.toasts.show(`地图「${name}」已自动解压进存档，启动单人游戏即可游玩！`, 'success');
      else if (kind === 'datapack') d.toasts.show(`数据包「${name}」已安装进存档「${targetSave}」！`, 'success');
      else {
        d.toasts.show(`已安装「${item.title}」（含前置依赖）`, 'success');
        // What the answer notes at its end (files the catalogue gave no SHA-1 for, dependencies
        // past the cap) is said too.
        for (const note of answerNotes(name)) d.toasts.show(note, 'warn');
      }
      void d.instances.refresh();
    });
  }

  return { installing, installModpack, installInto };
}

export type MarketInstaller = ReturnType<typeof createMarketInstaller>;

/** The worlds a data pack can go into: folders of the instance's "saves". */
export function worldChoices(entries: FileEntry[] | null | undefined): FileEntry[] {
  return Array.isArray(entries) ? entries.filter((e) => e && typeof e.file_name === 'string') : [];
}
