import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import { renderApp, ScriptedBackend, storeSettings } from '../testing/pageHarness';
import { createUpdateStore, updatePhase, type UpdateState } from '../state/updates';
import { boardStatus, restartText, sourceLine } from './UpdateViews';

let backend: ScriptedBackend;

beforeEach(() => {
  storeSettings();
  backend = new ScriptedBackend().on('list_instances', () => []);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const status = () => document.querySelector('.ann-status')?.textContent;

describe('update texts', () => {
  const state = (s: Partial<UpdateState>): UpdateState => ({ ...createUpdateStore().get(), ...s });
  const none = { current_version: '0.3.3', has_update: false };
  const offer = { current_version: '0.3.3', has_update: true, latest_version: '0.4.0' };

  it.each([
    [state({}), '尚未检查更新'],
    [state({ lastCheck: 'failed' }), '检查更新失败'],
    [state({ lastCheck: 'ok', info: none }), '已是最新版本'],
    [state({ lastCheck: 'ok', info: { ...none, unconfigured: true } }), '未设置更新源'],
    [state({ lastCheck: 'failed', info: offer }), '发现新版本 v0.4.0'],
    [state({ lastCheck: 'ok', info: offer, downloading: true }), '发现新版本 v0.4.0'],
    [state({ lastCheck: 'ok', info: offer, downloading: true, installed: '0.4.0' }), '已安装 v0.4.0，正在重启'],
  ])('the board says "up to date" only after a check that answered so: %#', (s, text) => {
    expect(boardStatus(updatePhase(s), s)).toBe(text);
  });

  it.each([
    ['me/quarn', 'x/y', state({ lastCheck: 'ok', info: none }), true, '更新源：me/quarn（每次打开软件自动检查，发现新版本后由你确认安装）'],
    ['', 'https://u/feed.json', state({}), false, '更新源：https://u/feed.json（来自程序旁的配置文件）（打开软件时不自动检查）'],
    // An address is named without the sign-in or the query it may carry (a token, a signature).
    ['https://me:secret@u/feed.json?sig=abc#x', null, state({}), true, '更新源：https://u/feed.json（每次打开软件自动检查，发现新版本后由你确认安装）'],
    ['', 'https://u/f.json?token=t', state({}), false, '更新源：https://u/f.json（来自程序旁的配置文件）（打开软件时不自动检查）'],
    ['', null, state({ lastCheck: 'ok', info: none }), true, '更新源：程序内置的发布仓库（每次打开软件自动检查，发现新版本后由你确认安装）'],
    ['', null, state({ lastCheck: 'ok', info: { ...none, unconfigured: true } }), true, '尚未设置更新源：可在「更新源配置」中填写发布仓库或更新清单地址'],
    ['', null, state({ lastCheck: 'failed' }), true, '上次检查更新失败。尚未设置更新源：可在「更新源配置」中填写发布仓库或更新清单地址'],
  ])('the centre names the source in use: %s %s', (page, file, s, auto, text) => {
    expect(sourceLine(page, file, s, auto)).toBe(text);
  });

  it('after an install, browser mode is told to reopen the page from the new address', () => {
    expect(restartText('0.4.0', true)).toMatch(/^v0\.4\.0 已安装，程序正在重启。.*新的访问地址.*重新打开本页面/);
    expect(restartText('0.4.0', false)).not.toMatch(/地址/);
  });

  it('after a failed start-up check the board and the centre say so, and promise no built-in channel', async () => {
    // updater_ctl is not answered: the silent check at start fails.
    renderApp();
    expect(status()).toBe('尚未检查更新');
    await waitFor(() => expect(status()).toBe('检查更新失败'));
    fireEvent.click(screen.getByRole('button', { name: '全部公告与设置' }));
    const banner = document.querySelector('.upd-banner')!.textContent!;
    expect(banner).toContain('当前运行版本：v0.3.3');
    expect(banner).not.toContain('已是最新');
    expect(banner).not.toContain('内置专属私密');
    expect(banner).toContain('尚未设置更新源');
  });

  it('a check that answers "no update" makes both say up to date', async () => {
    backend.on('updater_ctl', () => ({ current_version: '0.3.3', has_update: false }));
    storeSettings({ updateFeed: 'me/quarn' });
    renderApp();
    await waitFor(() => expect(status()).toBe('已是最新版本'));
    fireEvent.click(screen.getByRole('button', { name: '全部公告与设置' }));
    const banner = document.querySelector('.upd-banner')!.textContent!;
    expect(banner).toContain('当前运行版本：v0.3.3（已是最新）');
    expect(banner).toContain('更新源：me/quarn');
  });

  it('"立即检查更新" keeps the focus while its check runs, inside the centre', async () => {
    let answer: ((v: unknown) => void) | null = null;
    backend.on('updater_ctl', (a) =>
      (a.req as { action: string }).action === 'check'
        ? new Promise((r) => (answer = r))
        : { current_version: '0.3.3', has_update: false },
    );
    storeSettings({ updateFeed: 'me/quarn', autoUpdate: false });
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: '全部公告与设置' }));
    const check = screen.getByRole('button', { name: '立即检查更新' });
    check.focus();
    fireEvent.click(check);
    await waitFor(() => expect(answer).not.toBeNull());
    expect(document.activeElement).toBe(check);
    expect(check.getAttribute('aria-disabled')).toBe('true');
    answer!({ current_version: '0.3.3', has_update: false });
    await waitFor(() => expect(check.getAttribute('aria-disabled')).toBeNull());
    expect(document.activeElement).toBe(check);
  });

  it("a manifest's history of any shape is shown as text, never breaks the page", async () => {
    // A manifest's history reaches the page as the feed wrote it.
    const history = [
      { version: '0.2.9', date: 20260101, title: { text: '标题' }, notes: ['一', { text: '二' }, 3, '四'] },
      { version: '0.2.8', title: ['x'], notes: 'not a list' },
      { version: { v: 1 }, title: 't' },
      null,
      7,
    ];
    backend.on('updater_ctl', () => ({ current_version: '0.3.3', has_update: false, history }));
    storeSettings({ updateFeed: 'https://u/feed.json' });
    renderApp();
    await waitFor(() => expect(status()).toBe('已是最新版本'));
    const entries = [...document.querySelectorAll('.ann-entry')].map((e) => e.textContent);
    expect(entries[0]).toBe('v0.2.9一四');
    expect(entries[1]).toBe('v0.2.8');
  });
});
