// The one dialog frame: a mask over the window with the dialog centred on it. Closing is the
// caller's business; the dialog shows as long as the caller renders it.
//
// Dialogs stack (see layers.ts): Escape closes only the top one. The keyboard focus moves into
// a dialog when it opens (to `initialFocus`, else its first control), Tab and Shift+Tab cycle
// within the top dialog and what lies beside it on the screen (the toasts in the strip at the
// window's foot, marked `data-beside-dialogs`; a top-layer dialog lies above them), and the focus
// returns to where it was when the dialog closes, or to the page when there is nothing to return to
// (a dialog that opened with the page).

import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { IconButton } from './Controls';
import { focusables, focusLost, pageControl } from './focus';
import { isTopLayer, LAYER_DIALOG, LAYER_TOP_DIALOG, useEscapeLayer } from './layers';
import './Modal.css';

export interface ModalProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  /** Above every other dialog and above the toasts. */
  topLayer?: boolean;
  className?: string;
  /** The control that takes the focus when the dialog opens. */
  initialFocus?: RefObject<HTMLElement | null>;
}

/** What lies beside every ordinary dialog and takes the keyboard too: the toasts (Overlays.tsx). */
function besideDialogs(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('[data-beside-dialogs]')];
}

function firstControl(dialog: HTMLElement): HTMLElement {
  for (const part of ['.modal-body', '.modal-foot']) {
    const area = dialog.querySelector<HTMLElement>(part);
    const found = area ? focusables(area)[0] : undefined;
    if (found) return found;
  }
  return focusables(dialog)[0] ?? dialog;
}

export function Modal({ title, onClose, children, footer, wide, topLayer, className, initialFocus }: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const [returnTo] = useState(() => (typeof document !== 'undefined' ? document.activeElement : null));
  const layer = useEscapeLayer(true, topLayer ? LAYER_TOP_DIALOG : LAYER_DIALOG, onClose);

  useEffect(() => {
    const el = dialog.current;
    if (!el) return;
    (initialFocus?.current ?? firstControl(el)).focus();
    const beside = () => (topLayer ? [] : besideDialogs());
    const ours = (node: Node | null) => !!node && (el.contains(node) || beside().some((b) => b.contains(node)));
    // Focus that lands elsewhere (a click on the page behind a toast, the browser moving on from
    // the last control) comes back into the dialog.
    const onFocusIn = (e: FocusEvent) => {
      if (!isTopLayer(layer.current) || ours(e.target as Node)) return;
      firstControl(el).focus();
    };
    // Tab and Shift+Tab go round the dialog's controls, then the toasts' beside it.
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || e.defaultPrevented || !isTopLayer(layer.current)) return;
      const list = [el, ...beside()].flatMap(focusables);
      if (list.length === 0) {
        e.preventDefault();
        return;
      }
      const active = document.activeElement;
      const at = list.indexOf(active as HTMLElement);
      if (at < 0 && ours(active)) return;
      e.preventDefault();
      const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? list.length - 1 : 1)) % list.length;
      list[next].focus();
    };
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('keydown', onKeyDown);
      if (returnTo instanceof HTMLElement && returnTo !== document.body && returnTo.isConnected) returnTo.focus();
      else if (focusLost()) pageControl()?.focus();
    };
    // Runs once per dialog: the focus moves in when it opens and back when it closes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Rendered into the body so that no ancestor's stacking or backdrop filter can trap the mask.
  return createPortal(
    <div
      className={`modal-mask fade-in${topLayer ? ' modal-mask-top' : ''}`}
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        // The focus goes back to the opener, not to whatever lies under the pointer.
        e.preventDefault();
        onClose();
      }}
    >
      <div
        ref={dialog}
        className={`modal${wide ? ' modal-wide' : ''}${className ? ` ${className}` : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="modal-head">
          <h2>{title}</h2>
          <IconButton title="关闭" onClick={onClose}>
            <X size={18} />
          </IconButton>
        </div>
        <div className="modal-body">{children}</div>
        {footer ? <div className="modal-foot">{footer}</div> : null}
      </div>
    </div>,
    document.body,
  );
}
