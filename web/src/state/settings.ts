// The page's own records in local storage: the settings record under "quarn.settings", the
// per-instance overrides under "quarn.instanceSettings", and the account helpers that every
// screen uses. Each record is read once at start and written whole on every change.

import type { Account } from '../api/types';
import { DEFAULT_ACCENT_HEX } from './theme';

export interface AppSettings {
  root: string;
  source: string;
  java: string;
  memory: number;
  username: string;
  theme: 'light' | 'dark';
  selected: string;
  accounts: Account[];
  activeAccountId: string;
  winWidth: number;
  winHeight: number;
  extraJvm: string;
  isolation: string;
  accentColor: string;
  wpOpacity: number;
  wpBlur: number;
  autoUpdate: boolean;
  updateFeed: string;
  updateToken: string;
  [extra: string]: unknown;
}

/** One instance's overrides; null (or absent) follows the global value. */
export interface InstanceSettings {
  memory?: number | null;
  java?: string | null;
  winWidth?: number | null;
  winHeight?: number | null;
  extraJvm?: string | null;
}

export type InstanceSettingsMap = Record<string, InstanceSettings>;

export const SETTINGS_KEY = 'quarn.settings';
export const INSTANCE_SETTINGS_KEY = 'quarn.instanceSettings';
export const SERVERS_KEY = 'quarn.servers';
export const ONBOARDED_KEY = 'quarn.onboarded';
export const LAST_SEEN_VERSION_KEY = 'quarn.lastSeenVersion';

export const defaultSettings: AppSettings = {
  root: '',
  source: 'bmclapi',
  java: 'auto',
  memory: 4096,
  username: 'Steve',
  theme: 'light',
  selected: '',
  accounts: [],
  activeAccountId: '',
  winWidth: 1280,
  winHeight: 720,
  extraJvm: '',
  isolation: 'auto',
  accentColor: DEFAULT_ACCENT_HEX,
  wpOpacity: 0.86,
  wpBlur: 12,
  autoUpdate: true,
  updateFeed: '',
  updateToken: '',
};

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** A stored item, or null when absent or when storage cannot be read at all. */
export function readItem(storage: Storage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes one item; a full or unavailable storage must not stop the page. Answers whether it was written. */
export function writeItem(storage: Storage, key: string, value: string): boolean {
  try {
    storage.setItem(key, value);
    return true;
  } catch (e) {
    console.error(`无法写入本地存储「${key}」`, e);
    return false;
  }
}

/** A stored account the page can use: an object with a text id (the rest is the backend's). */
function isAccount(v: unknown): v is Account {
  return isPlainObject(v) && typeof v.id === 'string';
}

/**
 * Stored fields laid over the defaults; unreadable data gives the defaults. A stored field of
 * the wrong kind (a number where text belongs, null, a broken account) takes its default, so no
 * later reading of the record can fail on it; fields the defaults lack are kept as stored.
 */
export function loadSettings(storage: Storage = localStorage): AppSettings {
  try {
    const stored: unknown = JSON.parse(readItem(storage, SETTINGS_KEY) ?? '{}');
    if (!isPlainObject(stored)) return { ...defaultSettings };
    const out: Record<string, unknown> = { ...defaultSettings, ...stored };
    for (const [key, fallback] of Object.entries(defaultSettings)) {
      const v = stored[key];
      const fits = typeof v === typeof fallback && (typeof v !== 'number' || Number.isFinite(v));
      if (!fits && !Array.isArray(fallback)) out[key] = fallback;
    }
    if (out.theme !== 'dark') out.theme = 'light';
    out.accounts = Array.isArray(stored.accounts) ? stored.accounts.filter(isAccount) : [];
    return out as AppSettings;
  } catch {
    return { ...defaultSettings };
  }
}

export function saveSettings(settings: AppSettings, storage: Storage = localStorage): boolean {
  return writeItem(storage, SETTINGS_KEY, JSON.stringify(settings));
}

/** The stored override map; entries that are not objects are left out. */
export function loadInstanceSettings(storage: Storage = localStorage): InstanceSettingsMap {
  try {
    const stored: unknown = JSON.parse(readItem(storage, INSTANCE_SETTINGS_KEY) ?? '{}');
    if (!isPlainObject(stored)) return {};
    return Object.fromEntries(Object.entries(stored).filter(([, v]) => isPlainObject(v))) as InstanceSettingsMap;
  } catch {
    return {};
  }
}

export function saveInstanceSettings(map: InstanceSettingsMap, storage: Storage = localStorage): boolean {
  return writeItem(storage, INSTANCE_SETTINGS_KEY, JSON.stringify(map));
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function hasInstanceOverride(entry: InstanceSettings | null | undefined): boolean {
  if (!entry) return false;
  return (
    (entry.memory ?? null) !== null ||
    nonEmpty(entry.java) ||
    nonEmpty(entry.extraJvm) ||
    (entry.winWidth ?? null) !== null ||
    (entry.winHeight ?? null) !== null
  );
}

// ---------------------------------------------------------------------------------------------
// Override map changes. Each answers the new map, or null when nothing changes (nothing is written).

export function withInstanceSetting(
  map: InstanceSettingsMap,
  id: string,
  entry: InstanceSettings | null | undefined,
): InstanceSettingsMap {
  const next = { ...map };
  const empty = !entry || Object.values(entry).every((v) => v === null || v === undefined || v === '');
  if (empty) delete next[id];
  else next[id] = entry;
  return next;
}

export function withInstanceRenamed(map: InstanceSettingsMap, oldId: string, newId: string): InstanceSettingsMap | null {
  if (oldId === newId || !Object.prototype.hasOwnProperty.call(map, oldId)) return null;
  const next = { ...map, [newId]: map[oldId] };
  delete next[oldId];
  return next;
}

export function withoutInstanceSetting(map: InstanceSettingsMap, id: string): InstanceSettingsMap | null {
  if (!Object.prototype.hasOwnProperty.call(map, id)) return null;
  const next = { ...map };
  delete next[id];
  return next;
}

// ---------------------------------------------------------------------------------------------
// Accounts

/** The account whose id is `activeAccountId`, else the first account, else null. */
export function activeAccountOf(settings: Pick<AppSettings, 'accounts' | 'activeAccountId'>): Account | null {
  const list = Array.isArray(settings.accounts) ? settings.accounts.filter(isAccount) : [];
  return list.find((a) => a.id === settings.activeAccountId) ?? list[0] ?? null;
}

export function accountKindLabel(account: Account | null | undefined): string {
  if (account?.kind === 'microsoft') return '微软正版';
  if (account?.kind === 'yggdrasil') return account.ygg_server_name || '外置皮肤站';
  return '离线模式';
}

type AccountFields = Pick<AppSettings, 'accounts' | 'activeAccountId' | 'username'>;

/** The fields that change when an account is saved (replaced in place, or put first). */
export function withAccount(settings: AppSettings, account: Account, makeActive = true): AccountFields {
  const list = settings.accounts;
  const at = list.findIndex((a) => a.id === account.id);
  const accounts = at >= 0 ? list.map((a, i) => (i === at ? account : a)) : [account, ...list];
  const activeAccountId = makeActive || !settings.activeAccountId ? account.id : settings.activeAccountId;
  const active = accounts.find((a) => a.id === activeAccountId) ?? account;
  return { accounts, activeAccountId, username: active.username };
}

/** The fields that change when an account is removed. */
export function withoutAccount(settings: AppSettings, id: string): AccountFields {
  const accounts = settings.accounts.filter((a) => a.id !== id);
  const active = accounts.find((a) => a.id === settings.activeAccountId) ?? accounts[0] ?? null;
  return { accounts, activeAccountId: active?.id ?? '', username: active?.username ?? 'Steve' };
}
