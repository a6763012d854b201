// The page's only way to the backend: `callBackend` for commands and `listenEvent` for the
// backend's events. Two transports sit behind them, chosen when the first call is made:
//  - the native window, which offers `window.webkit.messageHandlers.quarn` and answers through
//    `window.__quarn_reply(id, ok, value)` and `window.__quarn_event(name, payload)`;
//  - browser mode, where the page talks to `quarn --serve` over HTTP (POST /ipc/COMMAND) and
//    Server-Sent Events (GET /events), guarded by the token from the address `#token=…`.

export type Args = Record<string, unknown>;

/** One delivery of a backend event; handlers read only `payload`. */
export interface BackendEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BackendEvent<T>) => void;
export type UnlistenFn = () => void;

export interface Transport {
  invoke(command: string, args: Args): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<UnlistenFn>;
}

/** Rejections always carry one text, as the backend's messages do. */
function asMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** Handlers of one event name, each under the id that `listen` handed out. */
class ListenerSet {
  private next = 1;
  private byEvent = new Map<string, Map<number, EventHandler>>();

  add(event: string, handler: EventHandler): number {
    const id = this.next++;
    let handlers = this.byEvent.get(event);
    if (!handlers) this.byEvent.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    return id;
  }

  remove(event: string, id: number): void {
    const handlers = this.byEvent.get(event);
    handlers?.delete(id);
    if (handlers && handlers.size === 0) this.byEvent.delete(event);
  }

  has(event: string): boolean {
    return this.byEvent.has(event);
  }

  deliver(event: string, payload: unknown): void {
    const handlers = this.byEvent.get(event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(`事件「${event}」处理失败`, e);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Native window

interface NativeHandler {
  postMessage(message: unknown): void;
}

export interface NativeHost {
  webkit?: { messageHandlers?: { quarn?: NativeHandler } };
  __quarn_reply?: (id: number, ok: boolean, value: unknown) => void;
  __quarn_event?: (name: string, payload: unknown) => void;
}

export function hasNativeBridge(host: NativeHost): boolean {
  return typeof host.webkit?.messageHandlers?.quarn?.postMessage === 'function';
}

export function nativeTransport(host: NativeHost): Transport {
  const handler = host.webkit?.messageHandlers?.quarn;
  if (!handler) throw new Error('native bridge missing');
  let nextCall = 1;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: string) => void }>();
  const listeners = new ListenerSet();

  host.__quarn_reply = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(asMessage(value));
  };
  host.__quarn_event = (name, payload) => listeners.deliver(name, payload);

  return {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage({ id, cmd: command, args });
        } catch (e) {
          pending.delete(id);
          reject(asMessage(e));
        }
      });
    },
    listen(event, h) {
      const id = listeners.add(event, h);
      return Promise.resolve(() => listeners.remove(event, id));
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Browser mode

export const TOKEN_KEY = 'quarn.serveToken';

/**
 * The token of this run of `quarn --serve`: taken from the address's fragment when present
 * (and then removed from the address bar, so it is not bookmarked or shared by accident),
 * otherwise the one kept for this tab.
 */
export function takeToken(w: Pick<Window, 'location' | 'history' | 'sessionStorage'>): string {
  const hash = w.location.hash.replace(/^#/, '');
  const params = new URLSearchParams(hash);
  const fromHash = params.get('token');
  if (fromHash) {
    try {
      w.sessionStorage.setItem(TOKEN_KEY, fromHash);
    } catch {
      // storage may be unavailable; the token still works for this page's life
    }
    params.delete('token');
    const rest = params.toString();
    w.history.replaceState(w.history.state, '', w.location.pathname + w.location.search + (rest ? `#${rest}` : ''));
    return fromHash;
  }
  try {
    return w.sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}

/** An event's data: its JSON value, null when empty, the text itself when it is not JSON. */
function parsePayload(data: unknown): unknown {
  if (typeof data !== 'string' || data === '') return null;
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

type FetchFn = (input: string, init: RequestInit) => Promise<Response>;
type EventSourceCtor = new (url: string) => EventSource;

export function browserTransport(
  token: string,
  fetchFn: FetchFn = (input, init) => fetch(input, init),
  EventSourceImpl: EventSourceCtor = EventSource,
): Transport {
  const listeners = new ListenerSet();
  let source: EventSource | null = null;
  const attached = new Set<string>();

  function ensureSource(event: string): void {
    if (!source) source = new EventSourceImpl(`/events?token=${encodeURIComponent(token)}`);
    if (attached.has(event)) return;
    attached.add(event);
    source.addEventListener(event, (e: Event) => {
      const data = (e as MessageEvent).data;
      listeners.deliver(event, parsePayload(data));
    });
  }

  return {
    async invoke(command, args) {
      let res: Response;
      try {
        res = await fetchFn(`/ipc/${encodeURIComponent(command)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Quarn-Token': token },
          body: JSON.stringify(args),
        });
      } catch (e) {
        // The browser's own words follow " -> ": the log keeps them, the page shows the sentence.
        throw `无法连接到 Quarn 后端（程序是否已退出？） -> ${asMessage(e)}`;
      }
      if (res.status === 200) return res.json();
      if (res.status === 422) throw asMessage(await res.json().catch(() => `后端返回了无法读取的错误（HTTP 422）`));
      // Arguments the backend cannot read: its sentence comes as JSON, as the window gives it.
      if (res.status === 400 && res.headers.get('Content-Type')?.startsWith('application/json'))
        throw asMessage(await res.json().catch(() => `后端请求失败（HTTP 400）`));
      if (res.status === 403) throw '访问被拒绝：请使用 Quarn 启动时打印的完整地址（含 #token=…）打开此页面';
      throw `后端请求失败（HTTP ${res.status}）`;
    },
    listen(event, h) {
      const id = listeners.add(event, h);
      ensureSource(event);
      return Promise.resolve(() => listeners.remove(event, id));
    },
  };
}

// ---------------------------------------------------------------------------------------------
// The chosen transport

let transport: Transport | null = null;

/** The transport this page should use: the native window's when present, else browser mode. */
export function detectTransport(): Transport {
  const host = window as unknown as NativeHost;
  if (hasNativeBridge(host)) return nativeTransport(host);
  return browserTransport(takeToken(window));
}

/** The page runs in a browser against `quarn --serve` (not inside the program's window). */
export function inBrowserMode(): boolean {
  return !hasNativeBridge(window as unknown as NativeHost);
}

/** Replaces the transport (tests use a fake one); null returns to detection. */
export function setTransport(t: Transport | null): void {
  transport = t;
}

function current(): Transport {
  if (!transport) transport = detectTransport();
  return transport;
}

/** Calls a backend command; resolves with its JSON result or rejects with its message. */
export function callBackend<T = unknown>(command: string, args: Args = {}, _options?: unknown): Promise<T> {
  try {
    return current().invoke(command, args ?? {}) as Promise<T>;
  } catch (e) {
    return Promise.reject(asMessage(e));
  }
}

/** Subscribes to a backend event; resolves with the function that unsubscribes. */
export function listenEvent<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  try {
    return current().listen(event, handler as EventHandler);
  } catch (e) {
    return Promise.reject(asMessage(e));
  }
}
