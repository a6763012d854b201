// The instance concern: the instances of the current game root in the backend's order, and the
// instances whose last install failed. A failed install can leave an instance that is listed
// but misses files; the page marks it until a launch (which completes missing files) or a new
// install succeeds, and keeps the marks under "quarn.incompleteInstances" (root -> ids).

import type { BackendApi } from '../api/backendApi';
import type { Instance } from '../api/types';
import { failedText } from './errors';
import { createRequest } from './request';
import { readItem, writeItem, type AppSettings } from './settings';
import { createStore, type Store } from './store';

/** What a failed instance listing is told as, where it stands in for the list or stops an action. */
export function listFailedText(error: unknown): string {
  return failedText('读取版本列表', error);
}

export const INCOMPLETE_KEY = 'quarn.incompleteInstances';

export type IncompleteMap = Readonly<Record<string, readonly string[]>>;

export interface InstancesStore {
  readonly list: Store<Instance[]>;
  /** The last listing's failure as the backend said it; null once a listing succeeds. */
  readonly error: Store<string | null>;
  readonly incomplete: Store<IncompleteMap>;
  /**
   * Lists the instances again; the newest listing wins. A failure is kept in `error` for the page
   * to show (the list of the same root stays, another root's goes) and logged once while it lasts.
   */
  refresh(): Promise<void>;
  /** Marks (or clears) an instance of the current root as left incomplete by an install. */
  markIncomplete(id: string, incomplete: boolean): void;
}

const NONE: readonly string[] = [];

/** The ids marked incomplete under `root`. */
export function incompleteIn(map: IncompleteMap, root: string): readonly string[] {
  return map[root] ?? NONE;
}

function loadIncomplete(storage: Storage): IncompleteMap {
  try {
    const v: unknown = JSON.parse(readItem(storage, INCOMPLETE_KEY) ?? '{}');
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out: Record<string, string[]> = {};
    for (const [root, ids] of Object.entries(v)) {
      if (Array.isArray(ids)) out[root] = ids.filter((id): id is string => typeof id === 'string');
    }
    return out;
  } catch {
    return {};
  }
}

export function createInstancesStore(deps: {
  api: Pick<BackendApi, 'instances'>;
  settings: () => AppSettings;
  pushLog: (level: string, text: string) => void;
  storage?: Storage;
}): InstancesStore {
  const storage = deps.storage ?? localStorage;
  const list = createStore<Instance[]>([]);
  const error = createStore<string | null>(null);
  // The root the shown list belongs to.
  let listedRoot: string | null = null;
  const incomplete = createStore<IncompleteMap>(loadIncomplete(storage));
  const listing = createRequest((root: string, isolation: string) => deps.api.instances(root, isolation));

  const setIds = (root: string, ids: readonly string[]) => {
    const map = { ...incomplete.get() };
    if (ids.length === 0) delete map[root];
    else map[root] = ids;
    incomplete.set(map);
    writeItem(storage, INCOMPLETE_KEY, JSON.stringify(map));
  };

  return {
    list,
    error,
    incomplete,
    async refresh() {
      const { root, isolation } = deps.settings();
      if (!root) return;
      const out = await listing.run(root, isolation || 'auto');
      if ('stale' in out) return;
      if (!out.ok) {
        if (error.get() !== out.error) deps.pushLog('error', `读取版本列表失败：${out.error}`);
        if (listedRoot !== root) list.set([]);
        error.set(out.error);
        return;
      }
      const items = Array.isArray(out.value) ? out.value : [];
      listedRoot = root;
      list.set(items);
      error.set(null);
      // Marks of instances that are gone (deleted, renamed elsewhere) go with them.
      const marked = incompleteIn(incomplete.get(), root);
      const kept = marked.filter((id) => items.some((i) => i.id === id));
      if (kept.length !== marked.length) setIds(root, kept);
    },
    markIncomplete(id, on) {
      const root = deps.settings().root;
      const marked = incompleteIn(incomplete.get(), root);
      if (marked.includes(id) === on) return;
      setIds(root, on ? [...marked, id] : marked.filter((x) => x !== id));
    },
  };
}
