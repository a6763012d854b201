import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport, type Args } from '../api/bridge';
import type { VersionManifest } from '../api/types';
import type { ManifestVersion } from '../state/app';
import { filterVersions } from './VersionsPage';
import { instance, renderApp, ScriptedBackend, settle, storedSettings, storeSettings, toastTexts } from '../testing/pageHarness';

const v = (id: string, type = 'release'): ManifestVersion => ({
  id,
  type,
  releaseTime: '2023-06-12T13:25:51+00:00',
  url: `https://piston-meta.mojang.com/v1/packages/x/${id}.json`,
});

const manifest: VersionManifest = {
  latest: { release: '1.20.1', snapshot: '23w31a' },
  versions: [v('23w31a', 'snapshot'), v('1.20.1'), v('1.20'), v('1.19.4'), v('b1.7.3', 'old_beta'), v('a1.0.4', 'old_alpha')],
};

let backend: ScriptedBackend;

beforeEach(() => {
  storeSettings({ source: 'bmclapi' });
  backend = new ScriptedBackend().on('list_instances', () => []).on('get_manifest', () => manifest);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

async function openVersions() {
  renderApp();
  fireEvent.click(screen.getByRole('button', { name: '客户端下载' }));
  await waitFor(() => expect(screen.queryByTestId('version-list')).not.toBeNull());
}

/** A button by its text; much cheaper than a role query over a list of 120 rows. */
const buttonByText = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

const rowIds = () => [...document.querySelectorAll<HTMLElement>('.ver-row')].map((r) => r.dataset.id);
const dialog = () => screen.getByRole('dialog');
const installButton = () => within(dialog()).getByRole('button', { name: '立即下载安装' }) as HTMLButtonElement;
const nameField = () => within(dialog()).getAllByRole('textbox')[0] as HTMLInputElement;

function configure(id: string) {
  const row = document.querySelector(`.ver-row[data-id="${id}"]`) as HTMLElement;
  fireEvent.click(within(row).getByRole('button', { name: '配置安装' }));
}

describe('version filter', () => {
  it.each([
    ['release', '', ['1.20.1', '1.20', '1.19.4']],
    ['snapshot', '', ['23w31a']],
    ['old', '', ['b1.7.3', 'a1.0.4']],
    ['release', '1.20', ['1.20.1', '1.20']],
    ['old', 'B1', ['b1.7.3']],
    ['release', ' 1.20', []],
    ['snapshot', '1.20', []],
  ] as const)('%s / "%s"', (type, query, want) => {
    expect(filterVersions(manifest.versions, type, query).map((x) => x.id)).toEqual(want);
  });
});

describe('versions page', () => {
  it('lists the manifest by type, with the latest badges, and shows at most 120 rows', async () => {
    const many = Array.from({ length: 130 }, (_, i) => v(`1.0.${i}`));
    backend.on('get_manifest', () => ({ ...manifest, versions: [...manifest.versions, ...many] }));
    await openVersions();
    expect(backend.callsOf('get_manifest')).toEqual([{ source: 'bmclapi' }]);
    expect(document.querySelector('.sec-bar')?.textContent).toContain('最新正式版：1.20.1 · 加速源鸣谢：BMCLAPI');
    expect(rowIds().length).toBe(120);
    expect(rowIds().slice(0, 3)).toEqual(['1.20.1', '1.20', '1.19.4']);
    const latest = document.querySelector('.ver-row[data-id="1.20.1"]')!;
    expect(latest.querySelector('.badge')?.textContent).toBe('最新推荐');
    expect(latest.textContent).toContain('发布日期：2023/6/12');

    fireEvent.click(buttonByText('测试快照版'));
    expect(rowIds()).toEqual(['23w31a']);
    expect(document.querySelector('.ver-row .badge')?.textContent).toBe('最新快照');
    fireEvent.change(screen.getByLabelText('筛选版本号'), { target: { value: 'zz' } });
    expect(screen.getByTestId('version-list').textContent).toBe('没有找到匹配的版本');

    // A second visit uses the manifest the root keeps; "刷新" asks again.
    fireEvent.click(buttonByText('我的游戏'));
    fireEvent.click(buttonByText('客户端下载'));
    await waitFor(() => expect(rowIds().length).toBe(120));
    expect(backend.callsOf('get_manifest').length).toBe(1);
    fireEvent.click(buttonByText('刷新'));
    await waitFor(() => expect(backend.callsOf('get_manifest').length).toBe(2));
  }, 120_000); // 120 rows rendered several times over in jsdom (found by text: role queries are slow over them)

  it('a manifest failure is an error with a retry, never an empty list', async () => {
    let down = true;
    backend.on('get_manifest', () => {
      if (down) throw '等待 piston-meta.mojang.com 响应超时';
      return manifest;
    });
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: '客户端下载' }));
    const error = await screen.findByTestId('manifest-error');
    expect(within(error).getByText(/^获取版本列表失败/).textContent).toBe('获取版本列表失败：等待 piston-meta.mojang.com 响应超时');
    expect(screen.queryByTestId('version-list')).toBeNull();
    expect(screen.queryByText('没有找到匹配的版本')).toBeNull();
    expect(screen.getByTestId('versions-subtitle').textContent).toBe('最新正式版：获取失败 · 加速源鸣谢：BMCLAPI');
    expect(backend.callsOf('get_manifest')).toEqual([{ source: 'bmclapi' }]);
    // The mirror source has tried the mirror and then Mojang: switching to Mojang would not help.
    expect(error.textContent).toContain('镜像与官方源都没能给出版本列表，请检查网络连接或稍后重试');
    expect(error.textContent).not.toContain('官方源后重试');
    // Shown once: the notice, no toast besides it.
    expect(toastTexts()).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: /^日志/ }));
    await waitFor(() => expect(screen.getByTestId('log-viewer').textContent).toContain('获取版本列表失败：等待 piston-meta.mojang.com 响应超时'));
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    down = false;
    fireEvent.click(within(error).getByRole('button', { name: '重试' }));
    await waitFor(() => expect(rowIds()).toEqual(['1.20.1', '1.20', '1.19.4']));
    expect(screen.queryByTestId('manifest-error')).toBeNull();
    expect(screen.getByTestId('versions-subtitle').textContent).toBe('最新正式版：1.20.1 · 加速源鸣谢：BMCLAPI');

    // A later refresh that fails keeps the list it had and says so above it.
    down = true;
    fireEvent.click(screen.getByRole('button', { name: '刷新' }));
    await screen.findByTestId('manifest-error');
    expect(rowIds()).toEqual(['1.20.1', '1.20', '1.19.4']);
  });

  it('a command the program does not know is named by what failed, not by its command', async () => {
    backend.on('get_manifest', () => {
      throw 'Command get_manifest not found';
    });
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: '客户端下载' }));
    const error = await screen.findByTestId('manifest-error');
    expect(error.textContent).toContain('获取版本列表失败：此功能在当前版本中尚未开放');
    expect(error.textContent).not.toContain('get_manifest');
  });

  it('the loader choice resets the name and only the newest loader answer counts', async () => {
    const pending: { args: Args; resolve: (list: string[]) => void }[] = [];
    backend.on('loader_versions', (args) => new Promise<string[]>((resolve) => pending.push({ args, resolve })));
    await openVersions();
    configure('1.20.1');
    expect(dialog().getAttribute('aria-label')).toBe('安装 Minecraft 1.20.1');
    expect(nameField().value).toBe('1.20.1');
    expect(screen.queryByText(/版本（共/)).toBeNull();
    expect(installButton().disabled).toBe(false);

    fireEvent.change(nameField(), { target: { value: 'my pack' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Fabric' }));
    expect(nameField().value).toBe('1.20.1-fabric');
    expect(dialog().textContent).toContain('正在查询可用加载器版本…');
    expect(installButton().disabled).toBe(true);
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Quilt' }));
    expect(nameField().value).toBe('1.20.1-quilt');
    expect(pending.map((p) => p.args)).toEqual([
      { loader: 'fabric', game_version: '1.20.1', source: 'bmclapi' },
      { loader: 'quilt', game_version: '1.20.1', source: 'bmclapi' },
    ]);

    const quilt = Array.from({ length: 90 }, (_, i) => `0.${90 - i}.0`);
    pending[1].resolve(quilt);
    await waitFor(() => expect(within(dialog()).queryByRole('combobox')).not.toBeNull());
    pending[0].resolve(['fabric-late']);
    await settle();
    const select = within(dialog()).getByRole('combobox') as HTMLSelectElement;
    expect(select.options.length).toBe(80);
    expect(select.value).toBe('0.90.0');
    expect(dialog().textContent).toContain('QUILT 版本（共 90 个可选）');
    expect(installButton().disabled).toBe(false);

    // A loader without versions for this game: said plainly, nothing to install.
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Forge' }));
    pending[2].resolve([]);
    await within(dialog()).findByText('Minecraft 1.20.1 暂无对应的 forge 版本');
    expect(installButton().disabled).toBe(true);
    fireEvent.click(within(dialog()).getByRole('button', { name: 'NeoForge' }));
    pending[3].resolve(Promise.reject('无法连接到 BMCLAPI') as never);
    // A failed lookup is an error with a retry, not "no version for this loader".
    const error = await within(dialog()).findByTestId('loader-error');
    expect(error.textContent).toContain('查询 NeoForge 版本失败：无法连接到 BMCLAPI');
    expect(within(dialog()).queryByText(/暂无对应的/)).toBeNull();
    // The count of the loader asked before does not stay above the failure.
    expect(dialog().textContent).not.toContain('个可选');
    expect(installButton().disabled).toBe(true);
    fireEvent.click(within(error).getByRole('button', { name: '重试' }));
    expect(pending[4].args).toEqual({ loader: 'neoforge', game_version: '1.20.1', source: 'bmclapi' });
    pending[4].resolve(['21.1.1']);
    await waitFor(() => expect((within(dialog()).getByRole('combobox') as HTMLSelectElement).value).toBe('21.1.1'));
    expect(installButton().disabled).toBe(false);
    expect(toastTexts()).toEqual([]);
  });

  it('installs under the version id when the name is blank, then goes home', async () => {
    const listed = [instance('1.20')];
    backend.on('install_version', () => null).on('list_instances', () => listed);
    await openVersions();
    configure('1.20');
    fireEvent.change(nameField(), { target: { value: '   ' } });
    fireEvent.click(installButton());
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(document.querySelector('.top-tab.active')?.textContent).toBe('我的游戏'));
    expect(backend.callsOf('install_version')).toEqual([
      { root: '/games', id: '1.20', url: manifest.versions[2].url, name: '1.20', source: 'bmclapi' },
    ]);
    expect(storedSettings().selected).toBe('1.20');
  });

  it('a blank name with a loader installs under the loader\'s default name', async () => {
    backend.on('loader_versions', () => ['0.16.0']).on('install_loader', () => null).on('list_instances', () => []);
    await openVersions();
    configure('1.20.1');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Fabric' }));
    await waitFor(() => expect(installButton().disabled).toBe(false));
    fireEvent.change(nameField(), { target: { value: '  ' } });
    fireEvent.click(installButton());
    await waitFor(() => expect(backend.callsOf('install_loader').map((c) => c.name)).toEqual(['1.20.1-fabric']));
  });

  it('a loader install goes through the root; a failed install stays on the page', async () => {
    backend
      .on('loader_versions', () => ['0.16.0', '0.15.11'])
      .on('install_loader', () => {
        throw '不支持的加载器';
      });
    await openVersions();
    configure('1.20.1');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Fabric' }));
    await waitFor(() => expect(installButton().disabled).toBe(false));
    fireEvent.click(installButton());
    await waitFor(() => expect(toastTexts()).toEqual(['error:安装失败：不支持的加载器']));
    expect(backend.callsOf('install_loader')).toEqual([
      {
        root: '/games',
        loader: 'fabric',
        game_version: '1.20.1',
        loader_version: '0.16.0',
        name: '1.20.1-fabric',
        source: 'bmclapi',
      },
    ]);
    expect(document.querySelector('.top-tab.active')?.textContent).toBe('客户端下载');
  });

  it('disables the row buttons while an install runs', async () => {
    let finish: () => void = () => {};
    backend.on('install_version', () => new Promise<null>((r) => (finish = () => r(null))));
    await openVersions();
    configure('1.20.1');
    fireEvent.click(installButton());
    await waitFor(() =>
      expect([...document.querySelectorAll<HTMLButtonElement>('.ver-row .btn')].every((b) => b.disabled)).toBe(true),
    );
    finish();
  });

  it('an install that ends while a dialog is open leaves the dialog and its text; "查看" leads to the instance', async () => {
    let finish: () => void = () => {};
    const listed = [instance('1.20.1')];
    backend
      .on('install_version', () => new Promise<null>((r) => (finish = () => r(null))))
      .on('list_instances', () => listed);
    await openVersions();
    configure('1.20.1');
    fireEvent.click(installButton());
    await waitFor(() => expect(backend.callsOf('install_version')).toHaveLength(1));
    // The player opens the pack import meanwhile and types a name.
    fireEvent.click(screen.getByRole('button', { name: '导入本地整合包' }));
    fireEvent.change(within(dialog()).getByPlaceholderText('可选'), { target: { value: '我的整合包' } });
    finish();
    await waitFor(() => expect(toastTexts()).toContain('success:「1.20.1」安装完成，可以启动游戏啦！'));
    await settle();
    expect((within(dialog()).getByPlaceholderText('可选') as HTMLInputElement).value).toBe('我的整合包');
    expect(document.querySelector('.top-tab.active')?.textContent).toBe('客户端下载');

    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: '查看' }));
    await waitFor(() => expect(document.querySelector('.top-tab.active')?.textContent).toBe('我的游戏'));
    expect(storedSettings().selected).toBe('1.20.1');
  });
});

describe('local modpack import', () => {
  const openImport = () => fireEvent.click(screen.getByRole('button', { name: '导入本地整合包' }));

  it('warns on a blank path and keeps the dialog; a picked path imports and goes home', async () => {
    backend
      .on('pick_files', () => ['/packs/Better MC.mrpack'])
      .on('import_pack', () => 'Better MC');
    await openVersions();
    openImport();
    fireEvent.click(within(dialog()).getByRole('button', { name: '开始导入' }));
    expect(toastTexts()).toEqual(['warn:请选择本地整合包文件']);
    expect(dialog().getAttribute('aria-label')).toBe('导入本地整合包 (.mrpack / .quarn.zip)');

    fireEvent.click(within(dialog()).getByRole('button', { name: '浏览…' }));
    await waitFor(() => expect((screen.getByLabelText('整合包文件') as HTMLInputElement).value).toBe('/packs/Better MC.mrpack'));
    expect(backend.callsOf('pick_files')).toEqual([
      {
        title: '选择本地整合包 (.mrpack / .zip)',
        filter: '整合包文件 (*.mrpack;*.zip)|*.mrpack;*.zip|所有文件 (*.*)|*.*',
        multi: false,
      },
    ]);
    fireEvent.click(within(dialog()).getByRole('button', { name: '开始导入' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(document.querySelector('.top-tab.active')?.textContent).toBe('我的游戏'));
    expect(backend.callsOf('import_pack')).toEqual([
      { root: '/games', pack_path: '/packs/Better MC.mrpack', custom_name: null, source: 'bmclapi' },
    ]);
    expect(toastTexts()).toContain('success:整合包「Better MC」导入成功！');
  });

  it('a pack imported but for some files warns of them, lists the instance and goes home', async () => {
    const listed = [instance('1.20.1')];
    backend.on('list_instances', () => listed).on('import_pack', () => {
      listed.push(instance('Tech'));
      throw '整合包「Tech」已导入，但部分文件未能获取：2 个文件的下载地址不在 Modrinth 整合包允许的网站上，未下载';
    });
    await openVersions();
    fireEvent.click(screen.getByRole('button', { name: '导入本地整合包' }));
    fireEvent.change(screen.getByLabelText('整合包文件'), { target: { value: '/packs/tech.mrpack' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: '开始导入' }));
    await waitFor(() => expect(document.querySelector('.top-tab.active')?.textContent).toBe('我的游戏'));
    expect(toastTexts()).toEqual(['warn:整合包「Tech」已导入，但部分文件未能获取：2 个文件的下载地址不在 Modrinth 整合包允许的网站上，未下载']);
    expect(storedSettings().selected).toBe('Tech');
  });

  it('a failed import reports by toast and log and keeps the page', async () => {
    backend.on('import_pack', () => {
      throw '找不到文件：/nowhere.zip';
    });
    await openVersions();
    openImport();
    fireEvent.change(screen.getByLabelText('整合包文件'), { target: { value: '  /nowhere.zip ' } });
    fireEvent.change(within(dialog()).getByPlaceholderText('可选'), { target: { value: ' Mine ' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: '开始导入' }));
    await waitFor(() => expect(toastTexts()).toEqual(['error:导入失败：找不到文件：/nowhere.zip']));
    expect(backend.callsOf('import_pack')[0]).toMatchObject({ pack_path: '/nowhere.zip', custom_name: 'Mine' });
    expect(document.querySelector('.top-tab.active')?.textContent).toBe('客户端下载');
    // The fields keep their values for the next opening.
    openImport();
    expect((screen.getByLabelText('整合包文件') as HTMLInputElement).value).toBe('  /nowhere.zip ');
  });
});
