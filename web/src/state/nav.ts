// Where the page is and which of the root's own dialogs are open: the route, the account
// dialog, the first-run wizard, the update centre, the drop overlay and a dropped modpack.

import type { DropPlan } from '../api/types';
import { createStore, patchStore, type Store } from './store';

export type PageId = 'mygame' | 'discover' | 'versions' | 'servers' | 'settings';

/** Where the page is: the page id, the settings page's tab, the market's kind and search text. */
export interface Route {
  page: PageId | string;
  tab?: string;
  kind?: string;
  query?: string;
}

export type PackPlan = Extract<DropPlan, { mode: 'modpack' }>;

export interface RootDialogs {
  account: boolean;
  onboarding: boolean;
  update: boolean;
  /** Files are dragged over the window. */
  dragOver: boolean;
  /** A dropped modpack waiting for its install dialog's answer. */
  pack: PackPlan | null;
}

export interface NavStore {
  readonly route: Store<Route>;
  readonly dialogs: Store<RootDialogs>;
  /** Navigates: the route is replaced whole. */
  go(route: Route): void;
  /** Opens or closes one of the root's dialogs. */
  show<K extends keyof RootDialogs>(name: K, value: RootDialogs[K]): void;
}

export function createNavStore(start: Partial<RootDialogs> = {}): NavStore {
  const route = createStore<Route>({ page: 'mygame' });
  const dialogs = createStore<RootDialogs>({
    account: false,
    onboarding: false,
    update: false,
    dragOver: false,
    pack: null,
    ...start,
  });
  return {
    route,
    dialogs,
    go: (r) => route.set(r),
    show: (name, value) => patchStore(dialogs, { [name]: value } as Partial<RootDialogs>),
  };
}
