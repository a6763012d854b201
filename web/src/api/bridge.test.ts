import { describe, expect, it, vi } from 'vitest';
import {
  browserTransport,
  detectTransport,
  nativeTransport,
  SESSION_KEY,
  setTransport,
  takeSession,
  takeToken,
  TOKEN_KEY,
  type LateAnswer,
  type NativeHost,
} from './bridge';

describe('native window transport', () => {
  function host() {
    const posted: { id: number; cmd: string; args: unknown }[] = [];
    const h: NativeHost = { webkit: { messageHandlers: { quarn: { postMessage: (m) => posted.push(m as never) } } } };
    return { h, posted, t: nativeTransport(h) };
  }

  it('matches replies to calls by id, whatever their order', async () => {
    const { h, posted, t } = host();
    const a = t.invoke('default_root', {});
    const b = t.invoke('list_instances', { root: '/r' });
    expect(posted).toEqual([
      { id: 1, cmd: 'default_root', args: {} },
      { id: 2, cmd: 'list_instances', args: { root: '/r' } },
    ]);
    h.__quarn_reply!(2, false, 'invalid args `isolation`');
    h.__quarn_reply!(1, true, '/home/u/.quarn');
    h.__quarn_reply!(1, true, 'a second reply is ignored');
    h.__quarn_reply!(99, true, 'unknown ids are ignored');
    await expect(a).resolves.toBe('/home/u/.quarn');
    await expect(b).rejects.toBe('invalid args `isolation`');
  });

  it('rejects when the message cannot be posted', async () => {
    const h: NativeHost = {
      webkit: { messageHandlers: { quarn: { postMessage: () => { throw new Error('gone'); } } } },
    };
    await expect(nativeTransport(h).invoke('kill_game', {})).rejects.toBe('gone');
  });

  it('delivers events to every listener of that name until it unsubscribes', async () => {
    const { h, t } = host();
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const offFirst = await t.listen('drag-drop', first);
    await t.listen('drag-drop', second);
    await t.listen('log', other);
    h.__quarn_event!('drag-drop', ['/a', '/b']);
    offFirst();
    h.__quarn_event!('drag-drop', ['/c']);
    expect(first).toHaveBeenCalledTimes(1);
    expect(first.mock.calls[0][0]).toMatchObject({ event: 'drag-drop', payload: ['/a', '/b'] });
    expect(second.mock.calls.map((c) => c[0].payload)).toEqual([['/a', '/b'], ['/c']]);
    expect(other).not.toHaveBeenCalled();
  });

  it("hands the answers of the page before to the late handlers, those that came first to the first handler", () => {
    const { h, t } = host();
    h.__quarn_late!('install_version', false, '安装失败了');
    const seen: LateAnswer[] = [];
    const off = t.late!((a) => seen.push(a));
    h.__quarn_late!('import_pack', true, 'Pack');
    off();
    h.__quarn_late!('backup_save', true, 'x');
    expect(seen).toEqual([
      { command: 'install_version', ok: false, value: '安装失败了' },
      { command: 'import_pack', ok: true, value: 'Pack' },
    ]);
  });

  it('keeps delivering when one handler throws', async () => {
    const { h, t } = host();
    const after = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await t.listen('drag-leave', () => { throw new Error('boom'); });
    await t.listen('drag-leave', after);
    h.__quarn_event!('drag-leave', null);
    expect(after).toHaveBeenCalledWith(expect.objectContaining({ payload: null }));
  });
});

describe('browser-mode token', () => {
  function fakeWindow(href: string) {
    const url = new URL(href);
    const store = new Map<string, string>();
    const w = {
      location: url as unknown as Location,
      history: {
        state: null,
        replaceState: (_s: unknown, _t: string, to: string) => {
          const next = new URL(to, url);
          url.hash = next.hash;
        },
      } as unknown as History,
      sessionStorage: {
        getItem: (k: string) => store.get(k) ?? null,
        setItem: (k: string, v: string) => void store.set(k, v),
      } as unknown as Storage,
    };
    return { w, url, store };
  }

  it('takes the token from the fragment, keeps it for the tab and removes it from the address', () => {
    const { w, url, store } = fakeWindow('http://127.0.0.1:47831/?x=1#token=abc123');
    expect(takeToken(w)).toBe('abc123');
    expect(store.get(TOKEN_KEY)).toBe('abc123');
    expect(url.href).toBe('http://127.0.0.1:47831/?x=1');
    // a reload has no fragment any more and finds the kept token
    expect(takeToken(w)).toBe('abc123');
  });

  it('leaves other fragment parameters in place', () => {
    const { w, url } = fakeWindow('http://127.0.0.1:1/#token=t&page=servers');
    expect(takeToken(w)).toBe('t');
    expect(url.hash).toBe('#page=servers');
  });

  it('is empty when neither the address nor the tab has one', () => {
    expect(takeToken(fakeWindow('http://127.0.0.1:1/').w)).toBe('');
  });

  it("names the tab's page session once and the same after a reload; a tab that keeps nothing names none", () => {
    const { w, store } = fakeWindow('http://127.0.0.1:1/');
    const made = takeSession(w, () => 'abc-123');
    expect(made).toBe('abc-123');
    expect(store.get(SESSION_KEY)).toBe('abc-123');
    expect(takeSession(w, () => 'other')).toBe('abc-123');
    // A kept value no session could have is made again.
    store.set(SESSION_KEY, 'a b&session=x');
    expect(takeSession(w, () => 'fresh')).toBe('fresh');
    const broken = { sessionStorage: { getItem: () => { throw new Error('denied'); } } } as unknown as Window;
    expect(takeSession(broken)).toBe('');
    // The page's own maker: letters and digits only.
    expect(takeSession(fakeWindow('http://127.0.0.1:1/').w)).toMatch(/^[0-9a-f]{32}$/);
  });
});

describe('browser-mode transport', () => {
  const respond = (status: number, body: unknown) =>
    Promise.resolve(new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } }));

  it('posts the arguments with the token and reads 200 and 422 answers', async () => {
    const fetchFn = vi.fn((url: string) =>
      url.endsWith('/default_root') ? respond(200, '/home/u/.quarn') : respond(422, 'Command list_instances not found'),
    );
    const t = browserTransport('tok', fetchFn, class {} as never, null);
    await expect(t.invoke('default_root', {})).resolves.toBe('/home/u/.quarn');
    await expect(t.invoke('list_instances', { root: '/r' })).rejects.toBe('Command list_instances not found');
    const [url, init] = fetchFn.mock.calls[1] as unknown as [string, RequestInit];
    expect(url).toBe('/ipc/list_instances');
    expect(init.method).toBe('POST');
    expect(init.headers).toMatchObject({ 'X-Quarn-Token': 'tok', 'Content-Type': 'application/json' });
    expect(JSON.parse(init.body as string)).toEqual({ root: '/r' });
  });

  it.each([
    [() => respond(403, 'forbidden'), /访问被拒绝/],
    [() => respond(500, 'x'), /HTTP 500/],
    [() => respond(400, '页面发出的请求参数无法读取（含有无效字符或层级过深）'), /^页面发出的请求参数无法读取/],
    [() => Promise.resolve(new Response('无效的请求地址', { status: 400 })), /^后端请求失败（HTTP 400）$/],
    [() => Promise.reject(new TypeError('Failed to fetch')), /^无法连接到 Quarn 后端（程序是否已退出？） -> Failed to fetch$/],
  ])('turns transport failures into one message (%#)', async (fetchImpl, message) => {
    const t = browserTransport('tok', fetchImpl as never, class {} as never, null);
    const err = await t.invoke('default_root', {}).catch((e) => e);
    expect(typeof err).toBe('string');
    expect(err).toMatch(message);
  });

  it('opens one event stream with the token and routes events by name', async () => {
    const sources: FakeSource[] = [];
    class FakeSource {
      handlers = new Map<string, (e: Event) => void>();
      constructor(public url: string) {
        sources.push(this);
      }
      addEventListener(name: string, h: (e: Event) => void) {
        this.handlers.set(name, h);
      }
      fire(name: string, data: string) {
        this.handlers.get(name)?.(new MessageEvent(name, { data }));
      }
    }
    const t = browserTransport('a b', vi.fn(), FakeSource as never);
    const logs = vi.fn();
    const exits = vi.fn();
    const off = await t.listen('log', logs);
    await t.listen('game-exit', exits);
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe('/events?token=a%20b');
    sources[0].fire('log', '{"level":"info","text":"你好"}');
    sources[0].fire('game-exit', '-1');
    off();
    sources[0].fire('log', '{"level":"info","text":"after"}');
    expect(logs).toHaveBeenCalledTimes(1);
    expect(logs.mock.calls[0][0].payload).toEqual({ level: 'info', text: '你好' });
    expect(exits.mock.calls[0][0].payload).toBe(-1);
  });
});

describe('browser-mode calls over the WebSocket', () => {
  /** A WebSocket whose opening, answers and end the test decides. */
  class FakeSocket {
    static all: FakeSocket[] = [];
    sent: string[] = [];
    onopen: (() => void) | null = null;
    onclose: ((e: { code: number }) => void) | null = null;
    onmessage: ((e: { data: string }) => void) | null = null;
    constructor(public url: string) {
      FakeSocket.all.push(this);
    }
    send(text: string) {
      this.sent.push(text);
    }
    open() {
      this.onopen?.();
    }
    answer(id: number, ok: boolean, value: unknown) {
      this.onmessage?.({ data: JSON.stringify({ id, ok, value }) });
    }
    close(code = 1000) {
      this.onclose?.({ code });
    }
  }
  const transport = (fetchFn = vi.fn()) => {
    FakeSocket.all = [];
    const t = browserTransport('a b', fetchFn, class {} as never, FakeSocket as never, 'http://127.0.0.1:47831/#x');
    return { t, fetchFn, sockets: FakeSocket.all };
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('makes every call on one socket, any number at once, and matches answers by id', async () => {
    const { t, fetchFn, sockets } = transport();
    const calls = Array.from({ length: 10 }, (_, i) => t.invoke('pick_files', { title: `t${i}` }));
    expect(sockets).toHaveLength(1);
    expect(sockets[0].url).toBe('ws://127.0.0.1:47831/ipc?token=a%20b');
    sockets[0].open();
    await settle();
    expect(sockets[0].sent).toHaveLength(10);
    expect(sockets[0].sent[0]).toBe('1 pick_files\n{"title":"t0"}');
    // A later call is answered while the ten still wait.
    const quick = t.invoke('default_root', {});
    await settle();
    expect(sockets[0].sent.at(-1)).toBe('11 default_root\n{}');
    sockets[0].answer(11, true, '/home/u/.quarn');
    await expect(quick).resolves.toBe('/home/u/.quarn');
    sockets[0].answer(3, false, '已取消');
    sockets[0].answer(3, true, 'a second answer is ignored');
    sockets[0].answer(99, true, 'unknown ids are ignored');
    await expect(calls[2]).rejects.toBe('已取消');
    for (const [i] of calls.entries()) if (i !== 2) sockets[0].answer(i + 1, true, [`/p${i}`]);
    await expect(Promise.all(calls.filter((_, i) => i !== 2))).resolves.toHaveLength(9);
    expect(sockets).toHaveLength(1);
    expect(fetchFn).not.toHaveBeenCalled();
  });

  it('posts a call when no socket opens, so the answer says why, and tries a socket again for the next call', async () => {
    const fetchFn = vi.fn(() => Promise.resolve(new Response('"forbidden"', { status: 403 })));
    const { t, sockets } = transport(fetchFn);
    const refused = t.invoke('default_root', {});
    sockets[0].close(1006);
    await expect(refused).rejects.toMatch(/^访问被拒绝/);
    expect(fetchFn).toHaveBeenCalledTimes(1);
    const next = t.invoke('default_root', {});
    expect(sockets).toHaveLength(2);
    sockets[1].open();
    await settle();
    sockets[1].answer(1, true, '/r');
    await expect(next).resolves.toBe('/r');
  });

  it("names the session on the socket; an answer of the page before is a late answer, never this page's call of that id", async () => {
    FakeSocket.all = [];
    const t = browserTransport('tok', vi.fn(), class {} as never, FakeSocket as never, 'http://127.0.0.1:47831/', 's1');
    const mine = t.invoke('list_instances', { root: '/r' });
    const sockets = FakeSocket.all;
    expect(sockets[0].url).toBe('ws://127.0.0.1:47831/ipc?token=tok&session=s1');
    sockets[0].open();
    await settle();
    // The page before made a call 1 too; its answer comes before any handler listens.
    sockets[0].onmessage?.({ data: JSON.stringify({ late: 'install_version', id: 1, ok: false, value: '安装失败' }) });
    const seen: LateAnswer[] = [];
    t.late!((a) => seen.push(a));
    sockets[0].onmessage?.({ data: JSON.stringify({ late: 'import_pack', id: 4, ok: true, value: 'Pack' }) });
    expect(seen).toEqual([
      { command: 'install_version', ok: false, value: '安装失败' },
      { command: 'import_pack', ok: true, value: 'Pack' },
    ]);
    sockets[0].answer(1, true, []);
    await expect(mine).resolves.toEqual([]);
  });

  it('takes a new token: the socket and the event stream open again with it, and the events go on', async () => {
    const sources: { url: string; closed: boolean; fire: (n: string, d: string) => void }[] = [];
    class FakeSource {
      handlers = new Map<string, (e: Event) => void>();
      closed = false;
      constructor(public url: string) {
        sources.push(this);
      }
      addEventListener(name: string, h: (e: Event) => void) {
        this.handlers.set(name, h);
      }
      close() {
        this.closed = true;
      }
      fire(name: string, data: string) {
        this.handlers.get(name)?.(new MessageEvent(name, { data }));
      }
    }
    FakeSocket.all = [];
    const t = browserTransport('old', vi.fn(), FakeSource as never, FakeSocket as never, 'http://127.0.0.1:47831/');
    const logs = vi.fn();
    await t.listen('log', logs);
    const first = t.invoke('default_root', {});
    FakeSocket.all[0].open();
    await settle();
    t.retoken('new');
    // The socket of the old token goes (a call waiting on it is told), and the next call opens one
    // with the new token.
    await expect(first).rejects.toMatch(/^无法连接到 Quarn 后端/);
    const next = t.invoke('default_root', {});
    expect(FakeSocket.all[1].url).toBe('ws://127.0.0.1:47831/ipc?token=new');
    FakeSocket.all[1].open();
    await settle();
    FakeSocket.all[1].answer(2, true, '/r');
    await expect(next).resolves.toBe('/r');
    expect(sources.map((x) => [x.url, x.closed])).toEqual([
      ['/events?token=old', true],
      ['/events?token=new', false],
    ]);
    sources[1].fire('log', '{"level":"info","text":"again"}');
    expect(logs.mock.calls.map((c) => c[0].payload.text)).toEqual(['again']);
    // The same token again changes nothing.
    t.retoken('new');
    expect(sources).toHaveLength(2);
  });

  it('fails the calls that wait on a socket that closes, and opens another for the next', async () => {
    const { t, sockets } = transport();
    const waiting = t.invoke('import_pack', {});
    sockets[0].open();
    await settle();
    sockets[0].close(1006);
    await expect(waiting).rejects.toBe('无法连接到 Quarn 后端（程序是否已退出？） -> WebSocket closed (1006)');
    const next = t.invoke('default_root', {});
    expect(sockets).toHaveLength(2);
    sockets[1].open();
    await settle();
    expect(sockets[1].sent).toEqual(['2 default_root\n{}']);
    sockets[1].answer(2, true, '/r');
    await expect(next).resolves.toBe('/r');
  });
});

describe('browser mode in the page', () => {
  it('takes the token of a new address given to the open tab, without a reload', async () => {
    const sockets: { url: string }[] = [];
    class Socket {
      onopen: (() => void) | null = null;
      onclose: ((e: { code: number }) => void) | null = null;
      onmessage: ((e: { data: string }) => void) | null = null;
      constructor(public url: string) {
        sockets.push(this);
      }
      send() {}
      close() {
        this.onclose?.({ code: 1000 });
      }
    }
    vi.stubGlobal('WebSocket', Socket);
    vi.stubGlobal('EventSource', class {});
    try {
      sessionStorage.clear();
      history.replaceState(null, '', '/#token=first');
      const t = detectTransport();
      setTransport(t);
      t.invoke('default_root', {}).catch(() => {});
      expect(new URL(sockets[0].url).searchParams.get('token')).toBe('first');
      expect(location.hash).toBe('');
      // The program started again prints a new address: the tab is given it (only the fragment).
      location.hash = '#token=second';
      await vi.waitFor(() => expect(location.hash).toBe(''));
      t.invoke('default_root', {}).catch(() => {});
      expect(new URL(sockets[1].url).searchParams.get('token')).toBe('second');
      expect(sessionStorage.getItem(TOKEN_KEY)).toBe('second');
      // A fragment without a token changes nothing.
      location.hash = '#page=servers';
      await new Promise((r) => setTimeout(r, 0));
      expect(sessionStorage.getItem(TOKEN_KEY)).toBe('second');
    } finally {
      setTransport(null);
      vi.unstubAllGlobals();
    }
  });
});
