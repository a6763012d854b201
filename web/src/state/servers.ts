// The multiplayer page's own data and rules: the saved servers under "quarn.servers" with their
// pings, the plain text of a server's description, the latency rating, the LAN room names and
// the broadcast port, and the tunnel-mod install (find the mod in the catalogue, install it into
// the current instance). Nothing here knows React.

import type { BackendApi, PingResult } from '../api/backendApi';
import type { Instance, MarketItem } from '../api/types';
import { failedText, userMessage } from './errors';
import { createRequest, type Request, type RequestState, type RunOutcome } from './request';
import { readItem, SERVERS_KEY, writeItem, type AppSettings } from './settings';
import { createStore, type Store } from './store';
import type { ToastKind } from './toasts';

export interface ServerEntry {
  name: string;
  address: string;
}

/** Shown when nothing usable is stored (absent, empty, unreadable). */
export const defaultServers: readonly ServerEntry[] = [
  { name: 'Hypixel 国际服', address: 'mc.hypixel.net' },
  { name: 'CubeCraft 小游戏服', address: 'play.cubecraft.net' },
  { name: 'Wynncraft 大型RPG', address: 'play.wynncraft.com' },
];

/**
 * The stored list in its order. Entries without a text address are left out (the page could not
 * show or ping them), a missing name shows the address, and an address listed twice is kept
 * once. Nothing usable gives the defaults.
 */
export function loadServers(storage: Storage): ServerEntry[] {
  let stored: unknown;
  try {
    stored = JSON.parse(readItem(storage, SERVERS_KEY) ?? 'null');
  } catch {
    stored = null;
  }
  const out: ServerEntry[] = [];
  if (Array.isArray(stored)) {
    const seen = new Set<string>();
    for (const e of stored) {
      if (!e || typeof e !== 'object') continue;
      const { name, address } = e as Record<string, unknown>;
      if (typeof address !== 'string' || address.trim() === '' || seen.has(address)) continue;
      seen.add(address);
      out.push({ name: typeof name === 'string' && name !== '' ? name : address, address });
    }
  }
  return out.length > 0 ? out : defaultServers.map((s) => ({ ...s }));
}

export function saveServers(storage: Storage, list: readonly ServerEntry[]): void {
  writeItem(storage, SERVERS_KEY, JSON.stringify(list));
}

// ---------------------------------------------------------------------------------------------
// Texts of the game

const FORMATTING = /§.?/gsu;

/** Removes every "§" with the character after it (the game's colour and style codes). */
export function stripFormatting(text: string): string {
  return text.replace(FORMATTING, '');
}

/**
 * A server description as plain text: a string loses its formatting codes and keeps its blanks;
 * a text component is its `text` followed by its `extra` parts, cleaned and trimmed.
 */
export function motdText(value: unknown): string {
  if (value === null || value === undefined || value === '') return '';
  if (typeof value === 'string') return stripFormatting(value);
  if (typeof value === 'object') return stripFormatting(componentText(value, 0)).trim();
  return '';
}

function componentText(value: unknown, depth: number): string {
  if (typeof value === 'string') return value;
  if (!value || typeof value !== 'object' || depth > 64) return '';
  const { text, extra } = value as { text?: unknown; extra?: unknown };
  let out = typeof text === 'string' ? text : '';
  if (Array.isArray(extra)) for (const part of extra) out += componentText(part, depth + 1);
  return out;
}

export type LatencyRating = 'good' | 'mid' | 'bad';

/** Below 100 ms good, below 220 ms middling, anything else (a missing latency too) bad. */
export function latencyRating(latency: unknown): LatencyRating {
  if (typeof latency !== 'number' || !Number.isFinite(latency)) return 'bad';
  if (latency < 100) return 'good';
  if (latency < 220) return 'mid';
  return 'bad';
}

/** What a ping answer tells the page; a document that is not a status object tells nothing. */
export interface ServerStatus {
  motd: string;
  online: number;
  max: number;
  version: string;
  /** An image carried in the answer itself (a data URI), never an address to fetch. */
  favicon: string | null;
  latency: number | null;
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function serverStatus(answer: unknown): ServerStatus {
  const doc = answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as PingResult) : null;
  const players = doc?.players && typeof doc.players === 'object' ? doc.players : {};
  const version = doc?.version && typeof doc.version === 'object' ? doc.version.name : undefined;
  const favicon = typeof doc?.favicon === 'string' && /^data:image\//i.test(doc.favicon) ? doc.favicon : null;
  return {
    motd: motdText(doc?.description),
    online: count(players.online),
    max: count(players.max),
    version: typeof version === 'string' ? version : '',
    favicon,
    latency: typeof doc?.latency === 'number' && Number.isFinite(doc.latency) ? doc.latency : null,
  };
}

/** One row's ping as shown: not asked yet, under way, answered, or failed with its message. */
export type PingView =
  | { kind: 'waiting' }
  | { kind: 'pinging' }
  | { kind: 'online'; status: ServerStatus }
  | { kind: 'offline'; message: string };

export function pingView(state: RequestState<unknown>): PingView {
  if (state.loading) return { kind: 'pinging' };
  if (state.error !== null) return { kind: 'offline', message: userMessage(state.error) };
  if (state.data !== undefined) return { kind: 'online', status: serverStatus(state.data) };
  return { kind: 'waiting' };
}

// ---------------------------------------------------------------------------------------------
// The saved list with its pings

export type AddResult = 'added' | 'empty' | 'duplicate' | 'invalid';

const HOST_LABEL = /^[\p{L}\p{N}_](?:[\p{L}\p{N}_-]*[\p{L}\p{N}_])?$/u;
const IPV6 = /^[0-9a-f:.]+$/i;

/**
 * Why a typed server address cannot be one ("host", "host:port", "[v6]:port"), or null when it
 * can. The game itself resolves the name; this refuses only what no server could answer at.
 */
export function addressProblem(address: string): string | null {
  const a = address.trim();
  if (a === '') return '请填写服务器地址';
  let host = a;
  let port: string | null = null;
  if (a.startsWith('[')) {
    const close = a.indexOf(']');
    if (close < 0) return '地址中的 IPv6 部分缺少「]」';
    host = a.slice(1, close);
    const rest = a.slice(close + 1);
    if (rest !== '' && !rest.startsWith(':')) return '「]」后只能跟「:端口」';
    if (rest !== '') port = rest.slice(1);
    if (!IPV6.test(host) || !host.includes(':')) return `「${host}」不是有效的 IPv6 地址`;
  } else {
    const colon = a.lastIndexOf(':');
    if (colon >= 0) {
      host = a.slice(0, colon);
      port = a.slice(colon + 1);
    }
    if (host.includes(':')) return 'IPv6 地址请写在方括号中，如 [::1]:25565';
    const labels = (host.endsWith('.') ? host.slice(0, -1) : host).split('.');
    if (host === '' || labels.some((l) => !HOST_LABEL.test(l)))
      return `「${host}」不是有效的主机名或 IP 地址：只能包含字母、数字、连字符和点`;
  }
  if (port !== null && (!/^\d{1,5}$/.test(port) || Number(port) < 1 || Number(port) > 65535))
    return '端口必须是 1 到 65535 之间的数字';
  return null;
}

export interface ServerList {
  readonly servers: Store<ServerEntry[]>;
  /** The ping of one address (created on first use). */
  pingOf(address: string): Request<[], PingResult>;
  /** Pings one address afresh: an earlier answer for it is dropped. */
  ping(address: string): Promise<RunOutcome<PingResult>>;
  /** Pings every saved server at once. */
  pingAll(): Promise<void>;
  /** Appends a server (named by its address when the name is blank) and pings it. */
  add(name: string, address: string): AddResult;
  /** Removes every entry of that address. */
  remove(address: string): void;
  /** Drops every answer still under way (the page went away). */
  dispose(): void;
}

export function createServerList(storage: Storage, ping: (address: string) => Promise<PingResult>): ServerList {
  const servers = createStore(loadServers(storage));
  const pings = new Map<string, Request<[], PingResult>>();

  const pingOf = (address: string) => {
    let r = pings.get(address);
    if (!r) pings.set(address, (r = createRequest(() => ping(address))));
    return r;
  };
  const pingOne = (address: string) => {
    const r = pingOf(address);
    r.reset();
    return r.run();
  };
  const replace = (list: ServerEntry[]) => {
    saveServers(storage, list);
    servers.set(list);
  };

  return {
    servers,
    pingOf,
    ping: pingOne,
    async pingAll() {
      await Promise.all(servers.get().map((s) => pingOne(s.address)));
    },
    add(name, address) {
      const a = address.trim();
      if (a === '') return 'empty';
      if (addressProblem(a) !== null) return 'invalid';
      if (servers.get().some((s) => s.address === a)) return 'duplicate';
      replace([...servers.get(), { name: name.trim() || a, address: a }]);
      void pingOne(a);
      return 'added';
    },
    remove(address) {
      replace(servers.get().filter((s) => s.address !== address));
      pings.get(address)?.reset();
    },
    dispose() {
      for (const r of pings.values()) r.cancel();
    },
  };
}

// ---------------------------------------------------------------------------------------------
// LAN rooms and broadcasting

export const LAN_POLL_MS = 2000;
export const DEFAULT_ROOM_FIELD = '我的世界夸恩 · 欢迎加入联机！';
export const DEFAULT_BROADCAST_NAME = 'Quarn 联机房间';
export const DEFAULT_GAME_PORT = 25565;

/** A room's name without formatting codes; "局域网世界" when nothing is left. */
export function roomName(motd: unknown): string {
  const text = typeof motd === 'string' ? stripFormatting(motd).trim() : '';
  return text || '局域网世界';
}

/**
 * The port to announce from the port field: empty or 0 is the game's default port; anything
 * else must be a whole number from 1 to 65535 (null: refused before anything is sent).
 */
export function broadcastPort(field: string): number | null {
  const text = field.trim();
  if (text === '') return DEFAULT_GAME_PORT;
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  if (n === 0) return DEFAULT_GAME_PORT;
  return n <= 65535 ? n : null;
}

// ---------------------------------------------------------------------------------------------
// Tunnel mods

export interface TunnelMod {
  slug: string;
  /** Its name in messages. */
  label: string;
  button: string;
  primary: boolean;
}

export const tunnelMods: readonly TunnelMod[] = [
  { slug: 'e4mc', label: 'e4mc 公网隧道联机', button: '一键安装 e4mc（生成公网直连域名）', primary: true },
  { slug: 'world-host', label: 'World Host 好友联机', button: '安装 World Host（好友列表联机）', primary: false },
];

/**
 * The hit to install: the first whose title (in small letters) holds the slug with its first
 * "-" made a blank, or equals the slug; else the first hit; none without hits.
 */
export function pickTunnelHit(hits: readonly MarketItem[], slug: string): MarketItem | null {
  const words = slug.replace('-', ' ');
  const title = (h: MarketItem) => String(h.title ?? '').toLowerCase();
  return hits.find((h) => title(h).includes(words) || title(h) === slug) ?? hits[0] ?? null;
}

export interface TunnelDeps {
  api: Pick<BackendApi, 'marketSearch' | 'marketInstall'>;
  settings: Pick<AppSettings, 'root' | 'source'>;
  /** The current instance (the selected one when listed, else the first). */
  target: Instance | null;
  toast: (text: string, kind: ToastKind) => void;
}

/** Finds the tunnel mod for the current instance's version and loader and installs it. */
export async function installTunnelMod({ api, settings, target, toast }: TunnelDeps, mod: TunnelMod): Promise<void> {
  if (!target) {
    toast('请先安装并选择一个游戏客户端版本', 'warn');
    return;
  }
  if (target.loader === 'Vanilla') {
    toast(`当前选中的「${target.id}」是原版，请先在「客户端下载」安装带 Fabric / Forge / NeoForge 的版本`, 'warn');
    return;
  }
  try {
    const res = await api.marketSearch({
      platform: 'modrinth',
      query: mod.slug,
      project_type: 'mod',
      game_version: target.game_version,
      loader: target.loader.toLowerCase(),
      sort: 'relevance',
      offset: 0,
    });
    const hit = pickTunnelHit(Array.isArray(res?.hits) ? res.hits : [], mod.slug);
    if (!hit) {
      toast(`未找到适配 MC ${target.game_version} (${target.loader}) 的 ${mod.label} 版本`, 'warn');
      return;
    }
    await api.marketInstall(
      settings.root,
      target.id,
      hit.platform,
      hit.id,
      'mod',
      target.game_version,
      target.loader,
      settings.source,
    );
    toast(`已成功为「${target.id}」安装 ${mod.label}！进单人世界点「对局域网开放」即可生成好友直连地址`, 'success');
  } catch (e) {
    toast(failedText(`安装 ${mod.label}`, e), 'error');
  }
}
