// The settings concern: the settings record and the per-instance overrides, each loaded once
// and written whole on every change, with the account operations that change the record.

import type { Account } from '../api/types';
import {
  activeAccountOf,
  INSTANCE_SETTINGS_KEY,
  loadInstanceSettings,
  loadSettings,
  saveInstanceSettings,
  saveSettings,
  SETTINGS_KEY,
  withAccount,
  withInstanceRenamed,
  withInstanceSetting,
  withoutAccount,
  withoutInstanceSetting,
  type AppSettings,
  type InstanceSettings,
  type InstanceSettingsMap,
} from './settings';
import { createStore, type Store } from './store';

export interface SettingsStore {
  readonly settings: Store<AppSettings>;
  readonly overrides: Store<InstanceSettingsMap>;
  /** Merges `patch` into the settings and saves them. */
  setSettings(patch: Partial<AppSettings>): void;
  updateInstanceSetting(id: string, entry: InstanceSettings | null): void;
  renameInstanceSetting(oldId: string, newId: string): void;
  deleteInstanceSetting(id: string): void;
  upsertAccount(account: Account, makeActive?: boolean): void;
  removeAccount(id: string): void;
  activeAccount(): Account | null;
}

/**
 * `onSaveFailed` hears of a record that could not be written (a full or unavailable storage):
 * once when its saving starts to fail, again only after a save of it succeeded in between. The
 * change stays in the page either way.
 */
export function createSettingsStore(
  storage: Storage = localStorage,
  opts: { onSaveFailed?: (key: string) => void } = {},
): SettingsStore {
  const settings = createStore(loadSettings(storage));
  const overrides = createStore(loadInstanceSettings(storage));
  const failing = new Set<string>();
  const saved = (key: string, ok: boolean) => {
    if (ok) failing.delete(key);
    else if (!failing.has(key)) {
      failing.add(key);
      opts.onSaveFailed?.(key);
    }
  };

  const setSettings = (patch: Partial<AppSettings>) => {
    const next = { ...settings.get(), ...patch } as AppSettings;
    saved(SETTINGS_KEY, saveSettings(next, storage));
    settings.set(next);
  };
  const replaceOverrides = (next: InstanceSettingsMap | null) => {
    if (!next) return;
    saved(INSTANCE_SETTINGS_KEY, saveInstanceSettings(next, storage));
    overrides.set(next);
  };

  return {
    settings,
    overrides,
    setSettings,
    updateInstanceSetting: (id, entry) => replaceOverrides(withInstanceSetting(overrides.get(), id, entry)),
    renameInstanceSetting: (oldId, newId) => replaceOverrides(withInstanceRenamed(overrides.get(), oldId, newId)),
    deleteInstanceSetting: (id) => replaceOverrides(withoutInstanceSetting(overrides.get(), id)),
    upsertAccount: (account, makeActive = true) => setSettings(withAccount(settings.get(), account, makeActive)),
    removeAccount: (id) => setSettings(withoutAccount(settings.get(), id)),
    activeAccount: () => activeAccountOf(settings.get()),
  };
}
