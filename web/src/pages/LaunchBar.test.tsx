import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import type { CrashReport } from '../api/types';
import { deferred } from '../testing/deferred';
import { instance, renderApp, ScriptedBackend, settle, storeSettings, toastTexts } from '../testing/pageHarness';

let backend: ScriptedBackend;

beforeEach(() => {
  storeSettings({ selected: 'B' });
  backend = new ScriptedBackend().on('list_instances', () => [instance('A'), instance('B')]);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const bar = () => document.querySelector('.launchbar') as HTMLElement;

async function showBar() {
  renderApp();
  await waitFor(() => expect(bar().querySelector('.lb-inst-name')?.textContent).toBe('B'));
}

describe('launch bar', () => {
  it('shows every task that reports progress, the first begun in the bar until it ends and all of them in a list', async () => {
    await showBar();
    backend.emit('progress', { task: 'libraries', label: '下载依赖库', done: 3, total: 10 });
    backend.emit('progress', { task: 'modpack', label: '下载整合包资源', done: 10, total: 40 });
    const progress = await screen.findByTestId('lb-progress');
    expect(progress.textContent).toContain('下载依赖库（3/10）');
    expect(progress.textContent).toContain('30%');
    fireEvent.click(within(progress).getByRole('button', { name: '全部任务 (2)' }));
    const list = within(progress).getByRole('region', { name: '正在进行的任务' });
    const rows = () => within(list).getAllByRole('progressbar').map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-valuenow')]);
    expect(rows()).toEqual([
      ['下载依赖库', '30'],
      ['下载整合包资源', '25'],
    ]);
    // The later job's events move neither the bar nor the rows.
    backend.emit('progress', { task: 'modpack', label: '下载整合包资源', done: 20, total: 40 });
    await waitFor(() => expect(rows()[1]).toEqual(['下载整合包资源', '50']));
    expect(rows()[0]).toEqual(['下载依赖库', '30']);
    expect(screen.getByTestId('lb-progress').textContent).toContain('下载依赖库（3/10）');
    // One task finishing leaves the other showing; the last one ends the progress view.
    backend.emit('progress', { task: 'libraries', label: '下载依赖库', done: 10, total: 10 });
    expect(screen.getByTestId('lb-progress').textContent).toContain('下载整合包资源（20/40）');
    expect(screen.queryByRole('button', { name: /全部任务/ })).toBeNull();
    backend.emit('progress', { task: 'modpack', label: '下载整合包资源', done: 40, total: 40 });
    expect(screen.queryByTestId('lb-progress')).toBeNull();
  });

  it('two installs of the same task are two lines, each naming its instance', async () => {
    await showBar();
    backend.emit('progress', { task: 'libraries', label: '下载依赖库', done: 3, total: 10, job: '7', instance: 'A' });
    backend.emit('progress', { task: 'libraries', label: '下载依赖库', done: 1, total: 4, job: '8', instance: 'B' });
    const progress = await screen.findByTestId('lb-progress');
    expect(progress.textContent).toContain('「A」下载依赖库（3/10）');
    fireEvent.click(within(progress).getByRole('button', { name: '全部任务 (2)' }));
    const list = within(progress).getByRole('region', { name: '正在进行的任务' });
    expect(within(list).getAllByRole('progressbar').map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-valuenow')])).toEqual([
      ['「A」下载依赖库', '30'],
      ['「B」下载依赖库', '25'],
    ]);
    backend.emit('progress', { task: 'libraries', label: '下载依赖库', done: 10, total: 10, job: '7', instance: 'A' });
    expect(screen.getByTestId('lb-progress').textContent).toContain('「B」下载依赖库（1/4）');
  });

  it('a batch that receives bytes shows them and the rate beside the file count, moving while the count stands', async () => {
    await showBar();
    backend.emit('progress', { task: 'libraries', label: '下载依赖库', done: 144, total: 145, job: 'j1', bytes: 5 * 1048576, rate: 8192 });
    const progress = await screen.findByTestId('lb-progress');
    expect(progress.textContent).toContain('下载依赖库（144/145） · 5.0 MB · 8 KB/s');
    backend.emit('progress', { task: 'libraries', label: '下载依赖库', done: 144, total: 145, job: 'j1', bytes: 6 * 1048576, rate: 8192 });
    await waitFor(() => expect(screen.getByTestId('lb-progress').textContent).toContain('（144/145） · 6.0 MB · 8 KB/s'));
    // Without bytes the count stands alone.
    backend.emit('progress', { task: 'java', label: '下载 Java 运行时', done: 1, total: 4, job: 'j2' });
    backend.emit('progress', { task: 'libraries', label: '下载依赖库', done: 145, total: 145, job: 'j1' });
    await waitFor(() => expect(screen.getByTestId('lb-progress').textContent).toMatch(/下载 Java 运行时（1\/4）(?! ·)/));
  });

  it('the picker says whether it is open; Escape closes it and gives the focus back', async () => {
    await showBar();
    const picker = bar().querySelector('.lb-inst-btn') as HTMLButtonElement;
    expect(picker.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(picker);
    expect(picker.getAttribute('aria-expanded')).toBe('true');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(picker.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(picker);
    fireEvent.click(picker);
    fireEvent.click(within(bar().querySelector('.lb-popover') as HTMLElement).getByRole('button', { name: /^A/ }));
    expect(bar().querySelector('.lb-inst-name')?.textContent).toBe('A');
  });

  it('a folder or diagnosis that fails says what failed, never a command name', async () => {
    backend.on('open_instance_dir', () => {
      throw 'Command open_instance_dir not found';
    });
    backend.on('analyze_crash', () => {
      throw 'Command analyze_crash not found';
    });
    await showBar();
    fireEvent.click(within(bar()).getByRole('button', { name: '版本目录' }));
    fireEvent.click(within(bar()).getByRole('button', { name: '崩溃诊断' }));
    await waitFor(() => expect(toastTexts().length).toBe(2));
    expect(toastTexts()).toEqual([
      'error:打开版本目录失败：此功能在当前版本中尚未开放',
      'error:崩溃诊断失败：此功能在当前版本中尚未开放',
    ]);
    expect(backend.callsOf('open_instance_dir')).toEqual([{ root: '/games', id: 'B', sub: null }]);
  });

  it('an instance list that could not be read is said in the bar, never as nothing installed', async () => {
    backend.on('list_instances', () => {
      throw '无法读取文件夹：/games/versions -> Permission denied';
    });
    renderApp();
    await waitFor(() => expect(backend.callsOf('list_instances').length).toBeGreaterThan(0));
    await settle();
    expect(bar().querySelector('.lb-inst-name')?.textContent).toBe('读取版本列表失败');
    expect(bar().querySelector('.launch-main')?.textContent).toBe('启动游戏');
    expect(bar().textContent).not.toMatch(/尚未安装|下载游戏|前往选择版本|点击前往客户端下载/);
    fireEvent.click(bar().querySelector('.launch-btn') as HTMLButtonElement);
    await waitFor(() => expect(toastTexts()).toEqual(['error:读取版本列表失败：无法读取文件夹：/games/versions']));
    expect(document.querySelector('.top-tab.active')?.textContent).toBe('我的游戏');
    expect(backend.callsOf('launch_game')).toEqual([]);
  });

  it('a crash analysis shows the report of the instance it was asked for, and a late earlier one never replaces it', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<CrashReport>>>();
    backend.on('analyze_crash', (args) => {
      const d = deferred<CrashReport>();
      pending.set(String(args.id), d);
      return d.promise;
    });
    const report = (id: string): CrashReport => ({ has_crash: true, file_name: `${id}.txt`, hints: [`${id} 的崩溃`], content: '' });
    const pick = (id: string) => {
      fireEvent.click(bar().querySelector('.lb-inst-btn') as HTMLButtonElement);
      fireEvent.click(within(bar().querySelector('.lb-popover') as HTMLElement).getByRole('button', { name: new RegExp(`^${id}`) }));
    };
    const dialog = () => screen.queryByRole('dialog');
    await showBar();

    // Asked for B, answered after A became the selected instance: still B's report, under B.
    fireEvent.click(within(bar()).getByRole('button', { name: '崩溃诊断' }));
    pick('A');
    await act(async () => pending.get('B')!.resolve(report('B')));
    await waitFor(() => expect(dialog()).not.toBeNull());
    expect(dialog()!.textContent).toContain('— B');
    expect(screen.getByTestId('crash-hints').textContent).toBe('B 的崩溃');
    fireEvent.click(within(dialog()!).getAllByRole('button', { name: '关闭' }).at(-1)!);

    // Asked for A, then for B: A's answer arriving last is dropped.
    pending.clear();
    fireEvent.click(within(bar()).getByRole('button', { name: '崩溃诊断' }));
    pick('B');
    fireEvent.click(within(bar()).getByRole('button', { name: '崩溃诊断' }));
    await act(async () => pending.get('B')!.resolve(report('B')));
    await act(async () => pending.get('A')!.resolve(report('A')));
    await settle();
    expect(dialog()!.textContent).toContain('— B');
    expect(screen.getByTestId('crash-hints').textContent).toBe('B 的崩溃');
  });

  it('an instance that a failed install left is marked, and the launch says it completes it', async () => {
    storeSettings({ selected: 'B' });
    localStorage.setItem('quarn.incompleteInstances', JSON.stringify({ '/games': ['B'] }));
    await showBar();
    await settle();
    expect(bar().querySelector('.lb-inst-sub')?.textContent).toContain('未完成');
    expect(bar().querySelector('.launch-main')?.textContent).toBe('补全并启动');
    expect(screen.getByTestId('incomplete-note').textContent).toContain('启动时会自动下载补全缺失的文件');
  });

  it('the launch control keeps the keyboard focus from 启动游戏 through the game to its end, whichever way it ends', async () => {
    const launched = [deferred<null>(), deferred<null>()];
    backend.on('launch_game', () => launched[backend.callsOf('launch_game').length - 1].promise).on('kill_game', () => null);
    await showBar();
    const control = bar().querySelector<HTMLButtonElement>('.launch-btn')!;
    const state = () => [
      document.activeElement === control,
      control.isConnected,
      control.disabled,
      control.getAttribute('aria-disabled'),
      control.querySelector('.launch-main')?.textContent,
    ];
    for (const [run, end] of [
      [0, () => backend.emit('game-exit', 0)],
      [1, () => fireEvent.click(control)],
    ] as const) {
      control.focus();
      fireEvent.click(control);
      // While it starts: unavailable to a second press, never disabled (the focus would drop).
      expect(state()).toEqual([true, true, false, 'true', '请稍候…']);
      fireEvent.click(control);
      expect(backend.callsOf('launch_game')).toHaveLength(run + 1);
      await act(async () => launched[run].resolve(null));
      expect(state()).toEqual([true, true, false, null, '停止游戏']);
      end();
      await waitFor(() => expect(state()).toEqual([true, true, false, null, '启动游戏']));
    }
    expect(backend.callsOf('kill_game')).toHaveLength(1);
  });
});
