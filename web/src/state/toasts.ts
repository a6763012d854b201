// The toast stack: at most three toasts, counted down by a 100 ms ticker while not hovered.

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
}

export const MAX_TOASTS = 3;
export const TOAST_TICK_MS = 100;

/** How long a toast of this kind stays, in milliseconds. */
export function toastLife(kind: ToastKind): number {
  return kind === 'error' ? 6000 : 3400;
}

export function makeToast(id: number, text: string, kind: ToastKind = 'info', action?: ToastAction): ToastItem {
  return { id, text, kind, action, remaining: toastLife(kind), paused: false };
}

/** The new toast after the newest ones; a fourth pushes out the oldest. */
export function withToast(list: ToastItem[], toast: ToastItem): ToastItem[] {
  return [...list.slice(-(MAX_TOASTS - 1)), toast];
}

/** One tick: toasts that are not paused lose `ms`; those at 0 or below go. */
export function tickToasts(list: ToastItem[], ms = TOAST_TICK_MS): ToastItem[] {
  return list
    .map((t) => (t.paused ? t : { ...t, remaining: t.remaining - ms }))
    .filter((t) => t.remaining > 0);
}

export interface ToastStore {
  readonly list: Store<ToastItem[]>;
  show(text: string, kind?: ToastKind, action?: ToastAction): void;
  dismiss(id: number): void;
  pause(id: number, paused: boolean): void;
  /** One 100 ms step of the countdown (the root's timer calls this while toasts show). */
  tick(): void;
}

export function createToastStore(nextId: () => number): ToastStore {
  const list = createStore<ToastItem[]>([]);
  return {
    list,
    show: (text, kind = 'info', action) => list.set((l) => withToast(l, makeToast(nextId(), text, kind, action))),
    dismiss: (id) => list.set((l) => l.filter((t) => t.id !== id)),
    pause: (id, paused) => list.set((l) => l.map((t) => (t.id === id ? { ...t, paused } : t))),
    tick: () => list.set((l) => (l.length === 0 ? l : tickToasts(l))),
  };
}
