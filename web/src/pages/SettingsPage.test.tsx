import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import { deferred } from '../testing/deferred';
import { renderApp, ScriptedBackend, settle, storedSettings, storeSettings, toastTexts } from '../testing/pageHarness';

let backend: ScriptedBackend;
const scan = [
  { path: '/usr/lib/jvm/21/bin/java', version: '21.0.2', major: 21 },
  { path: '/usr/lib/jvm/17/bin/java', version: '17.0.9', major: 17 },
];

beforeEach(() => {
  backend = new ScriptedBackend()
    .on('list_instances', ({ root }) => {
      if (root === '/home/me') throw '不能把此文件夹用作游戏目录：/home/me';
      return [];
    })
    .on('detect_java', () => scan);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

async function openSettings(tab?: string) {
  renderApp();
  fireEvent.click(screen.getByRole('button', { name: '百宝箱设置' }));
  if (tab) fireEvent.click(within(screen.getByRole('navigation', { name: '设置分类' })).getByRole('button', { name: tab }));
  await settle();
}

describe('settings page', () => {
  it('opens on the account tab, with what this build does and does not do', async () => {
    storeSettings({ autoUpdate: true });
    await openSettings();
    expect(screen.getByTestId('settings-account')).toBeTruthy();
    expect(screen.getByText('共保存了 1 个游戏角色')).toBeTruthy();
    expect(screen.getByText('支持微软正版登录、LittleSkin 外置皮肤站以及离线角色多账号自由切换。')).toBeTruthy();
    // The check at start only offers an update; the box says so and stores its state.
    const box = screen.getByRole('checkbox', { name: '已启用启动时检查' });
    fireEvent.click(box);
    expect(screen.getByRole('checkbox', { name: '不在启动时检查' })).toBeTruthy();
    expect(storedSettings().autoUpdate).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: '重新显示引导' }));
    expect(screen.getByRole('dialog', { name: '欢迎使用我的世界夸恩 — 快速向导' })).toBeTruthy();
  });

  it('the runtime tab scans, shows an unknown stored Java as custom, and writes sizes and memory', async () => {
    storeSettings({ java: '/opt/j/bin/java', memory: 4096 });
    await openSettings('游戏运行');
    await waitFor(() => expect(screen.getAllByRole('option', { name: /^Java 21/ })).toHaveLength(1));
    expect(backend.callsOf('detect_java')).toEqual([{ root: '/games' }]);
    const select = screen.getByRole('combobox', { name: 'Java 运行环境' }) as HTMLSelectElement;
    expect(select.value).toBe('/opt/j/bin/java');
    expect(select.selectedOptions[0].textContent).toBe('自定义：/opt/j/bin/java');
    fireEvent.change(select, { target: { value: '/usr/lib/jvm/17/bin/java' } });
    expect(storedSettings().java).toBe('/usr/lib/jvm/17/bin/java');

    expect(screen.getByText('4096 MB（4.0 GB）')).toBeTruthy();
    fireEvent.change(screen.getByRole('slider', { name: '全局最大内存分配' }), { target: { value: '6144' } });
    expect(storedSettings().memory).toBe(6144);

    const presets = screen.getByRole('combobox', { name: '常用窗口大小' }) as HTMLSelectElement;
    fireEvent.change(presets, { target: { value: '1920x1080' } });
    expect(storedSettings()).toMatchObject({ winWidth: 1920, winHeight: 1080 });
    expect(presets.value).toBe('');
    fireEvent.change(screen.getByRole('spinbutton', { name: '窗口宽度' }), { target: { value: '' } });
    fireEvent.change(screen.getByRole('spinbutton', { name: '窗口高度' }), { target: { value: '0' } });
    expect(storedSettings()).toMatchObject({ winWidth: 854, winHeight: 480 });

    fireEvent.change(screen.getByRole('textbox', { name: '额外 JVM 启动参数' }), { target: { value: ' -Xss2m ' } });
    expect(storedSettings().extraJvm).toBe(' -Xss2m ');
  });

  it('the note of a refused root goes once the field is back at the kept folder', async () => {
    backend.on('pick_folder', () => '/games');
    storeSettings({ root: '/games' });
    await openSettings('存储目录');
    const field = screen.getByRole('textbox', { name: '游戏存储根目录' }) as HTMLInputElement;
    const retype = () => {
      fireEvent.change(field, { target: { value: '/gam' } });
      fireEvent.change(field, { target: { value: '/games' } });
    };
    const ways: [string, () => void][] = [
      ['typed again, Enter', () => {
        retype();
        fireEvent.keyDown(field, { key: 'Enter' });
      }],
      ['typed again, focus left', () => {
        retype();
        fireEvent.blur(field);
      }],
      ['an edit, Escape', () => {
        fireEvent.change(field, { target: { value: '/gam' } });
        fireEvent.keyDown(field, { key: 'Escape' });
      }],
      ['picked again', () => fireEvent.click(screen.getByRole('button', { name: /选择目录/ }))],
      // The field already shows the folder again: typing it over changes nothing the browser
      // reports, and Enter alone takes the refusal back.
      ['Enter on the folder put back', () => fireEvent.keyDown(field, { key: 'Enter' })],
    ];
    for (const [way, back] of ways) {
      fireEvent.change(field, { target: { value: '/home/me' } });
      fireEvent.keyDown(field, { key: 'Enter' });
      await waitFor(() => expect(screen.getByTestId('root-check').textContent).toBe('不能把此文件夹用作游戏目录：/home/me'));
      await waitFor(() => expect(field.value).toBe('/games'));
      // Leaving the field untouched keeps the note.
      fireEvent.blur(field);
      await settle();
      expect(screen.queryByTestId('root-check'), way).not.toBeNull();
      back();
      await waitFor(() => expect(screen.queryByTestId('root-check'), way).toBeNull());
      expect(field.value).toBe('/games');
      expect(storedSettings().root).toBe('/games');
    }
  });

  it('the storage tab keeps a root only once it is listed, and says why one was refused', async () => {
    storeSettings({ isolation: '' });
    await openSettings('存储目录');
    const field = screen.getByRole('textbox', { name: '游戏存储根目录' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: '/home/me' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(screen.getByTestId('root-check').textContent).toBe('不能把此文件夹用作游戏目录：/home/me'));
    expect(storedSettings().root).toBe('/games');
    expect(field.value).toBe('/games');

    fireEvent.change(field, { target: { value: '/data/mc' } });
    fireEvent.blur(field);
    await waitFor(() => expect(storedSettings().root).toBe('/data/mc'));
    expect(screen.queryByTestId('root-check')).toBeNull();

    // A root whose listing answers only after a later one was refused neither replaces the
    // root nor hides why the later one was refused.
    const slow = deferred<never[]>();
    backend.on('list_instances', ({ root }) => {
      if (root === '/slow') return slow.promise;
      if (root === '/home/me') throw '不能把此文件夹用作游戏目录：/home/me';
      return [];
    });
    fireEvent.change(field, { target: { value: '/slow' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.change(field, { target: { value: '/home/me' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(screen.getByTestId('root-check').textContent).toBe('不能把此文件夹用作游戏目录：/home/me'));
    await act(async () => slow.resolve([]));
    await settle();
    expect(storedSettings().root).toBe('/data/mc');
    expect(field.value).toBe('/data/mc');
    expect(screen.getByTestId('root-check').textContent).toBe('不能把此文件夹用作游戏目录：/home/me');

    // An empty rule shows "auto"; choosing another writes it.
    expect(screen.getByRole('button', { name: '智能自动（推荐）' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: '全局共用根目录' }));
    expect(storedSettings().isolation).toBe('shared');
    // The folder picker and the file manager are offered.
    expect((screen.getByRole('button', { name: /选择目录/ }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole('button', { name: /打开/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('the appearance tab marks a swatch in any case, writes the theme and offers a wallpaper', async () => {
    storeSettings({ accentColor: '#2bb639' });
    await openSettings('界面外观');
    expect(screen.getByRole('button', { name: '草方块绿' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: '青金石蓝' }));
    expect(storedSettings().accentColor).toBe('#2563EB');
    expect(document.documentElement.style.getPropertyValue('--green')).toBe('rgb(37, 99, 235)');
    fireEvent.click(screen.getByRole('button', { name: '护眼深色' }));
    expect(storedSettings().theme).toBe('dark');
    expect(screen.queryByTestId('wallpaper-unavailable')).toBeNull();
    expect(screen.getByRole('button', { name: /选择本地壁纸图片/ })).toBeTruthy();
  });

  it('the download tab writes the source', async () => {
    storeSettings({ source: 'bmclapi' });
    await openSettings('下载源设置');
    fireEvent.click(screen.getByRole('button', { name: 'Mojang 官方源' }));
    expect(storedSettings().source).toBe('official');
  });

  // Values a hand or an older version may leave behind: every tab still shows.
  it.each([
    [{ isolation: 'sideways', accentColor: 'green', memory: -5, wpOpacity: 9, winWidth: 'wide', java: 42 }],
    [{ theme: 'blue', accounts: { a: 1 }, activeAccountId: 7, extraJvm: null, source: '' }],
  ])('stored values %j render every tab', async (stored) => {
    storeSettings(stored);
    await openSettings();
    for (const tab of ['游戏账号', '界面外观', '下载源设置', '游戏运行', '存储目录']) {
      fireEvent.click(within(screen.getByRole('navigation', { name: '设置分类' })).getByRole('button', { name: tab }));
      await act(async () => {});
    }
    expect(screen.getByTestId('settings-storage')).toBeTruthy();
    expect(toastTexts()).toEqual([]);
  });
});
