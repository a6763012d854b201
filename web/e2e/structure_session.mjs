// The browser checks of the page's structure share one set-up: the loopback fakes, the real
// backend over a game root with one instance folder (nothing is installed), Chromium, and pages
// opened as a returning user (or a new one).
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, tempDir } from './lib.mjs';
import { startFakes } from './fakes.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

/** Registers the set-up and clean-up hooks of the enclosing `describe`. */
export function structureSession() {
  const s = {};
  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    s.home = tempDir('quarn-pages-home-');
    s.scratch = tempDir('quarn-pages-fakes-');
    s.root = demoRoot(s.home.dir);
    s.fakes = await startFakes(fakeBinary, s.scratch.dir);
    s.server = await startServer({ home: s.home.dir, env: { QUARN_ENDPOINTS: s.fakes.endpoints } });
    s.browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
    await s.browser.context.addInitScript(() => (window.__quarnE2E = true));
  });

  after(() => stopAll({ browser: s.browser, server: s.server, fakes: s.fakes, dirs: [s.home, s.scratch] }));

  /** A page for a returning user with the prepared root (or, with `fresh`, a new user). */
  s.open = ({ fresh = false, theme = 'light', width = 1280, withRoot = true } = {}) =>
    openWith(
      s.browser.context,
      s.server,
      {
        'quarn.settings': { root: withRoot ? s.root : '', theme, source: 'official' },
        // The multiplayer page pings its saved servers: only the loopback game server.
        'quarn.servers': [{ name: '测试服', address: `127.0.0.1:${s.fakes.status_port}` }],
      },
      { returning: !fresh, width },
    );
  return s;
}

/** The top bar's tab named `name`. */
export const tab = (page, name) => page.locator('.top-tab', { hasText: name });
