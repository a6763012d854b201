// The page's only way to the backend: `callBackend` for commands and `listenEvent` for the
// backend's events. Two transports sit behind them, chosen when the first call is made:
//  - the native window, which offers `window.webkit.messageHandlers.quarn` and answers through
//    `window.__quarn_reply(id, ok, value)` and `window.__quarn_event(name, payload)`;
//  - browser mode, where the page talks to `quarn --serve`: its calls over one WebSocket (GET /ipc),
//    on which any number of them wait at once (a browser opens only six connections to one host,
//    and a call that held one open until it answered made the calls after five such wait), its
//    events over Server-Sent Events (GET /events); both guarded by the token from the address
//    `#token=…`. A call that finds no WebSocket to make it on is posted (POST /ipc/COMMAND), which
//    says why it was refused. The socket names the tab's page session (kept in sessionStorage, so
//    a reloaded page names the same), and the program hands the page the answers of calls whose
//    socket had closed (a reload while an install ran) as late answers. A new address given to
//    the open tab (the program started again: a new `#token=…`) is taken at once: the socket and
//    the event stream open again with it.
//
// The answer to a call the page now open did not make (the page before it did, in the window as
// in a browser) reaches the handlers of `onLateAnswer`, with the command it answers; those that
// come before any handler listens wait for the first.

export type Args = Record<string, unknown>;

/** One delivery of a backend event; handlers read only `payload`. */
export interface BackendEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BackendEvent<T>) => void;
export type UnlistenFn = () => void;

/** The answer to a call that the page now open did not make. */
export interface LateAnswer {
  command: string;
  ok: boolean;
  value: unknown;
}

export type LateHandler = (answer: LateAnswer) => void;

export interface Transport {
  invoke(command: string, args: Args): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<UnlistenFn>;
  /** Hands `handler` the late answers (those that came before it first). */
  late?(handler: LateHandler): UnlistenFn;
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

/** The late answers' handlers; what comes while none listens waits (the newest 64) for the first. */
class LateAnswers {
  private handlers = new Set<LateHandler>();
  private waiting: LateAnswer[] = [];

  add(handler: LateHandler): UnlistenFn {
    this.handlers.add(handler);
    const waiting = this.waiting;
    this.waiting = [];
    for (const answer of waiting) this.call(handler, answer);
    return () => void this.handlers.delete(handler);
  }

  deliver(command: unknown, ok: unknown, value: unknown): void {
    if (typeof command !== 'string') return;
    const answer: LateAnswer = { command, ok: ok === true, value };
    if (this.handlers.size === 0) {
      this.waiting = [...this.waiting, answer].slice(-64);
      return;
    }
    for (const handler of [...this.handlers]) this.call(handler, answer);
  }

  private call(handler: LateHandler, answer: LateAnswer): void {
    try {
      handler(answer);
    } catch (e) {
      console.error(`迟到的应答「${answer.command}」处理失败`, e);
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
  __quarn_late?: (command: string, ok: boolean, value: unknown) => void;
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
  const late = new LateAnswers();

  host.__quarn_reply = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(asMessage(value));
  };
  host.__quarn_event = (name, payload) => listeners.deliver(name, payload);
  host.__quarn_late = (command, ok, value) => late.deliver(command, ok, value);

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
    late: (h) => late.add(h),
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

/** Whether the address's fragment carries a token (a new address given to the open tab). */
export function fragmentHasToken(w: Pick<Window, 'location'>): boolean {
  return !!new URLSearchParams(w.location.hash.replace(/^#/, '')).get('token');
}

export const SESSION_KEY = 'quarn.pageSession';

/**
 * The name of this tab's page session: made once and kept for the tab (sessionStorage), so the
 * page reloaded in it names the same session and is handed the answers its calls got after the
 * page before it had gone. Empty when the tab can keep nothing (no session: nothing is kept).
 */
export function takeSession(w: Pick<Window, 'sessionStorage'>, random: () => string = randomName): string {
  try {
    const kept = w.sessionStorage.getItem(SESSION_KEY);
    if (kept && /^[A-Za-z0-9_-]{1,64}$/.test(kept)) return kept;
    const made = random();
    w.sessionStorage.setItem(SESSION_KEY, made);
    return w.sessionStorage.getItem(SESSION_KEY) === made ? made : '';
  } catch {
    return '';
  }
}

function randomName(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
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
type WebSocketCtor = new (url: string) => WebSocket;

/** The sentence of a call that reached no backend; the browser's own words follow " -> ". */
const unreachable = (why: string) => `无法连接到 Quarn 后端（程序是否已退出？） -> ${why}`;

/** One call posted over HTTP: its answer comes with the response. */
async function postCall(fetchFn: FetchFn, token: string, command: string, body: string): Promise<unknown> {
  let res: Response;
  try {
    res = await fetchFn(`/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quarn-Token': token },
      body,
    });
  } catch (e) {
    // The log keeps the browser's words, the page shows the sentence.
    throw unreachable(asMessage(e));
  }
  if (res.status === 200) return res.json();
  if (res.status === 422) throw asMessage(await res.json().catch(() => `后端返回了无法读取的错误（HTTP 422）`));
  // Arguments the backend cannot read: its sentence comes as JSON, as the window gives it.
  if (res.status === 400 && res.headers.get('Content-Type')?.startsWith('application/json'))
    throw asMessage(await res.json().catch(() => `后端请求失败（HTTP 400）`));
  if (res.status === 403) throw '访问被拒绝：请使用 Quarn 启动时打印的完整地址（含 #token=…）打开此页面';
  throw `后端请求失败（HTTP ${res.status}）`;
}

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: string) => void;
}

/** One WebSocket for calls: open (or not) once `ready` settles, with the calls that wait on it. */
interface CallSocket {
  ws: WebSocket;
  ready: Promise<boolean>;
  pending: Map<number, Pending>;
  closed: boolean;
}

/**
 * The calls of browser mode: each goes as the message "ID COMMAND", a line feed and its JSON
 * arguments on the one open WebSocket and is answered {id, ok, value} when it ends, so none waits
 * for another. The socket is opened by the first call; one that cannot be opened (the program is
 * gone, the token refused) leaves that call to be posted, and the next call tries again; one that
 * closes fails the calls that wait on it (the program ended, or the page's calls were cut), and the
 * next call opens another. A message {late: COMMAND, ok, value} answers a call of the page before
 * this one (`onLate`). `drop` closes the socket, so the next call opens one at the address then.
 */
function socketCalls(
  url: () => string,
  WebSocketImpl: WebSocketCtor,
  post: (command: string, body: string) => Promise<unknown>,
  onLate: (command: unknown, ok: unknown, value: unknown) => void,
) {
  let socket: CallSocket | null = null;
  let nextId = 1;

  function connect(): CallSocket {
    const ws = new WebSocketImpl(url());
    const pending = new Map<number, Pending>();
    let open = false;
    const own: CallSocket = { ws, pending, closed: false, ready: Promise.resolve(false) };
    own.ready = new Promise<boolean>((resolve) => {
      ws.onopen = () => {
        open = true;
        resolve(true);
      };
      ws.onclose = (e: CloseEvent) => {
        own.closed = true;
        if (socket === own) socket = null;
        resolve(false);
        if (!open) return;
        const why = unreachable(`WebSocket closed (${e.code})`);
        for (const call of pending.values()) call.reject(why);
        pending.clear();
      };
    });
    ws.onmessage = (e: MessageEvent) => {
      let answer: { id?: unknown; ok?: unknown; value?: unknown; late?: unknown };
      try {
        answer = JSON.parse(String(e.data));
      } catch {
        return;
      }
      if (answer.late !== undefined) {
        onLate(answer.late, answer.ok, answer.value);
        return;
      }
      const call = typeof answer.id === 'number' ? pending.get(answer.id) : undefined;
      if (!call) return;
      pending.delete(answer.id as number);
      if (answer.ok === true) call.resolve(answer.value);
      else call.reject(asMessage(answer.value));
    };
    return own;
  }

  const call = async (command: string, body: string): Promise<unknown> => {
    // A name the message's head cannot carry is posted, as its address can carry it.
    if (command === '' || [...command].some((c) => c <= ' ' || c === '\x7f')) return post(command, body);
    let own = socket;
    if (!own) {
      try {
        own = socket = connect();
      } catch {
        return post(command, body);
      }
    }
    // Not open (or closed already): nothing was sent on it, so the call is posted.
    if (!(await own.ready) || own.closed) return post(command, body);
    const { ws, pending } = own;
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        ws.send(`${id} ${command}\n${body}`);
      } catch (e) {
        pending.delete(id);
        reject(unreachable(asMessage(e)));
      }
    });
  };

  const drop = () => {
    const own = socket;
    socket = null;
    try {
      own?.ws.close();
    } catch {
      // gone already
    }
  };

  return { call, drop };
}

/** Browser mode's transport, with the way to take a new token (`retoken`). */
export type BrowserTransport = Transport & { retoken(token: string): void };

export function browserTransport(
  token: string,
  fetchFn: FetchFn = (input, init) => fetch(input, init),
  EventSourceImpl: EventSourceCtor = EventSource,
  WebSocketImpl: WebSocketCtor | null = typeof WebSocket === 'undefined' ? null : WebSocket,
  base: string = typeof location === 'undefined' ? 'http://127.0.0.1/' : location.href,
  session = '',
): BrowserTransport {
  const listeners = new ListenerSet();
  const late = new LateAnswers();
  let source: EventSource | null = null;
  const attached = new Set<string>();
  const post = (command: string, body: string) => postCall(fetchFn, token, command, body);
  const socketUrl = () => {
    const url = new URL(`/ipc?token=${encodeURIComponent(token)}`, base);
    if (session) url.searchParams.set('session', session);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    return url.href;
  };
  const socket = WebSocketImpl ? socketCalls(socketUrl, WebSocketImpl, post, (c, ok, v) => late.deliver(c, ok, v)) : null;
  const call = socket ? socket.call : post;

  function attach(event: string): void {
    source?.addEventListener(event, (e: Event) => {
      const data = (e as MessageEvent).data;
      listeners.deliver(event, parsePayload(data));
    });
  }

  function ensureSource(event: string): void {
    if (!source) source = new EventSourceImpl(`/events?token=${encodeURIComponent(token)}`);
    if (attached.has(event)) return;
    attached.add(event);
    attach(event);
  }

  return {
    invoke(command, args) {
      return call(command, JSON.stringify(args));
    },
    listen(event, h) {
      const id = listeners.add(event, h);
      ensureSource(event);
      return Promise.resolve(() => listeners.remove(event, id));
    },
    late: (h) => late.add(h),
    retoken(next) {
      if (!next || next === token) return;
      token = next;
      socket?.drop();
      if (!source) return;
      source.close();
      source = new EventSourceImpl(`/events?token=${encodeURIComponent(token)}`);
      for (const event of attached) attach(event);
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
  const t = browserTransport(takeToken(window), undefined, undefined, undefined, undefined, takeSession(window));
  // The address of a new run given to this tab changes only its fragment: no reload, so the
  // token is taken from it here.
  window.addEventListener('hashchange', () => {
    if (fragmentHasToken(window)) t.retoken(takeToken(window));
  });
  return t;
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

/** Hands `handler` the answers of calls that the page before this one made; answers the function that stops it. */
export function onLateAnswer(handler: LateHandler): UnlistenFn {
  try {
    return current().late?.(handler) ?? (() => {});
  } catch {
    return () => {};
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
