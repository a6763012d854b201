import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import type { Instance } from '../api/types';
import { cardMeta, heroMeta } from './InstanceOverview';
import { deferred } from '../testing/deferred';
import { instance, renderApp, ScriptedBackend, settle, storedSettings, storeSettings, toastTexts } from '../testing/pageHarness';

let backend: ScriptedBackend;
let listed: Instance[];

beforeEach(() => {
  storeSettings();
  listed = [];
  backend = new ScriptedBackend().on('list_instances', () => listed);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const side = () => document.querySelector('.sub-side') as HTMLElement;
const subItem = (label: string) => within(side()).getByRole('button', { name: new RegExp(label) });
const cards = () => [...document.querySelectorAll<HTMLElement>('.game-card')];
const card = (id: string) => document.querySelector<HTMLElement>(`.game-card[data-id="${id}"]`)!;

async function showHome(list: Instance[]) {
  listed = list;
  renderApp();
  await waitFor(() => expect(cards().length).toBe(list.length));
}

describe('home page', () => {
  it('with nothing installed offers only the overview, the empty state and no cards', async () => {
    renderApp();
    await screen.findByText('还没有安装 Minecraft');
    await waitFor(() => expect(backend.callsOf('list_instances').length).toBeGreaterThan(0));
    const entries = within(side()).getAllByRole('button').filter((b) => b.classList.contains('sub-item'));
    expect(entries.map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ['我的版本总览0', false],
      ['Mod 模组管理', true],
      ['本地地图存档', true],
      ['材质资源包', true],
      ['光影包管理', true],
      ['游戏截图相册', true],
    ]);
    expect(screen.getByTestId('instance-switcher').textContent).toBe('暂无已安装版本');
    expect(document.querySelector('.sec-bar')).toBeNull();
    expect(cards()).toEqual([]);
    expect(document.querySelector('.ann-board')).not.toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '下载游戏版本' }));
    expect(document.querySelector('.top-tab.active')?.textContent).toBe('客户端下载');
  });

  it('a failed listing is said where the instances show, never as nothing installed, and can be asked again', async () => {
    let fail = true;
    backend.on('list_instances', () => {
      if (fail) throw '无法读取文件夹：/g/versions -> Permission denied';
      return [instance('demo')];
    });
    renderApp();
    const notice = await screen.findByTestId('instances-error');
    expect(within(notice).getByText(/^读取版本列表失败/).textContent).toBe('读取版本列表失败：无法读取文件夹：/g/versions');
    expect(screen.queryByText('还没有安装 Minecraft')).toBeNull();
    expect(screen.queryByText('暂无已安装版本')).toBeNull();
    // The count of an unread list is not a count of 0.
    expect(subItem('我的版本总览').textContent).toBe('我的版本总览');
    fail = false;
    fireEvent.click(within(notice).getByRole('button', { name: /重试/ }));
    await waitFor(() => expect(cards().length).toBe(1));
    expect(screen.queryByTestId('instances-error')).toBeNull();
  });

  it('treats the first instance as current when the selection is gone, and marks exactly its card', async () => {
    storeSettings({ selected: 'deleted-one' });
    await showHome([
      instance('A', { loader: 'Fabric', loader_version: '0.15.11', mod_count: 4, save_count: 2 }),
      instance('B'),
    ]);
    const hero = screen.getByTestId('hero');
    expect(hero.querySelector('.hero-name')?.textContent).toBe('AFabric');
    expect(cards().filter((c) => c.classList.contains('active')).map((c) => c.dataset.id)).toEqual(['A']);
    expect(card('A').querySelector('.gc-badges')?.textContent).toBe('当前');
    expect(card('B').querySelector('.gc-badges')?.textContent).toBe('原版');
    expect(card('A').className).toContain('loader-stripe-fabric');
    expect(subItem('Mod 模组管理').textContent).toBe('Mod 模组管理4');
    expect(subItem('本地地图存档').textContent).toBe('本地地图存档2');
    expect(subItem('游戏截图相册').textContent).toBe('游戏截图相册');

    // A click on the card selects it; the side switcher and the hero follow.
    fireEvent.click(card('B').querySelector('.gc-title')!);
    expect(storedSettings().selected).toBe('B');
    expect(screen.getByTestId('hero').querySelector('.hero-name')?.textContent).toBe('B原版');
    expect(screen.getByTestId('instance-switcher').querySelector('.side-inst.active')?.textContent).toBe('B原版 · 1.20.1');
  });

  it('a card stat selects before switching; the card launch does not select', async () => {
    storeSettings({ selected: 'A' });
    backend.on('launch_game', () => {
      throw '启动 Java 失败: no java';
    });
    await showHome([instance('A'), instance('B', { save_count: 3 })]);

    fireEvent.click(within(card('B')).getByRole('button', { name: '启动' }));
    await waitFor(() => expect(backend.callsOf('launch_game').length).toBe(1));
    expect((backend.callsOf('launch_game')[0].opts as { id: string }).id).toBe('B');
    await waitFor(() => expect(toastTexts()).toContain('error:启动 Java 失败: no java'));
    expect(storedSettings().selected).toBe('A');

    fireEvent.click(within(card('B')).getByTitle('管理存档'));
    expect(storedSettings().selected).toBe('B');
    expect(subItem('本地地图存档').classList.contains('active')).toBe(true);
    const savesHeading = () => within(screen.getByTestId('saves-page')).getByRole('heading', { level: 2 }).textContent;
    expect(savesHeading()).toMatch(/^B.*世界存档/);

    // Another instance chosen in the switcher keeps the sub page and shows that instance.
    fireEvent.click(within(screen.getByTestId('instance-switcher')).getByText('A'));
    expect(savesHeading()).toMatch(/^A.*世界存档/);
  });

  it('keeps the sub page marked and the main area empty when the last instance disappears', async () => {
    await showHome([instance('A', { mod_count: 1 })]);
    fireEvent.click(subItem('Mod 模组管理'));
    expect(screen.getByTestId('files-list')).toBeTruthy();
    listed = [];
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(screen.getByTestId('instance-switcher').textContent).toBe('暂无已安装版本'));
    expect(document.querySelector('.sub-main')?.childElementCount).toBe(0);
    expect(subItem('Mod 模组管理').classList.contains('active')).toBe(true);
    expect((subItem('Mod 模组管理') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a failed crash analysis toasts the error and opens nothing; a report opens the dialog', async () => {
    let fail = true;
    backend.on('analyze_crash', () => {
      if (fail) throw '读取失败';
      return { has_crash: true, file_name: 'crash.txt', hints: ['内存不足'], content: '' };
    });
    await showHome([instance('A')]);
    fireEvent.click(within(screen.getByTestId('hero')).getByTitle('崩溃与日志诊断'));
    await waitFor(() => expect(toastTexts()).toEqual(['error:崩溃诊断失败：读取失败']));
    expect(screen.queryByRole('dialog')).toBeNull();

    fail = false;
    fireEvent.click(within(card('A')).getByTitle('崩溃与日志诊断'));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.getAttribute('aria-label')).toBe('智能崩溃与日志体检 — A');
    expect(dialog.textContent).toContain('内存不足');
    expect(backend.callsOf('analyze_crash').at(-1)).toEqual({ root: '/games', id: 'A' });
  });

  it('a slow analysis asked for before another never replaces the later one, nor says its failure', async () => {
    const slow = deferred<unknown>();
    backend.on('analyze_crash', (a) =>
      a.id === 'A' ? slow.promise : { has_crash: false, file_name: '', hints: ['未发现崩溃'], content: '' },
    );
    await showHome([instance('A'), instance('B')]);
    fireEvent.click(within(card('A')).getByTitle('崩溃与日志诊断'));
    fireEvent.click(within(card('B')).getByTitle('崩溃与日志诊断'));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.getAttribute('aria-label')).toBe('智能崩溃与日志体检 — B');
    slow.resolve({ has_crash: true, file_name: 'crash.txt', hints: ['内存不足'], content: '' });
    await settle();
    expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('智能崩溃与日志体检 — B');

    fireEvent.click(within(screen.getByRole('dialog')).getAllByRole('button', { name: '关闭' })[0]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const slower = deferred<unknown>();
    backend.on('analyze_crash', (a) => (a.id === 'A' ? slower.promise : { has_crash: false, file_name: '', hints: ['未发现崩溃'], content: '' }));
    fireEvent.click(within(card('A')).getByTitle('崩溃与日志诊断'));
    fireEvent.click(within(card('B')).getByTitle('崩溃与日志诊断'));
    await screen.findByRole('dialog');
    slower.reject('读取失败');
    await settle();
    expect(toastTexts()).toEqual([]);
  });
});

describe('deleting an instance', () => {
  const overrides = { A: { memory: 2048 }, B: { java: '/opt/java' } };

  async function askDelete(id: string) {
    fireEvent.click(within(card(id)).getByTitle('删除该版本'));
    return screen.findByRole('dialog', { name: '删除游戏版本' });
  }

  it('asks first; cancelling calls nothing', async () => {
    storeSettings({}, overrides);
    backend.on('delete_instance', () => null);
    await showHome([instance('A', { mod_count: 5, save_count: 1 }), instance('B')]);
    expect(card('A').querySelector('.gc-custom-tag')?.getAttribute('title')).toBe('该版本启用了独立配置');
    const dialog = await askDelete('A');
    expect(dialog.querySelector('.confirm-msg')?.textContent).toBe(
      '确定要删除版本「A」及其中的 5 个模组和 1 个存档吗？\n删除后无法恢复。',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: '取消' }));
    await settle();
    expect(backend.callsOf('delete_instance')).toEqual([]);
    expect(cards().length).toBe(2);
  });

  it('on success drops the overrides, lists again and says so', async () => {
    storeSettings({}, overrides);
    backend.on('delete_instance', (args) => {
      listed = listed.filter((i) => i.id !== args.id);
      return null;
    });
    await showHome([instance('A'), instance('B')]);
    const listings = backend.callsOf('list_instances').length;
    within(card('B')).getByTitle('删除该版本').focus();
    fireEvent.click(within(await askDelete('B')).getByRole('button', { name: '确认删除' }));
    await waitFor(() => expect(toastTexts()).toEqual(['info:已删除版本「B」']));
    // The focus goes to the card that is left, not to the page's body.
    expect(document.activeElement).toBe(within(card('A')).getByTitle('删除该版本'));
    expect(backend.callsOf('delete_instance')).toEqual([{ root: '/games', id: 'B' }]);
    expect(backend.callsOf('list_instances').length).toBeGreaterThan(listings);
    expect(cards().map((c) => c.dataset.id)).toEqual(['A']);
    expect(JSON.parse(localStorage.getItem('quarn.instanceSettings')!)).toEqual({ A: { memory: 2048 } });
  });

  it('on failure shows the message unchanged and keeps the overrides', async () => {
    storeSettings({}, overrides);
    backend.on('delete_instance', () => {
      throw '删除失败（游戏是否仍在运行？）: Permission denied';
    });
    await showHome([instance('A'), instance('B')]);
    fireEvent.click(within(await askDelete('A')).getByRole('button', { name: '确认删除' }));
    await waitFor(() => expect(toastTexts()).toEqual(['error:删除失败（游戏是否仍在运行？）: Permission denied']));
    expect(JSON.parse(localStorage.getItem('quarn.instanceSettings')!)).toEqual(overrides);
    expect(cards().length).toBe(2);
  });
});

describe('overview texts', () => {
  const now = 1_700_000_000;
  it.each([
    ['Vanilla with a time', instance('a', { game_version: '1.21', modified: now - 3 * 86400 }), 'Minecraft 1.21，3 天前更新', 'MC 1.21 · 3 天前'],
    ['a loader with its version', instance('b', { loader: 'Fabric', loader_version: '0.16.0', modified: now - 30 }), 'Minecraft 1.20.1，Fabric 0.16.0，刚刚更新', 'MC 1.20.1 · 刚刚'],
    ['a loader without a version', instance('c', { loader: 'Forge', modified: now - 7200 }), 'Minecraft 1.20.1，2 小时前更新', 'MC 1.20.1 · 2 小时前'],
    ['no time known', instance('d', { loader: 'Quilt', loader_version: '0.26.0' }), 'Minecraft 1.20.1，Quilt 0.26.0', 'MC 1.20.1 · 就绪'],
  ])('%s', (_, inst, hero, cardLine) => {
    expect(heroMeta(inst, now)).toBe(hero);
    expect(cardMeta(inst, now)).toBe(cardLine);
  });
});
