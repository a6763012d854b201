import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import type { CrashReport, Instance } from '../api/types';
import { instance, renderApp, ScriptedBackend, storedSettings, storeSettings, toastTexts } from '../testing/pageHarness';

let backend: ScriptedBackend;
let listed: Instance[];

beforeEach(() => {
  listed = [instance('A', { loader: 'Fabric' }), instance('B')];
  backend = new ScriptedBackend()
    .on('list_instances', () => listed)
    .on('detect_java', () => [{ path: '/usr/lib/jvm/17/bin/java', version: '17.0.9', major: 17 }]);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const card = (id: string) => document.querySelector<HTMLElement>(`.game-card[data-id="${id}"]`)!;
const storedOverrides = () => JSON.parse(localStorage.getItem('quarn.instanceSettings') ?? '{}');

async function home() {
  renderApp();
  await waitFor(() => expect(card('A')).toBeTruthy());
}

describe('rename dialog', () => {
  it('renames, moves the overrides and the selection; an empty name does nothing; a refusal keeps the dialog', async () => {
    storeSettings({ selected: 'A' }, { A: { memory: 2048 } });
    backend.on('rename_instance', (a) => {
      if (a.new_id === 'taken') throw '已存在同名版本';
      listed = [instance(a.new_id as string), instance('B')];
      return null;
    });
    await home();
    fireEvent.click(within(screen.getByTestId('hero')).getByRole('button', { name: '重命名该版本' }));
    const dialog = await screen.findByRole('dialog', { name: '重命名游戏版本' });
    const input = within(dialog).getByRole('textbox', { name: '新的版本实例名称' }) as HTMLInputElement;
    expect(input.value).toBe('A');
    expect(document.activeElement).toBe(input);

    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '保存名称' }));
    expect(backend.callsOf('rename_instance')).toEqual([]);

    fireEvent.change(input, { target: { value: 'taken' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '保存名称' }));
    // The refusal stays in the dialog under the field, and the field keeps the focus.
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toBe('已存在同名版本'));
    expect(document.activeElement).toBe(input);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(toastTexts()).toEqual([]);

    fireEvent.change(input, { target: { value: ' Fresh ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '保存名称' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '重命名游戏版本' })).toBeNull());
    expect(backend.callsOf('rename_instance').at(-1)).toEqual({ root: '/games', old_id: 'A', new_id: 'Fresh' });
    expect(storedSettings().selected).toBe('Fresh');
    expect(storedOverrides()).toEqual({ Fresh: { memory: 2048 } });
    expect(toastTexts()).toContain('success:已重命名为「Fresh」');
  });

  it('an instance a failed install left incomplete keeps that mark under its new name', async () => {
    storeSettings({ selected: 'A' });
    localStorage.setItem('quarn.incompleteInstances', JSON.stringify({ '/games': ['A'] }));
    backend.on('rename_instance', (a) => {
      listed = [instance(a.new_id as string), instance('B')];
      return null;
    });
    await home();
    fireEvent.click(within(screen.getByTestId('hero')).getByRole('button', { name: '重命名该版本' }));
    const dialog = await screen.findByRole('dialog', { name: '重命名游戏版本' });
    fireEvent.change(within(dialog).getByRole('textbox'), { target: { value: 'Fresh' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '保存名称' }));
    await waitFor(() => expect(card('Fresh')).toBeTruthy());
    expect(JSON.parse(localStorage.getItem('quarn.incompleteInstances') ?? '{}')).toEqual({ '/games': ['Fresh'] });
  });
});

describe('crash dialog', () => {
  async function openCrash(id: string, report: CrashReport) {
    backend.on('analyze_crash', () => report).on('open_instance_dir', () => null);
    await home();
    fireEvent.click(within(card(id)).getByTitle('崩溃与日志诊断'));
    return screen.findByRole('dialog', { name: `智能崩溃与日志体检 — ${id}` });
  }

  it('shows the hints as warnings with the report, and opens the folder the analysis read', async () => {
    storeSettings({ selected: 'A' });
    const dialog = await openCrash('A', {
      has_crash: true,
      file_name: 'crash-2024.txt',
      hints: ['【内存溢出】…', '【渲染模组冲突】…'],
      content: 'java.lang.OutOfMemoryError',
    });
    const hints = [...dialog.querySelectorAll('.crash-hint-item')];
    expect(hints.map((h) => [h.textContent, h.classList.contains('warn')])).toEqual([
      ['【内存溢出】…', true],
      ['【渲染模组冲突】…', true],
    ]);
    expect(dialog.querySelector('.log-source')?.textContent).toBe('来源文件：crash-2024.txt');
    expect(dialog.querySelector('.log-viewer')?.textContent).toBe('java.lang.OutOfMemoryError');
    const repair = within(dialog).getByRole('button', { name: /一键自动修复模组缺失与冲突/ }) as HTMLButtonElement;
    expect(repair.disabled).toBe(false);
    fireEvent.click(within(dialog).getByRole('button', { name: /打开崩溃报告目录/ }));
    await waitFor(() => expect(backend.callsOf('open_instance_dir')).toEqual([{ root: '/games', id: 'A', sub: 'crash-reports' }]));
  });

  it('without a crash or content: plain hints, no viewer, no repair for a vanilla instance', async () => {
    storeSettings({ selected: 'B' });
    const dialog = await openCrash('B', {
      has_crash: false,
      file_name: '',
      hints: ['当前版本尚未产生崩溃报告，一切运行正常！'],
      content: '',
    });
    expect(dialog.querySelector('.crash-hint-item.warn')).toBeNull();
    expect(dialog.querySelector('.log-viewer')).toBeNull();
    expect(within(dialog).queryByRole('button', { name: /一键自动修复/ })).toBeNull();
  });
});

describe('instance settings dialog', () => {
  async function openSettings() {
    await home();
    fireEvent.click(within(screen.getByTestId('hero')).getByRole('button', { name: '版本设置' }));
    return screen.findByRole('dialog', { name: '版本单独设置 — A' });
  }

  it('starts from the stored overrides, keeps an undetected Java as custom, and saves only what is switched on', async () => {
    storeSettings({ selected: 'A', memory: 4096, java: 'auto' }, { A: { java: '/opt/jdk8/bin/java', winWidth: 1280 } });
    backend.on('pick_files', () => ['/opt/jdk21/bin/java']);
    const dialog = await openSettings();
    await waitFor(() => expect(within(dialog).getAllByRole('option').length).toBe(3));
    const select = within(dialog).getByRole('combobox', { name: 'Java' }) as HTMLSelectElement;
    expect(select.value).toBe('/opt/jdk8/bin/java');
    expect(within(dialog).getAllByRole('option').map((o) => o.textContent)).toEqual([
      '智能自动选择 Java',
      'Java 17 (17.0.9) — /usr/lib/jvm/17/bin/java',
      '自定义：/opt/jdk8/bin/java',
    ]);
    expect(within(dialog).queryByRole('slider')).toBeNull();
    const height = within(dialog).getByRole('spinbutton', { name: '窗口高度' }) as HTMLInputElement;
    fireEvent.change(height, { target: { value: '' } });
    expect(height.value).toBe('480');

    fireEvent.click(within(dialog).getByRole('button', { name: /浏览/ }));
    await waitFor(() => expect(select.value).toBe('/opt/jdk21/bin/java'));
    expect(backend.callsOf('pick_files')).toEqual([
      { title: '选择 java.exe 或 javaw.exe', filter: 'Java (java.exe;javaw.exe)|java.exe;javaw.exe|所有文件 (*.*)|*.*', multi: false },
    ]);
    fireEvent.click(within(dialog).getByRole('button', { name: '独立额外 JVM 参数：跟随全局' }));
    fireEvent.click(within(dialog).getByRole('button', { name: '保存设置' }));
    expect(storedOverrides()).toEqual({
      A: { memory: null, java: '/opt/jdk21/bin/java', winWidth: 1280, winHeight: 480, extraJvm: '' },
    });
    expect(toastTexts()).toContain('success:已保存版本「A」的独立配置');
  });

  it('restores everything to the global values', async () => {
    storeSettings({ selected: 'A' }, { A: { memory: 6144 } });
    const dialog = await openSettings();
    expect(within(dialog).getByRole('slider', { name: '最大内存' })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: '全部恢复跟随全局' }));
    expect(storedOverrides()).toEqual({});
    expect(toastTexts()).toContain('info:「A」已恢复全部跟随全局设置');
  });
});
