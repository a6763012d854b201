import { describe, expect, it, vi, type Mock } from 'vitest';
import type { PingResult } from '../api/backendApi';
import type { Instance, MarketItem } from '../api/types';
import { memoryStorage } from '../testing/memoryStorage';
import type { RequestState } from './request';
import {
  addressProblem,
  broadcastPort,
  createServerList,
  defaultServers,
  installTunnelMod,
  latencyRating,
  loadServers,
  motdText,
  pickTunnelHit,
  pingView,
  roomName,
  serverStatus,
  tunnelMods,
  type TunnelDeps,
} from './servers';
import { SERVERS_KEY } from './settings';

const stored = (value: string | undefined) => memoryStorage(value === undefined ? {} : { [SERVERS_KEY]: value });

describe('saved servers', () => {
  it.each([
    ['absent', undefined],
    ['an empty list', '[]'],
    ['not a list', '{"name":"a","address":"b"}'],
    ['unreadable', '[{"name":'],
    ['no usable entry', '[null, 3, {"name":"x"}, {"address":""}]'],
  ])('%s gives the three defaults', (_what, value) => {
    expect(loadServers(stored(value))).toEqual(defaultServers);
  });

  it('keeps the stored order, names a nameless server by its address and lists an address once', () => {
    const list = [
      { name: '生存服', address: 'b.example:25566' },
      { address: 'a.example' },
      { name: '重复', address: 'b.example:25566' },
      { name: 7, address: 'Host' },
      { name: 'x', address: 'host' },
    ];
    expect(loadServers(stored(JSON.stringify(list)))).toEqual([
      { name: '生存服', address: 'b.example:25566' },
      { name: 'a.example', address: 'a.example' },
      { name: 'Host', address: 'Host' },
      { name: 'x', address: 'host' },
    ]);
  });

  it('adds trimmed entries, refuses blanks and exact duplicates, and stores every change whole', async () => {
    const storage = stored('[{"name":"A","address":"a.example"}]');
    const ping = vi.fn().mockResolvedValue({ latency: 5 });
    const list = createServerList(storage, ping);
    expect(list.add('  ', '   ')).toBe('empty');
    expect(list.add('', ' a.example ')).toBe('duplicate');
    expect(list.add('', ' A.example ')).toBe('added');
    expect(list.add(' 朋友服 ', 'b.example:25566')).toBe('added');
    expect(list.add('', 'not a host!!')).toBe('invalid');
    expect(JSON.parse(storage.getItem(SERVERS_KEY)!)).toEqual([
      { name: 'A', address: 'a.example' },
      { name: 'A.example', address: 'A.example' },
      { name: '朋友服', address: 'b.example:25566' },
    ]);
    expect(ping.mock.calls).toEqual([['A.example'], ['b.example:25566']]);

    for (const s of list.servers.get()) list.remove(s.address);
    expect(storage.getItem(SERVERS_KEY)).toBe('[]');
    expect(loadServers(storage)).toEqual(defaultServers);
  });

  it('refuses only addresses no server could answer at, saying which part is wrong', () => {
    const cases: [string, string | null][] = [
      ['mc.hypixel.net', null],
      ['abc-xyz.sg.e4mc.link:25565', null],
      ['127.0.0.1:1', null],
      ['[::1]:25565', null],
      ['我的服务器.中国', null],
      ['Host.', null],
      ['not a host!!', '「not a host!!」不是有效的主机名或 IP 地址：只能包含字母、数字、连字符和点'],
      ['-bad.example', '「-bad.example」不是有效的主机名或 IP 地址：只能包含字母、数字、连字符和点'],
      ['a..b', '「a..b」不是有效的主机名或 IP 地址：只能包含字母、数字、连字符和点'],
      [':25565', '「」不是有效的主机名或 IP 地址：只能包含字母、数字、连字符和点'],
      ['host:0', '端口必须是 1 到 65535 之间的数字'],
      ['host:65536', '端口必须是 1 到 65535 之间的数字'],
      ['host:port', '端口必须是 1 到 65535 之间的数字'],
      ['::1', 'IPv6 地址请写在方括号中，如 [::1]:25565'],
      ['[::1', '地址中的 IPv6 部分缺少「]」'],
      ['[nope]:1', '「nope」不是有效的 IPv6 地址'],
    ];
    for (const [address, problem] of cases) expect([address, addressProblem(address)]).toEqual([address, problem]);
  });

  it('a new ping of an address drops its earlier answer, even one that arrives late', async () => {
    const answers: ((v: PingResult) => void)[] = [];
    const ping = vi.fn(() => new Promise<PingResult>((r) => answers.push(r)));
    const list = createServerList(stored('[{"name":"A","address":"a"},{"name":"B","address":"b"}]'), ping);
    const all = list.pingAll();
    answers[1]({ latency: 40 });
    const again = list.ping('a');
    expect(list.pingOf('a').state.get()).toEqual({ data: undefined, error: null, loading: true });
    answers[0]({ latency: 999 });
    answers[2]({ latency: 12 });
    await Promise.all([all, again]);
    expect(list.pingOf('a').state.get().data).toEqual({ latency: 12 });
    expect(list.pingOf('b').state.get().data).toEqual({ latency: 40 });
  });

  it('answers that arrive after the page went away are dropped', async () => {
    let answer!: (v: PingResult) => void;
    const list = createServerList(stored('[{"name":"A","address":"a"}]'), () => new Promise((r) => (answer = r)));
    const run = list.pingAll();
    list.dispose();
    answer({ latency: 1 });
    await run;
    expect(list.pingOf('a').state.get()).toEqual({ data: undefined, error: null, loading: false });
  });
});

describe('server status', () => {
  it.each([
    [null, ''],
    ['', ''],
    ['  §a欢迎来到§l 生存服  ', '  欢迎来到 生存服  '],
    [{ text: '§6 主标题 ', extra: [{ text: '§b一', extra: [{ text: '二§r' }] }, '三', { color: 'red' }] }, '主标题 一二三'],
    [{ extra: 'not a list', text: 'x§' }, 'x'],
    [42, ''],
  ])('motdText(%j) is %j', (value, text) => {
    expect(motdText(value)).toBe(text);
  });

  it.each([
    [0, 'good'],
    [99, 'good'],
    [100, 'mid'],
    [219, 'mid'],
    [220, 'bad'],
    [undefined, 'bad'],
    [Number.NaN, 'bad'],
  ])('a latency of %s ms is %s', (latency, rating) => {
    expect(latencyRating(latency)).toBe(rating);
  });

  it('reads a status document leniently and takes a favicon only from the answer itself', () => {
    expect(
      serverStatus({
        description: { text: '§a好服' },
        players: { online: 3, max: 20 },
        version: { name: 'Paper 1.20.1' },
        favicon: 'data:image/png;base64,AAAA',
        latency: 42,
      }),
    ).toEqual({ motd: '好服', online: 3, max: 20, version: 'Paper 1.20.1', favicon: 'data:image/png;base64,AAAA', latency: 42 });
    // A document that is not a status object (a JSON string) tells nothing; an address as a
    // favicon would make the page fetch it.
    const empty = { motd: '', online: 0, max: 0, version: '', favicon: null, latency: null };
    expect(serverStatus('just a string')).toEqual(empty);
    expect(serverStatus({ favicon: 'https://tracker.example/p.png', players: 'x', version: 3 })).toEqual(empty);
  });

  it.each<[Partial<RequestState<unknown>>, string]>([
    [{}, 'waiting'],
    [{ loading: true, data: { latency: 1 } }, 'pinging'],
    [{ error: '连接超时' }, 'offline'],
    [{ data: 'a string document' }, 'online'],
  ])('a ping in state %j shows as %s', (state, kind) => {
    expect(pingView({ data: undefined, error: null, loading: false, ...state }).kind).toBe(kind);
  });

  it('an offline server shows the backend message, or a sentence for a command that is not built', () => {
    const view = (error: string) => pingView({ data: undefined, error, loading: false });
    expect(view('连接失败: Connection refused')).toEqual({ kind: 'offline', message: '连接失败: Connection refused' });
    expect(view('Command ping_server not found')).toEqual({ kind: 'offline', message: '此功能在当前版本中尚未开放' });
  });
});

describe('LAN rooms and broadcasting', () => {
  it.each([
    ['§a§l', '局域网世界'],
    ['  ', '局域网世界'],
    [undefined, '局域网世界'],
    ['§6Steve 的世界', 'Steve 的世界'],
  ])('a room announced as %j is listed as %j', (motd, name) => {
    expect(roomName(motd)).toBe(name);
  });

  it.each([
    ['', 25565],
    ['0', 25565],
    [' 25566 ', 25566],
    ['65535', 65535],
    ['65536', null],
    ['-1', null],
    ['1.5', null],
    ['abc', null],
  ])('the port field %j announces %j', (field, port) => {
    expect(broadcastPort(field)).toBe(port);
  });
});

describe('tunnel mods', () => {
  const hit = (id: string, title: string) => ({ id, title, platform: 'modrinth' }) as MarketItem;
  const [e4mc, worldHost] = tunnelMods;

  it('picks the hit named like the mod, else the first one', () => {
    expect(pickTunnelHit([hit('1', 'Other'), hit('2', 'WORLD HOST')], worldHost.slug)?.id).toBe('2');
    expect(pickTunnelHit([hit('1', 'Other'), hit('2', 'e4mc (Fabric)')], e4mc.slug)?.id).toBe('2');
    expect(pickTunnelHit([hit('1', 'Other'), hit('2', 'Worldhost')], worldHost.slug)?.id).toBe('1');
    expect(pickTunnelHit([], e4mc.slug)).toBeNull();
  });

  function run(target: Instance | null, api: { marketSearch?: Mock; marketInstall?: Mock } = {}) {
    const toasts: string[] = [];
    const calls = {
      marketSearch: api.marketSearch ?? vi.fn().mockResolvedValue({ hits: [], total_hits: 0 }),
      marketInstall: api.marketInstall ?? vi.fn().mockResolvedValue('e4mc.jar'),
    };
    const deps: TunnelDeps = {
      api: calls as unknown as TunnelDeps['api'],
      settings: { root: '/g', source: 'bmclapi' },
      target,
      toast: (text, kind) => void toasts.push(`${kind}:${text}`),
    };
    return { deps: { api: calls }, toasts, done: installTunnelMod(deps, e4mc) };
  }
  const fabric = { id: '我的 1.20.1', game_version: '1.20.1', loader: 'Fabric' } as Instance;

  it('needs an instance with a mod loader and asks the backend nothing otherwise', async () => {
    for (const [target, text] of [
      [null, 'warn:请先安装并选择一个游戏客户端版本'],
      [{ ...fabric, loader: 'Vanilla' }, 'warn:当前选中的「我的 1.20.1」是原版，请先在「客户端下载」安装带 Fabric / Forge / NeoForge 的版本'],
    ] as const) {
      const { deps, toasts, done } = run(target);
      await done;
      expect(toasts).toEqual([text]);
      expect(deps.api.marketSearch).not.toHaveBeenCalled();
    }
  });

  it('searches for the instance version and loader and installs the chosen hit into it', async () => {
    const marketSearch = vi.fn().mockResolvedValue({ hits: [hit('p1', 'Other'), hit('p2', 'e4mc')], total_hits: 2 });
    const { deps, toasts, done } = run(fabric, { marketSearch });
    await done;
    expect(marketSearch).toHaveBeenCalledWith({
      platform: 'modrinth',
      query: 'e4mc',
      project_type: 'mod',
      game_version: '1.20.1',
      loader: 'fabric',
      sort: 'relevance',
      offset: 0,
    });
    expect(deps.api.marketInstall).toHaveBeenCalledWith('/g', '我的 1.20.1', 'modrinth', 'p2', 'mod', '1.20.1', 'Fabric', 'bmclapi');
    expect(toasts).toEqual(['success:已成功为「我的 1.20.1」安装 e4mc 公网隧道联机！进单人世界点「对局域网开放」即可生成好友直连地址']);
  });

  it('says when nothing fits and when the catalogue fails', async () => {
    const none = run(fabric);
    await none.done;
    expect(none.toasts).toEqual(['warn:未找到适配 MC 1.20.1 (Fabric) 的 e4mc 公网隧道联机 版本']);
    const failed = run(fabric, { marketSearch: vi.fn().mockRejectedValue('Modrinth 请求失败 (HTTP 503)') });
    await failed.done;
    expect(failed.toasts).toEqual(['error:安装 e4mc 公网隧道联机失败：Modrinth 请求失败 (HTTP 503)']);
  });
});
