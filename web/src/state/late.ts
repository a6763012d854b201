// Answers to calls that the page now open did not make: the page before it made them (it was
// reloaded while an install, an import or a deletion ran) and the player has not seen how they
// ended. Long work says its end here as the page that started it would have, in words that need
// nothing only that page knew (the name given to a version, a catalogue project's title, the
// instance deleted): a failure as an error with
// "查看日志" (the log keeps the raw text), a partial success as a warning that stays until it is
// closed, a success as a success, with the instance it made selected where the answer names one.
// The answers of anything else (a listing, a dialog, a search) are left: what asked is gone.

import type { LateAnswer } from '../api/bridge';
import type { Account } from '../api/types';
import { errorText, failedText, userMessage } from './errors';
import type { Outcomes } from './flows';
import type { InstancesStore } from './instances';
import type { LogStore } from './logs';
import { answerNotes, partialSuccess } from './partial';
import type { SettingsStore } from './settingsStore';
import type { TaskStore } from './tasks';
import type { ToastStore } from './toasts';

export interface LateDeps {
  settings: Pick<SettingsStore, 'upsertAccount'>;
  instances: Pick<InstancesStore, 'list' | 'refresh'>;
  tasks: Pick<TaskStore, 'setRunning'>;
  toasts: Pick<ToastStore, 'show'>;
  log: Pick<LogStore, 'push' | 'open'>;
  outcomes: Pick<Outcomes, 'finished' | 'partlyMade' | 'listedIds'>;
}

/** How one command's end is said: what failed ("{what}失败"), and the words of a success. */
interface Work {
  what: string;
  done(value: unknown): string;
  /** The instance a success made, which is then selected. */
  made?(value: unknown): string | null;
  /** The instance list changes with it. */
  lists?: boolean;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const count = (v: unknown) => (typeof v === 'number' ? v : 0);

const WORK: Readonly<Record<string, Work>> = {
  install_version: { what: '安装', done: () => '版本安装完成，可以启动游戏啦！', lists: true },
  install_loader: { what: '安装', done: () => '加载器安装完成，可以启动游戏啦！', lists: true },
  import_pack: { what: '导入', done: (v) => `整合包「${text(v)}」导入成功！`, made: (v) => text(v) || null, lists: true },
  market_install: { what: '安装', done: () => '资源安装完成', lists: true },
  launch_game: { what: '启动', done: () => '游戏已成功启动！' },
  delete_instance: { what: '删除', done: () => '版本已删除', lists: true },
  import_local_files: { what: '导入本地文件', done: (v) => `已成功导入 ${count(v)} 个本地文件` },
  import_datapacks: { what: '导入数据包', done: (v) => `已导入 ${count(v)} 个数据包` },
  import_world_zips: {
    what: '导入存档压缩包',
    done: (v) => `成功导入存档：${Array.isArray(v) ? v.map(text).join('、') : ''}`,
  },
  import_world_folder: { what: '导入存档文件夹', done: (v) => `已成功导入本地存档文件夹「${text(v)}」！` },
  copy_world_to_instance: { what: '复制存档', done: (v) => `存档已复制（${text(v)}）` },
  apply_drop_assets: { what: '导入拖入的文件', done: (v) => `已自动导入：${text(v)}` },
  export_pack: { what: '导出', done: () => '整合包已导出' },
  backup_save: { what: '备份', done: () => '存档已压缩备份' },
};

/** The handler of late answers over the page's stores. */
export function createLateOutcomes(d: LateDeps): (answer: LateAnswer) => Promise<void> {
  const o = d.outcomes;
  const viewLog = { label: '查看日志', onClick: () => d.log.open.set(true) };
  return async ({ command, ok, value }) => {
    const work = WORK[command];
    if (!work) return;
    const before = o.listedIds();
    if (!ok) {
      const part = partialSuccess(value);
      if (part) {
        if (part.pack) await o.partlyMade(value, part, '', null, before);
        else d.toasts.show(userMessage(value), 'warn');
        return;
      }
      d.log.push('error', errorText(value));
      d.toasts.show(failedText(work.what, value), 'error', viewLog);
      if (work.lists) await d.instances.refresh();
      return;
    }
    if (command === 'launch_game') {
      d.tasks.setRunning(true);
      if (value && typeof value === 'object') d.settings.upsertAccount(value as Account, true);
    }
    if (work.lists) await d.instances.refresh();
    // A catalogue's modpack answers the instance it made: one that was not listed before.
    const made =
      work.made?.(value) ??
      (command === 'market_install' && text(value) && !before.has(text(value)) &&
      d.instances.list.get().some((i) => i.id === text(value))
        ? text(value)
        : null);
    if (made !== null) {
      const words = command === 'market_install' ? `整合包「${made}」已安装完成！` : work.done(value);
      o.finished(words, made, '');
      return;
    }
    d.toasts.show(work.done(value), 'success');
    // What a catalogue's answer notes at its end (files without a SHA-1, dependencies past the cap).
    if (command === 'market_install') for (const note of answerNotes(text(value))) d.toasts.show(note, 'warn');
  };
}
