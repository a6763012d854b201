// The self-update concern: the last check's answer and how that check ended, the install under
// way with its progress, and the version that an install put in place (the program then
// restarts). The flows change it; the top bar, the launch bar, the announcement board and the
// update centre read it, most of them through `updatePhase`.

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
  /** The version an install put in place; the program is restarting. Null before. */
  installed: string | null;
}

export type UpdateStore = Store<UpdateState>;

export function createUpdateStore(): UpdateStore {
  return createStore<UpdateState>({
    info: null,
    checking: false,
    lastCheck: 'none',
    downloading: false,
    progress: null,
    installed: null,
  });
}

/**
 * Where the self-update stands, as the views show it. An install outranks a check, and a
 * version on offer stays offered when a later check fails (the answer that found it stays).
 *
 *   unchecked -> checking -> current | unconfigured | failed | offered
 *   offered -> installing -> restarting          (the user asked for the install)
 *   installing -> offered                        (the install failed)
 */
export type UpdatePhase =
  | 'unchecked'
  | 'checking'
  | 'current'
  | 'unconfigured'
  | 'failed'
  | 'offered'
  | 'installing'
  | 'restarting';

export function updatePhase(s: UpdateState): UpdatePhase {
  if (s.installed !== null) return 'restarting';
  if (s.downloading) return 'installing';
  if (s.checking) return 'checking';
  if (s.info?.has_update) return 'offered';
  if (s.lastCheck === 'failed') return 'failed';
  if (s.lastCheck === 'none') return 'unchecked';
  return s.info?.unconfigured ? 'unconfigured' : 'current';
}
