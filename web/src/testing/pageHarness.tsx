// The whole page against a scripted backend, for screen tests: each command answers through
// the handler the test registers (or is refused as not built), and every call is recorded.

import { act, render } from '@testing-library/react';
import { setTransport, type Args, type EventHandler } from '../api/bridge';
import type { Instance } from '../api/types';
import { App } from '../pages/App';
import { appVersion } from '../state/release';

type Handler = (args: Args) => unknown;

export class ScriptedBackend {
  readonly calls: { command: string; args: Args }[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<EventHandler>>();

  /** Answers `command` from now on; a handler that throws rejects with that value. */
  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** Delivers a backend event to the page. */
  emit(event: string, payload: unknown): void {
    act(() => this.listeners.get(event)?.forEach((h) => h({ event, id: 0, payload })));
  }

  callsOf(command: string): Args[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  install(): void {
    setTransport({
      invoke: async (command, args) => {
        this.calls.push({ command, args });
        const h = this.handlers.get(command);
        if (!h) throw `Command ${command} not found`;
        return h(args);
      },
      listen: async (event, h) => {
        if (!this.listeners.has(event)) this.listeners.set(event, new Set());
        this.listeners.get(event)!.add(h);
        return () => void this.listeners.get(event)?.delete(h);
      },
    });
  }
}

export function instance(id: string, fields: Partial<Instance> = {}): Instance {
  return {
    id,
    game_version: '1.20.1',
    loader: 'Vanilla',
    loader_version: '',
    version_type: 'release',
    modified: 0,
    mod_count: 0,
    save_count: 0,
    pack_count: 0,
    shot_count: 0,
    ...fields,
  };
}

/** A returning user with a game root; `settings` is laid over that. */
export function storeSettings(settings: Record<string, unknown> = {}, instanceSettings: Record<string, unknown> = {}) {
  localStorage.clear();
  localStorage.setItem('quarn.onboarded', '1');
  localStorage.setItem('quarn.lastSeenVersion', appVersion);
  localStorage.setItem(
    'quarn.settings',
    JSON.stringify({ root: '/games', accounts: [{ id: 'o', kind: 'offline', username: 'Alex' }], ...settings }),
  );
  localStorage.setItem('quarn.instanceSettings', JSON.stringify(instanceSettings));
}

export function renderApp() {
  return render(<App />);
}

export function storedSettings(): Record<string, unknown> {
  return JSON.parse(localStorage.getItem('quarn.settings') ?? '{}');
}

/** Lets pending answers and the 100 ms log flush through. */
export async function settle(ms = 0) {
  await act(async () => new Promise((r) => setTimeout(r, ms)));
}

export function toastTexts(): string[] {
  return [...document.querySelectorAll('.toast')].map((t) => `${t.className.replace('toast toast-', '')}:${t.querySelector('.toast-text')?.textContent}`);
}
