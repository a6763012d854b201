import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api/bridge';
import type { Account } from '../api/types';
import { renderApp, ScriptedBackend, settle, storedSettings, storeSettings, toastTexts } from '../testing/pageHarness';
import { littleSkinApiRoot } from './AccountPanel';
import { account } from '../testing/records';
import { deferred } from '../testing/deferred';


const skinUri = 'data:image/png;base64,iVBORw0KGgo=';
let backend: ScriptedBackend;

beforeEach(() => {
  backend = new ScriptedBackend().on('list_instances', () => []);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const dialog = () => screen.getByRole('dialog', { name: '角色皮肤衣柜 & 多账号管理' });
const chip = () => document.querySelector('.top-user') as HTMLElement;
const rows = () => [...dialog().querySelectorAll<HTMLElement>('.acc-row')];
const activeRowId = () => dialog().querySelector<HTMLElement>('.acc-row.active')?.dataset.id;

async function openPanel(tab?: string) {
  renderApp();
  await settle();
  fireEvent.click(chip());
  if (tab) fireEvent.click(within(dialog()).getByRole('button', { name: tab }));
}

function type(label: string | RegExp, value: string) {
  fireEvent.change(within(dialog()).getByLabelText(label), { target: { value } });
}

describe('account panel', () => {
  it('without any account shows Steve offline and asks for a character before applying', async () => {
    storeSettings({ accounts: [] });
    backend.on('skin_ctl', () => ({ data_uri: skinUri, model: 'classic', resolved_name: 'Notch' }));
    await openPanel();
    const stage = dialog().querySelector('.acc-stage') as HTMLElement;
    expect(stage.textContent).toContain('Steve');
    expect(stage.textContent).toContain('离线模式');
    expect(dialog().textContent).toContain('还没有添加账号，请在右侧登录或创建角色');
    type('2. 或输入正版玩家 ID 一键提取同款皮肤', 'Notch');
    fireEvent.click(within(dialog()).getByRole('button', { name: '提取皮肤' }));
    await settle();
    fireEvent.click(within(dialog()).getByRole('button', { name: '应用皮肤至「当前角色」' }));
    await settle();
    expect(toastTexts()).toContain('warn:请先在左侧选择或创建一个角色');
  });

  it('signs in at the preset skin site with a choice of character, and the chip shows it', async () => {
    storeSettings({ accounts: [account('offline:a', { username: 'Alex' })], activeAccountId: 'offline:a' });
    const choice = {
      step: 'choose_profile',
      profiles: [{ id: 'aaa', name: 'Alex_Ygg' }, { id: 'bbb', name: 'Steve_Ygg' }],
      access_token: 'at',
      client_token: 'ct',
      api_root: `${littleSkinApiRoot}`,
      server_name: 'LittleSkin',
    };
    backend.on('ygg_login', () => choice);
    backend.on('ygg_select_profile', (a) =>
      account(`ygg:${a.api_root}:${a.profile_id}`, {
        kind: 'yggdrasil',
        username: String(a.profile_name),
        ygg_server: String(a.api_root),
        ygg_server_name: String(a.server_name),
      }),
    );
    await openPanel('LittleSkin');
    type('皮肤站邮箱 / 用户名', ' player@example.com ');
    type('登录密码', ' secret ');
    fireEvent.click(within(dialog()).getByRole('button', { name: '登录并添加外置账号' }));
    await settle();
    expect(backend.callsOf('ygg_login')).toEqual([
      { server: littleSkinApiRoot, username: 'player@example.com', password: ' secret ' },
    ]);
    expect(dialog().textContent).toContain('该账号在「LittleSkin」有多个角色，请选择：');

    // Going back keeps what was typed.
    fireEvent.click(within(dialog()).getByRole('button', { name: '返回上一步' }));
    expect((within(dialog()).getByLabelText('登录密码') as HTMLInputElement).value).toBe(' secret ');
    fireEvent.click(within(dialog()).getByRole('button', { name: '登录并添加外置账号' }));
    await settle();
    fireEvent.click(within(dialog()).getByRole('button', { name: /Steve_Ygg/ }));
    await settle();
    expect(backend.callsOf('ygg_select_profile')).toEqual([
      { api_root: littleSkinApiRoot, server_name: 'LittleSkin', access_token: 'at', client_token: 'ct', profile_id: 'bbb', profile_name: 'Steve_Ygg' },
    ]);
    expect((within(dialog()).getByLabelText('登录密码') as HTMLInputElement).value).toBe('');
    expect(activeRowId()).toBe(`ygg:${littleSkinApiRoot}:bbb`);
    expect(chip().textContent).toContain('Steve_Ygg');
    expect(chip().textContent).toContain('LittleSkin');
    expect(toastTexts()).toContain('success:已绑定角色「Steve_Ygg」');
    expect(storedSettings().username).toBe('Steve_Ygg');
  });

  it('keeps the focus with the player while a sign-in works and when its answer changes the pane', async () => {
    storeSettings({ accounts: [] });
    const choice = {
      step: 'choose_profile',
      profiles: [{ id: 'aaa', name: 'Alex_Ygg' }, { id: 'bbb', name: 'Steve_Ygg' }],
      access_token: 'at',
      client_token: 'ct',
      api_root: littleSkinApiRoot,
      server_name: 'LittleSkin',
    };
    const login = deferred<typeof choice>();
    const bound = deferred<Account>();
    backend.on('ygg_login', () => login.promise);
    backend.on('ygg_select_profile', () => bound.promise);
    await openPanel('LittleSkin');
    type('皮肤站邮箱 / 用户名', 'player@example.com');
    type('登录密码', 'secret');
    const focused = () => document.activeElement as HTMLElement;
    // A button that works a while keeps the focus: unavailable to a second press, not disabled.
    const press = (button: HTMLElement) => {
      button.focus();
      fireEvent.click(button);
    };
    const waiting = (button: HTMLElement) => {
      expect(focused()).toBe(button);
      expect((button as HTMLButtonElement).disabled).toBe(false);
      expect(button.getAttribute('aria-disabled')).toBe('true');
    };
    press(within(dialog()).getByRole('button', { name: '登录并添加外置账号' }));
    await settle();
    const signIn = within(dialog()).getByRole('button', { name: /正在登录皮肤站/ });
    waiting(signIn);
    fireEvent.click(signIn);
    fireEvent.submit(signIn.closest('form')!);
    await settle();
    expect(backend.callsOf('ygg_login')).toHaveLength(1);
    // The choice takes the form's place: the focus moves to its first character.
    login.resolve(choice);
    await settle();
    expect(focused()).toBe(within(dialog()).getByRole('button', { name: /Alex_Ygg/ }));

    const steve = within(dialog()).getByRole('button', { name: /Steve_Ygg/ });
    press(steve);
    await settle();
    waiting(steve);
    bound.resolve(account('ygg:x:bbb', { kind: 'yggdrasil', username: 'Steve_Ygg', ygg_server: 'x', ygg_server_name: 'LittleSkin' }));
    await settle();
    // The form is back: the focus stays in the dialog, on the pane's first control.
    expect(activeRowId()).toBe('ygg:x:bbb');
    expect(dialog().contains(focused())).toBe(true);
    expect(focused()).toBe(within(dialog()).getByRole('button', { name: 'LittleSkin 皮肤站' }));
  });

  it('in a browser, hands out the Microsoft address and takes the final address back', async () => {
    storeSettings({ accounts: [] });
    backend.on('ms_login', (a) =>
      a.redirect === null
        ? { sign_in_url: 'https://login.live.com/oauth20_authorize.srf?x', redirect_prefix: 'https://login.live.com/oauth20_desktop.srf' }
        : account('ms:1', { kind: 'microsoft', username: 'Notch2' }),
    );
    await openPanel('微软正版');
    fireEvent.click(within(dialog()).getByRole('button', { name: '开始微软官方登录' }));
    await settle();
    const link = within(dialog()).getByRole('link', { name: '打开微软登录页面' });
    expect(link.getAttribute('href')).toBe('https://login.live.com/oauth20_authorize.srf?x');
    expect(link.getAttribute('target')).toBe('_blank');
    type(/登录完成后浏览器会停在/, 'https://login.live.com/oauth20_desktop.srf?code=abc');
    fireEvent.click(within(dialog()).getByRole('button', { name: '完成微软登录' }));
    await settle();
    expect(backend.callsOf('ms_login')).toEqual([
      { redirect: null },
      { redirect: 'https://login.live.com/oauth20_desktop.srf?code=abc' },
    ]);
    expect(chip().textContent).toContain('Notch2');
    expect(chip().textContent).toContain('微软正版');
    expect(within(dialog()).getByRole('button', { name: '开始微软官方登录' })).toBeTruthy();
  });

  it('keeps the list and the wardrobe in step with the active account', async () => {
    const a = account('offline:a', { username: 'Alex', skin: skinUri, skin_model: 'slim' });
    const b = account('ygg:s:b', { kind: 'yggdrasil', username: 'Bob', ygg_server: 's', ygg_server_name: '' });
    storeSettings({ accounts: [a, b], activeAccountId: 'offline:a' });
    backend.on('refresh_account', (args) => ({ ...(args.account as Account), access_token: 'fresh' }));
    await openPanel();
    const apply = () => within(dialog()).getAllByRole('button').find((x) => x.textContent?.includes('皮肤至') || x.textContent?.includes('保存并同步'))!;
    expect(apply().textContent).toContain('保存并同步当前皮肤');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Steve 经典粗手臂 (4px)' }));
    expect(apply().textContent).toContain('应用皮肤至「Alex」');
    expect(rows().map((r) => r.querySelector('.badge')?.textContent)).toEqual(['离线模式', '外置皮肤站']);

    // Refreshing the other account leaves the active one where it was.
    fireEvent.click(within(dialog()).getByRole('button', { name: '刷新令牌与皮肤：Bob' }));
    await settle();
    expect(activeRowId()).toBe('offline:a');
    expect((storedSettings().accounts as Account[]).find((x) => x.id === 'ygg:s:b')?.access_token).toBe('fresh');

    // Switching drops the unapplied model; removing the active one moves to the first left.
    fireEvent.click(rows()[1].querySelector('.acc-row-main') as HTMLElement);
    expect(activeRowId()).toBe('ygg:s:b');
    fireEvent.click(rows()[0].querySelector('.acc-row-main') as HTMLElement);
    expect(apply().textContent).toContain('保存并同步当前皮肤');
    fireEvent.click(within(dialog()).getByRole('button', { name: '移除账号：Alex' }));
    expect(activeRowId()).toBe('ygg:s:b');
    expect(rows()).toHaveLength(1);
    await waitFor(() => expect(chip().textContent).toContain('Bob'));
  });

  it('a removal hands the focus to the next account, else the one before, else the way of adding one', async () => {
    const names = ['Alex', 'Bob', 'Cat'];
    storeSettings({ accounts: names.map((n) => account(`offline:${n}`, { username: n })), activeAccountId: 'offline:Alex' });
    await openPanel();
    const focusedName = () => (document.activeElement as HTMLElement | null)?.closest('.acc-row')?.querySelector('b')?.textContent;
    for (const [removed, next] of [
      ['Bob', 'Cat'],
      ['Cat', 'Alex'],
    ]) {
      fireEvent.click(within(dialog()).getByRole('button', { name: `移除账号：${removed}` }));
      await waitFor(() => expect(focusedName(), removed).toBe(next));
    }
    fireEvent.click(within(dialog()).getByRole('button', { name: '移除账号：Alex' }));
    await waitFor(() => expect(document.activeElement).toBe(within(dialog()).getByRole('button', { name: '角色皮肤', pressed: true })));
  });

  it('the in-page picker takes skin-shaped images, refuses others by size, and says when a file is no image', async () => {
    // The test's browser decodes no pictures: a file's text names the size it decodes to, or
    // "broken" for one that does not decode.
    class FakeImage {
      naturalWidth = 0;
      naturalHeight = 0;
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(uri: string) {
        const text = atob(uri.slice(uri.indexOf(',') + 1));
        queueMicrotask(() => {
          const size = /^(\d+)x(\d+)$/.exec(text);
          if (!size) return this.onerror?.();
          this.naturalWidth = Number(size[1]);
          this.naturalHeight = Number(size[2]);
          this.onload?.();
        });
      }
    }
    vi.stubGlobal('Image', FakeImage);
    try {
      storeSettings({ accounts: [account('offline:a', { username: 'Alex' })], activeAccountId: 'offline:a' });
      await openPanel();
      const input = dialog().querySelector('input[type="file"]') as HTMLInputElement;
      const choose = async (name: string, text: string, said: string) => {
        fireEvent.change(input, { target: { files: [new File([text], name, { type: 'image/png' })] } });
        // Emptied at once, so the same file can be chosen again.
        expect(input.value).toBe('');
        await waitFor(() => expect(toastTexts()).toContain(said));
      };
      await choose('wide.png', '64x32', 'info:已载入皮肤「wide.png」（64×32）');
      await choose('small.png', '32x32', 'error:皮肤尺寸不合规 (32×32)，请选择 64×64 或 64×32 的 PNG 皮肤');
      await choose('notes.png', 'broken', 'error:无法读取皮肤图片「notes.png」：它不是有效的 PNG 图片');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
