import { describe, expect, it, vi } from 'vitest';
import { browserTransport, nativeTransport, takeToken, TOKEN_KEY, type NativeHost } from './bridge';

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
});

describe('browser-mode transport', () => {
  const respond = (status: number, body: unknown) =>
    Promise.resolve(new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } }));

  it('posts the arguments with the token and reads 200 and 422 answers', async () => {
    const fetchFn = vi.fn((url: string) =>
      url.endsWith('/default_root') ? respond(200, '/home/u/.quarn') : respond(422, 'Command list_instances not found'),
    );
    const t = browserTransport('tok', fetchFn, class {} as never);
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
    const t = browserTransport('tok', fetchImpl as never, class {} as never);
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
