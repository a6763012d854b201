// A pop-over that opens from a button: it closes on Escape (as the top layer, see layers.ts),
// on a mouse-down outside it, and when one of its items is chosen. The button reports whether
// it is open to assistive technology.

import { useCallback, useEffect, useState, type RefObject } from 'react';
import { LAYER_POPOVER, useEscapeLayer } from './layers';

/**
 * `root` holds the button and the pop-over (a mouse-down inside it keeps the pop-over open);
 * Escape gives the focus back to `button`. Spread `buttonProps` on the button.
 */
export function usePopover(root: RefObject<HTMLElement | null>, button: RefObject<HTMLButtonElement | null>) {
  const [open, setOpen] = useState(false);

  useEscapeLayer(open, LAYER_POPOVER, () => {
    setOpen(false);
    button.current?.focus();
  });

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, root]);

  const close = useCallback(() => setOpen(false), []);
  const toggle = useCallback(() => setOpen((o) => !o), []);
  return { open, close, buttonProps: { 'aria-expanded': open, 'aria-haspopup': true as const, onClick: toggle } };
}
