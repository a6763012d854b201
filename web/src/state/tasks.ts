// The long work of the page: the one long task of the root (`busy`), whether a game runs, and
// the progress of every task the backend reports, kept per task id (the `task` of a "progress"
// event) because an install, a pack import and a mod download can run at the same time.
//
// A payload whose `done` reached its `total` removes its entry. Work that can end without such a
// payload (a failed installer stays at 1 of 2) runs as a job: `beginJob` answers the function
// that ends it, and an entry that appeared while jobs ran goes when all of those jobs have ended.

import type { ProgEvt } from '../api/types';
import type { Busy } from './launch';
import { createStore, type Store } from './store';

export interface TaskProgress extends ProgEvt {
  /** Grows with every update: the highest is the newest. */
  seq: number;
}

export interface TaskState {
  busy: Busy;
  running: boolean;
  /** Progress by task id. */
  progress: Readonly<Record<string, TaskProgress>>;
}

export interface TaskStore {
  readonly state: Store<TaskState>;
  /** A "progress" event's payload. */
  onProgress(p: ProgEvt | null | undefined): void;
  setBusy(busy: Busy): void;
  setRunning(running: boolean): void;
  /** Starts a job; the answer ends it (calling it twice changes nothing). */
  beginJob(): () => void;
}

/** The entries newest first. */
export function latestFirst(progress: TaskState['progress']): TaskProgress[] {
  return Object.values(progress).sort((a, b) => b.seq - a.seq);
}

export function createTaskStore(): TaskStore {
  const state = createStore<TaskState>({ busy: null, running: false, progress: {} });
  let seq = 0;
  let nextJob = 0;
  const openJobs = new Set<number>();
  /** Task id -> the jobs that ran when its entry appeared. */
  const owners = new Map<string, Set<number>>();

  const setProgress = (fn: (p: TaskState['progress']) => TaskState['progress']) =>
    state.set((s) => {
      const progress = fn(s.progress);
      return progress === s.progress ? s : { ...s, progress };
    });

  return {
    state,
    onProgress(p) {
      if (!p || typeof p.task !== 'string') return;
      const { task } = p;
      if (!(p.done < p.total)) {
        owners.delete(task);
        setProgress((all) => {
          if (!(task in all)) return all;
          const next = { ...all };
          delete next[task];
          return next;
        });
        return;
      }
      if (!owners.has(task)) owners.set(task, new Set(openJobs));
      setProgress((all) => ({ ...all, [task]: { task, label: String(p.label ?? ''), done: p.done, total: p.total, seq: ++seq } }));
    },
    setBusy: (busy) => state.set((s) => (s.busy === busy ? s : { ...s, busy })),
    setRunning: (running) => state.set((s) => (s.running === running ? s : { ...s, running })),
    beginJob() {
      const id = ++nextJob;
      openJobs.add(id);
      return () => {
        if (!openJobs.delete(id)) return;
        const gone = [...owners].filter(([, jobs]) => jobs.has(id) && ![...jobs].some((j) => openJobs.has(j)));
        if (gone.length === 0) return;
        for (const [task] of gone) owners.delete(task);
        setProgress((all) => {
          const next = { ...all };
          for (const [task] of gone) delete next[task];
          return next;
        });
      };
    },
  };
}
