import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import type { FileEntry, Instance } from '../api/types';
import { deferred } from '../testing/deferred';
import { instance, renderApp, ScriptedBackend, settle, storeSettings, toastTexts } from '../testing/pageHarness';

let backend: ScriptedBackend;
let listed: Instance[];
let worlds: FileEntry[] | (() => FileEntry[]);

function world(name: string, fields: Partial<FileEntry> = {}): FileEntry {
  return {
    file_name: name,
    name,
    version: null,
    description: '本地世界存档',
    enabled: true,
    size: 3 * 1024 * 1024,
    modified: 0,
    is_dir: true,
    icon: null,
    ...fields,
  };
}

beforeEach(() => {
  storeSettings({ selected: 'A' });
  listed = [instance('A')];
  worlds = [world('Survival'), world('Creative')];
  backend = new ScriptedBackend()
    .on('list_instances', () => listed)
    .on('list_files', () => (typeof worlds === 'function' ? worlds() : worlds));
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const page = () => screen.getByTestId('saves-page');
const row = (name: string) => page().querySelector<HTMLElement>(`.list-row[data-save="${name}"]`)!;
const listCalls = () => backend.callsOf('list_files').length;

async function showSaves() {
  renderApp();
  await waitFor(() => expect(document.querySelector('.game-card')).not.toBeNull());
  fireEvent.click(within(document.querySelector('.sub-side') as HTMLElement).getByRole('button', { name: /本地地图存档/ }));
  await waitFor(() => expect(page().querySelectorAll('.list-row').length).toBe(Array.isArray(worlds) ? worlds.length : 0));
}

describe('worlds page', () => {
  it('lists the worlds, filters by name only above three, and offers a copy only when another instance exists', async () => {
    await showSaves();
    expect(backend.callsOf('list_files')[0]).toEqual({ root: '/games', id: 'A', kind: 'saves' });
    expect(within(page()).getByRole('heading', { level: 2 }).textContent).toMatch(/^A.*世界存档 \(2\)/);
    expect(within(page()).queryByLabelText('筛选存档')).toBeNull();
    expect(within(row('Survival')).queryByText(/迁移/)).toBeNull();
    expect(row('Survival').textContent).toContain('3.0 MB');

    worlds = [world('Alpha'), world('Beta', { description: '' }), world('gamma'), world('Delta')];
    listed = [instance('A'), instance('B')];
    window.dispatchEvent(new Event('focus'));
    await waitFor(() => expect(page().querySelectorAll('.list-row').length).toBe(4));
    expect(row('Beta').textContent).toContain('Beta');
    fireEvent.change(within(page()).getByLabelText('筛选存档'), { target: { value: 'GAM' } });
    expect([...page().querySelectorAll('.list-row')].map((r) => r.getAttribute('data-save'))).toEqual(['gamma']);
    fireEvent.change(within(page()).getByLabelText('筛选存档'), { target: { value: 'zzz' } });
    expect(page().textContent).toContain('没有匹配筛选条件的存档');
    fireEvent.change(within(page()).getByLabelText('筛选存档'), { target: { value: '' } });
    await waitFor(() => expect(within(row('Alpha')).queryByText(/迁移/)).not.toBeNull());
  });

  it('a failed listing says so with a retry and keeps the rows it had', async () => {
    await showSaves();
    worlds = () => {
      throw '无法读取文件夹：/r/saves -> Permission denied';
    };
    window.dispatchEvent(new Event('focus'));
    // The user's words only: the library's English stays in the log.
    await waitFor(() =>
      expect(within(screen.getByTestId('saves-error')).getByText(/^读取存档列表失败/).textContent).toBe(
        '读取存档列表失败：无法读取文件夹：/r/saves',
      ),
    );
    expect(page().querySelectorAll('.list-row').length).toBe(2);
    worlds = [world('Back')];
    fireEvent.click(within(screen.getByTestId('saves-error')).getByRole('button', { name: /重试/ }));
    await waitFor(() => expect(row('Back')).not.toBeNull());
    expect(screen.queryByTestId('saves-error')).toBeNull();
  });

  it("another instance's worlds never stand under the one now chosen, while it loads or when it cannot be read", async () => {
    listed = [instance('A'), instance('B')];
    await showSaves();
    const pending = deferred<FileEntry[]>();
    backend.on('list_files', (a) => (a.id === 'B' ? pending.promise : worlds));
    const switcher = screen.getByTestId('instance-switcher');
    fireEvent.click([...switcher.querySelectorAll('button')].find((b) => b.textContent?.startsWith('B'))!);
    await waitFor(() => expect(within(page()).getByRole('heading', { level: 2 }).textContent).toMatch(/^B.*— 世界存档$/));
    // A row here would send its name to B: a delete or a datapack would land on B's world of that name.
    expect(page().querySelectorAll('.list-row').length).toBe(0);
    expect(page().textContent).toContain('正在读取列表…');

    pending.reject('无法读取文件夹：/games/versions/B/saves');
    await waitFor(() => expect(screen.getByTestId('saves-error')).toBeTruthy());
    expect(page().querySelectorAll('.list-row').length).toBe(0);
    // Nor a count of nothing in the header.
    expect(within(page()).getByRole('heading', { level: 2 }).textContent).toMatch(/— 世界存档$/);
    expect(page().textContent).not.toContain('还没有世界存档');
  });

  it('imports picked archives and reloads; a cancelled picker sends nothing', async () => {
    await showSaves();
    let picked: string[] = [];
    backend.on('pick_files', () => picked).on('import_world_zips', () => ['Castle', 'Castle_2']);
    fireEvent.click(within(page()).getByRole('button', { name: /导入存档包/ }));
    await settle();
    expect(backend.callsOf('import_world_zips')).toEqual([]);

    picked = ['/dl/castle.zip', '/dl/castle2.zip'];
    const before = listCalls();
    fireEvent.click(within(page()).getByRole('button', { name: /导入存档包/ }));
    await waitFor(() => expect(toastTexts()).toContain('success:成功导入存档：Castle、Castle_2'));
    expect(backend.callsOf('import_world_zips')[0]).toEqual({ root: '/games', id: 'A', paths: picked });
    expect(backend.callsOf('pick_files').at(-1)).toEqual({
      title: '选择存档地图压缩包 (.zip)',
      filter: '地图存档压缩包 (*.zip)|*.zip|所有文件 (*.*)|*.*',
      multi: true,
    });
    await waitFor(() => expect(listCalls()).toBeGreaterThan(before));

    backend.on('import_world_zips', () => {
      throw '压缩包解压后的大小超出限制';
    });
    fireEvent.click(within(page()).getByRole('button', { name: /导入存档包/ }));
    await waitFor(() => expect(toastTexts()).toContain('error:导入存档压缩包失败：压缩包解压后的大小超出限制'));
  });

  it('backs a world up without reloading the list', async () => {
    await showSaves();
    backend.on('backup_save', () => '/games/backups/A-Survival-1.zip');
    const before = listCalls();
    fireEvent.click(within(row('Survival')).getByRole('button', { name: /备份/ }));
    await waitFor(() => expect(toastTexts()).toContain('success:存档「Survival」已压缩备份并打开备份目录'));
    expect(backend.callsOf('backup_save')).toEqual([{ root: '/games', id: 'A', save_name: 'Survival' }]);
    expect(listCalls()).toBe(before);
  });

  it('renames through its dialog: blanks send nothing, a refusal keeps the dialog, success reloads', async () => {
    await showSaves();
    let answer: () => string = () => {
      throw '同名存档已存在';
    };
    backend.on('rename_save', () => answer());
    fireEvent.click(within(row('Survival')).getByRole('button', { name: '重命名存档' }));
    const dialog = await screen.findByRole('dialog', { name: '重命名地图存档' });
    const input = within(dialog).getByRole('textbox');
    expect((input as HTMLInputElement).value).toBe('Survival');
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await settle();
    expect(backend.callsOf('rename_save')).toEqual([]);

    fireEvent.change(input, { target: { value: ' Creative ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toBe('同名存档已存在'));
    expect(document.activeElement).toBe(input);
    expect(backend.callsOf('rename_save')[0]).toEqual({ root: '/games', id: 'A', old_name: 'Survival', new_name: 'Creative' });
    expect(screen.getByRole('dialog', { name: '重命名地图存档' })).toBeTruthy();

    answer = () => 'Hardcore';
    worlds = [world('Hardcore'), world('Creative')];
    fireEvent.change(input, { target: { value: 'Hardcore' } });
    expect(within(dialog).queryByRole('alert')).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '重命名地图存档' })).toBeNull());
    expect(toastTexts()).toContain('success:存档重命名成功');
    await waitFor(() => expect(row('Hardcore')).not.toBeNull());
  });

  it('a double click on save, or Enter and a click, renames once', async () => {
    await showSaves();
    let finish: (name: string) => void = () => {};
    backend.on('rename_save', () => new Promise<string>((resolve) => (finish = resolve)));
    fireEvent.click(within(row('Survival')).getByRole('button', { name: '重命名存档' }));
    const dialog = await screen.findByRole('dialog', { name: '重命名地图存档' });
    const input = within(dialog).getByRole('textbox');
    fireEvent.change(input, { target: { value: 'Creative' } });
    const save = within(dialog).getByRole('button', { name: '保存' });
    fireEvent.click(save);
    fireEvent.click(save);
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(backend.callsOf('rename_save').length).toBe(1);
    worlds = [world('Creative')];
    finish('Creative');
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '重命名地图存档' })).toBeNull());
    expect(toastTexts().filter((t) => t.startsWith('success:'))).toEqual(['success:存档重命名成功']);
    expect(toastTexts().filter((t) => t.startsWith('error:'))).toEqual([]);
  });

  it('a dialog opened for a world keeps to its instance when another one becomes current meanwhile', async () => {
    listed = [instance('A'), instance('B')];
    await showSaves();
    backend.on('rename_save', () => {
      throw '存档「Survival」不存在';
    });
    fireEvent.click(within(row('Survival')).getByRole('button', { name: '重命名存档' }));
    const dialog = await screen.findByRole('dialog', { name: '重命名地图存档' });
    // A renamed elsewhere (another window, the command line): B is now the current instance.
    listed = [instance('B')];
    window.dispatchEvent(new Event('focus'));
    await waitFor(() => expect(within(page()).getByRole('heading', { level: 2 }).textContent).toMatch(/^B/));
    fireEvent.change(within(dialog).getByRole('textbox'), { target: { value: 'Renamed' } });
    fireEvent.click(within(dialog).getByRole('button', { name: '保存' }));
    await waitFor(() => expect(backend.callsOf('rename_save').length).toBe(1));
    expect(backend.callsOf('rename_save')[0]).toMatchObject({ id: 'A', old_name: 'Survival' });

    fireEvent.click(within(dialog).getByRole('button', { name: '取消' }));
    listed = [instance('B'), instance('C')];
    window.dispatchEvent(new Event('focus'));
    await waitFor(() => expect(within(row('Survival')).queryByRole('button', { name: /迁移/ })).not.toBeNull());
    fireEvent.click(within(row('Survival')).getByRole('button', { name: /迁移/ }));
    const copy = await screen.findByRole('dialog', { name: '跨版本复制存档「Survival」' });
    listed = [instance('C'), instance('B')];
    window.dispatchEvent(new Event('focus'));
    await waitFor(() => expect(within(page()).getByRole('heading', { level: 2 }).textContent).toMatch(/^C/));
    backend.on('copy_world_to_instance', () => 'Survival_2');
    fireEvent.click(within(copy).getByRole('button', { name: /立即复制/ }));
    await waitFor(() => expect(backend.callsOf('copy_world_to_instance').length).toBe(1));
    expect(backend.callsOf('copy_world_to_instance')[0]).toMatchObject({ from_id: 'B', save_name: 'Survival' });
  });

  it('copies a world to the instance chosen in its dialog', async () => {
    listed = [instance('A'), instance('B', { game_version: '1.19.2', loader: 'Fabric' }), instance('C')];
    await showSaves();
    backend.on('copy_world_to_instance', () => 'Survival_2');
    fireEvent.click(within(row('Survival')).getByRole('button', { name: /迁移/ }));
    const dialog = await screen.findByRole('dialog', { name: '跨版本复制存档「Survival」' });
    expect(within(dialog).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'B (MC 1.19.2 · Fabric)',
      'C (MC 1.20.1 · 原版)',
    ]);
    fireEvent.click(within(dialog).getByRole('button', { name: /立即复制/ }));
    await waitFor(() => expect(toastTexts()).toContain('success:存档已复制至「B」(Survival_2)'));
    expect(backend.callsOf('copy_world_to_instance')).toEqual([
      { root: '/games', from_id: 'A', to_id: 'B', save_name: 'Survival' },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
