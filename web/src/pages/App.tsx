// The application root: makes the page's stores (state/app.ts) and provides them to every
// screen, subscribes to the backend's events, runs the page's timers, picks the page of the
// current route, and owns the dialogs, overlay and toasts that lie above every page.

import { useEffect, useMemo, useRef, useState } from 'react';
import { backendApi, type BackendApi } from '../api/backendApi';
import { listenEvent, onLateAnswer, type UnlistenFn } from '../api/bridge';
import type { LogEvt, ProgEvt, UpdateProgress } from '../api/types';
import { ConfirmHost } from '../components/Confirm';
import {
  AppModelContext,
  createAppModel,
  useAppModel,
  useRootDialogs,
  useRoute,
  useBusy,
  useSettings,
  useToastList,
  useWallpaper,
  type AppModel,
} from '../state/app';
import { LOG_FLUSH_MS } from '../state/logs';
import type { PackPlan } from '../state/nav';
import { appVersion } from '../state/release';
import { LAST_SEEN_VERSION_KEY, ONBOARDED_KEY, readItem, writeItem } from '../state/settings';
import { patchStore } from '../state/store';
import { applyTheme } from '../state/theme';
import { TOAST_TICK_MS } from '../state/toasts';
import { AccountModal, OnboardingWizard, preloadAll } from './lazy';
import { LaunchBar } from './LaunchBar';
import { DropOverlay, PackDialog, ToastStack } from './Overlays';
import { pageTitle, renderPage } from './routes';
import { TopBar } from './TopBar';
import { UpdateCenterModal } from './UpdateViews';

const INSTANCE_POLL_MS = 3500;
const FIRST_UPDATE_CHECK_MS = 350;

/** A CSS url() of a data URI; quotes and backslashes in it cannot end the string early. */
function cssUrl(uri: string): string {
  return `url("${uri.replace(/["\\\n\r]/g, (c) => encodeURIComponent(c))}")`;
}

/**
 * The wizard opens for a new user; the update centre opens by itself once per new program
 * version for everyone else (the start-up effect then marks the version as seen).
 */
function readBootFlags() {
  const onboarded = readItem(localStorage, ONBOARDED_KEY) !== null;
  const lastSeen = readItem(localStorage, LAST_SEEN_VERSION_KEY);
  return { onboarding: !onboarded, update: onboarded && lastSeen !== appVersion };
}

/**
 * Starts fetching the code of what the first screen shows beyond the page's own bundle: the
 * set-up wizard of a new user. Called before the first render, so the wizard's chunk arrives
 * while the page's frame paints and the wizard is drawn with the first screen, not after it.
 */
export function preloadFirstScreen(): void {
  if (readBootFlags().onboarding) void OnboardingWizard.preload();
}

export function App({ api = backendApi }: { api?: BackendApi }) {
  const [app] = useState(() => createAppModel(api, { dialogs: readBootFlags() }));
  return (
    <AppModelContext.Provider value={app}>
      <Frame />
    </AppModelContext.Provider>
  );
}

/** Start-up, timers and event subscriptions; each runs once for the root's life. */
function useRootEffects(app: AppModel) {
  const settings = useSettings();

  // Start-up: an offline account when none is saved, and the proposed game root. Both fail
  // silently, and neither overrides a root that changed while it was being asked.
  useEffect(() => {
    if (app.nav.dialogs.get().update) writeItem(localStorage, LAST_SEEN_VERSION_KEY, appVersion);
    const s = app.settings.settings.get();
    if (s.accounts.length === 0) {
      app.api
        .createOfflineAccount(s.username || 'Steve')
        .then((account) => {
          if (app.settings.settings.get().accounts.length === 0) app.settings.upsertAccount(account, true);
        })
        .catch(() => {});
    }
    void (async () => {
      try {
        if (s.root) {
          const stored = s.root;
          const portable = await app.api.checkPortableRoot();
          if (!portable || portable.toLowerCase() === stored.toLowerCase()) return;
          const present = await app.api.instances(stored, s.isolation).catch(() => []);
          if (present.length > 0 || app.settings.settings.get().root !== stored) return;
          app.settings.setSettings({ root: portable });
          app.toasts.show('检测到同目录 .minecraft 文件夹，已自动切换并读取！', 'success');
        } else {
          const proposed = await app.api.defaultRoot();
          if (proposed && !app.settings.settings.get().root) app.settings.setSettings({ root: proposed });
        }
      } catch {
        // the page stays usable with what it has
      }
    })();
  }, [app]);

  // The other screens' code, fetched once the first screen has painted.
  useEffect(() => {
    const t = setTimeout(() => void preloadAll(), 0);
    return () => clearTimeout(t);
  }, []);

  useEffect(() => {
    const t = setInterval(app.log.flush, LOG_FLUSH_MS);
    // The check at start only offers what it finds; the user turns it off in the update centre.
    const first = setTimeout(() => {
      if (app.settings.settings.get().autoUpdate !== false) void app.flows.checkUpdateNow(true);
    }, FIRST_UPDATE_CHECK_MS);
    return () => {
      clearInterval(t);
      clearTimeout(first);
    };
  }, [app]);

  // The instance list and the wallpaper follow the root and the isolation rule.
  useEffect(() => {
    void app.instances.refresh();
    if (settings.root) void app.wallpaper.load(settings.root);
  }, [app, settings.root, settings.isolation]);

  useEffect(() => {
    const refresh = () => {
      if (!app.tasks.state.get().busy) void app.instances.refresh();
    };
    const t = setInterval(() => {
      if (document.hasFocus()) refresh();
    }, INSTANCE_POLL_MS);
    window.addEventListener('focus', refresh);
    return () => {
      clearInterval(t);
      window.removeEventListener('focus', refresh);
    };
  }, [app]);

  useEffect(() => {
    const subs: Promise<UnlistenFn>[] = [
      listenEvent<LogEvt>('log', (e) => {
        if (e.payload) app.log.push(String(e.payload.level), String(e.payload.text));
      }),
      listenEvent<ProgEvt | null>('progress', (e) => app.tasks.onProgress(e.payload)),
      listenEvent<{ job?: unknown } | null>('job-end', (e) => app.tasks.onJobEnd(e.payload)),
      listenEvent<UpdateProgress>('update-progress', (e) => patchStore(app.update, { progress: e.payload })),
      listenEvent<number>('game-exit', (e) => {
        const code = e.payload;
        app.tasks.setRunning(false);
        app.log.push(code === 0 ? 'success' : 'warn', `游戏已退出（退出码 ${code}）`);
        if (code !== 0) {
          app.toasts.show(`游戏异常退出 (代码 ${code})`, 'error', {
            label: '查看日志',
            onClick: () => app.log.open.set(true),
          });
        }
        void app.instances.refresh();
      }),
      listenEvent('drag-enter', () => app.nav.show('dragOver', true)),
      listenEvent('drag-leave', () => app.nav.show('dragOver', false)),
      listenEvent<string[]>('drag-drop', (e) => void app.flows.onDrop(e.payload)),
    ];
    // The ends of calls that the page before this one made (it was reloaded while they ran).
    const offLate = onLateAnswer((answer) => void app.late(answer));
    return () => {
      offLate();
      for (const sub of subs) void sub.then((off) => off()).catch(() => {});
    };
  }, [app]);
}

/**
 * What the root renders, inside the stores' provider. The page element changes only with the
 * route; the toasts, the theme and the dropped-pack dialog watch their own stores, so a toast's
 * countdown or a progress event does not render the page again.
 */
function Frame() {
  const app = useAppModel();
  const route = useRoute();
  const dialogs = useRootDialogs();
  useRootEffects(app);
  const page = useMemo(() => renderPage(route), [route]);
  const main = useRef<HTMLElement>(null);

  const finishOnboarding = () => {
    writeItem(localStorage, ONBOARDED_KEY, '1');
    writeItem(localStorage, LAST_SEEN_VERSION_KEY, appVersion);
    app.nav.show('onboarding', false);
  };

  // First in the keyboard's order: the link past the top bar to the page, then the toasts, so
  // a toast's action (such as "查看日志") is a Tab or two away wherever the page is.
  return (
    <>
      <Backdrop />
      <a
        className="skip-link"
        href="#main"
        onClick={(e) => {
          // The address's fragment is the browser mode's token: it is not changed.
          e.preventDefault();
          main.current?.focus();
        }}
      >
        跳到主要内容
      </a>
      <Toasts />
      <div className="box-app">
        <TopBar />
        <main className="box-body" id="main" tabIndex={-1} ref={main}>
          <h1 className="visually-hidden">{pageTitle(route)}</h1>
          {page}
        </main>
        <LaunchBar />
      </div>
      {dialogs.account && <AccountModal onClose={() => app.nav.show('account', false)} />}
      {dialogs.onboarding && <OnboardingWizard onClose={finishOnboarding} />}
      {dialogs.update && <UpdateCenterModal onClose={() => app.nav.show('update', false)} />}
      <ConfirmHost />
      {dialogs.dragOver && <DropOverlay />}
      {dialogs.pack && <PackHost plan={dialogs.pack} />}
    </>
  );
}

/** The wallpaper layer and the theme effect (the accent, the theme and the wallpaper's look). */
function Backdrop() {
  const settings = useSettings();
  const wallpaper = useWallpaper();
  useEffect(() => {
    applyTheme(document.documentElement, settings, wallpaper !== null);
  }, [settings, wallpaper]);
  return wallpaper ? <div className="wp-backdrop" style={{ backgroundImage: cssUrl(wallpaper) }} /> : null;
}

function PackHost({ plan }: { plan: PackPlan }) {
  const app = useAppModel();
  const busy = useBusy();
  return (
    <PackDialog
      key={plan.path}
      plan={plan}
      busy={busy !== null}
      onConfirm={(name) => void app.flows.confirmPackImport(plan, name)}
      onClose={() => app.nav.show('pack', null)}
    />
  );
}

/** The toast stack and its countdown, which runs while toasts are in sight (not folded away). */
function Toasts() {
  const app = useAppModel();
  const toasts = useToastList();
  const hasToasts = toasts.some((t) => !t.folded);
  useEffect(() => {
    if (!hasToasts) return;
    const t = setInterval(app.toasts.tick, TOAST_TICK_MS);
    return () => clearInterval(t);
  }, [app, hasToasts]);
  return <ToastStack toasts={toasts} onDismiss={app.toasts.dismiss} onPause={app.toasts.pause} />;
}
