// Browser mode across a reload and a restart, in Chromium against the real backend: a pack import
// and an install that end after the page that started them was reloaded are told on the page
// that is open then (the import's line in the launch bar back at once, its warning about the
// files it lacks; the install's failure), and a tab given the address of
// a new run of the program takes the new token without a reload.
//
// The files those calls wait for come from a loopback server of this check that holds each
// request until the check lets it go, then answers 404; the game of the pack comes from the
// loopback fakes. The import starts as a file dropped on the window does (browser mode has no
// window to drop on, so the page is given the window's event); the install is called as the page
// calls it, since the versions page lists only the fakes' own versions.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { launchBrowser, startServer, tempDir, zipOf } from './lib.mjs';
import { startFakes } from './fakes.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

/**
 * A loopback server whose files under /held/ wait until `release(name)`, then answer 404;
 * `arrived(name)` resolves when the first request for that file has come. `serve(name, body)`
 * answers a file at once.
 */
function startHeld() {
  const waiting = new Map();
  const arrivals = new Map();
  const released = new Set();
  const served = new Map();
  const arrival = (name) => {
    if (!arrivals.has(name)) {
      let resolve;
      arrivals.set(name, { promise: new Promise((r) => (resolve = r)), resolve });
    }
    return arrivals.get(name);
  };
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^.*\//, '');
    if (served.has(name)) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(served.get(name));
      return;
    }
    arrival(name).resolve();
    const answer = () => {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not here');
    };
    if (released.has(name)) return answer();
    waiting.set(name, [...(waiting.get(name) ?? []), answer]);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        arrived: (name) => arrival(name).promise,
        release: (name) => {
          released.add(name);
          for (const answer of waiting.get(name) ?? []) answer();
          waiting.delete(name);
        },
        serve: (name, body) => served.set(name, body),
        stop: () => {
          for (const name of waiting.keys()) released.add(name);
          for (const answers of waiting.values()) for (const answer of answers) answer();
          server.close();
        },
      }),
    ),
  );
}

describe('what the page has not seen survives a reload', () => {
  let home, scratch, fakes, held, server, browser, root;

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-reload-home-');
    scratch = tempDir('quarn-reload-fakes-');
    root = demoRoot(home.dir);
    fakes = await startFakes(fakeBinary, scratch.dir);
    held = await startHeld();
    // The fakes' map, with Modrinth's CDN (a host a pack may name) on the holding server.
    const endpoints = path.join(home.dir, 'endpoints.json');
    writeFileSync(
      endpoints,
      JSON.stringify({ ...JSON.parse(readFileSync(fakes.endpoints, 'utf8')), 'https://cdn.modrinth.com': `${held.base}/cdn` }),
    );
    server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: endpoints } });
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
    await browser.context.addInitScript(() => (window.__quarnE2E = true));
  });

  after(async () => {
    held?.stop();
    await stopAll({ browser, server, fakes, dirs: [home, scratch] });
  });

  const open = () => openWith(browser.context, server, { 'quarn.settings': { root, source: 'official', selected: 'demo' } });
  const toast = (page, kind, text) => page.locator(`.toast.toast-${kind} .toast-text`, { hasText: text });
  const bar = (page, text) => page.locator('.lb-prog-label', { hasText: text });

  it("a pack import whose files come after a reload: its line comes back at once, its warning stays", async () => {
    const index = {
      formatVersion: 1,
      game: 'minecraft',
      name: 'Late Pack',
      dependencies: { minecraft: '1.20.1' },
      files: [
        {
          path: 'mods/late.jar',
          downloads: ['https://cdn.modrinth.com/data/late/versions/l1/late.jar'],
          hashes: { sha1: 'a'.repeat(40) },
          fileSize: 10,
        },
      ],
    };
    const packPath = path.join(home.dir, 'Late Pack.mrpack');
    writeFileSync(packPath, zipOf({ 'modrinth.index.json': JSON.stringify(index) }));

    const page = await open();
    await page.evaluate((p) => window.__quarnTest.emit('drag-drop', p), [packPath]);
    const dialog = page.getByRole('dialog', { name: '检测到整合包 — 自动安装' });
    await dialog.getByRole('button', { name: '立即自动安装' }).click();
    // The game is in place and the pack's file is asked for: its line shows.
    await held.arrived('late.jar');
    await bar(page, '下载整合包资源').waitFor();

    await page.reload();
    await page.locator('.launchbar').waitFor();
    // Still running: its line is there before anything of it moves again.
    await bar(page, '下载整合包资源').waitFor();

    held.release('late.jar');
    const warning = toast(page, 'warn', '部分文件未能获取');
    await warning.waitFor();
    assert.match(await warning.innerText(), /^整合包「Late Pack」已导入，但部分文件未能获取/);
    // The job has ended: its line goes.
    await bar(page, '下载整合包资源').waitFor({ state: 'detached' });
    await page.close();
  });

  it('an install that fails after a reload says so on the reloaded page', async () => {
    const assetIndex = JSON.stringify({ objects: {} });
    held.serve('held-index.json', assetIndex);
    held.serve(
      'held.json',
      JSON.stringify({
        id: 'held',
        type: 'release',
        mainClass: 'net.minecraft.client.main.Main',
        assets: 'held-index',
        assetIndex: {
          id: 'held-index',
          url: `${held.base}/doc/held-index.json`,
          sha1: createHash('sha1').update(assetIndex).digest('hex'),
          size: assetIndex.length,
          totalSize: 0,
        },
        downloads: { client: { url: `${held.base}/held/client.jar`, sha1: 'b'.repeat(40), size: 16 } },
        libraries: [],
      }),
    );
    const page = await open();
    await page.evaluate(
      ([gameRoot, url]) => {
        window.__quarnTest
          .call('install_version', { root: gameRoot, id: 'held', url, name: 'Held', source: 'official' })
          .catch(() => {});
      },
      [root, `${held.base}/doc/held.json`],
    );
    await held.arrived('client.jar');
    await page.reload();
    await page.locator('.launchbar').waitFor();
    held.release('client.jar');
    await toast(page, 'error', '安装失败').waitFor();
    await page.close();
  });

  it('the open tab given the address of a new run takes its token without a reload', async () => {
    const page = await open();
    const port = server.port;
    await server.stop();
    server = await startServer({ home: home.dir, port, env: { QUARN_ENDPOINTS: path.join(home.dir, 'endpoints.json') } });
    const stream = page.waitForRequest((r) => r.url().endsWith(`/events?token=${server.token}`));
    // Only the fragment differs: the page is not loaded again.
    await page.evaluate(() => (window.__sameDocument = true));
    await page.goto(server.url);
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    assert.equal(await page.evaluate(() => window.__quarnTest.call('default_root')), path.join(home.dir, 'data', '.quarn'));
    await stream;
    assert.equal(new URL(page.url()).hash, '');
    await page.close();
  });
});
