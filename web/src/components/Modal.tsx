// The one dialog frame: a mask over the window with the dialog centred on it. Closing is the
// caller's business; the dialog shows as long as the caller renders it.
//
// Dialogs stack (see layers.ts): Escape closes only the top one. The keyboard focus moves into
// a dialog when it opens (to `initialFocus`, else its first control), Tab and Shift+Tab cycle
// within the top dialog, and the focus returns to where it was when the dialog closes.

import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { IconButton } from './Controls';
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
    // Focus that lands outside the top dialog (a click on the page behind a toast, the browser
    // moving on from the last control) comes back into it.
    const onFocusIn = (e: FocusEvent) => {
      if (!isTopLayer(layer.current) || el.contains(e.target as Node)) return;
      firstControl(el).focus();
    };
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      if (returnTo instanceof HTMLElement && returnTo.isConnected) returnTo.focus();
    };
    // Runs once per dialog: the focus moves in when it opens and back when it closes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Tab' || !dialog.current || !isTopLayer(layer.current)) return;
    const list = focusables(dialog.current);
    if (list.length === 0) {
      e.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const active = document.activeElement;
    if (e.shiftKey && (active === first || !dialog.current.contains(active))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !dialog.current.contains(active))) {
      e.preventDefault();
      first.focus();
    }
  };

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
        onKeyDown={onKeyDown}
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
