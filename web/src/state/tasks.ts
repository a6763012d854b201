// The long work of the page: the one long task of the root (`busy`), whether a game runs, and
// the progress of every job the backend reports, one entry per running job (the `job` of a
// "progress" event, shared by every event of one command call, or its task id where an older
// backend sends no job), because an install, a pack import and a mod download can run at the
// same time, two of the same task among them.
//
// A payload whose `done` reached its `total` removes its entry when the entry still shows that
// task, and the backend's "job-end" removes the entry of its job whatever task it stood at. Work
// that can end without either (a failed installer stays at 1 of 2) runs as a page job: `beginJob`
// answers the function that ends it, and an entry that appeared while page jobs ran goes when all
// of those have ended.

import type { ProgEvt } from '../api/types';
import type { Busy } from './launch';
import { createStore, type Store } from './store';

export interface TaskProgress extends ProgEvt {
  /** The entry's key: the job, else the task id. */
  key: string;
  /** When the entry first appeared, in the order of the store: it stays with the entry's updates. */
  order: number;
}

export interface TaskState {
  busy: Busy;
  running: boolean;
  /** Progress by job (or by task id for events without one). */
  progress: Readonly<Record<string, TaskProgress>>;
}

export interface TaskStore {
  readonly state: Store<TaskState>;
  /** A "progress" event's payload. */
  onProgress(p: ProgEvt | null | undefined): void;
  /** A "job-end" event's payload ({job}): that job's entry goes. */
  onJobEnd(p: { job?: unknown } | null | undefined): void;
  setBusy(busy: Busy): void;
  setRunning(running: boolean): void;
  /** Starts a job; the answer ends it (calling it twice changes nothing). */
  beginJob(): () => void;
}

/**
 * The entries in the order they began: the first is the one the bar shows until it ends, and the
 * list keeps its rows in place however the jobs' events interleave.
 */
export function inStartOrder(progress: TaskState['progress']): TaskProgress[] {
  return Object.values(progress).sort((a, b) => a.order - b.order);
}

export function createTaskStore(): TaskStore {
  const state = createStore<TaskState>({ busy: null, running: false, progress: {} });
  let order = 0;
  let nextJob = 0;
  const openJobs = new Set<number>();
  /** Entry key -> the page jobs that ran when it appeared. */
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
      const job = typeof p.job === 'string' && p.job !== '' ? p.job : null;
      const key = job ?? task;
      if (!(p.done < p.total)) {
        // A job's other task that ended leaves the line showing the task it is on now.
        const shown = state.get().progress[key];
        if (!shown || shown.task !== task) return;
        owners.delete(key);
        setProgress((all) => {
          const next = { ...all };
          delete next[key];
          return next;
        });
        return;
      }
      if (!owners.has(key)) owners.set(key, new Set(openJobs));
      const instance = typeof p.instance === 'string' && p.instance !== '' ? p.instance : null;
      const began = state.get().progress[key]?.order ?? ++order;
      const entry: TaskProgress = { key, task, label: String(p.label ?? ''), done: p.done, total: p.total, order: began, instance };
      if (job !== null) entry.job = job;
      // What a download batch has received: it moves while a large file arrives and the count
      // stands still.
      if (typeof p.bytes === 'number' && Number.isFinite(p.bytes) && p.bytes >= 0) {
        entry.bytes = p.bytes;
        if (typeof p.rate === 'number' && Number.isFinite(p.rate) && p.rate >= 0) entry.rate = p.rate;
      }
      setProgress((all) => ({ ...all, [key]: entry }));
    },
    onJobEnd(p) {
      const job = p?.job;
      if (typeof job !== 'string' || !Object.hasOwn(state.get().progress, job)) return;
      owners.delete(job);
      setProgress((all) => {
        const next = { ...all };
        delete next[job];
        return next;
      });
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
        for (const [key] of gone) owners.delete(key);
        setProgress((all) => {
          const next = { ...all };
          for (const [key] of gone) delete next[key];
          return next;
        });
      };
    },
  };
}
