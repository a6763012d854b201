// The shared state and operations that the application root hands to every screen.

import { createContext, useContext } from 'react';
import type { Account, Instance, ProgEvt, UpdateCheckResult, UpdateProgress, VersionManifest } from '../api/types';
import type { Busy } from './launch';
import type { LogEntry } from './logs';
import type { AppSettings, InstanceSettings, InstanceSettingsMap } from './settings';
import type { ToastAction, ToastKind } from './toasts';

export type PageId = 'mygame' | 'discover' | 'versions' | 'servers' | 'settings';

/** Where the page is: the page id, the settings page's tab, the market's kind and search text. */
export interface Route {
  page: PageId | string;
  tab?: string;
  kind?: string;
  query?: string;
}

export type ManifestVersion = VersionManifest['versions'][number];

export interface AppContextValue {
  settings: AppSettings;
  setSettings: (patch: Partial<AppSettings>) => void;
  instanceSettings: InstanceSettingsMap;
  updateInstanceSetting: (id: string, entry: InstanceSettings | null) => void;
  renameInstanceSetting: (oldId: string, newId: string) => void;
  deleteInstanceSetting: (id: string) => void;
  wallpaper: string | null;
  setWallpaperUri: (uri: string | null) => void;
  activeAccount: Account | null;
  upsertAccount: (account: Account, makeActive?: boolean) => void;
  removeAccount: (id: string) => void;
  openAccountModal: () => void;
  openOnboarding: () => void;
  openUpdateModal: () => void;
  updateInfo: UpdateCheckResult | null;
  updateChecking: boolean;
  updateDownloading: boolean;
  updateProgress: UpdateProgress | null;
  checkUpdateNow: (silent?: boolean, feed?: string, token?: string) => Promise<void>;
  installUpdateNow: () => Promise<void>;
  logOpen: boolean;
  setLogOpen: (open: boolean) => void;
  instances: Instance[];
  refreshInstances: () => Promise<void>;
  route: Route;
  go: (route: Route) => void;
  logs: LogEntry[];
  clearLogs: () => void;
  pushLog: (level: string, text: string) => void;
  progress: ProgEvt | null;
  busy: Busy;
  running: boolean;
  launch: (id?: string, server?: string) => Promise<void>;
  killGame: () => Promise<void>;
  installVanilla: (version: ManifestVersion, name: string) => Promise<boolean>;
  installLoader: (loader: string, gameVersion: string, loaderVersion: string, name: string) => Promise<boolean>;
  showToast: (text: string, kind?: ToastKind, action?: ToastAction) => void;
  getManifest: (force?: boolean) => Promise<VersionManifest>;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error('useApp outside the application root');
  return value;
}
