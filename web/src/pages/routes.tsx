// Which page the route shows. Every page id the root does not know shows the home page.

import type { ReactNode } from 'react';
import type { Route } from '../state/app';
import { DiscoverPage, ServersPage, SettingsPage, VersionsPage } from './lazy';
import { MyGamePage } from './MyGamePage';
import { pageTabs } from './TopBar';

/** The market page's identity: a new kind or search text makes a new page (a fresh search). */
export function marketKey(route: Route): string {
  return `${route.kind ?? ''}:${route.query ?? ''}`;
}

export function renderPage(route: Route): ReactNode {
  switch (route.page) {
    case 'versions':
      return <VersionsPage />;
    case 'discover':
      return <DiscoverPage key={marketKey(route)} kind={route.kind} query={route.query} />;
    case 'servers':
      return <ServersPage />;
    case 'settings':
      return <SettingsPage />;
    default:
      return <MyGamePage />;
  }
}

/** The page's main heading: its tab's label (the home page for any unknown id). */
export function pageTitle(route: Route): string {
  return (pageTabs.find((t) => t.page === route.page) ?? pageTabs[0]).label;
}
