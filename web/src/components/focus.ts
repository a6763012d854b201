// Keeping the keyboard focus where the player is when what they pressed goes away.

import { useLayoutEffect, useRef, type RefObject } from 'react';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'summary',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The controls inside `root` that Tab can reach, in document order. */
export function focusables(root: HTMLElement): HTMLElement[] {
  // Without layout (a test's document) every control counts as shown.
  const layout = root.getClientRects().length > 0;
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.closest('[hidden]') && (!layout || el.getClientRects().length > 0),
  );
}

/**
 * The page's first control (in `main`), where the focus goes when where it was has gone; `main`
 * itself while it shows no control (an empty or loading screen), never the body.
 */
export function pageControl(): HTMLElement | null {
  const main = document.querySelector<HTMLElement>('main');
  return main ? (focusables(main)[0] ?? main) : null;
}

/** True when no control holds the focus: it is on the page's body, or on an element that went. */
export function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

/**
 * For an area that swaps what it shows (a sign-in form for the choice it led to, the choice back
 * for the form): when `shown` changes and the swap took away the control that had the focus, the
 * focus goes to the area's first control instead of dropping to the page's body (out of an open
 * dialog). A focus elsewhere is left alone.
 */
export function useFocusAcrossSwap(area: RefObject<HTMLElement | null>, shown: unknown): void {
  const seen = useRef(shown);
  useLayoutEffect(() => {
    if (Object.is(seen.current, shown)) return;
    seen.current = shown;
    const el = area.current;
    if (el && focusLost()) focusables(el)[0]?.focus();
  }, [area, shown]);
}

/**
 * For a screen with a list whose rows can go (deleted, or the list read again without them):
 * when the row that held the focus goes and the focus went with it, the focus moves to the row
 * now at its place (else the last one), to the control at the same place in it, or with no row
 * left to the screen's first control. A focus that left the screen meanwhile is left alone.
 */
export function useFocusStaysInList(screen: RefObject<HTMLElement | null>, rowSelector: string): void {
  const held = useRef<{ el: HTMLElement; row: number; slot: number } | null>(null);
  useLayoutEffect(() => {
    const el = screen.current;
    if (!el) return;
    const onIn = (e: FocusEvent) => {
      const target = e.target as HTMLElement;
      const rows = [...el.querySelectorAll<HTMLElement>(rowSelector)];
      const row = rows.findIndex((r) => r.contains(target));
      held.current = row < 0 ? null : { el: target, row, slot: focusables(rows[row]).indexOf(target) };
    };
    // Gone elsewhere (a confirmation opens, the player moves on): whatever happens next is not ours.
    const onOut = (e: FocusEvent) => {
      const to = e.relatedTarget as Node | null;
      if (to && !el.contains(to)) held.current = null;
    };
    el.addEventListener('focusin', onIn);
    el.addEventListener('focusout', onOut);
    return () => {
      el.removeEventListener('focusin', onIn);
      el.removeEventListener('focusout', onOut);
    };
  }, [screen, rowSelector]);
  // After every render: has the row with the focus gone?
  useLayoutEffect(() => {
    const was = held.current;
    const el = screen.current;
    if (!was || !el || was.el.isConnected || !focusLost()) return;
    held.current = null;
    const rows = [...el.querySelectorAll<HTMLElement>(rowSelector)];
    const row = rows[Math.min(was.row, rows.length - 1)];
    const controls = row ? focusables(row) : [];
    (controls[was.slot] ?? controls[0] ?? focusables(el)[0])?.focus();
  });
}
