// The application root: owns the state that more than one screen uses, hands it out through
// `AppContext`, subscribes to the backend's events, runs the page's timers, picks the page of
// the current route, and owns the dialogs, overlay and toasts that lie above every page.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { backendApi } from '../api/backendApi';
import { listenEvent, type UnlistenFn } from '../api/bridge';
import type {
  Account,
  Instance,
  LogEvt,
  ProgEvt,
  UpdateCheckResult,
  UpdateProgress,
  VersionManifest,
} from '../api/types';
import { ConfirmHost } from '../components/Confirm';
import { NoticeModal } from '../components/NoticeModal';
import { DefaultFaceIcon, GrassBlockIcon } from '../components/PixelIcons';
import { AppContext, type AppContextValue, type Route } from '../state/AppContext';
import { createFlows, errorText, Latest, type PackPlan } from '../state/flows';
import type { Busy } from '../state/launch';
import { appendLogs, LOG_FLUSH_MS, type LogEntry } from '../state/logs';
import { appVersion } from '../state/release';
import {
  activeAccountOf,
  LAST_SEEN_VERSION_KEY,
  loadInstanceSettings,
  loadSettings,
  ONBOARDED_KEY,
  readItem,
  saveInstanceSettings,
  saveSettings,
  withAccount,
  withInstanceRenamed,
  withInstanceSetting,
  withoutAccount,
  withoutInstanceSetting,
  writeItem,
  type AppSettings,
  type InstanceSettings,
  type InstanceSettingsMap,
} from '../state/settings';
import { applyTheme } from '../state/theme';
import { makeToast, tickToasts, TOAST_TICK_MS, withToast, type ToastAction, type ToastItem, type ToastKind } from '../state/toasts';
import { LaunchBar } from './LaunchBar';
import { DropOverlay, PackDialog, ToastStack } from './Overlays';
import { renderPage } from './routes';
import { TopBar } from './TopBar';
import { UpdateCenterModal } from './UpdateViews';

const INSTANCE_POLL_MS = 3500;
const FIRST_UPDATE_CHECK_MS = 350;

/** A CSS url() of a data URI; quotes and backslashes in it cannot end the string early. */
function cssUrl(uri: string): string {
  return `url("${uri.replace(/["\\\n\r]/g, (c) => encodeURIComponent(c))}")`;
}

interface BootFlags {
  onboardingOpen: boolean;
  updateModalOpen: boolean;
}

/**
 * The wizard opens for a new user; the update centre opens by itself once per new program
 * version for everyone else (the start-up effect then marks the version as seen).
 */
function readBootFlags(): BootFlags {
  const onboarded = readItem(localStorage, ONBOARDED_KEY) !== null;
  const lastSeen = readItem(localStorage, LAST_SEEN_VERSION_KEY);
  return { onboardingOpen: !onboarded, updateModalOpen: onboarded && lastSeen !== appVersion };
}

export function App() {
  const [settings, setSettingsState] = useState<AppSettings>(loadSettings);
  const [instanceSettings, setInstanceSettingsState] = useState<InstanceSettingsMap>(loadInstanceSettings);
  const [boot] = useState(readBootFlags);
  const [onboardingOpen, setOnboardingOpen] = useState(boot.onboardingOpen);
  const [updateModalOpen, setUpdateModalOpen] = useState(boot.updateModalOpen);
  const [accountModalOpen, setAccountModalOpen] = useState(false);
  const [route, setRoute] = useState<Route>({ page: 'mygame' });
  const [instances, setInstances] = useState<Instance[]>([]);
  const [logs, setLogs] = useState<LogEntry[]>([]);
  const [toasts, setToasts] = useState<ToastItem[]>([]);
  const [wallpaper, setWallpaper] = useState<string | null>(null);
  const [updateInfo, setUpdateInfoState] = useState<UpdateCheckResult | null>(null);
  const [updateChecking, setUpdateChecking] = useState(false);
  const [updateDownloading, setUpdateDownloading] = useState(false);
  const [updateProgress, setUpdateProgress] = useState<UpdateProgress | null>(null);
  const [progress, setProgress] = useState<ProgEvt | null>(null);
  const [busy, setBusyState] = useState<Busy>(null);
  const [running, setRunning] = useState(false);
  const [logOpen, setLogOpen] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [pendingPack, setPendingPack] = useState<PackPlan | null>(null);
  const [packName, setPackName] = useState('');

  // The latest values, for flows, timers and event handlers that outlive a render.
  const settingsRef = useRef(settings);
  const instanceSettingsRef = useRef(instanceSettings);
  const instancesRef = useRef(instances);
  const busyRef = useRef<Busy>(busy);
  const updateInfoRef = useRef(updateInfo);
  const logBuffer = useRef<LogEntry[]>([]);
  const nextEntryId = useRef(0);
  const manifestCache = useRef<VersionManifest | null>(null);
  const listings = useRef(new Latest());
  const wallpapers = useRef(new Latest());
  const booted = useRef(false);

  // -------------------------------------------------------------------------------------------
  // Store operations: each replaces the in-memory value and writes it at once. The reference is
  // updated first, so two changes made before the next render both survive.

  const setSettings = useCallback((patch: Partial<AppSettings>) => {
    const next = { ...settingsRef.current, ...patch } as AppSettings;
    settingsRef.current = next;
    saveSettings(next);
    setSettingsState(next);
  }, []);

  const replaceInstanceSettings = useCallback((next: InstanceSettingsMap | null) => {
    if (!next) return;
    instanceSettingsRef.current = next;
    saveInstanceSettings(next);
    setInstanceSettingsState(next);
  }, []);

  const updateInstanceSetting = useCallback(
    (id: string, entry: InstanceSettings | null) =>
      replaceInstanceSettings(withInstanceSetting(instanceSettingsRef.current, id, entry)),
    [replaceInstanceSettings],
  );
  const renameInstanceSetting = useCallback(
    (oldId: string, newId: string) =>
      replaceInstanceSettings(withInstanceRenamed(instanceSettingsRef.current, oldId, newId)),
    [replaceInstanceSettings],
  );
  const deleteInstanceSetting = useCallback(
    (id: string) => replaceInstanceSettings(withoutInstanceSetting(instanceSettingsRef.current, id)),
    [replaceInstanceSettings],
  );

  const upsertAccount = useCallback(
    (account: Account, makeActive = true) => setSettings(withAccount(settingsRef.current, account, makeActive)),
    [setSettings],
  );
  const removeAccount = useCallback((id: string) => setSettings(withoutAccount(settingsRef.current, id)), [setSettings]);

  // -------------------------------------------------------------------------------------------
  // Log and toasts

  const pushLog = useCallback((level: string, text: string) => {
    logBuffer.current.push({ id: ++nextEntryId.current, level, text });
  }, []);
  const clearLogs = useCallback(() => setLogs([]), []);

  const showToast = useCallback((text: string, kind: ToastKind = 'info', action?: ToastAction) => {
    const toast = makeToast(++nextEntryId.current, text, kind, action);
    setToasts((list) => withToast(list, toast));
  }, []);
  const dismissToast = useCallback((id: number) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const setToastPaused = useCallback(
    (id: number, paused: boolean) => setToasts((list) => list.map((t) => (t.id === id ? { ...t, paused } : t))),
    [],
  );

  // -------------------------------------------------------------------------------------------
  // Instances, wallpaper, manifest

  /** Only the newest listing is applied: an earlier answer that arrives late is dropped. */
  const refreshInstances = useCallback(async () => {
    const s = settingsRef.current;
    if (!s.root) return;
    const ticket = listings.current.next();
    try {
      const list = await backendApi.instances(s.root, s.isolation || 'auto');
      if (!listings.current.is(ticket)) return;
      const items = Array.isArray(list) ? list : [];
      instancesRef.current = items;
      setInstances(items);
    } catch (e) {
      if (listings.current.is(ticket)) pushLog('error', errorText(e));
    }
  }, [pushLog]);

  const getManifest = useCallback(async (force = false) => {
    if (manifestCache.current && !force) return manifestCache.current;
    const manifest = await backendApi.manifest(settingsRef.current.source);
    manifestCache.current = manifest;
    return manifest;
  }, []);

  const setBusy = useCallback((b: Busy) => {
    busyRef.current = b;
    setBusyState(b);
  }, []);

  const setUpdateInfo = useCallback((info: UpdateCheckResult) => {
    updateInfoRef.current = info;
    setUpdateInfoState(info);
  }, []);

  const flows = useMemo(
    () =>
      createFlows({
        api: backendApi,
        now: () => ({
          settings: settingsRef.current,
          instanceSettings: instanceSettingsRef.current,
          instances: instancesRef.current,
          busy: busyRef.current,
          updateInfo: updateInfoRef.current,
        }),
        setBusy,
        setProgress,
        setRunning,
        setSettings,
        upsertAccount,
        refreshInstances,
        showToast,
        pushLog,
        openLog: () => setLogOpen(true),
        go: setRoute,
        setDragOver,
        openPackDialog: (plan) => {
          setPendingPack(plan);
          setPackName(plan.suggested_name);
        },
        setUpdateChecking,
        setUpdateInfo,
        openUpdateModal: () => setUpdateModalOpen(true),
        setUpdateDownloading,
        setUpdateProgress,
      }),
    [setBusy, setSettings, upsertAccount, refreshInstances, showToast, pushLog, setUpdateInfo],
  );

  // -------------------------------------------------------------------------------------------
  // Effects after the first render

  // Start-up: an offline account when none is saved, and the proposed game root. Both fail
  // silently, and neither overrides a root that changed while it was being asked.
  useEffect(() => {
    if (booted.current) return;
    booted.current = true;
    if (boot.updateModalOpen) writeItem(localStorage, LAST_SEEN_VERSION_KEY, appVersion);
    const s = settingsRef.current;
    if (s.accounts.length === 0) {
      backendApi
        .createOfflineAccount(s.username || 'Steve')
        .then((account) => {
          if (settingsRef.current.accounts.length === 0) upsertAccount(account, true);
        })
        .catch(() => {});
    }
    void (async () => {
      try {
        if (s.root) {
          const stored = s.root;
          const portable = await backendApi.checkPortableRoot();
          if (!portable || portable.toLowerCase() === stored.toLowerCase()) return;
          const present = await backendApi.instances(stored, s.isolation).catch(() => []);
          if (present.length > 0 || settingsRef.current.root !== stored) return;
          setSettings({ root: portable });
          showToast('检测到同目录 .minecraft 文件夹，已自动切换并读取！', 'success');
        } else {
          const proposed = await backendApi.defaultRoot();
          if (proposed && !settingsRef.current.root) setSettings({ root: proposed });
        }
      } catch {
        // the page stays usable with what it has
      }
    })();
  }, [boot, setSettings, showToast, upsertAccount]);

  useEffect(() => {
    const t = setInterval(() => {
      if (logBuffer.current.length === 0) return;
      const lines = logBuffer.current;
      logBuffer.current = [];
      setLogs((prev) => appendLogs(prev, lines));
    }, LOG_FLUSH_MS);
    return () => clearInterval(t);
  }, []);

  useEffect(() => {
    const t = setTimeout(() => void flows.checkUpdateNow(true), FIRST_UPDATE_CHECK_MS);
    return () => clearTimeout(t);
  }, [flows]);

  // The instance list and the wallpaper follow the root and the isolation rule.
  useEffect(() => {
    void refreshInstances();
    const root = settings.root;
    if (!root) return;
    const ticket = wallpapers.current.next();
    backendApi
      .getWallpaper(root)
      .then((w) => {
        if (wallpapers.current.is(ticket)) setWallpaper(w?.data_uri ? w.data_uri : null);
      })
      .catch(() => {});
  }, [settings.root, settings.isolation, refreshInstances]);

  useEffect(() => {
    const refresh = () => {
      if (!busyRef.current) void refreshInstances();
    };
    const onFocus = () => refresh();
    const t = setInterval(() => {
      if (document.hasFocus()) refresh();
    }, INSTANCE_POLL_MS);
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(t);
      window.removeEventListener('focus', onFocus);
    };
  }, [refreshInstances]);

  useEffect(() => {
    const subs: Promise<UnlistenFn>[] = [
      listenEvent<LogEvt>('log', (e) => {
        if (e.payload) pushLog(String(e.payload.level), String(e.payload.text));
      }),
      listenEvent<ProgEvt | null>('progress', (e) => {
        const p = e.payload;
        setProgress(p && p.done < p.total ? p : null);
      }),
      listenEvent<UpdateProgress>('update-progress', (e) => setUpdateProgress(e.payload)),
      listenEvent<number>('game-exit', (e) => {
        const code = e.payload;
        setRunning(false);
        pushLog(code === 0 ? 'success' : 'warn', `游戏已退出（退出码 ${code}）`);
        if (code !== 0) {
          showToast(`游戏异常退出 (代码 ${code})`, 'error', { label: '查看日志', onClick: () => setLogOpen(true) });
        }
        void refreshInstances();
      }),
      listenEvent('drag-enter', () => setDragOver(true)),
      listenEvent('drag-leave', () => setDragOver(false)),
      listenEvent<string[]>('drag-drop', (e) => void flows.onDrop(e.payload)),
    ];
    return () => {
      for (const sub of subs) void sub.then((off) => off()).catch(() => {});
    };
  }, [flows, pushLog, refreshInstances, showToast]);

  const hasToasts = toasts.length > 0;
  useEffect(() => {
    if (!hasToasts) return;
    const t = setInterval(() => setToasts((list) => tickToasts(list)), TOAST_TICK_MS);
    return () => clearInterval(t);
  }, [hasToasts]);

  useEffect(() => {
    applyTheme(document.documentElement, settings, wallpaper !== null);
  }, [settings.theme, settings.accentColor, settings.wpOpacity, settings.wpBlur, wallpaper]); // eslint-disable-line react-hooks/exhaustive-deps

  // -------------------------------------------------------------------------------------------

  settingsRef.current = settings;
  instanceSettingsRef.current = instanceSettings;
  instancesRef.current = instances;

  const finishOnboarding = () => {
    writeItem(localStorage, ONBOARDED_KEY, '1');
    writeItem(localStorage, LAST_SEEN_VERSION_KEY, appVersion);
    setOnboardingOpen(false);
  };

  const confirmPackImport = () => {
    const plan = pendingPack;
    if (!plan) return;
    setPendingPack(null);
    void flows.confirmPackImport(plan, packName);
  };

  const ctx: AppContextValue = {
    settings,
    setSettings,
    instanceSettings,
    updateInstanceSetting,
    renameInstanceSetting,
    deleteInstanceSetting,
    wallpaper,
    setWallpaperUri: setWallpaper,
    activeAccount: activeAccountOf(settings),
    upsertAccount,
    removeAccount,
    openAccountModal: () => setAccountModalOpen(true),
    openOnboarding: () => setOnboardingOpen(true),
    openUpdateModal: () => setUpdateModalOpen(true),
    updateInfo,
    updateChecking,
    updateDownloading,
    updateProgress,
    checkUpdateNow: flows.checkUpdateNow,
    installUpdateNow: flows.installUpdateNow,
    logOpen,
    setLogOpen,
    instances,
    refreshInstances,
    route,
    go: setRoute,
    logs,
    clearLogs,
    pushLog,
    progress,
    busy,
    running,
    launch: flows.launch,
    killGame: flows.killGame,
    installVanilla: flows.installVanilla,
    installLoader: flows.installLoader,
    showToast,
    getManifest,
  };

  return (
    <AppContext.Provider value={ctx}>
      {wallpaper && <div className="wp-backdrop" style={{ backgroundImage: cssUrl(wallpaper) }} />}
      <div className="box-app">
        <TopBar />
        <main className="box-body">{renderPage(route)}</main>
        <LaunchBar />
      </div>
      {accountModalOpen && <AccountPlaceholder onClose={() => setAccountModalOpen(false)} />}
      {onboardingOpen && <WelcomePlaceholder onClose={finishOnboarding} />}
      {updateModalOpen && <UpdateCenterModal onClose={() => setUpdateModalOpen(false)} />}
      <ConfirmHost />
      {dragOver && <DropOverlay />}
      {pendingPack && (
        <PackDialog
          plan={pendingPack}
          name={packName}
          onName={setPackName}
          busy={busy !== null}
          onConfirm={confirmPackImport}
          onClose={() => setPendingPack(null)}
        />
      )}
      <ToastStack toasts={toasts} onDismiss={dismissToast} onPause={setToastPaused} />
    </AppContext.Provider>
  );
}

// The account dialog and the first-run wizard open where they will live; until they are
// built they say so plainly.

function AccountPlaceholder({ onClose }: { onClose: () => void }) {
  return (
    <NoticeModal title="账号与皮肤" icon={<DefaultFaceIcon size={44} />} onClose={onClose}>
      <div className="row-title">账号登录与皮肤衣柜尚未开放</div>
      <p className="muted small">微软正版、外置皮肤站登录与皮肤更换正在建设中；目前以离线模式进入游戏。</p>
    </NoticeModal>
  );
}

function WelcomePlaceholder({ onClose }: { onClose: () => void }) {
  return (
    <NoticeModal title="欢迎使用我的世界夸恩" icon={<GrassBlockIcon size={44} />} button="开始使用" onClose={onClose}>
      <div className="row-title">首次使用引导尚未开放</div>
      <p className="muted small">可在下方启动栏选择已安装的版本并启动游戏；下载、账号与设置页面正在建设中。</p>
    </NoticeModal>
  );
}
