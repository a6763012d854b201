import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import { renderApp, ScriptedBackend, storeSettings } from '../testing/pageHarness';
import { idleStatus } from './UpdateViews';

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
  it.each([
    [{ lastCheck: 'none' as const, info: null }, '尚未检查更新'],
    [{ lastCheck: 'failed' as const, info: null }, '检查更新失败'],
    [{ lastCheck: 'ok' as const, info: { current_version: '0.3.3', has_update: false } }, '已是最新版本'],
    [{ lastCheck: 'ok' as const, info: { current_version: '0.3.3', has_update: false, unconfigured: true } }, '未设置更新源'],
  ])('the board says "up to date" only after a check that answered: %#', (state, text) => {
    expect(idleStatus(state)).toBe(text);
  });

  it('after a failed start-up check the board and the centre say so, and promise no built-in channel', async () => {
    // updater_ctl is not answered: the silent check at start fails.
    renderApp();
    expect(status()).toBe('尚未检查更新');
    await waitFor(() => expect(status()).toBe('检查更新失败'), { timeout: 3000 });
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
    await waitFor(() => expect(status()).toBe('已是最新版本'), { timeout: 3000 });
    fireEvent.click(screen.getByRole('button', { name: '全部公告与设置' }));
    const banner = document.querySelector('.upd-banner')!.textContent!;
    expect(banner).toContain('当前运行版本：v0.3.3（已是最新）');
    expect(banner).toContain('更新源：me/quarn');
  });
});
