import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api/bridge';
import type { Instance } from '../api/types';
import { deferred } from '../testing/deferred';
import { instance, renderApp, ScriptedBackend, settle, storedSettings } from '../testing/pageHarness';
import { SLOW_SOURCE_MS } from './OnboardingWizard';

const manifest = {
  latest: { release: '1.20.1', snapshot: '23w31a' },
  versions: [
    { id: '23w31a', type: 'snapshot', url: 'https://x/23w31a.json', releaseTime: '' },
    { id: '1.20.1', type: 'release', url: 'https://x/1.20.1.json', releaseTime: '' },
  ],
};

let backend: ScriptedBackend;
let listing: Instance[];
let manifestUp: boolean;

/** A new user: nothing stored but an account (and `settings`), so the wizard opens at start. */
function freshUser(settings: Record<string, unknown> = {}) {
  localStorage.clear();
  localStorage.setItem(
    'quarn.settings',
    JSON.stringify({ root: '/games', accounts: [{ id: 'o', kind: 'offline', username: 'Alex' }], ...settings }),
  );
}

beforeEach(() => {
  listing = [];
  manifestUp = true;
  freshUser();
  backend = new ScriptedBackend()
    .on('list_instances', () => listing)
    .on('get_manifest', () => {
      if (!manifestUp) throw '无法连接到服务器：https://piston-meta.mojang.com';
      return manifest;
    })
    .on('install_version', () => null);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const wizard = () => screen.getByRole('dialog', { name: '欢迎使用我的世界夸恩 — 快速向导' });
const button = (name: string | RegExp) => within(wizard()).getByRole('button', { name });
const stripLabels = () => [...wizard().querySelectorAll('.wizard-step')].map((li) => `${li.className.replace('wizard-step ', '')}:${li.textContent}`);

async function expectFinished() {
  await waitFor(() => expect(screen.queryByRole('dialog', { name: /快速向导/ })).toBeNull());
  expect(localStorage.getItem('quarn.onboarded')).toBe('1');
  expect(localStorage.getItem('quarn.lastSeenVersion')).toBe('0.3.3');
}

describe('first-run wizard', () => {
  it('with an empty root: three steps, the latest release offered, the install under its id', async () => {
    renderApp();
    await settle();
    expect(stripLabels()).toEqual(['current:1确认存储目录', 'todo:2设置游戏账号', 'todo:3下载首个版本']);
    expect(within(wizard()).queryByRole('button', { name: '上一步' })).toBeNull();
    fireEvent.click(button('下一步'));
    expect(within(wizard()).getByRole('list', { name: '已保存的账号' }).textContent).toContain('Alex');
    // "Skip this step" does what the primary button does.
    fireEvent.click(button('跳过此步'));
    await waitFor(() => expect(button(/一键安装最新正式版 1\.20\.1/)).toBeTruthy());
    expect(stripLabels()[2]).toBe('current:3下载首个版本');
    expect(button('完成向导')).toBeTruthy();
    fireEvent.click(button(/一键安装最新正式版/));
    await expectFinished();
    await waitFor(() => expect(backend.callsOf('install_version')).toHaveLength(1));
    expect(backend.callsOf('install_version')[0]).toMatchObject({ id: '1.20.1', name: '1.20.1', root: '/games' });
  });

  it('with versions in the root: step 3 is done, step 2 (the account panel) finishes', async () => {
    listing = [instance('1.20.1')];
    renderApp();
    await waitFor(() => expect(stripLabels()[2]).toBe('done:已检测到版本'));
    fireEvent.click(button('下一步'));
    // The whole account panel, on its wardrobe, with the stored player.
    expect(within(wizard()).getByRole('heading', { name: '角色衣柜与账号登录' })).toBeTruthy();
    expect(within(wizard()).getByRole('button', { name: '角色皮肤', pressed: true })).toBeTruthy();
    // The stored player lacks a UUID (a record from an older build): its row still shows.
    expect(within(wizard()).getByRole('list', { name: '已保存的账号' }).textContent).toContain('Alex');
    fireEvent.click(button('完成向导'));
    await expectFinished();
  });

  it('a manifest that cannot be fetched leaves the market and the footer, and is asked again', async () => {
    manifestUp = false;
    renderApp();
    await settle();
    fireEvent.click(button('下一步'));
    fireEvent.click(button('下一步'));
    await waitFor(() => expect(button(/去资源中心找整合包/)).toBeTruthy());
    expect(within(wizard()).queryByRole('button', { name: /一键安装/ })).toBeNull();
    // The failure is said (its host only), not shown as a step with nothing to offer.
    expect(within(wizard()).getByRole('alert').textContent).toContain('查询最新正式版失败：无法连接到服务器：piston-meta.mojang.com');
    manifestUp = true;
    fireEvent.click(button('上一步'));
    fireEvent.click(button('下一步'));
    await waitFor(() => expect(button(/一键安装最新正式版 1\.20\.1/)).toBeTruthy());
    expect(within(wizard()).queryByRole('alert')).toBeNull();
    cleanup();

    // Its own retry asks again too.
    manifestUp = false;
    freshUser();
    renderApp();
    await settle();
    fireEvent.click(button('下一步'));
    fireEvent.click(button('下一步'));
    await waitFor(() => expect(within(wizard()).getByRole('alert')).toBeTruthy());
    manifestUp = true;
    fireEvent.click(within(within(wizard()).getByRole('alert')).getByRole('button', { name: '重试' }));
    await waitFor(() => expect(button(/一键安装最新正式版 1\.20\.1/)).toBeTruthy());
    fireEvent.click(button(/去资源中心找整合包/));
    await expectFinished();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('资源中心');
  });

  it.each([
    ['bmclapi', 'BMCLAPI 镜像响应较慢，请稍候'],
    ['official', 'Mojang 官方源响应较慢，请稍候'],
  ])('when the %s source is slow to answer the offer says so after a few seconds, each query counting from its own start', async (source, slow) => {
    freshUser({ source });
    let answer = deferred<typeof manifest>();
    backend.on('get_manifest', () => answer.promise);
    renderApp();
    await settle();
    fireEvent.click(button('下一步'));
    const status = () => within(wizard()).queryByRole('status')?.textContent?.trim();
    // The wizard's moments on a stand-in clock: the note comes when the clock says so.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      fireEvent.click(button('下一步'));
      act(() => void vi.advanceTimersByTime(SLOW_SOURCE_MS - 1));
      expect(status()).toBe('正在查询最新正式版…');
      act(() => void vi.advanceTimersByTime(1));
      expect(status()).toBe(`正在查询最新正式版…${slow}`);

      // The query fails; the retry is a query of its own, not slow until its own few seconds.
      await act(async () => answer.reject('无法连接到服务器：https://bmclapi2.bangbang93.com'));
      expect(status()).toBeUndefined();
      answer = deferred<typeof manifest>();
      fireEvent.click(within(within(wizard()).getByRole('alert')).getByRole('button', { name: '重试' }));
      act(() => void vi.advanceTimersByTime(SLOW_SOURCE_MS - 1));
      expect(status()).toBe('正在查询最新正式版…');
      // An answer ends the wait and its note for good.
      await act(async () => answer.resolve(manifest));
      act(() => void vi.advanceTimersByTime(SLOW_SOURCE_MS));
      expect(status()).toBeUndefined();
      expect(button(/一键安装最新正式版 1\.20\.1/)).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: '关闭' }))],
    ['skip all', () => fireEvent.click(button('跳过全部'))],
    ['a press on the mask', () => fireEvent.mouseDown(document.querySelector('.modal-mask')!)],
  ])('%s ends it for good', async (_name, leave) => {
    renderApp();
    await settle();
    fireEvent.click(button('下一步'));
    leave();
    await expectFinished();
    cleanup();
    renderApp();
    await settle();
    expect(screen.queryByRole('dialog', { name: /快速向导/ })).toBeNull();
  });

  it('the root step keeps only a root the backend lists, and says why not', async () => {
    backend.on('list_instances', ({ root }) => {
      if (root === '/') throw '不能把此文件夹用作游戏目录：/';
      return [];
    });
    renderApp();
    await settle();
    const field = within(wizard()).getByRole('textbox', { name: '当前游戏存储目录' }) as HTMLInputElement;
    expect(button('更改目录…').className).toContain('btn-ghost');
    fireEvent.change(field, { target: { value: '/' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(screen.getByTestId('wizard-root-check').textContent).toBe('不能把此文件夹用作游戏目录：/'));
    expect(storedSettings().root).toBe('/games');
    fireEvent.change(field, { target: { value: '/srv/mc' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(storedSettings().root).toBe('/srv/mc'));
  });
});
