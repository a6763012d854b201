// What lies above every page: the toast stack, the drop overlay and the dropped-modpack dialog.

import { useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Archive, ChevronDown, CircleAlert, CircleCheck, Info, TriangleAlert, Upload, X } from 'lucide-react';
import { Modal } from '../components/Modal';
import { focusables, focusLost, pageControl } from '../components/focus';
import { useDialogOpen } from '../components/layers';
import { useAppModel, useToastList } from '../state/app';
import type { PackPlan } from '../state/nav';
import type { ToastItem } from '../state/toasts';
import './Overlays.css';

const toastIcons = { info: Info, success: CircleCheck, warn: TriangleAlert, error: CircleAlert };

/**
 * The toasts that show (those that stay and have folded away are only counted, in the launch bar).
 * Without a dialog they stand above the launch bar at the right, each whole. While a dialog is
 * open they lie side by side in the strip along the window's foot that every dialog leaves free
 * (`--toast-band`): each toast is drawn whole with its first line in sight, and a text longer than
 * the strip scrolls inside its toast (by wheel, or by keyboard once Tab reaches it), which does not
 * count down while any of it is out of sight. Tab reaches the toasts from the dialog (Modal.tsx).
 * Closing a toast that held the focus hands the focus to its neighbour, else back to where it was
 * before it entered the toasts.
 */
export function ToastStack({
  toasts,
  onDismiss,
  onPause,
}: {
  toasts: ToastItem[];
  onDismiss: (id: number) => void;
  onPause: (id: number, paused: boolean) => void;
}) {
  const stack = useRef<HTMLDivElement>(null);
  const overDialog = useDialogOpen();
  const shown = toasts.filter((t) => !t.folded);
  // Where the focus came from when it entered the toasts, and where it goes once a toast closes.
  const cameFrom = useRef<HTMLElement | null>(null);
  const focusNext = useRef<(() => HTMLElement | null | undefined) | null>(null);

  useLayoutEffect(() => {
    const next = focusNext.current;
    focusNext.current = null;
    if (next && focusLost()) next()?.focus();
  }, [toasts]);

  const dismiss = (id: number) => {
    const el = stack.current;
    const own = el?.querySelector<HTMLElement>(`[data-toast="${id}"]`);
    if (el && own?.contains(document.activeElement)) {
      const at = shown.findIndex((t) => t.id === id);
      const neighbour = shown[at + 1] ?? shown[at - 1];
      focusNext.current = () => {
        const toast = neighbour ? el.querySelector<HTMLElement>(`[data-toast="${neighbour.id}"]`) : null;
        if (toast) return toast.querySelector<HTMLElement>('.toast-close');
        const back = cameFrom.current;
        if (back?.isConnected) return back;
        return pageControl();
      };
    }
    onDismiss(id);
  };

  return (
    <div
      ref={stack}
      className={`toast-stack${overDialog ? ' toast-stack-dialog' : ''}`}
      role="region"
      aria-label="通知"
      aria-live="polite"
      data-beside-dialogs=""
      onFocus={(e) => {
        // From nothing (the control that had the focus went): where the focus was handed from.
        const related = e.relatedTarget as HTMLElement | null;
        const from = related && related !== document.body ? related : takeHandedFrom();
        if (from && !e.currentTarget.contains(from)) cameFrom.current = from;
      }}
    >
      {shown.map((t) => (
        <Toast
          key={t.id}
          toast={t}
          inBand={overDialog}
          onDismiss={() => dismiss(t.id)}
          onPause={(paused) => onPause(t.id, paused)}
        />
      ))}
    </div>
  );
}

type Hold = 'pointer' | 'focus' | 'unread';

/**
 * One toast: it stops counting down while the pointer is over it, the focus is in it, or its text
 * does not show whole (in the strip under a dialog).
 */
function Toast({
  toast: t,
  inBand,
  onDismiss,
  onPause,
}: {
  toast: ToastItem;
  inBand: boolean;
  onDismiss: () => void;
  onPause: (paused: boolean) => void;
}) {
  const held = useRef<Record<Hold, boolean>>({ pointer: false, focus: false, unread: false });
  const hold = (what: Hold, on: boolean) => {
    if (held.current[what] === on) return;
    held.current[what] = on;
    const h = held.current;
    onPause(h.pointer || h.focus || h.unread);
  };
  const text = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(false);
  // The end of the text is out of sight (it scrolls in the strip under a dialog).
  const [more, setMore] = useState(false);
  useLayoutEffect(() => {
    if (held.current.unread === cut) return;
    held.current.unread = cut;
    const h = held.current;
    onPause(h.pointer || h.focus || h.unread);
  }, [cut, onPause]);
  useLayoutEffect(() => {
    const el = text.current;
    if (!el) return;
    const measure = () => {
      setCut(el.scrollHeight > el.clientHeight + 1);
      setMore(el.scrollTop + el.clientHeight < el.scrollHeight - 1);
    };
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    watch?.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      watch?.disconnect();
    };
  }, [inBand, t.text]);
  const Icon = toastIcons[t.kind] ?? Info;
  return (
    <div
      className={`toast toast-${t.kind}`}
      data-toast={t.id}
      onMouseEnter={() => hold('pointer', true)}
      onMouseLeave={() => hold('pointer', false)}
      onFocus={() => hold('focus', true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) hold('focus', false);
      }}
    >
      <Icon size={17} className="toast-icon" />
      <span className="toast-body">
        {/* Longer than the strip: it scrolls, and the keyboard can reach it to scroll it. */}
        <span className="toast-text" ref={text} tabIndex={cut ? 0 : undefined}>
          {t.text}
        </span>
        {more && (
          <span className="toast-more" aria-hidden="true">
            <ChevronDown size={14} />
          </span>
        )}
      </span>
      {t.action && (
        <button
          type="button"
          className="toast-act"
          onClick={() => {
            t.action!.onClick();
            onDismiss();
          }}
        >
          {t.action.label}
        </button>
      )}
      <button type="button" className="toast-close" title="关闭" aria-label="关闭" onClick={onDismiss}>
        <X size={14} />
      </button>
    </div>
  );
}

// Where the focus goes back to once the toasts that the count button showed have closed, when the
// button went with the count: handed to the stack as the focus moves into it.
let handedFrom: HTMLElement | null = null;

function takeHandedFrom(): HTMLElement | null {
  const from = handedFrom;
  handedFrom = null;
  return from;
}

/**
 * The toasts that stay and have folded away: their count, which shows the oldest three of them
 * again. The focus goes to the first one shown.
 */
export function FoldedToasts() {
  const app = useAppModel();
  const folded = useToastList().filter((t) => t.folded).length;
  if (folded === 0) return null;
  return (
    <button
      type="button"
      className="lb-folded"
      title="显示未关闭的提醒"
      aria-label={`显示 ${folded} 条未关闭的提醒`}
      onClick={(e) => {
        // The button goes with the count: the control after it (else before it) in the bar is
        // where the focus comes back to.
        const button = e.currentTarget;
        const around = focusables(button.closest('footer') ?? document.body);
        const at = around.indexOf(button);
        const after = around[at + 1] ?? around[at - 1] ?? null;
        let shown: number[] = [];
        flushSync(() => void (shown = app.toasts.unfold()));
        const close = document.querySelector<HTMLElement>(`.toast-stack [data-toast="${shown[0]}"] .toast-close`);
        if (!close || (!focusLost() && document.activeElement !== button)) return;
        if (!button.isConnected) handedFrom = after;
        close.focus();
        handedFrom = null;
      }}
    >
      <TriangleAlert size={16} />
      <span aria-hidden="true">{folded}</span>
    </button>
  );
}

export function DropOverlay() {
  return (
    <div className="drop-overlay">
      <div className="drop-box">
        <Upload size={44} />
        <h2>松开鼠标，智能识别导入</h2>
        <p>支持拖入：CurseForge / Modrinth / MCBBS 整合包 · .jar 模组 · 材质包 · 光影包 · 地图存档</p>
      </div>
    </div>
  );
}

/** The dropped-modpack dialog: the pack's facts and the name of the instance it becomes. */
export function PackDialog({
  plan,
  busy,
  onConfirm,
  onClose,
}: {
  plan: PackPlan;
  busy: boolean;
  onConfirm: (name: string) => void;
  onClose: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const [name, setName] = useState(plan.suggested_name);
  return (
    <Modal
      title="检测到整合包 — 自动安装"
      onClose={onClose}
      initialFocus={input}
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            取消
          </button>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => onConfirm(name)}>
            <Archive size={15} />
            立即自动安装
          </button>
        </>
      }
    >
      <div className="card pack-card">
        <span className="item-icon">
          <Archive size={22} />
        </span>
        <div className="grow">
          <div className="row-title">{plan.suggested_name}</div>
          <div className="muted small">
            格式：{plan.format} · 游戏版本：{plan.game_version || '自动'} · 加载器：{plan.loader}
          </div>
        </div>
      </div>
      <label className="field">
        <span>安装后的实例名称</span>
        <input className="input" ref={input} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
    </Modal>
  );
}
