// The page's settings record, kept whole as JSON in local storage under "quarn.settings".

import type { Account } from '../api/types';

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

export const SETTINGS_KEY = 'quarn.settings';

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
  accentColor: '#2BB639',
  wpOpacity: 0.86,
  wpBlur: 12,
  autoUpdate: true,
  updateFeed: '',
  updateToken: '',
};

/** Stored fields laid over the defaults; unreadable data gives the defaults. */
export function loadSettings(storage: Storage = localStorage): AppSettings {
  try {
    const stored = JSON.parse(storage.getItem(SETTINGS_KEY) ?? '{}');
    if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) throw new Error('not an object');
    if (stored.theme !== 'dark') stored.theme = 'light';
    if (!Array.isArray(stored.accounts)) stored.accounts = [];
    return { ...defaultSettings, ...stored };
  } catch {
    return { ...defaultSettings };
  }
}

export function saveSettings(settings: AppSettings, storage: Storage = localStorage): void {
  storage.setItem(SETTINGS_KEY, JSON.stringify(settings));
}
