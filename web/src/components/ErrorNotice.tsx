// A failed lookup, said in the page's words, with the way to ask again. Screens show this in
// place of a result that could not be had, so a failure never looks like an empty result.

import { CircleAlert, RefreshCw } from 'lucide-react';

export function ErrorNotice({
  text,
  hint,
  onRetry,
  compact,
  testId,
}: {
  text: string;
  hint?: string;
  onRetry: () => void;
  compact?: boolean;
  testId?: string;
}) {
  return (
    <div className={`error-notice${compact ? ' compact' : ''}`} role="alert" data-testid={testId}>
      <CircleAlert size={compact ? 15 : 18} className="error-notice-icon" />
      <div className="grow">
        <div className="error-notice-text">{text}</div>
        {hint && <div className="muted small">{hint}</div>}
      </div>
      <button type="button" className="btn btn-sm" onClick={onRetry}>
        <RefreshCw size={14} />
        重试
      </button>
    </div>
  );
}
