// "The latest request wins": a request runs an asynchronous function and keeps its answer,
// whether it is under way and its failure, in a store. When runs overlap only the newest one's
// outcome is kept; an earlier answer that arrives late is dropped. Stores and flows own requests
// made with `createRequest`; a component owns one through `useRequest`, which also drops every
// answer that arrives after the component went away.

import { useEffect, useState } from 'react';
import { errorText } from './errors';
import { createStore, useStore, type Store } from './store';

export interface RequestState<T> {
  /** The newest successful answer; kept while a later run is under way or after it failed. */
  data: T | undefined;
  /** The newest run's failure as the user's text, or null. Cleared when a run starts. */
  error: string | null;
  /** The newest run has not ended yet. */
  loading: boolean;
}

/** How one run ended: its answer, its failure, or superseded by a newer run (or cancelled). */
export type RunOutcome<T> = { ok: true; value: T } | { ok: false; error: string } | { ok: false; stale: true };

export interface Request<A extends unknown[], T> {
  readonly state: Store<RequestState<T>>;
  /** Starts a run; resolves when it ends. Never rejects. */
  run(...args: A): Promise<RunOutcome<T>>;
  /** Drops the answer of every run under way (its outcome is "stale"); loading ends. */
  cancel(): void;
  /** Back to no data and no error; a run under way is dropped. */
  reset(): void;
}

export function createRequest<A extends unknown[], T>(fn: (...args: A) => Promise<T>): Request<A, T> {
  const state = createStore<RequestState<T>>({ data: undefined, error: null, loading: false });
  let ticket = 0;

  function cancel() {
    ticket++;
    if (state.get().loading) state.set((s) => ({ ...s, loading: false }));
  }

  return {
    state,
    async run(...args) {
      const mine = ++ticket;
      state.set((s) => ({ ...s, error: null, loading: true }));
      try {
        const value = await fn(...args);
        if (mine !== ticket) return { ok: false, stale: true };
        state.set({ data: value, error: null, loading: false });
        return { ok: true, value };
      } catch (e) {
        if (mine !== ticket) return { ok: false, stale: true };
        const error = errorText(e);
        state.set((s) => ({ ...s, error, loading: false }));
        return { ok: false, error };
      }
    },
    cancel,
    reset() {
      ticket++;
      state.set({ data: undefined, error: null, loading: false });
    },
  };
}

/** Reads a request's state in a component. */
export function useRequestState<T>(request: { state: Store<RequestState<T>> }): RequestState<T> {
  return useStore(request.state);
}

/**
 * A request owned by the calling component; answers that arrive after the component went away
 * are dropped. `fn` is taken from the first render: pass whatever changes as arguments of the
 * run. Answers [state, run, request].
 */
export function useRequest<A extends unknown[], T>(
  fn: (...args: A) => Promise<T>,
): [RequestState<T>, (...args: A) => Promise<RunOutcome<T>>, Request<A, T>] {
  const [request] = useState(() => createRequest<A, T>(fn));
  useEffect(() => () => request.cancel(), [request]);
  const state = useStore(request.state);
  return [state, request.run, request];
}
