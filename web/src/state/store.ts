// The page's one store primitive: a value that can be read, replaced and watched. Stores are
// plain objects (no React), so flows and tests use them directly; components read them with
// `useStore`, which re-renders only when the selected part changes.

import { useCallback, useSyncExternalStore } from 'react';

export interface Store<T> {
  /** The current value. */
  get(): T;
  /** Replaces the value (or derives it from the current one); listeners run when it changed. */
  set(next: T | ((prev: T) => T)): void;
  /** Calls `listener` after every change; answers the function that stops it. */
  subscribe(listener: () => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      const v = typeof next === 'function' ? (next as (prev: T) => T)(value) : next;
      if (Object.is(v, value)) return;
      value = v;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** Merges `patch` into an object store's value (a new object, so watchers see the change). */
export function patchStore<T extends object>(store: Store<T>, patch: Partial<T>): void {
  store.set((prev) => ({ ...prev, ...patch }));
}

/**
 * Reads a store in a component. `select` picks a part of the value; it must answer a part that
 * is already there (a field, an element), not a new object or array made on each call.
 */
export function useStore<T>(store: Store<T>): T;
export function useStore<T, S>(store: Store<T>, select: (value: T) => S): S;
export function useStore<T, S>(store: Store<T>, select?: (value: T) => S): T | S {
  const read = useCallback(() => (select ? select(store.get()) : store.get()), [store, select]);
  return useSyncExternalStore(store.subscribe, read, read);
}
