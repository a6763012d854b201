// The toast stack: at most three toasts in sight, counted down by a 100 ms ticker while not held
// (the pointer or the focus on it, or its text not all in sight). A toast that must be read (work
// that ended but for some files) stays until the player closes it: after a while of its own it
// folds away (`folded`) so that it covers nothing of the page, and the player unfolds it to read it
// again. Folded toasts are only counted (in the launch bar): they take no place among the three,
// so they neither shorten another toast's time nor go while the player has not closed them.
//
// What the player has not read outlives a reload of the tab: the toasts in sight and every one
// that stays are kept in the tab's session storage as they change (their text, kind and whether
// they stay or have folded; an action's work belonged to the page that went, so it is not kept),
// and come back when the page starts again, each for its whole time. A toast closed or run out is
// no longer kept; at most `MAX_KEPT` are, the newest.

import { readItem, writeItem } from './settings';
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

/** Folded away: it waits, counted, until the player shows it again. */
function fold(t: ToastItem): ToastItem {
  return { ...t, remaining: 0, folded: true };
}

/**
 * One place among the toasts in sight made free: the oldest of those that count down goes, else
 * (all of them stay) the oldest folds away. Folded toasts are not in sight and are left alone.
 */
function makeRoom(list: ToastItem[]): ToastItem[] {
  const shown = list.filter((t) => !t.folded);
  const passing = shown.find((t) => !t.stays);
  if (passing) return list.filter((t) => t !== passing);
  const oldest = shown[0];
  return oldest ? list.map((t) => (t === oldest ? fold(t) : t)) : list;
}

/** How many toasts of `list` are in sight. */
export function shownCount(list: ToastItem[]): number {
  return list.reduce((n, t) => (t.folded ? n : n + 1), 0);
}

/**
 * The new toast after the newest ones; when three are in sight already, the oldest of them that
 * counts down goes (one that stays folds away instead when all of them stay).
 */
export function withToast(list: ToastItem[], toast: ToastItem): ToastItem[] {
  let kept = list;
  while (shownCount(kept) >= MAX_TOASTS) kept = makeRoom(kept);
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

/**
 * The oldest folded toasts shown again, as many as there is room for among the three in sight,
 * each for its time before it folds anew; room is made as for a new toast. They come after the
 * toasts in sight, as the newest. Answers the list and the ids shown again.
 */
export function unfoldToasts(list: ToastItem[]): { list: ToastItem[]; shown: number[] } {
  const back = list.filter((t) => t.folded).slice(0, MAX_TOASTS);
  if (back.length === 0) return { list, shown: [] };
  const ids = new Set(back.map((t) => t.id));
  let kept = list.filter((t) => !ids.has(t.id));
  while (shownCount(kept) + back.length > MAX_TOASTS) kept = makeRoom(kept);
  const shown = back.map((t): ToastItem => ({ ...t, folded: false, remaining: UNFOLDED_LIFE }));
  return { list: [...kept, ...shown], shown: shown.map((t) => t.id) };
}

/** The session storage item that holds the toasts kept for a reload of the tab. */
export const KEPT_TOASTS_KEY = 'quarn.toasts';
/** How many toasts a reload keeps at most (the newest). */
export const MAX_KEPT = 50;
/** How much of a toast's text is kept (the page's messages are far shorter). */
export const MAX_KEPT_TEXT = 1000;

/** A toast as kept for a reload: only what it showed. */
interface KeptToast {
  text: string;
  kind: ToastKind;
  stays?: true;
  folded?: true;
}

const KINDS: readonly string[] = ['info', 'success', 'warn', 'error'] satisfies ToastKind[];

/** What of `list` a reload keeps: the newest `MAX_KEPT` toasts, each as it showed. */
function keptOf(list: ToastItem[]): KeptToast[] {
  return list.slice(-MAX_KEPT).map((t) => ({
    text: t.text.slice(0, MAX_KEPT_TEXT),
    kind: t.kind,
    ...(t.stays ? { stays: true as const } : {}),
    ...(t.folded ? { folded: true as const } : {}),
  }));
}

/**
 * The toasts that `stored` (the kept item's text, or null) brings back, with new ids, each
 * for its whole time; what is not a kept toast is left out, and no more than three are in sight.
 */
function restoreToasts(stored: string | null, nextId: () => number): ToastItem[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  let list: ToastItem[] = parsed
    .filter(
      (k): k is KeptToast =>
        k !== null && typeof k === 'object' && typeof k.text === 'string' && k.text !== '' && KINDS.includes(k.kind),
    )
    .slice(-MAX_KEPT)
    .map((k) => {
      const toast = makeToast(nextId(), k.text.slice(0, MAX_KEPT_TEXT), k.kind, undefined, { stays: k.stays === true });
      return toast.stays && k.folded === true ? fold(toast) : toast;
    });
  while (shownCount(list) > MAX_TOASTS) list = makeRoom(list);
  return list;
}

export interface ToastStore {
  readonly list: Store<ToastItem[]>;
  show(text: string, kind?: ToastKind, action?: ToastAction, options?: ToastOptions): void;
  dismiss(id: number): void;
  pause(id: number, paused: boolean): void;
  /** Shows the oldest folded toasts again (three at most); answers their ids. */
  unfold(): number[];
  /** One 100 ms step of the countdown (the root's timer calls this while toasts show). */
  tick(): void;
}

/**
 * The toast store; with `kept` (the tab's session storage), the toasts a reload keeps are read
 * from it at once and written to it whenever what it keeps changes.
 */
export function createToastStore(nextId: () => number, kept?: Storage): ToastStore {
  const list = createStore<ToastItem[]>(kept ? restoreToasts(readItem(kept, KEPT_TOASTS_KEY), nextId) : []);
  if (kept) {
    let written = JSON.stringify(keptOf(list.get()));
    list.subscribe(() => {
      // A tick changes only the time left: nothing to write.
      const now = JSON.stringify(keptOf(list.get()));
      if (now === written) return;
      written = now;
      writeItem(kept, KEPT_TOASTS_KEY, now);
    });
  }
  return {
    list,
    show: (text, kind = 'info', action, options) =>
      list.set((l) => withToast(l, makeToast(nextId(), text, kind, action, options))),
    dismiss: (id) => list.set((l) => l.filter((t) => t.id !== id)),
    pause: (id, paused) =>
      list.set((l) => (l.some((t) => t.id === id && t.paused !== paused) ? l.map((t) => (t.id === id ? { ...t, paused } : t)) : l)),
    unfold: () => {
      const out = unfoldToasts(list.get());
      if (out.shown.length > 0) list.set(out.list);
      return out.shown;
    },
    tick: () => list.set((l) => (l.length === 0 ? l : tickToasts(l))),
  };
}
