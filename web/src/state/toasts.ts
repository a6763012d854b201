// The toast stack: at most three toasts, counted down by a 100 ms ticker while not hovered. A
// toast that must be read (work that ended but for some files) stays until the player closes it.

import { createStore, type Store } from './store';

export type ToastKind = 'info' | 'success' | 'warn' | 'error';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastItem {
  id: number;
  text: string;
  kind: ToastKind;
  action?: ToastAction;
  remaining: number;
  paused: boolean;
  /** Not counted down: it goes when the player closes it or uses its action. */
  stays?: boolean;
}

export interface ToastOptions {
  stays?: boolean;
}

export const MAX_TOASTS = 3;
export const TOAST_TICK_MS = 100;

/** How long a toast of this kind stays, in milliseconds. */
export function toastLife(kind: ToastKind): number {
  return kind === 'error' ? 6000 : 3400;
}

export function makeToast(
  id: number,
  text: string,
  kind: ToastKind = 'info',
  action?: ToastAction,
  options: ToastOptions = {},
): ToastItem {
  const toast: ToastItem = { id, text, kind, action, remaining: toastLife(kind), paused: false };
  return options.stays ? { ...toast, stays: true } : toast;
}

/**
 * The new toast after the newest ones; a fourth pushes out the oldest, the oldest of those that
 * count down while there is one.
 */
export function withToast(list: ToastItem[], toast: ToastItem): ToastItem[] {
  const kept = [...list];
  while (kept.length >= MAX_TOASTS) {
    const passing = kept.findIndex((t) => !t.stays);
    kept.splice(passing >= 0 ? passing : 0, 1);
  }
  return [...kept, toast];
}

/** One tick: toasts that are not paused and do not stay lose `ms`; those at 0 or below go. */
export function tickToasts(list: ToastItem[], ms = TOAST_TICK_MS): ToastItem[] {
  return list
    .map((t) => (t.paused || t.stays ? t : { ...t, remaining: t.remaining - ms }))
    .filter((t) => t.remaining > 0);
}

export interface ToastStore {
  readonly list: Store<ToastItem[]>;
  show(text: string, kind?: ToastKind, action?: ToastAction, options?: ToastOptions): void;
  dismiss(id: number): void;
  pause(id: number, paused: boolean): void;
  /** One 100 ms step of the countdown (the root's timer calls this while toasts show). */
  tick(): void;
}

export function createToastStore(nextId: () => number): ToastStore {
  const list = createStore<ToastItem[]>([]);
  return {
    list,
    show: (text, kind = 'info', action, options) =>
      list.set((l) => withToast(l, makeToast(nextId(), text, kind, action, options))),
    dismiss: (id) => list.set((l) => l.filter((t) => t.id !== id)),
    pause: (id, paused) => list.set((l) => l.map((t) => (t.id === id ? { ...t, paused } : t))),
    tick: () => list.set((l) => (l.length === 0 ? l : tickToasts(l))),
  };
}
