// The start page: the proposed game root, the instance list, the backend's log lines and the
// drop overlay. The full screens are built on top of this.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Boxes, FolderOpen, RefreshCw, ScrollText, Upload } from 'lucide-react';
import { backendApi } from '../api/backendApi';
import { listenEvent, type UnlistenFn } from '../api/bridge';
import type { Instance, LogEvt } from '../api/types';
import { loadSettings, saveSettings, type AppSettings } from '../state/settings';
import { Brand } from '../components/Brand';
import { Card } from '../components/Card';

type Listing = { state: 'loading' } | { state: 'ok'; items: Instance[] } | { state: 'error'; message: string };

interface LogLine {
  id: number;
  level: string;
  text: string;
}

const MAX_LOG = 3000;

export function App() {
  const [settings, setSettingsState] = useState<AppSettings>(() => loadSettings());
  const [rootError, setRootError] = useState<string | null>(null);
  const [listing, setListing] = useState<Listing>({ state: 'loading' });
  const [log, setLog] = useState<LogLine[]>([]);
  const [dragging, setDragging] = useState(false);
  const logId = useRef(0);

  const setSettings = useCallback((patch: Partial<AppSettings>) => {
    setSettingsState((prev) => {
      const next = { ...prev, ...patch };
      saveSettings(next);
      return next;
    });
  }, []);

  const addLog = useCallback((level: string, text: string) => {
    setLog((prev) => [...prev, { id: ++logId.current, level, text }].slice(-MAX_LOG));
  }, []);

  // The root at start: a stored root may give way to a game folder next to the program;
  // without one, the backend proposes it.
  useEffect(() => {
    let gone = false;
    const stored = settings.root;
    (async () => {
      try {
        if (stored) {
          const portable = await backendApi.checkPortableRoot();
          if (gone || !portable || portable.toLowerCase() === stored.toLowerCase()) return;
          const present = await backendApi.instances(stored, settings.isolation).catch(() => []);
          if (!gone && present.length === 0) setSettings({ root: portable });
        } else {
          const proposed = await backendApi.defaultRoot();
          if (!gone) setSettings({ root: proposed });
        }
      } catch (e) {
        if (!gone) setRootError(String(e));
      }
    })();
    return () => {
      gone = true;
    };
    // runs once at start, with the settings as loaded
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const refresh = useCallback(async () => {
    if (!settings.root) return;
    setListing({ state: 'loading' });
    try {
      setListing({ state: 'ok', items: await backendApi.instances(settings.root, settings.isolation || 'auto') });
    } catch (e) {
      setListing({ state: 'error', message: String(e) });
    }
  }, [settings.root, settings.isolation]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useEffect(() => {
    const offs: Promise<UnlistenFn>[] = [
      listenEvent<LogEvt>('log', (e) => addLog(e.payload.level, e.payload.text)),
      listenEvent<string[]>('drag-enter', () => setDragging(true)),
      listenEvent<null>('drag-leave', () => setDragging(false)),
      listenEvent<string[]>('drag-drop', (e) => {
        setDragging(false);
        addLog('info', `拖入了 ${e.payload.length} 个文件：${e.payload.join('、')}`);
      }),
    ];
    return () => {
      for (const off of offs) void off.then((f) => f()).catch(() => {});
    };
  }, [addLog]);

  return (
    <div className="app">
      <header className="topbar">
        <Brand />
      </header>
      <main className="content">
        <Card
          title="游戏目录"
          icon={<FolderOpen size={18} />}
          actions={
            settings.root ? (
              <button className="btn ghost" onClick={() => void backendApi.openFolder(settings.root).catch((e) => addLog('error', String(e)))}>
                打开
              </button>
            ) : null
          }
        >
          {settings.root ? (
            <code className="root-path" data-testid="root">{settings.root}</code>
          ) : rootError ? (
            <p className="error" data-testid="root-error">{rootError}</p>
          ) : (
            <p className="muted">正在获取游戏目录…</p>
          )}
        </Card>

        <Card
          title="实例"
          icon={<Boxes size={18} />}
          actions={
            <button className="btn ghost" onClick={() => void refresh()} title="刷新">
              <RefreshCw size={16} />
            </button>
          }
        >
          {listing.state === 'loading' && <p className="muted">正在读取实例列表…</p>}
          {listing.state === 'error' && (
            <p className="error" data-testid="instances-error">{listing.message}</p>
          )}
          {listing.state === 'ok' && listing.items.length === 0 && (
            <p className="muted" data-testid="instances-empty">此游戏目录中还没有实例。</p>
          )}
          {listing.state === 'ok' && listing.items.length > 0 && (
            <ul className="instances" data-testid="instances">
              {listing.items.map((it) => (
                <li key={it.id}>
                  <span className="inst-name">{it.id}</span>
                  <span className="muted">
                    {it.game_version} · {it.loader === 'Vanilla' ? '原版' : `${it.loader} ${it.loader_version}`}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </Card>

        <Card title="日志" icon={<ScrollText size={18} />}>
          {log.length === 0 ? (
            <p className="muted">暂无日志。</p>
          ) : (
            <ol className="log">
              {log.slice(-200).map((l) => (
                <li key={l.id} className={`log-${l.level}`}>{l.text}</li>
              ))}
            </ol>
          )}
        </Card>
      </main>
      {dragging && (
        <div className="drop-overlay">
          <Upload size={40} />
          <p>松开鼠标以导入文件</p>
        </div>
      )}
    </div>
  );
}
