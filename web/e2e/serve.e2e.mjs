// Browser mode end to end: the real page in Chromium against `quarn --serve`.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, request, startServer, tempDir, watchCalls } from './lib.mjs';

// The application's script and main sheet, as the page requests them.
const SCRIPT = /\/assets\/index-[^/]*\.js$/;
const SHEET = /\/assets\/index-[^/]*\.css$/;

describe('browser mode', () => {
  let home, server, browser;

  before(async () => {
    home = tempDir('quarn-e2e-home-');
    server = await startServer({ home: home.dir });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    const code = await server?.stop();
    home?.remove();
    assert.equal(code, 0, 'quarn --serve ends cleanly on SIGTERM');
  });

  const call = (command, args = {}, headers = {}) =>
    request(server.port, {
      path: `/ipc/${command}`,
      headers: {
        Host: `127.0.0.1:${server.port}`,
        'Content-Type': 'application/json',
        'X-Quarn-Token': server.token,
        ...headers,
      },
      body: JSON.stringify(args),
    });

  it('answers a call that carries the token', async () => {
    const res = await call('default_root');
    assert.equal(res.status, 200);
    assert.equal(JSON.parse(res.body), path.join(home.dir, 'data', '.quarn'));
  });

  it('refuses calls without the token, with a wrong one, or from another site', async () => {
    const foreign = [
      ['no token', { 'X-Quarn-Token': '' }],
      ['wrong token', { 'X-Quarn-Token': 'f'.repeat(server.token.length) }],
      ['foreign Host', { Host: `quarn.example:${server.port}` }],
      ['foreign Origin', { Origin: 'http://quarn.example' }],
    ];
    for (const [name, headers] of foreign) {
      const res = await call('default_root', {}, headers);
      assert.equal(res.status, 403, name);
      assert.ok(!res.body.includes('.quarn'), `${name} leaks nothing`);
    }
    const events = await request(server.port, {
      method: 'GET',
      path: '/events?token=nope',
      headers: { Host: `127.0.0.1:${server.port}` },
    });
    assert.equal(events.status, 403);
  });

  // Watches the calls the page posts: the command and HTTP status of every /ipc/ answer.
  const watchPosts = (page) => {
    const calls = [];
    page.on('response', (res) => {
      const m = new URL(res.url()).pathname.match(/^\/ipc\/(.+)$/);
      if (m) calls.push({ command: m[1], status: res.status() });
    });
    return calls;
  };

  it('takes the root the backend proposed and lists its instances', async () => {
    const expectedRoot = JSON.parse((await call('default_root')).body);
    // One installed version in that root, so the page has something of its own to show.
    const version = path.join(expectedRoot, 'versions', '1.20.1');
    mkdirSync(version, { recursive: true });
    writeFileSync(path.join(version, '1.20.1.json'), JSON.stringify({ id: '1.20.1', type: 'release' }));

    const page = await browser.context.newPage();
    const { calls } = watchCalls(page);
    const posted = watchPosts(page);
    const missing = [];
    page.on('response', (res) => res.status() === 404 && missing.push(new URL(res.url()).pathname));
    await page.goto(server.url);
    await page.getByText('1.20.1', { exact: true }).first().waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quarn.settings') || '{}').root);
    assert.equal(stored, expectedRoot);
    // The calls went over the page's one WebSocket, none of them posted.
    assert.ok(calls.some((c) => c.command === 'default_root' && c.ok === true), JSON.stringify(calls));
    assert.ok(calls.some((c) => c.command === 'list_instances' && c.ok === true), JSON.stringify(calls));
    assert.deepEqual(posted, []);

    // The token left the address bar, and a reload still reaches the backend with it.
    assert.ok(!page.url().includes('token'), `address still holds the token: ${page.url()}`);
    calls.length = 0;
    await page.reload();
    await page.getByText('1.20.1', { exact: true }).first().waitFor();
    // The page reloaded opens a socket of its own with the kept token; none of its calls is posted.
    assert.ok(calls.some((c) => c.command === 'list_instances' && c.ok === true), JSON.stringify(calls));
    assert.deepEqual(posted, []);

    // The page names its icon, which is served; nothing it loads is missing.
    const icon = await page.evaluate(() => new URL(document.querySelector('link[rel="icon"]')?.href ?? '').pathname);
    const served = await request(server.port, { method: 'GET', path: icon, headers: { Host: `127.0.0.1:${server.port}` } });
    assert.equal(served.status, 200, icon);
    assert.match(served.headers['content-type'], /^image\//);
    assert.deepEqual(missing, []);
    await page.close();
  });

  // The frame carries its own rules, so the main stylesheet does not hold up its paint; the
  // application renders only once that sheet applies.
  it('paints the frame before the main stylesheet and renders the application after it', async () => {
    const page = await browser.context.newPage();
    // What the main sheet's link says at the moment the application's top bar appears, and
    // whether the application waited for the sheet (a listener on its link for its outcome).
    await page.addInitScript(() => {
      const listen = HTMLLinkElement.prototype.addEventListener;
      HTMLLinkElement.prototype.addEventListener = function (...args) {
        if (this.dataset.mainSheet === 'loading') window.__appWaitsForSheet = true;
        return listen.apply(this, args);
      };
      new MutationObserver((_, observer) => {
        if (!document.querySelector('.top-tab')) return;
        window.__sheetAtRender = document.querySelector('link[data-main-sheet]')?.media ?? 'no link';
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route(SHEET, async (route) => {
      await held;
      await route.continue();
    });
    try {
      // The frame paints first; the application's script then runs and waits for the sheet,
      // which is still held.
      await page.goto(server.url, { waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => window.__appWaitsForSheet === true);
      const frame = await page.evaluate(() => {
        const bar = document.querySelector('.topbar');
        return {
          height: getComputedStyle(bar).height,
          background: getComputedStyle(bar).backgroundImage,
          tabs: document.querySelectorAll('.shell-tab').length,
          app: document.querySelectorAll('.top-tab').length,
        };
      });
      assert.equal(frame.height, '60px');
      assert.match(frame.background, /linear-gradient/);
      assert.deepEqual([frame.tabs, frame.app], [5, 0], 'the frame, not the application');

      release();
      await page.locator('.top-tab').first().waitFor();
      assert.equal(await page.evaluate(() => window.__sheetAtRender), 'all');
      // A rule of the main sheet (the account chip of the top bar) holds.
      assert.equal(await page.locator('.top-user').evaluate((e) => getComputedStyle(e).display), 'flex');
    } finally {
      release();
      await page.close();
    }
  });

  // What the frame says, and whether the application came after all.
  const frameState = (page) =>
    page.evaluate(() => ({
      said: document.querySelector('#root .boot-failure[role="alert"]')?.textContent ?? null,
      app: document.querySelectorAll('.top-tab').length,
    }));

  it('says in the frame what failed when the script or the main sheet is refused or missing', async () => {
    const advice = '：请刷新页面（F5），仍不行请重新启动 Quarn';
    const cases = [
      ['script missing', SCRIPT, (route) => route.fulfill({ status: 404, body: '未找到' }), `界面脚本没能加载${advice}`],
      ['script refused', SCRIPT, (route) => route.abort('connectionrefused'), `界面脚本没能加载${advice}`],
      ['sheet missing', SHEET, (route) => route.fulfill({ status: 404, body: '未找到' }), `界面样式表没能加载${advice}`],
      ['sheet refused', SHEET, (route) => route.abort('connectionrefused'), `界面样式表没能加载${advice}`],
    ];
    for (const [name, file, answer, sentence] of cases) {
      const page = await browser.context.newPage();
      try {
        await page.route(file, answer);
        await page.goto(server.url, { waitUntil: 'domcontentloaded' });
        await page.locator('.boot-failure').waitFor();
        // The application's script, where it came, has decided not to draw a page without its
        // sheet; where it did not come, nothing will draw one.
        if (file === SHEET) await page.waitForFunction(() => window.__quarnBoot?.state.app === 'stopped');
        assert.deepEqual(await frameState(page), { said: sentence, app: 0 }, name);
        assert.equal(await page.locator('.boot-failure').isVisible(), true, name);
      } finally {
        await page.close();
      }
    }
  });

  it('names a file never answered once a while has passed without progress, and a late one takes over', async () => {
    // The page's clock is the check's: "a while" passes when the check says so.
    const limit = Number(/, (\d+)\);<\/script>\s*<\/body>/.exec((await request(server.port, { method: 'GET', path: '/', headers: { Host: `127.0.0.1:${server.port}` } })).body)[1]);
    for (const [name, held, other] of [
      ['script', SCRIPT, () => document.querySelector('link[data-main-sheet]')?.dataset.mainSheet === 'loaded'],
      ['sheet', SHEET, () => window.__quarnBoot?.state.script === 'ran'],
    ]) {
      const own = await launchBrowser();
      const page = await own.context.newPage();
      let release;
      const answered = new Promise((resolve) => (release = resolve));
      try {
        await page.clock.install({ time: 0 });
        await page.clock.pauseAt(1000);
        await page.route(held, async (route) => {
          await answered;
          await route.continue();
        });
        await page.goto(server.url, { waitUntil: 'domcontentloaded' });
        // The loader starts (its second after the first paint), and the other file arrives.
        await page.clock.runFor(1000);
        await page.waitForFunction(other);
        await page.clock.runFor(limit - 1);
        assert.deepEqual(await frameState(page), { said: null, app: 0 }, `${name}: spoke before its time`);
        await page.clock.runFor(1);
        await page.locator('.boot-failure').waitFor();
        assert.deepEqual(
          await frameState(page),
          { said: `界面${name === 'script' ? '脚本' : '样式表'}迟迟没有加载完成：请刷新页面（F5），仍不行请重新启动 Quarn`, app: 0 },
          name,
        );
        // It comes after all: the application replaces the frame and the sentence.
        await page.clock.resume();
        release();
        await page.locator('.top-tab').first().waitFor();
        assert.equal(await page.locator('.boot-failure').count(), 0, name);
      } finally {
        release();
        await own.close();
      }
    }
  });

  it('a page opened without the token gets nothing from the backend', async () => {
    // A new tab has no token of its own: every call it makes is refused.
    const page = await browser.context.newPage();
    const calls = watchPosts(page);
    const answered = page.waitForResponse((res) => new URL(res.url()).pathname.startsWith('/ipc/'));
    await page.goto(`${server.base}/`);
    await answered;
    assert.ok(calls.every((c) => c.status === 403), JSON.stringify(calls));
    await page.close();
  });
});
