// What the browser checks of the built screens share: a game root with one instance folder, a
// page opened as a returning user with chosen local storage, and the clean-up at the end.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startFakes } from './fakes.mjs';
import { launchBrowser, startServer, tempDir } from './lib.mjs';

/** The program's version: the project version of the top-level CMakeLists.txt. */
export const projectVersion = /^project\(quarn VERSION (\d+\.\d+\.\d+)\b/m.exec(
  readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8'),
)[1];

/** A game root in `dir` with one instance folder "demo" (its version document only). */
export function demoRoot(dir) {
  const root = path.join(dir, 'root');
  mkdirSync(path.join(root, 'versions', 'demo'), { recursive: true });
  writeFileSync(
    path.join(root, 'versions', 'demo', 'demo.json'),
    JSON.stringify({ id: 'demo', type: 'release', mainClass: 'x', libraries: [] }),
  );
  return root;
}

/**
 * A Fabric instance for 1.20.1 named `id` in the game root `root`, as the loader installer
 * leaves its document; answers its folder.
 */
export function fabricInstance(root, id = 'fab') {
  const folder = path.join(root, 'versions', id);
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    path.join(folder, `${id}.json`),
    JSON.stringify({
      id,
      inheritsFrom: '1.20.1',
      type: 'release',
      mainClass: 'net.fabricmc.loader.impl.launch.knot.KnotClient',
      libraries: [{ name: 'net.fabricmc:fabric-loader:0.15.11' }],
    }),
  );
  return folder;
}

/**
 * A new page whose local storage holds only `items` (objects are stored as JSON), loaded from
 * the server's address with its token. `returning` marks the wizard as done and the version as
 * seen, so neither the wizard nor the update centre opens by itself.
 */
export async function openWith(context, server, items, { returning = true, width = 1280 } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height: 800 });
  await page.goto(server.base + '/');
  const stored = { ...(returning ? { 'quarn.onboarded': '1', 'quarn.lastSeenVersion': projectVersion } : {}), ...items };
  await page.evaluate((stored) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(stored))
      localStorage.setItem(key, typeof value === 'string' ? value : JSON.stringify(value));
  }, stored);
  // The address differs only in its fragment: going there does not load the page again.
  await page.goto(server.url);
  await page.reload();
  await page.locator('.launchbar').waitFor();
  return page;
}

/** Ends a browser check: the browser, the server, the fakes, then the folders. */
export async function stopAll({ browser, server, fakes, dirs = [] }) {
  await browser?.close();
  await server?.stop();
  fakes?.stop();
  for (const d of dirs) d?.remove();
}

/**
 * What most checks start from: a game root with "demo" (`demoRoot`), the loopback fakes, the
 * program pointed at them and a Chromium whose pages have the test hooks; `stopAll(session)` ends it.
 */
export async function startSession(prefix, viewport = { width: 1240, height: 800 }) {
  const fakeBinary = process.env.QUARN_FAKE_SERVICES;
  assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
  const home = tempDir(`${prefix}-home-`);
  const scratch = tempDir(`${prefix}-fakes-`);
  const root = demoRoot(home.dir);
  const fakes = await startFakes(fakeBinary, scratch.dir);
  const server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: fakes.endpoints } });
  const browser = await launchBrowser({ viewport, reducedMotion: 'reduce' });
  await browser.context.addInitScript(() => (window.__quarnE2E = true));
  return { home, scratch, root, fakes, server, browser, dirs: [home, scratch] };
}
