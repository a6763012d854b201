// Small controls shared by every screen: the segmented choice, the switch, the loader badge,
// the icon button, the button that works a while, the entry of a side column, the filter field
// above a list and the window size fields.

import type { ButtonHTMLAttributes, MouseEvent, ReactNode } from 'react';
import { Search } from 'lucide-react';

export interface SegmentedOption {
  value: string;
  label: ReactNode;
  disabled?: boolean;
}

export function Segmented({
  value,
  options,
  onChange,
}: {
  value: string;
  options: SegmentedOption[];
  onChange: (value: string) => void;
}) {
  return (
    <div className="segmented" role="group">
      {options.map((o) => (
        <button
          type="button"
          key={o.value}
          className={o.value === value ? 'active' : undefined}
          aria-pressed={o.value === value}
          disabled={o.disabled}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Toggle({ on, onChange, label }: { on: boolean; onChange: (on: boolean) => void; label?: string }) {
  return (
    <button
      type="button"
      className={`toggle${on ? ' on' : ''}`}
      aria-pressed={on}
      aria-label={label}
      onClick={() => onChange(!on)}
    >
      <span />
    </button>
  );
}

export function LoaderBadge({ loader }: { loader: string }) {
  const variant = String(loader ?? '').toLowerCase();
  return <span className={`badge badge-${variant}`}>{loader === 'Vanilla' ? '原版' : loader}</span>;
}

/** A button that shows only an icon: `title` is its tooltip, `label` (else the title) its accessible name. */
export function IconButton({
  title,
  label,
  danger,
  className,
  onClick,
  children,
}: {
  title: string;
  label?: string;
  danger?: boolean;
  className?: string;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={['icon-btn', className, danger && 'danger-text'].filter(Boolean).join(' ')}
      title={title}
      aria-label={label ?? title}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/**
 * A button whose press starts work that runs a while. While `busy` it says it is unavailable
 * (aria-disabled, drawn as disabled) and ignores presses, a form's Enter included, but keeps the
 * focus: a button disabled outright would drop the focus to the page's body (out of an open
 * dialog) while the player waits. `idle` (nothing to do now, as a form with nothing changed
 * since it was saved) makes it unavailable the same way without saying it is busy. `disabled`
 * still disables it for other reasons.
 */
export function BusyButton({
  busy,
  idle = false,
  type = 'button',
  onClick,
  children,
  ...rest
}: { busy: boolean; idle?: boolean } & ButtonHTMLAttributes<HTMLButtonElement>) {
  const off = busy || idle;
  return (
    <button
      {...rest}
      type={type}
      aria-disabled={off || undefined}
      aria-busy={busy || undefined}
      onClick={(e) => {
        if (off) e.preventDefault();
        else onClick?.(e);
      }}
    >
      {children}
    </button>
  );
}

/**
 * An entry of a side column: a choice that is pressed while chosen, or (with `page`) the sub
 * page that is shown.
 */
export function SideItem({
  active,
  page,
  disabled,
  onClick,
  children,
}: {
  active: boolean;
  page?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={`sub-item${active ? ' active' : ''}`}
      aria-pressed={page ? undefined : active}
      aria-current={page && active ? 'page' : undefined}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** A filter field with a magnifier: its accessible name is `label`. */
export function FilterField({
  value,
  onChange,
  label,
  placeholder,
  compact,
}: {
  value: string;
  onChange: (text: string) => void;
  label: string;
  placeholder: string;
  compact?: boolean;
}) {
  return (
    <label className={`search-box${compact ? ' compact-sm' : ''}`}>
      <Search size={compact ? 14 : 15} aria-hidden />
      <input
        className="input input-sm"
        value={value}
        placeholder={placeholder}
        aria-label={label}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

/** The game window's width and height fields, side by side; each reports the text typed. */
export function WindowSizeFields({
  width,
  height,
  onWidth,
  onHeight,
}: {
  width: number;
  height: number;
  onWidth: (text: string) => void;
  onHeight: (text: string) => void;
}) {
  const field = (label: string, value: number, onText: (text: string) => void) => (
    <input
      type="number"
      className="input input-num"
      aria-label={label}
      value={value}
      onChange={(e) => onText(e.target.value)}
    />
  );
  return (
    <>
      {field('窗口宽度', width, onWidth)}
      <span>×</span>
      {field('窗口高度', height, onHeight)}
    </>
  );
}
