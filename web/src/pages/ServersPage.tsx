// The multiplayer page: saved servers with their status and latency and a quick join, and the
// LAN view with the rooms heard on the local network, this machine's own room announcement and
// the tunnel mods that let friends elsewhere join.

import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import {
  Copy,
  Download,
  Globe,
  LoaderCircle,
  Play,
  Plus,
  Radar,
  RefreshCw,
  Trash2,
  TriangleAlert,
  Users,
  Wifi,
  WifiOff,
} from 'lucide-react';
import type { LanRoom, LanState } from '../api/types';
import { copyText } from '../components/clipboard';
import { IconButton, Segmented } from '../components/Controls';
import { ErrorNotice } from '../components/ErrorNotice';
import { useAppModel, useBusy, useCurrentInstance, useSettings } from '../state/app';
import { clip, failedText } from '../state/errors';
import { useRequest, useRequestState, type RequestState, type RunOutcome } from '../state/request';
import {
  addressProblem,
  broadcastPort,
  createServerList,
  DEFAULT_BROADCAST_NAME,
  DEFAULT_GAME_PORT,
  DEFAULT_ROOM_FIELD,
  installTunnelMod,
  LAN_POLL_MS,
  latencyRating,
  pingView,
  roomName,
  tunnelMods,
  type ServerEntry,
  type ServerList,
  type TunnelMod,
} from '../state/servers';
import { useStore } from '../state/store';
import './ServersPage.css';

type View = 'public' | 'lan';

/** Copies an address and says whether it reached the clipboard. */
function useCopyAddress() {
  const { toasts } = useAppModel();
  return async (address: string) => {
    if (await copyText(address)) toasts.show(`已复制地址：${address}`, 'info');
    else toasts.show(`无法写入剪贴板，请手动复制：${address}`, 'warn');
  };
}

/** Starts the current instance and has the game join `address` (not while a long task runs). */
function JoinButton({ address, label }: { address: string; label: string }) {
  const app = useAppModel();
  const busy = useBusy();
  return (
    <button
      type="button"
      className="btn btn-primary btn-sm"
      disabled={busy !== null}
      onClick={() => void app.flows.launch(undefined, address)}
    >
      <Play size={14} fill="currentColor" />
      {label}
    </button>
  );
}

export function ServersPage() {
  const app = useAppModel();
  const [view, setView] = useState<View>('public');
  const [list] = useState(() => createServerList(localStorage, app.api.ping));
  const [lan, listLan] = useRequest(app.api.lanList);

  // Every saved server is pinged when the page opens; answers after it closed are dropped.
  useEffect(() => {
    void list.pingAll();
    return list.dispose;
  }, [list]);

  // The rooms are asked for at once in either view (the count shows in the view switch), and
  // every two seconds while the LAN view is shown.
  useEffect(() => {
    void listLan();
    if (view !== 'lan') return;
    const t = setInterval(() => void listLan(), LAN_POLL_MS);
    return () => clearInterval(t);
  }, [view, listLan]);

  const rooms = Array.isArray(lan.data?.rooms) ? lan.data.rooms : [];

  return (
    <div className="single-page fade-in servers-page">
      <div className="sec-bar">
        <div className="sec-bar-title">
          <h2>多人联机与局域网大厅</h2>
          <div className="muted small">支持公共服测速直连、局域网房间自动发现（UDP 4445）与异地免公网 IP 好友联机</div>
        </div>
        <div className="row-inline">
          <Segmented
            value={view}
            options={[
              { value: 'public', label: '公共服务器列表' },
              { value: 'lan', label: `局域网 & 好友联机${rooms.length > 0 ? ` (${rooms.length})` : ''}` },
            ]}
            onChange={(v) => setView(v as View)}
          />
          {view === 'public' && (
            <button type="button" className="btn btn-sm" onClick={() => void list.pingAll()}>
              <RefreshCw size={14} />
              刷新延迟
            </button>
          )}
        </div>
      </div>

      {view === 'public' ? (
        <PublicView list={list} />
      ) : (
        <LanView lan={lan} rooms={rooms} listLan={listLan} />
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Saved servers

function PublicView({ list }: { list: ServerList }) {
  const app = useAppModel();
  const servers = useStore(list.servers);
  const [name, setName] = useState('');
  const [address, setAddress] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const addressField = useRef<HTMLInputElement>(null);
  const problemId = useId();

  const add = (e: FormEvent) => {
    e.preventDefault();
    const result = list.add(name, address);
    if (result === 'duplicate') app.toasts.show('该服务器已在列表中', 'warn');
    if (result === 'invalid' || result === 'empty') {
      setProblem(`无法添加服务器：${addressProblem(address)}`);
      addressField.current?.focus();
    }
    if (result !== 'added') return;
    setName('');
    setAddress('');
  };

  return (
    <>
      <form className="card server-add" onSubmit={add} aria-label="添加服务器">
        <input
          className="input"
          value={name}
          aria-label="服务器名称"
          placeholder="服务器名称（如：基友生存服）"
          onChange={(e) => setName(e.target.value)}
        />
        <input
          ref={addressField}
          className="input"
          value={address}
          aria-label="服务器地址"
          aria-invalid={problem !== null}
          aria-describedby={problem !== null ? problemId : undefined}
          placeholder="服务器地址 IP:端口，如 mc.hypixel.net 或 abc-xyz.sg.e4mc.link"
          spellCheck={false}
          onChange={(e) => {
            setAddress(e.target.value);
            setProblem(null);
          }}
        />
        <button type="submit" className="btn btn-primary">
          <Plus size={15} />
          添加服务器
        </button>
        {problem !== null && (
          <p id={problemId} className="danger-text small server-add-problem" role="alert">
            {problem}
          </p>
        )}
      </form>

      <div className="list-card" data-testid="server-list">
        {servers.length === 0 ? (
          <div className="empty">列表已清空；下次打开本页会重新列出推荐服务器</div>
        ) : (
          servers.map((s) => <ServerRow key={s.address} server={s} list={list} />)
        )}
      </div>
    </>
  );
}

function ServerRow({ server, list }: { server: ServerEntry; list: ServerList }) {
  const copyAddress = useCopyAddress();
  const view = pingView(useRequestState(list.pingOf(server.address)));
  const status = view.kind === 'online' ? view.status : null;
  const rating = latencyRating(status?.latency);
  const line =
    view.kind === 'pinging'
      ? '正在测速连接…'
      : view.kind === 'offline'
        ? clip(`离线或超时：${view.message}`)
        : view.kind === 'online'
          ? status?.motd || '服务器在线'
          : '等待测速…';

  return (
    <div className="list-row srv-row" data-address={server.address}>
      {status?.favicon ? (
        <img className="item-icon srv-favicon" src={status.favicon} alt="" />
      ) : (
        <span className={`item-icon${view.kind === 'offline' ? ' srv-icon-off' : ''}`} data-testid="server-signal">
          {view.kind === 'offline' ? <WifiOff size={20} aria-label="无法连接" /> : <Wifi size={20} />}
        </span>
      )}
      <div className="row-main">
        <div className="row-inline">
          <span className="row-title clamp1">{server.name}</span>
          <span className="muted small clamp1">{server.address}</span>
          {status?.version && <span className="badge">{status.version}</span>}
        </div>
        <div className={`small srv-motd${view.kind === 'offline' ? ' srv-offline' : ' muted'}`} data-testid="server-status">
          {line}
        </div>
      </div>
      {view.kind === 'pinging' && <LoaderCircle size={18} className="spin green-text" aria-label="正在测速" />}
      {status && (
        <div className="srv-stat">
          <span className="small">
            在线 <b>{status.online}</b>/{status.max}
          </span>
          <span className={`ping-pill ${rating}`}>{status.latency !== null ? `${status.latency} ms` : '延迟未知'}</span>
        </div>
      )}
      <div className="row-inline srv-actions">
        <JoinButton address={server.address} label="直连进服" />
        <IconButton title="复制地址" label={`复制地址 ${server.address}`} onClick={() => void copyAddress(server.address)}>
          <Copy size={16} />
        </IconButton>
        <IconButton title="重测延迟" label={`重测延迟 ${server.name}`} onClick={() => void list.ping(server.address)}>
          <RefreshCw size={16} />
        </IconButton>
        <IconButton title="移除" label={`移除 ${server.name}`} danger onClick={() => list.remove(server.address)}>
          <Trash2 size={16} />
        </IconButton>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// LAN rooms, broadcasting and tunnel mods

type ListLan = () => Promise<RunOutcome<LanState>>;

function LanView({ lan, rooms, listLan }: { lan: RequestState<LanState>; rooms: LanRoom[]; listLan: ListLan }) {
  const copyAddress = useCopyAddress();
  const listenError = lan.data?.listen_error;

  return (
    <>
      <section className="card lan-radar" aria-labelledby="lan-radar-title">
        <div className="lan-radar-head">
          <span className="ann-icon">
            <Radar size={20} className="spin-slow" />
          </span>
          <div className="grow">
            <h3 id="lan-radar-title">局域网房间实时雷达（自动监听 UDP 224.0.2.60:4445）</h3>
            <div className="muted small">
              同一 Wi-Fi / 校园网 / Radmin LAN / ZeroTier 内开启「对局域网开放」的世界会自动显示在下方
            </div>
          </div>
          <button type="button" className="btn btn-sm" onClick={() => void listLan()}>
            <RefreshCw size={14} className={lan.loading ? 'spin' : undefined} />
            立即扫描
          </button>
        </div>

        {listenError && (
          <div className="lan-warn" role="status" data-testid="lan-listen-error">
            <TriangleAlert size={15} />
            <span>无法发现局域网房间：{listenError}</span>
          </div>
        )}
        {lan.error !== null && (
          <ErrorNotice
            compact
            testId="lan-error"
            text={failedText('获取局域网房间', lan.error)}
            hint={lan.data ? '下面是上次获取到的房间。' : undefined}
            onRetry={() => void listLan()}
          />
        )}

        {!lan.data ? (
          lan.error === null && <div className="empty">正在扫描局域网房间…</div>
        ) : rooms.length === 0 ? (
          <div className="empty">暂未发现正在开放的局域网房间（让房主进入单人存档按 ESC → 对局域网开放即可）</div>
        ) : (
          <div className="list-card" data-testid="lan-rooms">
            {rooms.map((room) => (
              <div key={room.address} className="list-row" data-address={room.address}>
                <span className="item-icon">
                  <Users size={20} />
                </span>
                <div className="row-main">
                  <div className="row-inline">
                    <span className="row-title clamp1">{roomName(room.motd)}</span>
                    <span className="badge badge-green">局域网在线</span>
                  </div>
                  <div className="muted small">房间地址：{room.address}</div>
                </div>
                <button type="button" className="btn btn-sm" onClick={() => void copyAddress(room.address)}>
                  <Copy size={14} />
                  复制地址
                </button>
                <JoinButton address={room.address} label="一键进房" />
              </div>
            ))}
          </div>
        )}
      </section>

      <div className="lan-cards">
        <TunnelCard />
        <BroadcastCard lan={lan} listLan={listLan} />
      </div>
    </>
  );
}

function TunnelCard() {
  const app = useAppModel();
  const settings = useSettings();
  const target = useCurrentInstance();
  const [installing, setInstalling] = useState<string | null>(null);

  const install = async (mod: TunnelMod) => {
    setInstalling(mod.slug);
    try {
      await installTunnelMod({ api: app.api, settings, target, toast: app.toasts.show }, mod);
    } finally {
      setInstalling(null);
    }
  };

  return (
    <section className="card lan-card" aria-labelledby="tunnel-title">
      <h3 id="tunnel-title">
        <Globe size={18} className="green-text" />
        异地好友免公网 IP 联机神器
      </h3>
      <p className="small">
        不在同一个 Wi-Fi 也能免费联机！给当前客户端（
        <b>{target ? `${target.id} · ${target.loader === 'Vanilla' ? '原版' : target.loader}` : '未选择版本'}</b>
        ）一键装入联机模组，进单人存档点「对局域网开放」就会自动生成公网联机域名发给好友直连：
      </p>
      <div className="lan-tunnel-btns">
        {tunnelMods.map((mod) => (
          <button
            type="button"
            key={mod.slug}
            className={mod.primary ? 'btn btn-primary' : 'btn'}
            disabled={installing !== null}
            onClick={() => void install(mod)}
          >
            {installing === mod.slug ? <LoaderCircle size={15} className="spin" /> : <Download size={15} />}
            {mod.button}
          </button>
        ))}
      </div>
    </section>
  );
}

function BroadcastCard({ lan, listLan }: { lan: RequestState<LanState>; listLan: ListLan }) {
  const app = useAppModel();
  const [roomField, setRoomField] = useState(DEFAULT_ROOM_FIELD);
  const [portField, setPortField] = useState(String(DEFAULT_GAME_PORT));
  // What the last start or stop set, until a listing asked for after it answers.
  const [toggled, setToggled] = useState<boolean | null>(null);
  const [toggling, setToggling] = useState(false);
  const togglingRef = useRef(false);
  const broadcasting = toggled ?? lan.data?.broadcasting === true;
  const broadcastError = lan.data?.broadcast_error;
  // While a room goes out the fields show what is announced (it may have been set on an
  // earlier visit).
  const shownName = broadcasting && toggled === null && lan.data?.bcast_motd != null ? lan.data.bcast_motd : roomField;
  const shownPort =
    broadcasting && toggled === null && lan.data?.bcast_port != null ? String(lan.data.bcast_port) : portField;

  const toggle = async () => {
    if (togglingRef.current) return;
    let port = DEFAULT_GAME_PORT;
    if (!broadcasting) {
      const chosen = broadcastPort(portField);
      if (chosen === null) {
        app.toasts.show('端口须为 1 到 65535 之间的整数', 'warn');
        return;
      }
      port = chosen;
    }
    togglingRef.current = true;
    setToggling(true);
    try {
      if (broadcasting) {
        await app.api.lanStopBroadcast();
        setToggled(false);
        app.toasts.show('已停止局域网房间广播', 'info');
      } else {
        await app.api.lanStartBroadcast(roomField.trim() || DEFAULT_BROADCAST_NAME, port);
        setPortField(String(port));
        setToggled(true);
        app.toasts.show(`正在向局域网广播房间（端口 ${port}）`, 'success');
      }
      const out = await listLan();
      if (out.ok) setToggled(null);
    } catch (e) {
      app.toasts.show(failedText(broadcasting ? '停止广播' : '开始广播', e), 'error');
    } finally {
      togglingRef.current = false;
      setToggling(false);
    }
  };

  return (
    <section className="card lan-card" aria-labelledby="broadcast-title">
      <h3 id="broadcast-title">主动广播本地服务器房间</h3>
      <p className="muted small">
        如果你开着本地服务端或端口映射，可向局域网广播房间信号，让好友的多人游戏列表自动刷出你的服：
      </p>
      <div className="lan-bcast-form">
        <input
          className="input grow"
          value={shownName}
          aria-label="房间显示名称"
          placeholder="房间显示名称"
          disabled={broadcasting}
          onChange={(e) => setRoomField(e.target.value)}
        />
        <input
          className="input input-num lan-port"
          value={shownPort}
          inputMode="numeric"
          aria-label="端口"
          placeholder="端口"
          disabled={broadcasting}
          onChange={(e) => setPortField(e.target.value)}
          onBlur={() => {
            const p = broadcastPort(portField);
            if (p !== null) setPortField(String(p));
          }}
        />
      </div>
      {broadcastError && (
        <div className="lan-warn" role="status" data-testid="lan-broadcast-error">
          <TriangleAlert size={15} />
          <span>房间广播无法发出：{broadcastError}</span>
        </div>
      )}
      <button
        type="button"
        className={broadcasting ? 'btn btn-danger' : 'btn btn-primary'}
        disabled={toggling}
        onClick={() => void toggle()}
      >
        {toggling && <LoaderCircle size={15} className="spin" />}
        {broadcasting ? '停止广播' : '开始广播'}
      </button>
    </section>
  );
}
