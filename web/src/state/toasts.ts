// The toast stack: at most three toasts, counted down by a 100 ms ticker while not held (the
// pointer or the focus on it, or its text not all in sight). A toast that must be read (work that
// ended but for some files) stays until the player closes it: after a while of its own it folds
// away (`folded`) so that it covers nothing of the page, and the player unfolds it to read it again.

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
  /** It goes only when the player closes it or uses its action; its countdown folds it. */
  stays?: boolean;
  /** A toast that stays, folded away: only a count of such toasts shows. */
  folded?: boolean;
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

/** How long a toast that stays shows before it folds away, in milliseconds. */
export const UNFOLDED_LIFE = 6000;

export function makeToast(
  id: number,
  text: string,
  kind: ToastKind = 'info',
  action?: ToastAction,
  options: ToastOptions = {},
): ToastItem {
  const toast: ToastItem = { id, text, kind, action, remaining: toastLife(kind), paused: false };
  return options.stays ? { ...toast, remaining: UNFOLDED_LIFE, stays: true } : toast;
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

/**
 * One tick: toasts that are not paused (nor folded) lose `ms`; at 0 or below one that stays
 * folds and any other goes. Answers `list` itself when nothing changed.
 */
export function tickToasts(list: ToastItem[], ms = TOAST_TICK_MS): ToastItem[] {
  if (list.every((t) => t.paused || t.folded)) return list;
  return list
    .map((t): ToastItem => {
      if (t.paused || t.folded) return t;
      const remaining = t.remaining - ms;
      return t.stays && remaining <= 0 ? { ...t, remaining: 0, folded: true } : { ...t, remaining };
    })
    .filter((t) => t.folded || t.remaining > 0);
}

/** The folded toasts shown again, each for its time before it folds anew. */
export function unfoldToasts(list: ToastItem[]): ToastItem[] {
  if (!list.some((t) => t.folded)) return list;
  return list.map((t) => (t.folded ? { ...t, folded: false, remaining: UNFOLDED_LIFE } : t));
}

export interface ToastStore {
  readonly list: Store<ToastItem[]>;
  show(text: string, kind?: ToastKind, action?: ToastAction, options?: ToastOptions): void;
  dismiss(id: number): void;
  pause(id: number, paused: boolean): void;
  /** Shows the folded toasts again. */
  unfold(): void;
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
    pause: (id, paused) =>
      list.set((l) => (l.some((t) => t.id === id && t.paused !== paused) ? l.map((t) => (t.id === id ? { ...t, paused } : t)) : l)),
    unfold: () => list.set(unfoldToasts),
    tick: () => list.set((l) => (l.length === 0 ? l : tickToasts(l))),
  };
}
