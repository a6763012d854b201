import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import type { FileEntry } from '../api/types';
import { instance, renderApp, ScriptedBackend, settle, storeSettings, toastTexts } from '../testing/pageHarness';
import { filterEntries } from './InstanceFilesPage';

let backend: ScriptedBackend;
let files: Record<string, FileEntry[]>;

function entry(file_name: string, fields: Partial<FileEntry> = {}): FileEntry {
  return {
    file_name,
    name: file_name.replace(/\.jar(\.disabled)?$/, ''),
    version: '',
    description: '',
    enabled: !file_name.endsWith('.disabled'),
    size: 2048,
    modified: 0,
    is_dir: false,
    icon: null,
    ...fields,
  };
}

beforeEach(() => {
  storeSettings({ selected: 'A' });
  files = { mods: [], resourcepacks: [], shaderpacks: [] };
  backend = new ScriptedBackend()
    .on('list_instances', () => [instance('A', { loader: 'Fabric' })])
    .on('list_files', (a) => files[a.kind as string]);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const rows = () => [...document.querySelectorAll<HTMLElement>('.list-row')];
const rowOf = (file: string) => document.querySelector<HTMLElement>(`.list-row[data-file="${file}"]`)!;

async function openSub(label: RegExp, count: number) {
  renderApp();
  const side = document.querySelector('.sub-side') as HTMLElement;
  await waitFor(() => expect((within(side).getByRole('button', { name: label }) as HTMLButtonElement).disabled).toBe(false));
  fireEvent.click(within(side).getByRole('button', { name: label }));
  await waitFor(() => expect(rows().length).toBe(count));
}

describe('instance files page', () => {
  it('filters by name or file name ignoring case; blanks show everything', () => {
    const list = [entry('sodium-0.5.8.jar', { name: 'Sodium' }), entry('iris.jar', { name: 'Iris Shaders' })];
    expect(filterEntries(list, '   ')).toBe(list);
    expect(filterEntries(list, 'SODIUM-0.5').map((e) => e.name)).toEqual(['Sodium']);
    expect(filterEntries(list, 'shaders').map((e) => e.name)).toEqual(['Iris Shaders']);
  });

  it('lists mods with their metadata, dims disabled ones, and shows the filter from four entries', async () => {
    files.mods = [
      entry('a.jar', { name: 'Apple', version: '1.0', description: 'Fruit', icon: 'data:image/png;base64,AA==' }),
      entry('b.jar.disabled', { name: 'Banana' }),
      entry('c.jar'),
    ];
    await openSub(/Mod 模组管理/, 3);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('AFabric— Mod 模组 (3)');
    expect(screen.queryByPlaceholderText('筛选名称…')).toBeNull();
    expect(rowOf('a.jar').querySelector('img.item-icon')?.getAttribute('src')).toBe('data:image/png;base64,AA==');
    expect(rowOf('a.jar').querySelector('.badge')?.textContent).toBe('1.0');
    expect(rowOf('a.jar').textContent).toContain('Fruit');
    expect(rowOf('b.jar.disabled').classList.contains('disabled-row')).toBe(true);
    expect(rowOf('b.jar.disabled').querySelector('.item-icon.placeholder')?.textContent).toBe('B');
    expect(rowOf('c.jar').textContent).toContain('c.jar');

    // The mod maintenance tools are there but not available yet, with a plain notice; the export is.
    for (const name of [/修复缺失与冲突/, /检查更新/])
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: /导出整合包/ }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByTestId('mod-tools-notice').textContent).toContain('暂未开放');

    files.mods = [...files.mods, entry('d.jar')];
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(rows().length).toBe(4));
    fireEvent.change(screen.getByPlaceholderText('筛选名称…'), { target: { value: 'zzz' } });
    expect(screen.getByText('没有匹配筛选条件的项目')).toBeTruthy();
  });

  it('switches a mod and reloads; a failed switch is a toast', async () => {
    files.mods = [entry('b.jar.disabled', { name: 'Banana' })];
    backend.on('toggle_mod', () => {
      files.mods = [entry('b.jar', { name: 'Banana' })];
      return 'b.jar';
    });
    await openSub(/Mod 模组管理/, 1);
    fireEvent.click(screen.getByRole('button', { name: '启用「Banana」' }));
    await waitFor(() => expect(rowOf('b.jar')).toBeTruthy());
    expect(backend.callsOf('toggle_mod')).toEqual([{ root: '/games', id: 'A', file_name: 'b.jar.disabled' }]);
    expect(rowOf('b.jar').classList.contains('disabled-row')).toBe(false);

    backend.on('toggle_mod', () => {
      throw '操作失败：已有同名文件「b.jar.disabled」，未做更改';
    });
    fireEvent.click(screen.getByRole('button', { name: '禁用「Banana」' }));
    await waitFor(() => expect(toastTexts()).toEqual(['error:禁用模组失败：操作失败：已有同名文件「b.jar.disabled」，未做更改']));
  });

  it('deletes after the question, imports through the picker, and a cancelled picker says nothing', async () => {
    files.resourcepacks = [entry('Faithful.zip', { name: 'Faithful' })];
    backend
      .on('delete_file', () => {
        files.resourcepacks = [];
        return null;
      })
      .on('pick_files', () => [])
      .on('import_local_files', (a) => {
        files.resourcepacks = [entry('New.zip', { name: 'New' })];
        return (a.paths as string[]).length;
      });
    await openSub(/材质资源包/, 1);
    expect(screen.queryByRole('button', { name: /启用|禁用/ })).toBeNull();
    expect(screen.queryByRole('button', { name: /检查更新/ })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '删除「Faithful」' }));
    const question = await screen.findByRole('dialog', { name: '删除材质包' });
    expect(question.textContent).toContain('确定要删除材质包「Faithful」(Faithful.zip) 吗？');
    fireEvent.click(within(question).getByRole('button', { name: '确认删除' }));
    await screen.findByText('当前目录暂无内容');
    expect(backend.callsOf('delete_file')).toEqual([{ root: '/games', id: 'A', kind: 'resourcepacks', file_name: 'Faithful.zip' }]);

    fireEvent.click(screen.getAllByRole('button', { name: /导入本地文件/ })[0]);
    await settle();
    expect(backend.callsOf('pick_files')).toEqual([
      { title: '选择要导入的本地文件', filter: '资源包/光影 (*.zip)|*.zip|所有文件 (*.*)|*.*', multi: true },
    ]);
    expect(backend.callsOf('import_local_files')).toEqual([]);
    expect(toastTexts()).toEqual([]);

    backend.on('pick_files', () => ['/home/me/New.zip']);
    fireEvent.click(screen.getAllByRole('button', { name: /导入本地文件/ })[0]);
    await waitFor(() => expect(rows().length).toBe(1));
    expect(toastTexts()).toEqual(['success:已成功导入 1 个本地文件']);
    expect(backend.callsOf('import_local_files')[0]).toEqual({
      root: '/games',
      id: 'A',
      kind: 'resourcepacks',
      paths: ['/home/me/New.zip'],
    });

    fireEvent.click(screen.getByRole('button', { name: /去资源中心下载/ }));
    expect(document.querySelector('.top-tab.active')?.textContent).toBe('资源中心');
  });

  it('a failed listing is said, logged, and keeps the rows shown', async () => {
    files.shaderpacks = [entry('BSL.zip', { name: 'BSL' })];
    await openSub(/光影包管理/, 1);
    backend.on('list_files', () => {
      throw '读取失败';
    });
    act(() => void window.dispatchEvent(new Event('focus')));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('读取光影包列表失败：读取失败');
    expect(rows().length).toBe(1);
  });
});
