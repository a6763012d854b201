import { describe, expect, it } from 'vitest';
import type { Account } from '../api/types';
import {
  accountKindLabel,
  activeAccountOf,
  defaultSettings,
  hasInstanceOverride,
  INSTANCE_SETTINGS_KEY,
  loadInstanceSettings,
  loadSettings,
  saveSettings,
  SETTINGS_KEY,
  withAccount,
  withInstanceRenamed,
  withInstanceSetting,
  withoutAccount,
  withoutInstanceSetting,
  type AppSettings,
} from './settings';
import { memoryStorage as storage } from '../testing/memoryStorage';
import { createSettingsStore } from './settingsStore';
import { createAppModel } from './app';
import type { BackendApi } from '../api/backendApi';

const acc = (id: string, username = id, extra: Partial<Account> = {}) => ({ id, username, kind: 'offline', ...extra }) as Account;

describe('loadSettings', () => {
  it.each([
    ['absent', undefined, {}],
    ['invalid JSON', '{oops', {}],
    ['an array', '[1]', {}],
    ['null', 'null', {}],
    ['an unknown theme', '{"theme":"blue"}', { theme: 'light' }],
    ['accounts that are not a list', '{"accounts":{}}', { accounts: [] }],
    ['an older record without the accent', '{"memory":2048}', { memory: 2048, accentColor: '#2BB639' }],
    ['the dark theme', '{"theme":"dark","root":"/g"}', { theme: 'dark', root: '/g' }],
    // Values of the wrong kind take their default instead of breaking a later reading.
    ['a null account and a broken one', '{"accounts":[null,{"username":"x"},{"id":"a","kind":"offline"}]}', {
      accounts: [{ id: 'a', kind: 'offline' }],
    }],
    ['null and mistyped fields', '{"root":null,"memory":"4096","selected":7,"autoUpdate":"no","wpBlur":null}', {}],
    ['a number that is not finite', '{"memory":1e999}', {}],
  ])('%s', (_name, stored, expected) => {
    const s = loadSettings(storage(stored === undefined ? {} : { [SETTINGS_KEY]: stored }));
    expect(s).toEqual({ ...defaultSettings, ...expected });
  });

  it('keeps stored fields the defaults lack through a save', () => {
    const st = storage({ [SETTINGS_KEY]: '{"futureField":7}' });
    saveSettings({ ...loadSettings(st), memory: 1024 }, st);
    expect(JSON.parse(st.getItem(SETTINGS_KEY)!)).toMatchObject({ futureField: 7, memory: 1024 });
  });

  it('reads storage that throws as the defaults', () => {
    const broken = { getItem: () => { throw new Error('denied'); } } as unknown as Storage;
    expect(loadSettings(broken)).toEqual(defaultSettings);
  });
});

describe('instance overrides', () => {
  it.each([
    ['absent', undefined, {}],
    ['not an object', '"x"', {}],
    ['garbage', '{', {}],
    ['a map', '{"a":{"memory":2048}}', { a: { memory: 2048 } }],
    ['entries that are not objects', '{"a":null,"b":3,"c":{"java":"/j"}}', { c: { java: '/j' } }],
  ])('load: %s', (_n, stored, expected) => {
    expect(loadInstanceSettings(storage(stored === undefined ? {} : { [INSTANCE_SETTINGS_KEY]: stored }))).toEqual(expected);
  });

  it('removes an entry whose values are all null or empty, stores others whole', () => {
    const map = { a: { memory: 1024 }, b: { java: '/j' } };
    expect(withInstanceSetting(map, 'a', { memory: null, java: '', extraJvm: null, winWidth: null, winHeight: null })).toEqual({
      b: { java: '/j' },
    });
    expect(withInstanceSetting(map, 'b', null)).toEqual({ a: { memory: 1024 } });
    expect(withInstanceSetting(map, 'a', { winWidth: 800, java: null })).toEqual({ a: { winWidth: 800, java: null }, b: { java: '/j' } });
  });

  it('renames and deletes only existing entries', () => {
    const map = { a: { memory: 1 }, b: { memory: 2 } };
    expect(withInstanceRenamed(map, 'x', 'y')).toBeNull();
    expect(withInstanceRenamed(map, 'a', 'a')).toBeNull();
    expect(withInstanceRenamed(map, 'a', 'b')).toEqual({ b: { memory: 1 } });
    expect(withoutInstanceSetting(map, 'x')).toBeNull();
    expect(withoutInstanceSetting(map, 'a')).toEqual({ b: { memory: 2 } });
  });

  it.each([
    [undefined, false],
    [{}, false],
    [{ memory: null, java: '', extraJvm: '', winWidth: null }, false],
    [{ memory: 0 }, true],
    [{ java: '/usr/bin/java' }, true],
    [{ extraJvm: '-Xss2m' }, true],
    [{ winHeight: 600 }, true],
  ])('hasInstanceOverride(%j) is %s', (entry, expected) => {
    expect(hasInstanceOverride(entry)).toBe(expected);
  });
});

describe('accounts', () => {
  const base: AppSettings = { ...defaultSettings, accounts: [acc('a', 'Alex'), acc('b', 'Bob')], activeAccountId: 'b', username: 'Bob' };

  it('puts a new account first and makes it active', () => {
    expect(withAccount(base, acc('c', 'Cat'))).toEqual({
      accounts: [acc('c', 'Cat'), acc('a', 'Alex'), acc('b', 'Bob')],
      activeAccountId: 'c',
      username: 'Cat',
    });
  });

  it('without making it active keeps the active account (or takes the new one when none is)', () => {
    expect(withAccount(base, acc('c', 'Cat'), false)).toMatchObject({ activeAccountId: 'b', username: 'Bob' });
    expect(withAccount({ ...base, activeAccountId: '' }, acc('c', 'Cat'), false)).toMatchObject({ activeAccountId: 'c', username: 'Cat' });
  });

  it('replaces a saved account in place', () => {
    const r = withAccount(base, acc('a', 'Alex2', { access_token: 't' }), false);
    expect(r.accounts.map((a) => a.username)).toEqual(['Alex2', 'Bob']);
    expect(r.activeAccountId).toBe('b');
  });

  it('removing the active account falls back to the first; removing the last leaves Steve', () => {
    expect(withoutAccount(base, 'b')).toEqual({ accounts: [acc('a', 'Alex')], activeAccountId: 'a', username: 'Alex' });
    expect(withoutAccount({ ...base, accounts: [acc('b', 'Bob')] }, 'b')).toEqual({ accounts: [], activeAccountId: '', username: 'Steve' });
  });

  it('the active account is the one named, else the first, else none', () => {
    expect(activeAccountOf(base)?.id).toBe('b');
    expect(activeAccountOf({ ...base, activeAccountId: 'gone' })?.id).toBe('a');
    expect(activeAccountOf({ accounts: [], activeAccountId: 'b' })).toBeNull();
    // A record changed behind the page's back never makes the lookup throw.
    expect(activeAccountOf({ accounts: [null, undefined, 5] as unknown as Account[], activeAccountId: 'b' })).toBeNull();
    expect(activeAccountOf({ accounts: null as unknown as Account[], activeAccountId: '' })).toBeNull();
  });

  it('a stored null account loads and the page finds the valid one active', () => {
    const s = loadSettings(storage({ [SETTINGS_KEY]: '{"accounts":[null,{"id":"a","username":"A"}],"activeAccountId":"a"}' }));
    expect(activeAccountOf(s)?.username).toBe('A');
  });

  it.each([
    [acc('m', 'm', { kind: 'microsoft' }), '微软正版'],
    [acc('y', 'y', { kind: 'yggdrasil', ygg_server_name: 'LittleSkin' }), 'LittleSkin'],
    [acc('y', 'y', { kind: 'yggdrasil', ygg_server_name: null }), '外置皮肤站'],
    [acc('o', 'o'), '离线模式'],
    [null, '离线模式'],
  ])('accountKindLabel %#', (a, label) => {
    expect(accountKindLabel(a)).toBe(label);
  });
});

describe('settings store', () => {
  it('says when a change could not be saved (once while saving fails), and keeps the change in the page', () => {
    const st = storage({ [SETTINGS_KEY]: '{"memory":2048}' });
    let full = true;
    const setItem = st.setItem.bind(st);
    st.setItem = (k, v) => {
      if (full) throw new DOMException('quota', 'QuotaExceededError');
      setItem(k, v);
    };
    const failed: string[] = [];
    const store = createSettingsStore(st, { onSaveFailed: (key) => failed.push(key) });
    store.setSettings({ memory: 6144 });
    store.updateInstanceSetting('a', { memory: 1024 });
    store.setSettings({ java: '/j' });
    expect(failed).toEqual([SETTINGS_KEY, INSTANCE_SETTINGS_KEY]);
    expect(store.settings.get()).toMatchObject({ memory: 6144, java: '/j' });
    expect(JSON.parse(st.getItem(SETTINGS_KEY)!)).toEqual({ memory: 2048 });

    full = false;
    store.setSettings({ wpBlur: 4 });
    expect(JSON.parse(st.getItem(SETTINGS_KEY)!)).toMatchObject({ memory: 6144, java: '/j', wpBlur: 4 });
    full = true;
    store.setSettings({ wpBlur: 5 });
    expect(failed).toEqual([SETTINGS_KEY, INSTANCE_SETTINGS_KEY, SETTINGS_KEY]);
  });

  it('the page tells the player by an error toast', () => {
    const st = storage();
    st.setItem = () => {
      throw new DOMException('quota', 'QuotaExceededError');
    };
    const app = createAppModel({} as BackendApi, { storage: st });
    app.settings.setSettings({ memory: 8192 });
    expect(app.toasts.list.get().map((t) => [t.kind, t.text])).toEqual([
      ['error', '设置未能保存：本地存储已满或不可用，重启后这次更改会丢失'],
    ]);
  });
});
