// The log: lines arrive in bursts and are buffered, then flushed at most ten times a second
// into a list that keeps only the newest lines.

export interface LogEntry {
  id: number;
  level: string;
  text: string;
}

export const MAX_LOG_LINES = 3000;
export const LOG_FLUSH_MS = 100;

/** `logs` with `lines` appended, keeping the last `max`. */
export function appendLogs(logs: LogEntry[], lines: LogEntry[], max = MAX_LOG_LINES): LogEntry[] {
  if (lines.length === 0) return logs;
  const all = logs.concat(lines);
  return all.length > max ? all.slice(all.length - max) : all;
}
