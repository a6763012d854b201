import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type Args, type EventHandler } from '../api/bridge';
import type { Instance } from '../api/types';
import { App } from './App';

// The application root against a scripted backend: each command answers from `answer`, which
// may hand back a promise the test settles later; events are delivered through `emit`.
let answer: (command: string, args: Args) => unknown;
let handlers: Map<string, Set<EventHandler>>;
const calls: { command: string; args: Args }[] = [];
let unanswered = 0;

function emit(event: string, payload: unknown) {
  act(() => handlers.get(event)?.forEach((h) => h({ event, id: 0, payload })));
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('quarn.onboarded', '1');
  localStorage.setItem('quarn.lastSeenVersion', '0.3.3');
  localStorage.setItem('quarn.settings', JSON.stringify({ root: '/games', accounts: [{ id: 'o', kind: 'offline', username: 'Alex' }] }));
  handlers = new Map();
  calls.length = 0;
  unanswered = 0;
  answer = (command) => Promise.reject(`Command ${command} not found`);
  setTransport({
    invoke: async (command, args) => {
      calls.push({ command, args });
      unanswered++;
      try {
        return await answer(command, args);
      } finally {
        unanswered--;
      }
    },
    listen: async (event, h) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(h);
      return () => handlers.get(event)!.delete(h);
    },
  });
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

// Waits until every call the page made is answered and the page has taken the answers in
// without making another: whatever those answers would show is shown by then.
async function quiet() {
  for (;;) {
    const made = calls.length;
    await waitFor(() => expect(unanswered).toBe(0));
    await act(async () => {});
    if (calls.length === made && unanswered === 0) return;
  }
}

const inst = (id: string) => ({ id, game_version: '1.20.1', loader: 'Vanilla', loader_version: '' }) as Instance;

describe('application root', () => {
  it('never lets a late listing overwrite a newer one', async () => {
    const pending: ((list: Instance[]) => void)[] = [];
    answer = (command) =>
      command === 'list_instances' ? new Promise((r) => pending.push(r)) : Promise.reject(`Command ${command} not found`);
    render(<App />);
    await waitFor(() => expect(pending.length).toBeGreaterThan(0));
    const stale = pending.length;
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(pending.length).toBe(stale + 1));
    await act(async () => pending[stale]([inst('newer')]));
    await act(async () => pending.slice(0, stale).forEach((r) => r([inst('older')])));
    expect(screen.getByText('newer', { selector: '.lb-inst-name .clamp1' })).toBeTruthy();
    expect(screen.queryByText('older')).toBeNull();
  });

  it('a listing failure goes to the log only, and the start-up failures stay silent', async () => {
    render(<App />);
    // The last of them is the update check, a moment after the start.
    await waitFor(() => expect(calls.some((c) => c.command === 'list_instances')).toBe(true));
    await waitFor(() => expect(calls.some((c) => c.command === 'updater_ctl')).toBe(true));
    await quiet();
    expect(document.querySelector('.toast')).toBeNull();
    act(() => screen.getByRole('button', { name: /日志/ }).click());
    await waitFor(() => expect(screen.getByTestId('log-viewer').textContent).toContain('Command list_instances not found'));
  });

  it('reports a game exit: a warning line and an error toast whose action opens the log', async () => {
    render(<App />);
    await waitFor(() => expect(handlers.get('game-exit')?.size).toBe(1));
    emit('game-exit', 0);
    expect(document.querySelector('.toast')).toBeNull();
    emit('game-exit', -1);
    const toast = document.querySelector('.toast.toast-error')!;
    expect(toast.textContent).toContain('游戏异常退出 (代码 -1)');
    act(() => (toast.querySelector('.toast-act') as HTMLButtonElement).click());
    const viewer = await screen.findByTestId('log-viewer');
    const exits = () => [...viewer.querySelectorAll('.log-row')].filter((r) => r.textContent?.startsWith('游戏已退出'));
    await waitFor(() => expect(exits().length).toBe(2));
    expect(exits().map((r) => [r.className, r.textContent])).toEqual([
      ['log-row log-success', '游戏已退出（退出码 0）'],
      ['log-row log-warn', '游戏已退出（退出码 -1）'],
    ]);
  });

  it("a reload of the tab brings back the toasts not yet read, from that tab's storage only", async () => {
    const first = render(<App />);
    await waitFor(() => expect(handlers.get('game-exit')?.size).toBe(1));
    emit('game-exit', 3);
    first.unmount();
    expect(localStorage.getItem('quarn.toasts')).toBeNull();

    render(<App />);
    const toast = document.querySelector('.toast.toast-error')!;
    expect(toast.textContent).toBe('游戏异常退出 (代码 3)');
    // Its action opened the log of the page that went: it does not come back.
    expect(toast.querySelector('.toast-act')).toBeNull();
  });

  it('checks for updates at start unless the user turned that off, and installs nothing by itself', async () => {
    const checked = () => calls.filter((c) => c.command === 'updater_ctl').map((c) => (c.args.req as { action: string }).action);
    answer = (command, args) => {
      if (command !== 'updater_ctl') return Promise.reject(`Command ${command} not found`);
      const action = (args.req as { action: string }).action;
      if (action === 'check')
        return Promise.resolve({ current_version: '0.3.3', has_update: true, latest_version: '0.4.0', download_url: 'https://x/q' });
      return Promise.reject('不应调用');
    };
    const { unmount } = render(<App />);
    await screen.findByRole('dialog', { name: '更新日志公告 & 自动更新中心' });
    await quiet();
    expect(checked().filter((a) => a !== 'info')).toEqual(['check']);
    unmount();

    calls.length = 0;
    localStorage.setItem('quarn.settings', JSON.stringify({ root: '/games', autoUpdate: false }));
    // The moment of the check at start comes at once on a stand-in clock.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      render(<App />);
      await act(async () => void vi.runOnlyPendingTimers());
    } finally {
      vi.useRealTimers();
    }
    await quiet();
    expect(checked()).toEqual([]);
  });

  it('opens the update centre once per new version and the wizard for a new user', () => {
    localStorage.setItem('quarn.lastSeenVersion', '0.3.2');
    const { unmount } = render(<App />);
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('更新日志公告 & 自动更新中心');
    expect(localStorage.getItem('quarn.lastSeenVersion')).toBe('0.3.3');
    unmount();

    localStorage.removeItem('quarn.onboarded');
    localStorage.setItem('quarn.lastSeenVersion', '0.3.2');
    render(<App />);
    expect(screen.getAllByRole('dialog').map((d) => d.getAttribute('aria-label'))).toEqual(['欢迎使用我的世界夸恩 — 快速向导']);
  });
});
