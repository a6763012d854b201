// Screens and dialogs that the first screen does not need come in chunks of their own, loaded
// when they are first shown (and fetched in the background once the first screen is up). Once a
// chunk has arrived its component renders at once, without a fallback.

import { Suspense, use, type ComponentType, type ReactNode } from 'react';
import { ErrorNotice } from '../components/ErrorNotice';

export interface LazyComponent<P> {
  (props: P): ReactNode;
  preload: () => Promise<void>;
}

export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): LazyComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let failed = false;
  let pending: Promise<void> | null = null;
  // Settles once and never rejects, so that `use` reads the same promise on every render.
  const preload = () =>
    (pending ??= load().then(
      (c) => {
        loaded = c;
      },
      () => {
        failed = true;
      },
    ));
  function Waiting(props: P) {
    // Waits only while the chunk has not arrived: an arrived one renders without a fallback.
    if (!loaded && !failed) use(preload());
    const C = loaded;
    if (C) return <C {...props} />;
    // A chunk that cannot be read (the program's files changed under the page).
    return failed ? <ErrorNotice text="无法载入此页面" onRetry={() => window.location.reload()} /> : null;
  }
  // The same tree whether the chunk had arrived or not: a screen shown while its chunk was on
  // the way keeps its state when what holds it renders again (the first-run wizard went back to
  // its first step).
  function Lazy(props: P) {
    return (
      <Suspense fallback={<div className="lazy-wait" aria-busy="true" />}>
        <Waiting {...props} />
      </Suspense>
    );
  }
  return Object.assign(Lazy, { preload });
}

export const DiscoverPage = lazyComponent(() => import('./DiscoverPage').then((m) => m.DiscoverPage));
export const VersionsPage = lazyComponent(() => import('./VersionsPage').then((m) => m.VersionsPage));
export const ServersPage = lazyComponent(() => import('./ServersPage').then((m) => m.ServersPage));
export const SettingsPage = lazyComponent(() => import('./SettingsPage').then((m) => m.SettingsPage));
export const AccountModal = lazyComponent(() => import('./AccountPanel').then((m) => m.AccountModal));
export const OnboardingWizard = lazyComponent(() => import('./OnboardingWizard').then((m) => m.OnboardingWizard));

/** Fetches every deferred chunk; the page calls it once the first screen is up. */
export function preloadAll(): Promise<void> {
  return Promise.all(
    [DiscoverPage, VersionsPage, ServersPage, SettingsPage, AccountModal, OnboardingWizard].map((c) => c.preload()),
  ).then(() => {});
}
