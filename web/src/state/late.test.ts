import { describe, expect, it } from 'vitest';
import type { Account, Instance } from '../api/types';
import { memoryStorage } from '../testing/memoryStorage';
import { createOutcomes } from './flows';
import { createLateOutcomes } from './late';
import { createNavStore } from './nav';
import { defaultSettings, SETTINGS_KEY } from './settings';
import { createSettingsStore } from './settingsStore';
import { createStore } from './store';
import { createTaskStore } from './tasks';

// The ends of calls made by the page before this one, said over real stores: the instance list is
// a store whose listing is `after` once refreshed, and what was shown is recorded.
function harness(before: string[], after: string[] = before) {
  const settings = createSettingsStore(memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ ...defaultSettings, root: '/g' }) }));
  const inst = (id: string) => ({ id, game_version: '1.20.1', loader: 'Vanilla' }) as Instance;
  const list = createStore<Instance[]>(before.map(inst));
  const nav = createNavStore();
  const tasks = createTaskStore();
  const toasts: { text: string; kind?: string; action?: string; stays?: boolean }[] = [];
  const logs: string[] = [];
  let refreshes = 0;
  const instances = {
    list,
    error: createStore<string | null>(null),
    refresh: async () => {
      refreshes++;
      list.set(after.map(inst));
    },
  };
  const show = (text: string, kind?: string, action?: { label: string }, options?: { stays?: boolean }) =>
    void toasts.push({ text, kind, action: action?.label, ...(options?.stays ? { stays: true } : {}) });
  const log = { push: (level: string, text: string) => void logs.push(`${level}:${text}`), open: createStore(false) };
  const outcomes = createOutcomes({ settings, instances, nav, toasts: { show }, log });
  const late = createLateOutcomes({ settings, instances, tasks, toasts: { show }, log, outcomes });
  return { late, toasts, logs, settings, tasks, nav, refreshes: () => refreshes };
}

describe('the ends of calls made by the page before this one', () => {
  it('an install that failed says so with its log, and the list is read again', async () => {
    const h = harness(['1.20.1']);
    const why = '无法连接到 piston-data.mojang.com（连接被拒绝）';
    await h.late({ command: 'install_version', ok: false, value: why });
    expect(h.toasts).toEqual([{ text: `安装失败：${why}`, kind: 'error', action: '查看日志' }]);
    expect(h.logs).toEqual([`error:${why}`]);
    expect(h.refreshes()).toBe(1);
  });

  it("a pack made but for some files is a warning that stays, with its instance selected", async () => {
    const h = harness([], ['Road Pack']);
    const answer = '整合包「Road Pack」已导入，但部分文件未能获取：road.jar（文件不存在）';
    await h.late({ command: 'import_pack', ok: false, value: answer });
    expect(h.toasts).toEqual([{ text: answer, kind: 'warn', action: '查看', stays: true }]);
    expect(h.settings.settings.get().selected).toBe('Road Pack');
    // The player is left where they are.
    expect(h.nav.route.get().page).toBe('mygame');
  });

  it('an instance whose deletion failed says so with its log, and the list is read again', async () => {
    const h = harness(['demo']);
    const why = '删除失败（游戏是否仍在运行？）: 目录非空';
    await h.late({ command: 'delete_instance', ok: false, value: why });
    expect(h.toasts).toEqual([{ text: why, kind: 'error', action: '查看日志' }]);
    expect(h.refreshes()).toBe(1);
  });

  it.each([
    ['delete_instance', null, ['demo', 'other'], ['other'], [{ text: '版本已删除', kind: 'success', action: undefined }], ''],
    ['import_pack', 'Road Pack', [], ['Road Pack'], [{ text: '整合包「Road Pack」导入成功！', kind: 'success', action: '查看' }], 'Road Pack'],
    ['market_install', 'Cool Pack', [], ['Cool Pack'], [{ text: '整合包「Cool Pack」已安装完成！', kind: 'success', action: '查看' }], 'Cool Pack'],
    [
      'market_install',
      'sodium-0.5.3.jar（sodium：目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验）',
      ['demo'],
      ['demo'],
      [
        { text: '资源安装完成', kind: 'success', action: undefined },
        { text: 'sodium：目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验', kind: 'warn', action: undefined },
      ],
      '',
    ],
    ['import_local_files', 3, ['demo'], ['demo'], [{ text: '已成功导入 3 个本地文件', kind: 'success', action: undefined }], ''],
  ])('%s that succeeded is told as done (%#)', async (command, value, before, after, toasts, selected) => {
    const h = harness(before, after);
    await h.late({ command, ok: true, value });
    expect(h.toasts).toEqual(toasts);
    expect(h.settings.settings.get().selected).toBe(selected);
  });

  it('a launch that went through marks the game running and keeps its account', async () => {
    const h = harness(['demo']);
    const account = { id: 'offline:alex', kind: 'offline', username: 'Alex', skin: null } as Account;
    await h.late({ command: 'launch_game', ok: true, value: account });
    expect(h.tasks.state.get().running).toBe(true);
    expect(h.settings.settings.get().accounts.map((a) => a.id)).toContain('offline:alex');
    expect(h.toasts.map((t) => t.text)).toEqual(['游戏已成功启动！']);
  });

  it('what a screen asked (a listing, a dialog) is left, as is an answer of no command the page knows', async () => {
    const h = harness(['demo']);
    for (const command of ['list_files', 'pick_files', 'market_search', 'no_such_command'])
      await h.late({ command, ok: false, value: '出错了' });
    expect(h.toasts).toEqual([]);
    expect(h.refreshes()).toBe(0);
  });
});
