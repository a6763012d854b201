// The ids of the backend's long tasks, as the "progress" event carries them in `task`. The
// backend holds the same table (src/game/tasks.hpp, with each task's label); a backend test
// reads this file and checks that the two agree, id for id and in the same order.

export const TaskIds = {
  libraries: 'libraries',
  assets: 'assets',
  java: 'java',
  forgeLibs: 'forge-libs',
  forgeProc: 'forge-proc',
  cfPack: 'cf-pack',
  modpack: 'modpack',
  market: 'market',
} as const;

export type TaskId = (typeof TaskIds)[keyof typeof TaskIds];

/** Every task id, in the backend's order. */
export const TASK_IDS: readonly TaskId[] = Object.values(TaskIds);
