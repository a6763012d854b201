import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../api/bridge';
import type { ScreenshotItem } from '../api/types';
import { instance, renderApp, ScriptedBackend, storeSettings, toastTexts } from '../testing/pageHarness';

let backend: ScriptedBackend;
let shots: ScreenshotItem[];

const shot = (file_name: string, data_url = 'data:image/png;base64,AA=='): ScreenshotItem => ({
  file_name,
  size: 3,
  modified: 0,
  data_url,
});

beforeEach(() => {
  storeSettings({ selected: 'A' });
  shots = [];
  backend = new ScriptedBackend()
    .on('list_instances', () => [instance('A', { shot_count: 2 })])
    .on('list_screenshots', () => shots)
    .on('open_instance_dir', () => null);
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const cards = () => [...document.querySelectorAll<HTMLElement>('.shot-card')];

async function openAlbum() {
  renderApp();
  const side = document.querySelector('.sub-side') as HTMLElement;
  const item = () => within(side).getByRole('button', { name: /游戏截图相册/ }) as HTMLButtonElement;
  await waitFor(() => expect(item().disabled).toBe(false));
  fireEvent.click(item());
}

async function confirmDelete() {
  const question = await screen.findByRole('dialog', { name: '删除游戏截图' });
  fireEvent.click(within(question).getByRole('button', { name: '确认删除' }));
}

describe('screenshots page', () => {
  it('shows the empty album and still opens the folder', async () => {
    await openAlbum();
    await screen.findByText('还没有游戏截图');
    fireEvent.click(screen.getByRole('button', { name: /打开截图文件夹/ }));
    await waitFor(() => expect(backend.callsOf('open_instance_dir')).toEqual([{ root: '/games', id: 'A', sub: 'screenshots' }]));
  });

  it('opens a shot in the viewer; deleting it there closes the viewer, a failed delete keeps it', async () => {
    shots = [shot('b.png'), shot('a.png')];
    let fail = true;
    backend.on('delete_screenshot', (a) => {
      if (fail) throw '删除失败：Permission denied';
      shots = shots.filter((s) => s.file_name !== a.file_name);
      return null;
    });
    await openAlbum();
    await waitFor(() => expect(cards().length).toBe(2));
    fireEvent.click(screen.getByRole('button', { name: '查看「b.png」' }));
    const viewer = await screen.findByRole('dialog', { name: 'b.png' });
    expect(viewer.querySelector('img.shot-full-img')?.getAttribute('src')).toBe('data:image/png;base64,AA==');

    fireEvent.click(within(viewer).getByRole('button', { name: /删除截图/ }));
    await confirmDelete();
    await waitFor(() => expect(toastTexts()).toEqual(['error:删除截图失败：Permission denied']));
    expect(screen.getByRole('dialog', { name: 'b.png' })).toBeTruthy();

    fail = false;
    fireEvent.click(within(screen.getByRole('dialog', { name: 'b.png' })).getByRole('button', { name: /删除截图/ }));
    await confirmDelete();
    await waitFor(() => expect(cards().length).toBe(1));
    expect(screen.queryByRole('dialog', { name: 'b.png' })).toBeNull();
    expect(backend.callsOf('delete_screenshot').at(-1)).toEqual({ root: '/games', id: 'A', file_name: 'b.png' });

    // The card's own delete button asks without opening the viewer.
    fireEvent.click(screen.getByRole('button', { name: '删除截图「a.png」' }));
    await screen.findByRole('dialog', { name: '删除游戏截图' });
    expect(screen.queryByRole('dialog', { name: 'a.png' })).toBeNull();
  });

  it("a listing that fails for the instance now chosen shows none of the previous instance's shots", async () => {
    shots = [shot('a-only.png')];
    backend
      .on('list_instances', () => [instance('A', { shot_count: 1 }), instance('B')])
      .on('list_screenshots', (a) => {
        if (a.id === 'B') throw '无法读取文件夹：/games/versions/B/screenshots';
        return shots;
      });
    await openAlbum();
    await waitFor(() => expect(cards().length).toBe(1));
    const switcher = screen.getByTestId('instance-switcher');
    fireEvent.click([...switcher.querySelectorAll('button')].find((b) => b.textContent?.startsWith('B'))!);
    await screen.findByText(/^读取截图相册失败/);
    expect(document.querySelector('.shots-page h2')?.textContent).toMatch(/^B/);
    expect(cards().length).toBe(0);
  });

  it('says which pictures the bounded reply left out', async () => {
    shots = [shot('new.png'), shot('old.png', ''), shot('older.png', '')];
    await openAlbum();
    await waitFor(() => expect(cards().length).toBe(3));
    expect(screen.getByTestId('shots-not-loaded').textContent).toContain('较早的 2 张未在此载入预览');
    expect(screen.queryByRole('button', { name: '查看「old.png」' })).toBeNull();
  });
});
