// The multiplayer page in Chromium against the real backend: it pings a game server on
// 127.0.0.1 (the fake services' status server) and a closed port, shows the description,
// players, version, icon and latency of the one and the failure of the other, adds a server,
// and shows the LAN view as the backend reports it. Browser checks run with QUARN_LAN=off, so
// no LAN socket is opened: the LAN view shows the backend's own reason, and a broadcast is
// accepted without anything being sent.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, tempDir } from './lib.mjs';
import { axeViolations } from './axe.mjs';
import { closedPort, startFakes } from './fakes.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

describe('the multiplayer page', () => {
  let home, scratch, fakes, server, browser, root, game, closed;

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    assert.equal(process.env.QUARN_LAN, 'off', 'browser checks run with the LAN sockets closed');
    home = tempDir('quarn-servers-home-');
    scratch = tempDir('quarn-servers-fakes-');
    root = demoRoot(home.dir);
    fakes = await startFakes(fakeBinary, scratch.dir);
    game = `127.0.0.1:${fakes.status_port}`;
    closed = `127.0.0.1:${await closedPort()}`;
    server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: fakes.endpoints } });
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  });

  after(() => stopAll({ browser, server, fakes, dirs: [home, scratch] }));

  /** The page for a returning user whose saved servers are only loopback ones. */
  async function open(theme = 'light') {
    const page = await openWith(browser.context, server, {
      'quarn.settings': { root, theme, source: 'official' },
      'quarn.servers': [
        { name: '夸恩测试服', address: game },
        { name: '关闭的服', address: closed },
      ],
    });
    await page.locator('.top-tab', { hasText: '联机大厅' }).click();
    await page.getByRole('heading', { name: '多人联机与局域网大厅' }).waitFor();
    return page;
  }

  const row = (page, address) => page.locator(`.srv-row[data-address="${address}"]`);

  it('pings a loopback game server and shows its description, players, version, icon and latency', async () => {
    const page = await open();
    try {
      const good = row(page, game);
      await good.locator('.srv-stat').waitFor();
      assert.equal(await good.getByTestId('server-status').innerText(), '夸恩测试服 欢迎光临');
      assert.equal(await good.locator('.srv-stat .small').innerText(), '在线 7/64');
      assert.match(await good.locator('.ping-pill').innerText(), /^\d+ ms$/);
      assert.match(await good.locator('.ping-pill').getAttribute('class'), /^ping-pill (good|mid|bad)$/);
      assert.equal(await good.locator('.badge').innerText(), 'Paper 1.20.1');
      assert.match(await good.locator('img.srv-favicon').getAttribute('src'), /^data:image\/png;base64,/);

      const bad = row(page, closed);
      await page.waitForFunction(
        (address) => document.querySelector(`.srv-row[data-address="${address}"] [data-testid="server-status"]`)?.textContent?.startsWith('离线或超时：连接失败'),
        closed,
      );
      assert.equal(await bad.locator('.srv-stat').count(), 0);

      // The same server added again is refused; a new entry is listed under its address and pinged.
      await page.getByLabel('服务器地址').fill(game);
      await page.getByRole('button', { name: '添加服务器' }).click();
      await page.locator('.toast', { hasText: '该服务器已在列表中' }).waitFor();
      const local = `localhost:${fakes.status_port}`;
      await page.getByLabel('服务器地址').fill(local);
      await page.getByLabel('服务器地址').press('Enter');
      await row(page, local).locator('.srv-stat').waitFor();
      assert.equal(await row(page, local).locator('.row-title').innerText(), local);
      assert.deepEqual(
        (await page.evaluate(() => JSON.parse(localStorage.getItem('quarn.servers')))).map((s) => s.address),
        [game, closed, local],
      );

      // A fresh ping from the row's own button.
      await row(page, local).getByRole('button', { name: `重测延迟 ${local}` }).click();
      await row(page, local).locator('.srv-stat').waitFor();
      assert.deepEqual(await axeViolations(page), [], 'the saved servers');
    } finally {
      await page.close();
    }
  });

  it('the LAN view shows why no room can be heard, broadcasts without a socket, and refuses a tunnel mod for a vanilla instance', async () => {
    for (const theme of ['light', 'dark']) {
      const page = await open(theme);
      try {
        await page.getByRole('button', { name: /^局域网 & 好友联机/ }).click();
        const reason = page.getByTestId('lan-listen-error');
        await reason.waitFor();
        assert.equal(await reason.innerText(), '无法发现局域网房间：局域网功能已关闭（QUARN_LAN=off）');
        await page.getByText('暂未发现正在开放的局域网房间', { exact: false }).waitFor();
        assert.equal(await page.locator('.lan-card b').innerText(), 'demo · 原版');
        if (theme === 'light') {
          await page.getByRole('button', { name: /一键安装 e4mc/ }).click();
          await page.locator('.toast.toast-warn .toast-text', { hasText: '当前选中的「demo」是原版' }).waitFor();
        }
        assert.deepEqual(await axeViolations(page), [], `the LAN view (${theme})`);

        if (theme === 'light') {
          await page.getByLabel('房间显示名称').fill('周末生存');
          await page.getByLabel('端口').fill('25570');
          await page.getByRole('button', { name: '开始广播' }).click();
          await page.getByRole('button', { name: '停止广播' }).waitFor();
          assert.equal(await page.getByLabel('房间显示名称').isDisabled(), true);
          assert.equal(await page.getByLabel('端口').inputValue(), '25570');
          assert.match(await page.getByTestId('lan-broadcast-error').innerText(), /QUARN_LAN=off/);
          await page.getByRole('button', { name: '停止广播' }).click();
          await page.getByRole('button', { name: '开始广播' }).waitFor();
        }
      } finally {
        await page.close();
      }
    }
  });
});
