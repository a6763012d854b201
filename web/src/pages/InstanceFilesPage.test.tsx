import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import type { FileEntry, ModUpdateInfo } from '../api/types';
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

    // The mod tools are there and available.
    for (const name of [/修复缺失与冲突/, /检查更新/, /导出整合包/])
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(false);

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
    await waitFor(() => expect(toastTexts()).toEqual(['error:禁用模组失败：已有同名文件「b.jar.disabled」，未做更改']));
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

  it('a deleted row hands the focus to the row that takes its place, else the one before', async () => {
    files.resourcepacks = ['A', 'B', 'C'].map((n) => entry(`${n}.zip`, { name: n }));
    backend.on('delete_file', (a) => {
      files.resourcepacks = files.resourcepacks.filter((e) => e.file_name !== a.file_name);
      return null;
    });
    await openSub(/材质资源包/, 3);
    const remove = async (name: string, left: number) => {
      const button = screen.getByRole('button', { name: `删除「${name}」` });
      button.focus();
      fireEvent.click(button);
      const question = await screen.findByRole('dialog', { name: '删除材质包' });
      fireEvent.click(within(question).getByRole('button', { name: '确认删除' }));
      await waitFor(() => expect(rows().length).toBe(left));
    };
    await remove('B', 2);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '删除「C」' }));
    await remove('C', 1);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '删除「A」' }));
  });

  it('a mods folder that cannot be read says why from the first listing, never an empty folder', async () => {
    const reason = '无法读取文件夹：/games/.minecraft/versions/A/mods -> Not a directory';
    backend.on('list_files', (a) => {
      if (a.kind === 'mods') throw reason;
      return files[a.kind as string];
    });
    renderApp();
    const side = document.querySelector('.sub-side') as HTMLElement;
    await waitFor(() => expect((within(side).getByRole('button', { name: /Mod 模组管理/ }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(side).getByRole('button', { name: /Mod 模组管理/ }));
    const alert = await screen.findByRole('alert');
    // The reason in the player's words; the system's English stays in the log.
    expect(alert.textContent).toContain('读取模组列表失败：无法读取文件夹：/games/.minecraft/versions/A/mods');
    expect(alert.textContent).not.toContain('Not a directory');
    expect(screen.queryByText('当前目录暂无内容')).toBeNull();
    expect(rows().length).toBe(0);
    // Nor a count of nothing in the header.
    expect(screen.getByRole('heading', { level: 2 }).textContent).toMatch(/— Mod 模组$/);

    // Retrying once the folder reads shows its mods.
    files.mods = [entry('a.jar')];
    backend.on('list_files', (a) => files[a.kind as string]);
    fireEvent.click(within(alert).getByRole('button'));
    await waitFor(() => expect(rows().length).toBe(1));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('heading', { level: 2 }).textContent).toMatch(/— Mod 模组 \(1\)$/);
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

  // The toolbox calls of the mods page (the root asks for the wallpaper through the same command).
  const toolCalls = () =>
    backend.callsOf('box_extra').filter((c) => (c.req as { action: string }).action !== 'get_wallpaper');
  const wallpaper = (args: Record<string, unknown>) => (args.req as { action: string }).action === 'get_wallpaper';

  it('checks for updates, upgrades one or all, and keeps the offers when an upgrade fails', async () => {
    const offer = (old_file: string, new_file: string): ModUpdateInfo => ({
      old_file, mod_name: old_file, old_version: '1.0', new_version: '2.0', new_file,
      download_url: `https://mod.mcimirror.top/data/x/${new_file}`, sha1: 'ab', size: 10,
    });
    files.mods = [entry('a.jar'), entry('b.jar.disabled'), entry('c.jar')];
    const offers = [offer('a.jar', 'a2.jar'), offer('b.jar.disabled', 'b2.jar.disabled')];
    backend.on('box_extra', (args) => {
      const req = args.req as { action: string; updates?: ModUpdateInfo[] };
      if (wallpaper(args)) return { data_uri: null };
      if (req.action === 'check_updates') return offers;
      if (req.action === 'apply_updates') return { updated: req.updates?.length ?? 0 };
      throw new Error(req.action);
    });
    await openSub(/Mod 模组管理/, 3);
    fireEvent.click(screen.getByRole('button', { name: /检查更新/ }));
    await waitFor(() => expect(toastTexts()).toContain('info:检测到 2 个 Mod 有新版本可升级！'));
    expect(toolCalls()[0]).toEqual({
      req: { action: 'check_updates', root: '/games', id: 'A', game_version: '1.20.1', loader: 'Fabric' },
    });
    const rowUpgrade = within(rowOf('a.jar')).getByRole('button', { name: /升级 → 2\.0/ });
    expect(rowUpgrade.getAttribute('title')).toBe('从 1.0 升级至 2.0');
    expect(within(rowOf('c.jar')).queryByRole('button', { name: /升级 →/ })).toBeNull();
    expect(screen.getByRole('button', { name: '一键升级全部 (2)' })).toBeTruthy();

    // While one row upgrades, every upgrade and the check wait; the repair does not.
    let finish: (v: unknown) => void = () => {};
    backend.on('box_extra', (args) => {
      const req = args.req as { action: string; updates?: ModUpdateInfo[] };
      if (req.action !== 'apply_updates') throw new Error(req.action);
      return new Promise((resolve) => (finish = resolve));
    });
    fireEvent.click(rowUpgrade);
    await waitFor(() => expect((screen.getByRole('button', { name: /检查更新/ }) as HTMLButtonElement).disabled).toBe(true));
    expect((screen.getByRole('button', { name: /一键升级全部/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(rowOf('b.jar.disabled')).getByRole('button', { name: /升级 →/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: /修复缺失与冲突/ }) as HTMLButtonElement).disabled).toBe(false);
    expect((toolCalls().at(-1)!.req as { updates: ModUpdateInfo[] }).updates).toEqual([offers[0]]);
    finish({ updated: 1 });
    await waitFor(() => expect(toastTexts()).toContain('success:已成功升级 1 个模组！'));
    expect(screen.getByRole('button', { name: '一键升级全部 (1)' })).toBeTruthy();

    // A failed upgrade of all keeps the offer, and the list shows what the mods that were
    // upgraded before the failure left in the folder.
    backend.on('box_extra', () => {
      throw '无法下载 a.jar：与 x 的连接被中断';
    });
    files.mods = [entry('a2.jar'), entry('b2.jar.disabled'), entry('c.jar')];
    fireEvent.click(screen.getByRole('button', { name: '一键升级全部 (1)' }));
    await waitFor(() => expect(toastTexts()).toContain('error:升级失败：无法下载 a.jar：与 x 的连接被中断'));
    expect(screen.getByRole('button', { name: '一键升级全部 (1)' })).toBeTruthy();
    await waitFor(() => expect(rowOf('b2.jar.disabled')).toBeTruthy());

    // A failed check is said, and the offers stay.
    fireEvent.click(screen.getByRole('button', { name: /检查更新/ }));
    await waitFor(() => expect(toastTexts().some((t) => t.startsWith('error:检查更新失败：'))).toBe(true));
    expect(screen.getByRole('button', { name: '一键升级全部 (1)' })).toBeTruthy();

    // Nothing newer: said as such, and the offers go.
    backend.on('box_extra', () => []);
    fireEvent.click(screen.getByRole('button', { name: /检查更新/ }));
    await waitFor(() => expect(toastTexts()).toContain('success:所有已识别的 Mod 均已是当前游戏版本的最新版！'));
    expect(screen.queryByRole('button', { name: /一键升级全部/ })).toBeNull();
  });

  it('repairs with the outcome in words, and exports a modpack', async () => {
    files.mods = [entry('a.jar')];
    const answers: unknown[] = [
      { actions: ['已自动补齐/升级依赖「geckolib」→ g.jar', 'geckolib: 保留 g.jar，移出旧版/重复 old.jar'], unresolved: ['x'] },
      { actions: [], unresolved: ['foo', 'bar'] },
      { actions: [], unresolved: [] },
    ];
    backend.on('box_extra', (args) => {
      if (wallpaper(args)) return { data_uri: null };
      const next = answers.shift();
      if (next === undefined) throw '无法创建文件夹 /games/mods：权限不够';
      return next;
    });
    await openSub(/Mod 模组管理/, 1);
    const repair = () => fireEvent.click(screen.getByRole('button', { name: /修复缺失与冲突/ }));
    repair();
    await waitFor(() =>
      expect(toastTexts()).toContain('success:修复完成（共处理 2 项）：已自动补齐/升级依赖「geckolib」→ g.jar'),
    );
    expect(toolCalls()[0]).toEqual({
      req: { action: 'repair_mods', root: '/games', id: 'A', game_version: '1.20.1', loader: 'Fabric' },
    });
    await settle();
    repair();
    await waitFor(() => expect(toastTexts()).toContain('warn:未自动找到前置：foo, bar，可前往资源中心手动搜索'));
    await settle();
    repair();
    await waitFor(() => expect(toastTexts()).toContain('info:已完成重复模组排查，当前未在日志中发现缺失前置！'));
    await settle();
    repair();
    await waitFor(() => expect(toastTexts()).toContain('error:修复失败：无法创建文件夹 /games/mods：权限不够'));

    backend.on('export_pack', () => '/games/exports/A.quarn.zip');
    fireEvent.click(screen.getByRole('button', { name: /导出整合包/ }));
    await waitFor(() => expect(toastTexts()).toContain('success:整合包已导出，已为你打开导出文件夹'));
    expect(backend.callsOf('export_pack')).toEqual([{ root: '/games', id: 'A' }]);
  });
});
