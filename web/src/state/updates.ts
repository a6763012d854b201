// The self-update concern: the last check's answer and how that check ended, and the install
// under way with its progress. The flows change it; the top bar, the launch bar, the
// announcement board and the update centre read it.

import type { UpdateCheckResult, UpdateProgress } from '../api/types';
import { createStore, type Store } from './store';

export interface UpdateState {
  /** The answer of the last successful check, or null before one. */
  info: UpdateCheckResult | null;
  checking: boolean;
  /** How the newest finished check ended: none yet, answered, or failed. */
  lastCheck: 'none' | 'ok' | 'failed';
  downloading: boolean;
  progress: UpdateProgress | null;
}

export type UpdateStore = Store<UpdateState>;

export function createUpdateStore(): UpdateStore {
  return createStore<UpdateState>({ info: null, checking: false, lastCheck: 'none', downloading: false, progress: null });
}
