// The account and skin actions of the account panel: sign-ins of the three kinds, refreshing a
// saved account, and the wardrobe's skin loading, fetching, applying and reset. Every account a
// command answers is stored through the settings store; every failure becomes one toast in the
// user's words and changes nothing else. The panel keeps its own inputs and busy flags; these
// flows tell it what happened. Nothing here knows React.

import type { BackendApi, MojangSkin } from '../api/backendApi';
import type { Account, MsSignInAddress, YggLoginResult, YggProfile } from '../api/types';
import { userMessage } from './errors';
import type { SettingsStore } from './settingsStore';
import type { ToastStore } from './toasts';

export type AccountApi = Pick<
  BackendApi,
  | 'msLogin'
  | 'createOfflineAccount'
  | 'yggLogin'
  | 'yggSelectProfile'
  | 'refreshAccount'
  | 'pickFiles'
  | 'skinLoadFile'
  | 'skinFetchMojang'
  | 'skinApply'
  | 'skinReset'
>;

export interface AccountDeps {
  api: AccountApi;
  settings: Pick<SettingsStore, 'settings' | 'upsertAccount' | 'activeAccount'>;
  toasts: Pick<ToastStore, 'show'>;
}

/** A sign-in at a skin site that waits for the user to pick a character. */
export type YggChoice = Extract<YggLoginResult, { step: 'choose_profile' }>;

/**
 * Whether an image chosen in the page has a skin's shape: at least 64 wide, as high as wide or
 * half as high (64×64, 64×32 and their high-resolution forms).
 */
export function isSkinSize(width: number, height: number): boolean {
  return width >= 64 && (height === width || height * 2 === width);
}

export function isSignInAddress(r: Account | MsSignInAddress): r is MsSignInAddress {
  return typeof (r as MsSignInAddress).sign_in_url === 'string';
}

export function createAccountFlows(d: AccountDeps) {
  const toast = d.toasts.show;
  const failed = (e: unknown) => toast(userMessage(e), 'error');
  /** Runs an action; its failure becomes one toast and answers `otherwise`. */
  async function attempt<T>(otherwise: T, action: () => Promise<T>): Promise<T> {
    try {
      return await action();
    } catch (e) {
      failed(e);
      return otherwise;
    }
  }
  const store = (account: Account) => d.settings.upsertAccount(account, true);
  // An answer about a saved account is kept only while the account is still saved: one the
  // user removed meanwhile (with its tokens) does not come back.
  const stillSaved = (id: string) => d.settings.settings.get().accounts.some((a) => a.id === id);

  async function msDone(r: Account | MsSignInAddress): Promise<MsSignInAddress | null> {
    if (isSignInAddress(r)) return r;
    store(r);
    toast(`微软正版登录成功：欢迎 ${r.username}！`, 'success');
    return null;
  }

  return {
    /**
     * Starts a Microsoft sign-in. The window's own sign-in window answers with the account; in
     * a browser the answer is the address to open there, whose final address comes back
     * through `finishMicrosoft`. Null when the sign-in is over (done or failed).
     */
    async signInMicrosoft(): Promise<MsSignInAddress | null> {
      return attempt(null, async () => msDone(await d.api.msLogin(null)));
    },

    /** Ends a browser sign-in with the address the browser ended on; true when signed in. */
    async finishMicrosoft(redirect: string): Promise<boolean> {
      const pasted = redirect.trim();
      if (!pasted) {
        toast('请粘贴登录完成后浏览器地址栏中的完整地址', 'warn');
        return false;
      }
      return attempt(false, async () => (await msDone(await d.api.msLogin(pasted))) === null);
    },

    /** True when the offline player was added (the panel then clears the name). */
    async addOffline(name: string): Promise<boolean> {
      const trimmed = name.trim();
      if (!trimmed) {
        toast('请输入离线角色名', 'warn');
        return false;
      }
      return attempt(false, async () => {
        const account = await d.api.createOfflineAccount(trimmed);
        store(account);
        toast(`已切换至离线角色「${account.username}」`, 'success');
        return true;
      });
    },

    /**
     * Signs in at a skin site: 'done' with the account stored, the character choice when the
     * user must pick one, null when it did not start or failed.
     */
    async signInYggdrasil(server: string, username: string, password: string): Promise<'done' | YggChoice | null> {
      const site = server.trim();
      if (!site) {
        toast('请输入外置登录皮肤站地址', 'warn');
        return null;
      }
      if (!username.trim() || !password) {
        toast('请输入皮肤站邮箱/账号和密码', 'warn');
        return null;
      }
      return attempt(null, async () => {
        const r = await d.api.yggLogin(site, username.trim(), password);
        if (r.step !== 'done') return r;
        store(r.account);
        toast(`登录成功：${r.account.username}（${r.account.ygg_server_name ?? ''}）`, 'success');
        return 'done';
      });
    },

    /** Binds the picked character; true when the account is stored. */
    async chooseProfile(choice: YggChoice, profile: YggProfile): Promise<boolean> {
      return attempt(false, async () => {
        const account = await d.api.yggSelectProfile(
          choice.api_root,
          choice.server_name,
          choice.access_token,
          choice.client_token,
          profile.id,
          profile.name,
        );
        store(account);
        toast(`已绑定角色「${account.username}」`, 'success');
        return true;
      });
    },

    /** Renews a saved account; it becomes active only when it already was. */
    async refresh(account: Account): Promise<void> {
      return attempt(undefined, async () => {
        const wasActive = d.settings.activeAccount()?.id === account.id;
        const fresh = await d.api.refreshAccount(account);
        if (!stillSaved(account.id)) return;
        d.settings.upsertAccount(fresh, wasActive);
        toast(`账号「${fresh.username}」令牌与皮肤已刷新`, 'success');
      });
    },

    /** A PNG picked with the system's picker, as a data URI; null when none was loaded. */
    async pickSkinFile(): Promise<string | null> {
      return attempt(null, async () => {
        const [path] = await d.api.pickFiles('选择 Minecraft 皮肤图片 (.png)', 'png', false);
        if (!path) return null;
        const file = await d.api.skinLoadFile(path);
        toast(`已载入皮肤贴图（${file.width}×${file.height}），点击「应用并同步皮肤」即可生效`, 'info');
        return file.data_uri;
      });
    },

    /** A premium player's skin; null when it could not be had. */
    async fetchSkin(name: string): Promise<MojangSkin | null> {
      const trimmed = name.trim();
      if (!trimmed) {
        toast('请输入正版玩家英文 ID', 'warn');
        return null;
      }
      return attempt(null, async () => {
        const skin = await d.api.skinFetchMojang(trimmed);
        const model = skin.model === 'slim' ? 'Alex 细手臂' : 'Steve 粗手臂';
        toast(`已获取正版玩家「${skin.resolved_name}」的皮肤（${model}）`, 'success');
        return skin;
      });
    },

    /** Makes `skin` the active account's skin; true when it was applied. */
    async applySkin(skin: string | null, model: string): Promise<boolean> {
      const account = d.settings.activeAccount();
      if (!account) {
        toast('请先在左侧选择或创建一个角色', 'warn');
        return false;
      }
      if (!skin) {
        toast('请先导入本地 PNG 皮肤图片或输入正版 ID 获取皮肤', 'warn');
        return false;
      }
      return attempt(false, async () => {
        const change = await d.api.skinApply(account, skin, model);
        const kept = stillSaved(account.id);
        if (kept) store(change.account);
        toast(change.message, 'success');
        return kept;
      });
    },

    /** Back to the default skin; true when reset. */
    async resetSkin(): Promise<boolean> {
      const account = d.settings.activeAccount();
      if (!account) return false;
      return attempt(false, async () => {
        const change = await d.api.skinReset(account);
        const kept = stillSaved(account.id);
        if (kept) store(change.account);
        toast(change.message, 'info');
        return kept;
      });
    },
  };
}

export type AccountFlows = ReturnType<typeof createAccountFlows>;
