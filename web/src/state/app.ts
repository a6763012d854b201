// The page's state, split by concern into stores, and the hooks that screens read them with.
// The application root makes one `AppModel` and provides it; a screen reads a concern with its
// hook (re-rendering when that concern changes) and acts through `useAppModel()`:
//
//     const settings = useSettings();
//     const { nav, toasts, flows } = useAppModel();
//     toasts.show('已保存', 'success');
//
// Nothing here renders; the stores and flows are plain objects that tests can drive directly.

import { createContext, useContext } from 'react';
import type { BackendApi } from '../api/backendApi';
import type { LateAnswer } from '../api/bridge';
import type { Account, Instance, VersionManifest } from '../api/types';
import { createAccountFlows, type AccountFlows } from './accounts';
import { createFlows, type Flows } from './flows';
import { createInstancesStore, incompleteIn, type InstancesStore } from './instances';
import { createLateOutcomes } from './late';
import { currentInstance } from './launch';
import { dialogOpen } from './layers';
import { createLogStore, type LogEntry, type LogStore } from './logs';
import { createMarketInstaller, type MarketInstaller } from './market';
import { createNavStore, type NavStore, type RootDialogs, type Route } from './nav';
import { createRequest, type Request, type RunOutcome } from './request';
import { activeAccountOf, INSTANCE_SETTINGS_KEY, type AppSettings, type InstanceSettingsMap } from './settings';
import { createSettingsStore, type SettingsStore } from './settingsStore';
import { createStore, useStore, type Store } from './store';
import { createTaskStore, type TaskState, type TaskStore } from './tasks';
import { createToastStore, type ToastItem, type ToastStore } from './toasts';
import { createUpdateStore, type UpdateState, type UpdateStore } from './updates';

export type { ManifestVersion } from './flows';
export type { PageId, Route } from './nav';

/** The version manifest, fetched once while the page runs unless a caller forces it. */
export interface ManifestSource {
  readonly request: Request<[string], VersionManifest>;
  load(force?: boolean): Promise<RunOutcome<VersionManifest>>;
}

/** The wallpaper as a data URI (null: none); `load` asks the backend for the root's one. */
export interface WallpaperSource {
  readonly uri: Store<string | null>;
  load(root: string): Promise<void>;
}

export interface AppModel {
  readonly api: BackendApi;
  readonly settings: SettingsStore;
  readonly instances: InstancesStore;
  readonly log: LogStore;
  readonly toasts: ToastStore;
  readonly tasks: TaskStore;
  readonly update: UpdateStore;
  readonly nav: NavStore;
  readonly manifest: ManifestSource;
  readonly wallpaper: WallpaperSource;
  readonly flows: Flows;
  readonly accounts: AccountFlows;
  /** The market's installs, which go on when the market page is left. */
  readonly market: MarketInstaller;
  /** Says how a call that the page before this one made has ended (state/late.ts). */
  readonly late: (answer: LateAnswer) => Promise<void>;
}

export function createAppModel(
  api: BackendApi,
  opts: { storage?: Storage; session?: Storage; dialogs?: Partial<RootDialogs> } = {},
): AppModel {
  const storage = opts.storage ?? localStorage;
  let lastId = 0;
  const nextId = () => ++lastId;
  // The toasts not yet read are kept for a reload of this tab (and only this tab).
  const toasts = createToastStore(nextId, opts.session ?? sessionStorage);
  const settings = createSettingsStore(storage, {
    onSaveFailed: (key) =>
      toasts.show(
        key === INSTANCE_SETTINGS_KEY
          ? '版本独立设置未能保存：本地存储已满或不可用，重启后这次更改会丢失'
          : '设置未能保存：本地存储已满或不可用，重启后这次更改会丢失',
        'error',
      ),
  });
  const log = createLogStore(nextId);
  const tasks = createTaskStore();
  const update = createUpdateStore();
  const nav = createNavStore(opts.dialogs);
  const instances = createInstancesStore({ api, settings: settings.settings.get, pushLog: log.push, storage });

  const manifestRequest = createRequest((source: string) => api.manifest(source));
  const manifest: ManifestSource = {
    request: manifestRequest,
    load(force = false) {
      const cached = manifestRequest.state.get().data;
      if (cached && !force) return Promise.resolve({ ok: true, value: cached });
      return manifestRequest.run(settings.settings.get().source);
    },
  };

  const wallpaperRequest = createRequest((root: string) => api.getWallpaper(root));
  const uri = createStore<string | null>(null);
  const wallpaper: WallpaperSource = {
    uri,
    async load(root) {
      const out = await wallpaperRequest.run(root);
      // A failure keeps the wallpaper shown.
      if (out.ok) uri.set(out.value?.data_uri ? out.value.data_uri : null);
    },
  };

  const flows = createFlows({ api, settings, instances, tasks, update, nav, toasts, log, dialogOpen });
  const accounts = createAccountFlows({ api, settings, toasts });
  const market = createMarketInstaller({
    api,
    settings,
    instances,
    tasks,
    toasts,
    log,
    landing: flows,
    page: () => nav.route.get().page,
  });
  const late = createLateOutcomes({ settings, instances, tasks, toasts, log, outcomes: flows });
  return { api, settings, instances, log, toasts, tasks, update, nav, manifest, wallpaper, flows, accounts, market, late };
}

export const AppModelContext = createContext<AppModel | null>(null);

/** The stores and flows of the application root. */
export function useAppModel(): AppModel {
  const value = useContext(AppModelContext);
  if (!value) throw new Error('useAppModel outside the application root');
  return value;
}

// ---------------------------------------------------------------------------------------------
// One hook per concern: each re-renders its component when that concern changes.

export function useSettings(): AppSettings {
  return useStore(useAppModel().settings.settings);
}

export function useInstanceSettings(): InstanceSettingsMap {
  return useStore(useAppModel().settings.overrides);
}

export function useActiveAccount(): Account | null {
  return useStore(useAppModel().settings.settings, activeAccountOf);
}

export function useInstances(): Instance[] {
  return useStore(useAppModel().instances.list);
}

/** The last instance listing's failure (raw), null while the listing succeeds. */
export function useInstancesError(): string | null {
  return useStore(useAppModel().instances.error);
}

/** The selected instance when listed, else the first, else null. */
export function useCurrentInstance(): Instance | null {
  const instances = useInstances();
  const selected = useSettings().selected;
  return currentInstance(instances, selected);
}

/** The ids of the current root's instances that a failed install left incomplete. */
export function useIncompleteIds(): readonly string[] {
  const root = useSettings().root;
  return useStore(useAppModel().instances.incomplete, (m) => incompleteIn(m, root));
}

export function useRoute(): Route {
  return useStore(useAppModel().nav.route);
}

export function useRootDialogs(): RootDialogs {
  return useStore(useAppModel().nav.dialogs);
}

export function useTasks(): TaskState {
  return useStore(useAppModel().tasks.state);
}

/** Only the one long task of the root (null, "launch" or "install"), not every progress event. */
export function useBusy(): TaskState['busy'] {
  return useStore(useAppModel().tasks.state, selectBusy);
}

const selectBusy = (s: TaskState) => s.busy;

export function useUpdate(): UpdateState {
  return useStore(useAppModel().update);
}

export function useLogLines(): LogEntry[] {
  return useStore(useAppModel().log.lines);
}

export function useLogOpen(): boolean {
  return useStore(useAppModel().log.open);
}

export function useToastList(): ToastItem[] {
  return useStore(useAppModel().toasts.list);
}

export function useWallpaper(): string | null {
  return useStore(useAppModel().wallpaper.uri);
}
