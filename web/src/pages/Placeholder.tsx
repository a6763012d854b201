// What a page shows until it opens: an honest notice, no made-up content.

import type { ReactNode } from 'react';
import { Construction } from 'lucide-react';

export function PagePlaceholder({
  title,
  lines,
  compact,
  children,
}: {
  title: string;
  lines: string[];
  /** A low strip instead of a tall box, for a page that shows more below it. */
  compact?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="single-page">
      <PlaceholderBox title={title} lines={lines} compact={compact} />
      {children}
    </div>
  );
}

/** The notice itself, for a part of a page that is not open yet. */
export function PlaceholderBox({
  title,
  lines,
  compact,
  testId = 'page-placeholder',
}: {
  title: string;
  lines: string[];
  compact?: boolean;
  testId?: string;
}) {
  return (
    <section className={`empty-box placeholder${compact ? ' compact' : ''}`} data-testid={testId}>
      <span className="empty-icon">
        <Construction size={compact ? 24 : 30} />
      </span>
      <div className="placeholder-text">
        <h2>「{title}」尚未开放</h2>
        {lines.map((l, i) => (
          <p key={i} className="muted">
            {l}
          </p>
        ))}
      </div>
    </section>
  );
}
