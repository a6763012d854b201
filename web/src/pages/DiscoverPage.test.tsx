import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport, type Args } from '../api/bridge';
import type { MarketItem, MarketSearchReq } from '../api/types';
import { deferred } from '../testing/deferred';
import { instance, renderApp, ScriptedBackend, settle, storeSettings, toastTexts } from '../testing/pageHarness';

const item = (uid: string, title: string, extra: Partial<MarketItem> = {}): MarketItem => ({
  uid,
  platform: uid.startsWith('cf:') ? 'curseforge' : 'modrinth',
  id: uid.slice(3),
  title,
  author: 'Someone',
  summary: `${title} in English`,
  cn_summary: null,
  downloads: 123456,
  icon_url: null,
  categories: ['Magic', 'Utility'],
  project_type: 'mod',
  updated: '',
  ...extra,
});

let backend: ScriptedBackend;
let searches: MarketSearchReq[];

beforeEach(() => {
  storeSettings({ selected: 'fab', source: 'official' });
  searches = [];
  backend = new ScriptedBackend()
    .on('list_instances', () => [instance('fab', { loader: 'Fabric' }), instance('plain')])
    .on('market_search', (a: Args) => {
      const req = a.req as MarketSearchReq;
      searches.push(req);
      const page = req.offset === 0 ? [item('cf:1', 'Jade', { cn_summary: '方块信息提示' }), item('mr:a', 'Sodium')] : [item('cf:3', 'Iris')];
      return { hits: page, total_hits: 40, notice: null };
    });
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

async function openMarket() {
  renderApp();
  await waitFor(() => expect(screen.getByRole('button', { name: /资源中心/ })).toBeTruthy());
  await settle();
  fireEvent.click(screen.getByRole('button', { name: /资源中心/ }));
  await waitFor(() => expect(document.querySelectorAll('.res-card')).toHaveLength(2));
}

const card = (uid: string) => document.querySelector(`.res-card[data-uid="${uid}"]`) as HTMLElement;

describe('the market page', () => {
  it('searches the selected instance and pages on', async () => {
    await openMarket();
    expect(searches[searches.length - 1]).toEqual({
      platform: 'all',
      query: '',
      project_type: 'mod',
      game_version: '1.20.1',
      loader: 'fabric',
      category: 'all',
      sort: 'downloads',
      offset: 0,
    });
    expect(within(card('cf:1')).getByText('方块信息提示')).toBeTruthy();
    expect(within(screen.getByRole('combobox', { name: '安装到客户端' })).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'fab (Fabric)',
      'plain (原版)',
    ]);
    expect(screen.getByTestId('market-total').textContent).toContain('共检索到约 40 款资源');

    fireEvent.click(screen.getByRole('button', { name: '加载更多资源（已显示 2 / 40）' }));
    await waitFor(() => expect(document.querySelectorAll('.res-card')).toHaveLength(3));
    expect(searches[searches.length - 1].offset).toBe(36);

    // Typing alone does not search; a suggested keyword does, by relevance.
    const before = searches.length;
    fireEvent.change(screen.getByRole('textbox', { name: '搜索资源' }), { target: { value: 'jade' } });
    await settle();
    expect(searches.length).toBe(before);
    fireEvent.click(screen.getByRole('button', { name: '机械动力' }));
    await waitFor(() => expect(searches.length).toBe(before + 1));
    expect(searches[searches.length - 1]).toMatchObject({ query: '机械动力', sort: 'relevance', offset: 0 });
  });

  it('shows a failed search once, as one short sentence, and its retry searches again', async () => {
    let fail = true;
    backend.on('market_search', () => {
      if (fail) throw 'CurseForge 与 Modrinth 都出错（HTTP 503）';
      return { hits: [item('cf:1', 'Jade')], total_hits: 1, notice: 'Modrinth 暂时无法访问（HTTP 503），只显示了 CurseForge 的结果' };
    });
    renderApp();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /资源中心/ }));
    const error = await screen.findByTestId('market-error');
    expect(error.textContent).toContain('获取资源列表失败：CurseForge 与 Modrinth 都出错（HTTP 503）');
    // Shown once: the notice, no toast as well, and none again when another category fails too.
    fireEvent.click(screen.getByRole('button', { name: '科技工业' }));
    await waitFor(() => expect(backend.callsOf('market_search').some((a) => (a.req as MarketSearchReq).category === 'technology')).toBe(true));
    await screen.findByTestId('market-error');
    await settle();
    expect(toastTexts().filter((t) => t.startsWith('error:'))).toEqual([]);
    expect(screen.getAllByTestId('market-error')).toHaveLength(1);
    expect(screen.queryByText('没有找到符合筛选条件的资源')).toBeNull();
    expect(screen.queryByTestId('market-total')).toBeNull();
    fail = false;
    fireEvent.click(within(screen.getByTestId('market-error')).getByRole('button', { name: '重试' }));
    await waitFor(() => expect(document.querySelectorAll('.res-card')).toHaveLength(1));
    expect(screen.queryByTestId('market-error')).toBeNull();
    expect(screen.getByTestId('market-notice').textContent).toBe('Modrinth 暂时无法访问（HTTP 503），只显示了 CurseForge 的结果');
    expect(screen.getByTestId('market-total').textContent).toContain('共检索到约 1 款资源');
  });

  it.each([
    // What older layers sent: a frame of their own under the page's, and both chains whole.
    ['CurseForge 镜像请求失败: 无法连接到 mod.mcimirror.top（连接被拒绝）', 'CurseForge 镜像请求失败: 无法连接到 mod.mcimirror.top（连接被拒绝）'],
    // A cause too long for one line is clipped with the page's frame counted.
    [`CurseForge 与 Modrinth 都出错：${'mod.mcimirror.top 服务器出错（HTTP 502 网关出错）'.repeat(6)}`, null],
  ])('says "失败" once and stays within 160 characters with its frame: %s', async (raw, shown) => {
    backend.on('market_search', () => {
      throw raw;
    });
    renderApp();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /资源中心/ }));
    const text = (await screen.findByTestId('market-error')).querySelector('.error-notice-text')?.textContent ?? '';
    if (shown) expect(text).toBe(shown);
    expect(text.split('失败').length - 1).toBe(1);
    expect(Array.from(text).length).toBeLessThanOrEqual(160);
  });

  it('hides the count of the last results while a new search loads', async () => {
    await openMarket();
    expect(screen.getByTestId('market-total')).toBeTruthy();
    const late = deferred<unknown>();
    backend.on('market_search', () => late.promise);
    fireEvent.click(screen.getByRole('button', { name: '科技工业' }));
    await waitFor(() => expect(screen.queryByTestId('market-total')).toBeNull());
    late.resolve({ hits: [item('cf:9', 'Create')], total_hits: 7, notice: null });
    await waitFor(() => expect(screen.getByTestId('market-total').textContent).toContain('共检索到约 7 款资源'));
  });

  it('opens a detail with its gallery and versions, and a failed detail can be asked again', async () => {
    let detailFails = true;
    backend.on('market_detail', () => {
      if (detailFails) throw 'Modrinth 不可用：等待 api.modrinth.com 响应超时';
      return { gallery: [{ url: 'data:image/png;base64,AA==', title: 'shot' }], game_versions: ['1.20.1', '1.20'], website: '' };
    });
    await openMarket();
    fireEvent.click(card('mr:a'));
    const dialog = await screen.findByRole('dialog', { name: 'Sodium' });
    const error = await within(dialog).findByTestId('detail-error');
    expect(error.textContent).toContain('加载截图与支持版本失败：Modrinth 不可用：等待 api.modrinth.com 响应超时');
    detailFails = false;
    fireEvent.click(within(error).getByRole('button', { name: '重试' }));
    await waitFor(() => expect(within(dialog).getByTestId('detail-versions').textContent).toBe('支持的游戏版本：1.20.1、1.20'));
    expect(within(dialog).getByAltText('shot')).toBeTruthy();
    expect(backend.callsOf('market_detail')[1]).toEqual({ platform: 'modrinth', id: 'a' });
  });

  it('installs into the selected instance and marks the item while it runs', async () => {
    let finish!: (name: string) => void;
    backend.on('market_install', () => new Promise<string>((r) => (finish = r)));
    await openMarket();
    const install = within(card('cf:1')).getByRole('button', { name: '一键安装' });
    install.focus();
    fireEvent.click(install);
    // The button that was pressed waits, with the focus on it, and takes no second press.
    await waitFor(() => expect(within(card('cf:1')).getByRole('button', { name: '安装中…' })).toBe(install));
    expect(document.activeElement).toBe(install);
    expect(install.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(install);
    expect(within(card('mr:a')).getByRole('button', { name: '一键安装' })).toBeTruthy();
    expect(backend.callsOf('market_install')[0]).toEqual({
      root: '/games',
      instance_id: 'fab',
      platform: 'curseforge',
      project_id: '1',
      project_type: 'mod',
      game_version: '1.20.1',
      loader: 'Fabric',
      source: 'official',
      target_save: null,
    });
    finish('jade.jar');
    await waitFor(() => expect(toastTexts()).toContain('success:已安装「Jade」（含前置依赖）'));
    expect(within(card('cf:1')).getByRole('button', { name: '一键安装' })).toBe(install);
    expect(document.activeElement).toBe(install);
    expect(backend.callsOf('market_install')).toHaveLength(1);
  });

  it('a data pack goes into a world of the instance, and a failed world list says so', async () => {
    let worldsFail = true;
    backend.on('list_files', (a: Args) => {
      if (worldsFail) throw 'Command list_files not found';
      expect(a).toEqual({ root: '/games', id: 'fab', kind: 'saves' });
      return [{ file_name: 'w1', name: 'World One' }, { file_name: 'w2', name: 'World Two' }];
    });
    backend.on('market_install', () => 'dp.zip');
    await openMarket();
    fireEvent.click(screen.getByRole('button', { name: '实用数据包' }));
    const box = await screen.findByTestId('target-worlds');
    await waitFor(() => expect(box.textContent).toContain('读取存档列表失败：此功能在当前版本中尚未开放'));
    worldsFail = false;
    fireEvent.click(within(box).getByRole('button', { name: '重试' }));
    const select = (await within(box).findByRole('combobox', { name: '目标世界存档' })) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'w2' } });
    await waitFor(() => expect(document.querySelectorAll('.res-card')).toHaveLength(2));
    fireEvent.click(within(card('cf:1')).getByRole('button', { name: '一键安装' }));
    await waitFor(() => expect(toastTexts()).toContain('success:数据包「dp.zip」已安装进存档「w2」！'));
    expect(backend.callsOf('market_install')[0]).toMatchObject({ project_type: 'datapack', target_save: 'w2' });
  });

  it("a data pack never goes into a world of the instance chosen before, while the new one's worlds load or when they fail", async () => {
    const plain = deferred<unknown>();
    backend.on('list_files', (a: Args) => (a.id === 'plain' ? plain.promise : [{ file_name: 'w1', name: 'World One' }]));
    backend.on('market_install', () => 'dp.zip');
    await openMarket();
    fireEvent.click(screen.getByRole('button', { name: '实用数据包' }));
    const box = await screen.findByTestId('target-worlds');
    await within(box).findByRole('combobox', { name: '目标世界存档' });
    fireEvent.change(screen.getByRole('combobox', { name: '安装到客户端' }), { target: { value: 'plain' } });
    await waitFor(() => expect(box.textContent).toContain('正在读取存档…'));
    expect(within(box).queryByRole('combobox')).toBeNull();

    plain.reject('无法读取文件夹：/games/versions/plain/saves');
    await waitFor(() => expect(box.textContent).toContain('读取存档列表失败'));
    await waitFor(() => expect(document.querySelectorAll('.res-card')).toHaveLength(2));
    fireEvent.click(within(card('cf:1')).getByRole('button', { name: '一键安装' }));
    await waitFor(() =>
      expect(toastTexts()).toContain('warn:请先在左侧选择一个要安装数据包的世界存档（若无存档请先创建或导入存档）'),
    );
    expect(backend.callsOf('market_install')).toEqual([]);
  });

  it('an instance list that could not be read is said beside the results, never taken for no instance', async () => {
    backend.on('list_instances', () => {
      throw '无法读取版本目录：/games/versions';
    });
    await openMarket();
    const notice = await screen.findByTestId('instances-error');
    expect(notice.closest('.sub-side')).not.toBeNull();
    expect(notice.textContent).toContain('读取版本列表失败：无法读取版本目录：/games/versions');
    fireEvent.click(within(card('cf:1')).getByRole('button', { name: '一键安装' }));
    await waitFor(() => expect(toastTexts()).toContain('error:读取版本列表失败：无法读取版本目录：/games/versions'));
    expect(toastTexts()).not.toContain('warn:请先去「客户端下载」安装一个游戏版本');
    expect(backend.callsOf('market_install')).toEqual([]);
  });

  it('a search that fails after the market was left says nothing there', async () => {
    await openMarket();
    const late = deferred<unknown>();
    backend.on('market_search', () => late.promise);
    fireEvent.click(screen.getByRole('button', { name: '实用数据包' }));
    await waitFor(() => expect(document.querySelector('.res-card')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: /我的游戏/ }));
    late.reject('两个平台都无法访问');
    await settle();
    expect(toastTexts()).toEqual([]);
  });

  it('worlds show CurseForge as the source and leave the source chosen for the other kinds alone', async () => {
    await openMarket();
    fireEvent.click(screen.getByRole('button', { name: 'MR' }));
    await waitFor(() => expect(searches.at(-1)?.platform).toBe('modrinth'));
    fireEvent.click(screen.getByRole('button', { name: '精品地图存档' }));
    await waitFor(() => expect(searches.at(-1)).toMatchObject({ project_type: 'world', platform: 'curseforge' }));
    expect(screen.getByRole('button', { name: 'CF' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'CF' }));
    fireEvent.click(screen.getByRole('button', { name: '精品 Mod 模组' }));
    await waitFor(() => expect(searches.at(-1)).toMatchObject({ project_type: 'mod', platform: 'modrinth' }));
  });

  it('choosing the kind already shown empties the search box and searches without it', async () => {
    await openMarket();
    fireEvent.click(screen.getByRole('button', { name: '机械动力' }));
    await waitFor(() => expect(searches.at(-1)?.query).toBe('机械动力'));
    fireEvent.click(screen.getByRole('button', { name: '精品 Mod 模组' }));
    expect((screen.getByRole('textbox', { name: '搜索资源' }) as HTMLInputElement).value).toBe('');
    await waitFor(() => expect(searches.at(-1)).toMatchObject({ project_type: 'mod', query: '', sort: 'downloads' }));
  });
});
