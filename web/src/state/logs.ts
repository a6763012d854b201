// The log: lines arrive in bursts and are buffered, then flushed at most ten times a second
// into a list that keeps only the newest lines. The log dialog's open flag lives here too.

import { createStore, type Store } from './store';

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

export interface LogStore {
  readonly lines: Store<LogEntry[]>;
  readonly open: Store<boolean>;
  /** Buffers a line; it shows with the next flush. */
  push(level: string, text: string): void;
  clear(): void;
  /** Moves the buffered lines into `lines` (the root's timer calls this). */
  flush(): void;
}

export function createLogStore(nextId: () => number): LogStore {
  const lines = createStore<LogEntry[]>([]);
  const open = createStore(false);
  let buffer: LogEntry[] = [];
  return {
    lines,
    open,
    push: (level, text) => void buffer.push({ id: nextId(), level, text }),
    clear: () => lines.set([]),
    flush() {
      if (buffer.length === 0) return;
      const taken = buffer;
      buffer = [];
      lines.set((prev) => appendLogs(prev, taken));
    },
  };
}
