// The update centre in Chromium against the real backend: a copy of the program runs in browser
// mode (QUARN_UPDATE_TARGET names it), an update manifest and the new version are served from
// 127.0.0.1, the user enters that source (and a token, which stays masked and never reaches the
// manifest's host), the centre shows the newer release with its notes and history, and the
// install (asked for by the user, never by itself) replaces the copy and restarts the program,
// which prints a new address.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, appendFileSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { eventually, launchBrowser, quarnBinary, startServer, tempDir } from './lib.mjs';
import { axeViolations } from './axe.mjs';
import { startFakes } from './fakes.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

const TOKEN = 'github_pat_e2e_secret_0123456789';

/**
 * Serves `files` (path -> bytes, filled in once the address is known) on 127.0.0.1 and records
 * each request's path and headers.
 */
function serveFeed(files) {
  const requests = [];
  const srv = http.createServer((req, res) => {
    requests.push({ path: req.url, headers: req.headers });
    const body = files[req.url];
    if (body === undefined) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Length': body.length }).end(body);
  });
  return new Promise((resolve) => {
    srv.listen(0, '127.0.0.1', () =>
      resolve({
        base: `http://127.0.0.1:${srv.address().port}`,
        requests,
        close: () => {
          srv.close();
          srv.closeAllConnections();
        },
      }),
    );
  });
}

describe('the update centre', () => {
  let home, scratch, fakes, server, browser, root, feed, program, next, lines;

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-update-home-');
    scratch = tempDir('quarn-update-fakes-');
    root = demoRoot(home.dir);

    // The running program is a copy; the new version is the same program with bytes after its
    // end, so that the two files differ.
    mkdirSync(path.join(home.dir, 'program'));
    program = path.join(home.dir, 'program', 'quarn');
    copyFileSync(quarnBinary(), program);
    next = path.join(home.dir, 'quarn-next');
    copyFileSync(quarnBinary(), next);
    appendFileSync(next, 'the next version');
    const bytes = readFileSync(next);

    const files = {};
    feed = await serveFeed(files);
    const manifest = {
      version: '0.4.0',
      date: '2026-12-01',
      title: 'v0.4.0 联机大厅上线',
      announcement: '测试公告：0.4.0 已发布',
      notes: ['新增：多人联机页面', '修复：更新安装前校验 SHA-256'],
      history: [{ version: '0.3.9', date: '2026-11-30', title: 'v0.3.9 历史版本', notes: ['历史条目一'] }],
      linux_url: `${feed.base}/quarn-linux`,
      linux_sha256: createHash('sha256').update(bytes).digest('hex'),
      linux_file_size: bytes.length,
    };
    files['/manifest.json'] = Buffer.from(JSON.stringify(manifest));
    files['/quarn-linux'] = bytes;

    fakes = await startFakes(fakeBinary, scratch.dir);
    server = await startServer({
      home: home.dir,
      binary: program,
      env: { QUARN_ENDPOINTS: fakes.endpoints, QUARN_UPDATE_TARGET: program },
    });
    // What the program prints from now on (its first address has been read).
    lines = [];
    server.proc.stdout.on('data', (d) => lines.push(...String(d).split('\n').filter(Boolean)));
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  });

  after(async () => {
    feed?.close();
    await stopAll({ browser, server, fakes, dirs: [home, scratch] });
  });

  it('shows a newer release from the source the user enters, and installs it only when asked', async () => {
    const page = await openWith(browser.context, server, { 'quarn.settings': { root, source: 'official' } });
    try {
      // No source anywhere: the check at start says so rather than "up to date".
      await page.locator('.ann-status', { hasText: '未设置更新源' }).waitFor();

      await page.locator('.top-upd-btn').click();
      const centre = page.getByRole('dialog', { name: '更新日志公告 & 自动更新中心' });
      await centre.waitFor();
      assert.match(await centre.getByTestId('update-second-line').innerText(), /^尚未设置更新源/);

      await centre.locator('summary', { hasText: '更新源配置' }).click();
      assert.equal(await centre.getByTestId('update-file-config').innerText(), '程序配置文件：未设置更新源');
      await centre.getByLabel('更新源').fill(`${feed.base}/manifest.json`);
      const token = centre.getByLabel(/^访问令牌/);
      assert.equal(await token.getAttribute('type'), 'password');
      await token.fill(TOKEN);
      await centre.getByRole('button', { name: '保存并检查' }).click();

      await centre.locator('.upd-banner-title', { hasText: '发现新版本 v0.4.0 — v0.4.0 联机大厅上线' }).waitFor();
      // Saved and checked, the button has nothing more to do, and the focus is still on it.
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), '保存并检查');
      assert.match(await centre.getByTestId('update-second-line').innerText(), /^发布日期：2026-12-01 · 安装包约 [\d.]+ MB$/);
      const timeline = centre.locator('.ann-timeline');
      assert.deepEqual((await timeline.locator('.ann-entry-ver').allInnerTexts()).slice(0, 3), ['v0.4.0', 'v0.3.9', 'v0.3.3']);
      assert.deepEqual(await timeline.locator('.ann-entry').first().locator('.ann-notes li').allInnerTexts(), [
        '新增：多人联机页面',
        '修复：更新安装前校验 SHA-256',
      ]);
      assert.match(await centre.locator('.ann-notice').innerText(), /测试公告：0\.4\.0 已发布/);

      // The token is kept masked: the field is emptied, its label says it is saved, and it
      // shows nowhere on the page; it never went to the manifest's host.
      assert.equal(await token.inputValue(), '');
      assert.match(await centre.locator('label.field', { hasText: '访问令牌' }).innerText(), /已保存/);
      assert.equal((await page.content()).includes(TOKEN), false);
      assert.deepEqual(await axeViolations(page), [], 'the update centre with a version on offer');

      // Found, offered, not installed: the program is still the old file.
      assert.equal(statSync(program).size, statSync(quarnBinary()).size);
      assert.equal(feed.requests.some((r) => r.path === '/quarn-linux'), false);

      // The stages of the install as the backend reports them.
      await page.evaluate(() => {
        window.__stages = [];
        const source = new EventSource(`/events?token=${sessionStorage.getItem('quarn.serveToken')}`);
        source.addEventListener('update-progress', (e) => window.__stages.push(JSON.parse(e.data).stage));
        return new Promise((resolve) => source.addEventListener('open', resolve, { once: true }));
      });
      await centre.getByRole('button', { name: '立即更新至 v0.4.0' }).click();
      const notice = centre.getByTestId('update-restart');
      await notice.waitFor();
      assert.match(await notice.innerText(), /^v0\.4\.0 已安装，程序正在重启。.*新的访问地址.*请用新地址重新打开本页面/);
      assert.equal(await centre.getByRole('button', { name: '正在重启…' }).isDisabled(), true);

      assert.deepEqual(readFileSync(program), readFileSync(next));
      const stages = await page.evaluate(() => window.__stages);
      assert.equal(stages[0], 'connecting');
      assert.ok(stages.includes('downloading'), stages.join(' '));
      assert.equal(stages.at(-1), 'applying');
      for (const r of feed.requests) assert.equal(r.headers.authorization, undefined, `a token went to ${r.path}`);

      // The program starts again from the new file and prints a new address with a new token.
      const restarted = () => lines.find((l) => l.startsWith('Quarn: '));
      await eventually(() => Boolean(restarted()), true);
      assert.notEqual(restarted(), `Quarn: ${server.url}`);
    } finally {
      await page.close();
    }
  });
});
