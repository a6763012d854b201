import { describe, expect, it, vi } from 'vitest';
import type { Account } from '../api/types';
import { createAccountFlows, isSkinSize, type AccountApi } from './accounts';
import { defaultSettings, SETTINGS_KEY, type AppSettings } from './settings';
import { createSettingsStore } from './settingsStore';
import { memoryStorage } from '../testing/memoryStorage';
import { account } from '../testing/records';


// The flows over a settings store in memory; the backend is the given functions (any other
// refuses), and the toasts they showed are recorded.
function harness(api: Partial<AccountApi>, start: Partial<AppSettings> = {}) {
  const settings = createSettingsStore(
    memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ ...defaultSettings, ...start }) }),
  );
  const toasts: string[] = [];
  const refuse = () => Promise.reject('Command x not found');
  const full = new Proxy(api, { get: (t, k: string) => (t as Record<string, unknown>)[k] ?? vi.fn(refuse) });
  const flows = createAccountFlows({
    api: full as AccountApi,
    settings,
    toasts: { show: (text, kind) => void toasts.push(`${kind}:${text}`) },
  });
  const stored = () => settings.settings.get();
  return { flows, settings, toasts, stored };
}

describe('account flows', () => {
  it('stores an account from the sign-in window, and hands out the address in a browser', async () => {
    const ms = account('ms:1', { kind: 'microsoft', username: 'Notch' });
    const msLogin = vi.fn(async (redirect?: string | null) =>
      !redirect ? { sign_in_url: 'https://login/authorize', redirect_prefix: 'https://login/desktop' } : ms,
    );
    const h = harness({ msLogin });
    await expect(h.flows.signInMicrosoft()).resolves.toEqual({
      sign_in_url: 'https://login/authorize',
      redirect_prefix: 'https://login/desktop',
    });
    expect(h.stored().accounts).toEqual([]);

    expect(await h.flows.finishMicrosoft('   ')).toBe(false);
    expect(msLogin).toHaveBeenCalledTimes(1);
    expect(await h.flows.finishMicrosoft(' https://login/desktop?code=c ')).toBe(true);
    expect(msLogin).toHaveBeenLastCalledWith('https://login/desktop?code=c');
    expect(h.stored()).toMatchObject({ accounts: [ms], activeAccountId: 'ms:1', username: 'Notch' });
    expect(h.toasts).toEqual(['warn:请粘贴登录完成后浏览器地址栏中的完整地址', 'success:微软正版登录成功：欢迎 Notch！']);

    // The window's own answer is the account at once.
    const w = harness({ msLogin: async () => ms });
    await expect(w.flows.signInMicrosoft()).resolves.toBeNull();
    expect(w.stored().accounts).toEqual([ms]);
  });

  it('shows a refused sign-in in the backend words and stores nothing', async () => {
    const h = harness({
      msLogin: async () => Promise.reject('已关闭登录窗口'),
      yggLogin: async () => Promise.reject('输入的邮箱与密码不匹配'),
      createOfflineAccount: async () => Promise.reject('请输入角色名称'),
    });
    await expect(h.flows.signInMicrosoft()).resolves.toBeNull();
    await expect(h.flows.signInYggdrasil('https://s', 'u', 'p')).resolves.toBeNull();
    await expect(h.flows.addOffline('x')).resolves.toBe(false);
    expect(h.toasts).toEqual(['error:已关闭登录窗口', 'error:输入的邮箱与密码不匹配', 'error:请输入角色名称']);
    expect(h.stored().accounts).toEqual([]);
  });

  it('checks the inputs before asking the backend', async () => {
    const h = harness({});
    expect(await h.flows.addOffline('  ')).toBe(false);
    expect(await h.flows.signInYggdrasil(' ', 'u', 'p')).toBeNull();
    expect(await h.flows.signInYggdrasil('s', ' ', 'p')).toBeNull();
    expect(await h.flows.signInYggdrasil('s', 'u', '')).toBeNull();
    expect(await h.flows.fetchSkin(' ')).toBeNull();
    expect(await h.flows.applySkin('data:image/png;base64,AA', 'slim')).toBe(false);
    expect(h.toasts).toEqual([
      'warn:请输入离线角色名',
      'warn:请输入外置登录皮肤站地址',
      'warn:请输入皮肤站邮箱/账号和密码',
      'warn:请输入皮肤站邮箱/账号和密码',
      'warn:请输入正版玩家英文 ID',
      'warn:请先在左侧选择或创建一个角色',
    ]);
  });

  it('signs in at a skin site directly or after the choice of a character', async () => {
    const done = account('ygg:a:1', { kind: 'yggdrasil', username: 'Solo', ygg_server_name: '测试站' });
    const choice = {
      step: 'choose_profile' as const,
      profiles: [{ id: '1', name: 'A' }, { id: '2', name: 'B' }],
      access_token: 'at',
      client_token: 'ct',
      api_root: 'https://s/api',
      server_name: '测试站',
    };
    const yggLogin = vi.fn(async (_server: string, _username: string, password: string) =>
      password.trim() === 'one' ? { step: 'done' as const, account: done } : choice,
    );
    const bound = account('ygg:a:2', { kind: 'yggdrasil', username: 'B' });
    const yggSelectProfile = vi.fn(async () => bound);
    const h = harness({ yggLogin, yggSelectProfile });

    expect(await h.flows.signInYggdrasil(' https://s ', ' u ', ' one ')).toBe('done');
    expect(yggLogin).toHaveBeenLastCalledWith('https://s', 'u', ' one ');  // the password as typed
    expect(h.stored().accounts).toEqual([done]);

    expect(await h.flows.signInYggdrasil('https://s', 'u', 'two')).toEqual(choice);
    expect(h.stored().accounts).toEqual([done]);
    expect(await h.flows.chooseProfile(choice, choice.profiles[1])).toBe(true);
    expect(yggSelectProfile).toHaveBeenCalledWith('https://s/api', '测试站', 'at', 'ct', '2', 'B');
    expect(h.stored()).toMatchObject({ accounts: [bound, done], activeAccountId: 'ygg:a:2' });
    expect(h.toasts).toEqual(['success:登录成功：Solo（测试站）', 'success:已绑定角色「B」']);
  });

  it('refreshes a saved account without changing which one is active', async () => {
    const a = account('a', { kind: 'yggdrasil' });
    const b = account('b', { kind: 'microsoft' });
    const refreshAccount = vi.fn(async (x: Account) => ({ ...x, access_token: 'fresh', username: `${x.id}!` }));
    const h = harness({ refreshAccount }, { accounts: [a, b], activeAccountId: 'a' });
    await h.flows.refresh(b);
    expect(h.stored()).toMatchObject({ activeAccountId: 'a', username: 'a' });
    expect(h.stored().accounts.map((x) => [x.id, x.access_token])).toEqual([['a', 't'], ['b', 'fresh']]);
    await h.flows.refresh(a);
    expect(h.stored()).toMatchObject({ activeAccountId: 'a', username: 'a!' });
    expect(h.toasts).toEqual(['success:账号「b!」令牌与皮肤已刷新', 'success:账号「a!」令牌与皮肤已刷新']);
  });

  it('an account removed while it was refreshed or its skin changed is not saved again', async () => {
    const a = account('a', { kind: 'microsoft' });
    const b = account('b', { kind: 'yggdrasil' });
    // Each answer arrives after the user removed the account it belongs to.
    const removedFirst = <T,>(answer: (x: Account) => T) => async (x: Account) => {
      h.settings.removeAccount(x.id);
      return answer(x);
    };
    const h = harness(
      {
        refreshAccount: removedFirst((x) => ({ ...x, access_token: 'fresh' })),
        skinApply: removedFirst((x) => ({ account: { ...x, skin: 'data:image/png;base64,bQ==' }, message: '皮肤已上传' })),
        skinReset: removedFirst((x) => ({ account: { ...x, skin: null }, message: '已恢复默认角色皮肤' })),
      },
      { accounts: [a, b], activeAccountId: 'a' },
    );
    await h.flows.refresh(b);
    expect(h.stored().accounts.map((x) => x.id)).toEqual(['a']);
    expect(await h.flows.applySkin('data:image/png;base64,bQ==', 'classic')).toBe(false);
    expect(h.stored().accounts).toEqual([]);
    h.settings.upsertAccount(a);
    expect(await h.flows.resetSkin()).toBe(false);
    expect(h.stored().accounts).toEqual([]);
    // What the service did is still said; nothing claims the account was kept.
    expect(h.toasts).toEqual(['success:皮肤已上传', 'info:已恢复默认角色皮肤']);
  });

  it('loads, fetches, applies and resets skins for the active account', async () => {
    const active = account('a');
    const skinApply = vi.fn(async (acc: Account, skin: string, model: string) => ({
      account: { ...acc, skin, skin_model: model },
      message: '离线自定义皮肤已保存！',
    }));
    const skinReset = vi.fn(async (acc: Account) => ({ account: { ...acc, skin: null, skin_model: null }, message: '已恢复默认角色皮肤' }));
    const pickFiles = vi.fn(async () => [] as string[]);
    const h = harness(
      {
        pickFiles,
        skinLoadFile: async () => ({ data_uri: 'data:image/png;base64,Zg==', width: 64, height: 32 }),
        skinFetchMojang: async () => ({ data_uri: 'data:image/png;base64,bQ==', model: 'slim', resolved_name: 'Dinnerbone' }),
        skinApply,
        skinReset,
      },
      { accounts: [active], activeAccountId: 'a' },
    );
    expect(await h.flows.pickSkinFile()).toBeNull();  // the picker was cancelled: nothing said
    pickFiles.mockResolvedValueOnce(['/skins/a.png']);
    expect(await h.flows.pickSkinFile()).toBe('data:image/png;base64,Zg==');
    expect(pickFiles).toHaveBeenLastCalledWith('选择 Minecraft 皮肤图片 (.png)', 'png', false);
    expect((await h.flows.fetchSkin(' Dinnerbone '))?.model).toBe('slim');

    expect(await h.flows.applySkin(null, 'slim')).toBe(false);
    expect(await h.flows.applySkin('data:image/png;base64,bQ==', 'slim')).toBe(true);
    expect(skinApply).toHaveBeenCalledWith(active, 'data:image/png;base64,bQ==', 'slim');
    expect(h.stored().accounts[0]).toMatchObject({ skin: 'data:image/png;base64,bQ==', skin_model: 'slim' });
    expect(await h.flows.resetSkin()).toBe(true);
    expect(h.stored().accounts[0]).toMatchObject({ skin: null, skin_model: null });
    expect(h.toasts).toEqual([
      'info:已载入皮肤贴图（64×32），点击「应用并同步皮肤」即可生效',
      'success:已获取正版玩家「Dinnerbone」的皮肤（Alex 细手臂）',
      'warn:请先导入本地 PNG 皮肤图片或输入正版 ID 获取皮肤',
      'success:离线自定义皮肤已保存！',
      'info:已恢复默认角色皮肤',
    ]);
  });

  it.each([
    [64, 64, true],
    [64, 32, true],
    [128, 128, true],
    [128, 64, true],
    [32, 32, false],
    [32, 16, false],
    [64, 48, false],
    [64, 128, false],
  ])('an image of %i×%i chosen in the page is a skin: %s', (w, h, ok) => {
    expect(isSkinSize(w, h)).toBe(ok);
  });
});
