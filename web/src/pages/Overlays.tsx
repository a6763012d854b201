// What lies above every page: the toast stack, the drop overlay and the dropped-modpack dialog.

import { useLayoutEffect, useRef, useState } from 'react';
import { Archive, CircleAlert, CircleCheck, Info, TriangleAlert, Upload, X } from 'lucide-react';
import { Modal } from '../components/Modal';
import { useDialogOpen } from '../components/layers';
import type { PackPlan } from '../state/nav';
import type { ToastItem } from '../state/toasts';
import './Overlays.css';

const toastIcons = { info: Info, success: CircleCheck, warn: TriangleAlert, error: CircleAlert };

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
  // While a dialog is open the stack is the strip along the window's foot that every dialog
  // leaves free (`--toast-band`), a strip of its own height whatever the number of toasts: what
  // does not fit scrolls, and the newest is brought into sight.
  const overDialog = useDialogOpen();
  const newest = toasts[toasts.length - 1]?.id;
  useLayoutEffect(() => {
    const el = stack.current;
    if (overDialog && el) el.scrollTop = el.scrollHeight;
  }, [overDialog, newest]);
  return (
    <div
      ref={stack}
      className={`toast-stack${overDialog ? ' toast-stack-dialog' : ''}`}
      role="region"
      aria-label="通知"
      aria-live="polite"
    >
      {toasts.map((t) => (
        <Toast key={t.id} toast={t} onDismiss={() => onDismiss(t.id)} onPause={(paused) => onPause(t.id, paused)} />
      ))}
    </div>
  );
}

/** One toast: it stops counting down while the pointer is over it or the focus is in it. */
function Toast({
  toast: t,
  onDismiss,
  onPause,
}: {
  toast: ToastItem;
  onDismiss: () => void;
  onPause: (paused: boolean) => void;
}) {
  const held = useRef({ pointer: false, focus: false });
  const hold = (what: 'pointer' | 'focus', on: boolean) => {
    held.current[what] = on;
    onPause(held.current.pointer || held.current.focus);
  };
  const Icon = toastIcons[t.kind] ?? Info;
  return (
    <div
      className={`toast toast-${t.kind}`}
      onMouseEnter={() => hold('pointer', true)}
      onMouseLeave={() => hold('pointer', false)}
      onFocus={() => hold('focus', true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) hold('focus', false);
      }}
    >
      <Icon size={17} className="toast-icon" />
      <span className="toast-text">{t.text}</span>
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
