// The page in Chromium against the real backend (`quarn --serve --port 0`). Where a backend
// body cannot produce what a check needs (a game that exits, thousands of log lines), the test
// delivers that one event through the page's test hooks and says so; everything else goes to
// the backend. Screenshots of the main window land in web/e2e/artifacts/ (not committed).

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { holdToasts, launchBrowser, settled, startServer, tempDir } from './lib.mjs';
import { projectVersion } from './session.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.resolve(here, 'artifacts');

describe('the page against the real backend', () => {
  let home, server, browser, context;

  before(async () => {
    home = tempDir('quarn-ui-home-');
    server = await startServer({ home: home.dir });
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
    context = browser.context;
    // Test hooks on, and a returning user: no first-run wizard, no update centre at start.
    await context.addInitScript((version) => {
      window.__quarnE2E = true;
      if (localStorage.getItem('quarn.onboarded') === null) {
        localStorage.setItem('quarn.onboarded', '1');
        localStorage.setItem('quarn.lastSeenVersion', version);
      }
    }, projectVersion);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    home?.remove();
  });

  async function open() {
    const page = await context.newPage();
    await page.goto(server.url);
    await page.locator('.launchbar').waitFor();
    return page;
  }

  const toasts = (page) => page.locator('.toast-stack .toast');

  it('with no instance, start warns and leads to the versions page', async () => {
    const page = await open();
    const start = page.locator('.launch-btn');
    await assert.doesNotReject(start.getByText('下载游戏').waitFor());
    await start.click();
    const warn = page.locator('.toast.toast-warn');
    await warn.waitFor();
    assert.equal(await warn.locator('.toast-text').innerText(), '还没有安装游戏版本，先选一个版本下载吧！');
    assert.equal(await page.locator('.top-tab.active').innerText(), '客户端下载');
    await page.close();
  });

  it('a game that exits with a non-zero code gives the error toast whose action opens the log', async () => {
    const page = await open();
    // No game can run here: the backend's "game-exit" event is delivered through the hooks.
    await page.evaluate(() => window.__quarnTest.emit('game-exit', 1));
    const toast = page.locator('.toast.toast-error');
    await toast.waitFor();
    assert.equal(await toast.locator('.toast-text').innerText(), '游戏异常退出 (代码 1)');
    await toast.getByRole('button', { name: '查看日志' }).click();
    const viewer = page.getByTestId('log-viewer');
    await viewer.getByText('游戏已退出（退出码 1）').waitFor();
    assert.equal(await page.locator('.modal-head h2').innerText(), '游戏与任务日志');
    assert.equal(await toast.count(), 0, 'the action removes its toast');
    await page.close();
  });

  it('keeps the last 3000 log lines', async () => {
    const page = await open();
    // 3005 "log" events in one burst, delivered through the hooks.
    await page.evaluate(() => {
      for (let i = 1; i <= 3005; i++) window.__quarnTest.emit('log', { level: 'game', text: `line ${i}` });
    });
    await page.locator('.lb-stat-chip', { hasText: '日志(3000)' }).waitFor();
    await page.locator('.lb-stat-chip', { hasText: '日志' }).click();
    const rows = page.getByTestId('log-viewer').locator('.log-row');
    assert.equal(await rows.count(), 3000);
    const texts = await rows.allInnerTexts();
    assert.equal(texts.at(-1), 'line 3005');
    assert.ok(!texts.includes('line 5') && texts.includes('line 6'));
    await page.close();
  });

  it('shows at most three toasts, the newest ones', async () => {
    const page = await open();
    // The page holds each toast the moment it is added, so none runs out while the next is made.
    await holdToasts(page);
    await page.locator('.launch-btn').click(); // the warning of the first test, now the oldest
    await page.locator('.toast.toast-warn').waitFor();
    await page.getByRole('button', { name: '我的游戏' }).click();
    // Three visible update checks; each ends in a toast whatever the backend answers.
    for (let n = 2; n <= 4; n++) {
      const check = page.getByRole('button', { name: '检查更新', exact: true });
      await check.click();
      await page.waitForFunction((want) => document.querySelectorAll('.toast').length === Math.min(want, 3) &&
        !document.querySelector('.ann-status.checking'), n);
    }
    assert.equal(await toasts(page).count(), 3);
    assert.equal(await page.locator('.toast.toast-warn').count(), 0, 'the fourth toast pushed out the oldest');
    await page.close();
  });

  it('a danger confirmation takes Enter on the focused cancel button as a no', async () => {
    const page = await open();
    // No screen asks for a confirmation yet; the hooks ask through the one host.
    const ask = () =>
      page.evaluate(() => {
        window.__answer = undefined;
        window.__quarnTest.confirm({ title: '删除实例', message: '确定删除「1.20.1」？\n此操作不可撤销。', danger: true, confirmText: '删除' })
          .then((v) => (window.__answer = v));
      });
    const answer = () =>
      page.waitForFunction(() => window.__answer !== undefined && { value: window.__answer }).then(async (h) => (await h.jsonValue()).value);

    await ask();
    await page.getByRole('dialog', { name: '删除实例' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), '取消');
    await page.keyboard.press('Enter');
    assert.equal(await answer(), false);

    await ask();
    await page.getByRole('dialog', { name: '删除实例' }).waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await answer(), true);

    await ask();
    await page.getByRole('dialog', { name: '删除实例' }).waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await answer(), false);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await page.close();
  });

  it('draws an HD skin at its own scale in the account chip', async () => {
    const page = await open();
    // A 128-wide skin: its face (16,16)-(32,32) is red; what a 64-wide reading would take as
    // the face, (8,8)-(16,16), is blue; the hat layer is left transparent.
    await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = c.height = 128;
      const g = c.getContext('2d');
      g.fillStyle = '#0000ff';
      g.fillRect(8, 8, 8, 8);
      g.fillStyle = '#ff0000';
      g.fillRect(16, 16, 16, 16);
      const s = JSON.parse(localStorage.getItem('quarn.settings') || '{}');
      const account = { id: 'offline:hd', kind: 'offline', username: 'Alex', uuid: '0'.repeat(32), access_token: '', refresh_token: null,
        expires_at: null, ygg_server: null, ygg_server_name: null, skin: c.toDataURL('image/png'), skin_model: 'classic' };
      localStorage.setItem('quarn.settings', JSON.stringify({ ...s, accounts: [account], activeAccountId: account.id }));
    });
    await page.reload();
    const canvas = page.locator('.top-user canvas');
    await canvas.waitFor({ state: 'visible' });
    const pixels = await canvas.evaluate((el) => {
      const d = el.getContext('2d').getImageData(0, 0, 64, 64).data;
      const at = (x, y) => Array.from(d.slice((y * 64 + x) * 4, (y * 64 + x) * 4 + 4));
      return [at(1, 1), at(32, 32), at(62, 62)];
    });
    assert.deepEqual(pixels, [[255, 0, 0, 255], [255, 0, 0, 255], [255, 0, 0, 255]]);
    await page.evaluate(() => {
      const s = JSON.parse(localStorage.getItem('quarn.settings'));
      localStorage.setItem('quarn.settings', JSON.stringify({ ...s, accounts: [], activeAccountId: '' }));
    });
    await page.close();
  });

  it('looks finished in the light and dark themes (screenshots)', async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    for (const theme of ['light', 'dark']) {
      const page = await open();
      await page.evaluate((t) => {
        const s = JSON.parse(localStorage.getItem('quarn.settings') || '{}');
        localStorage.setItem('quarn.settings', JSON.stringify({ ...s, theme: t }));
      }, theme);
      await page.reload();
      await page.locator('.ann-board').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      await settled(page);
      await page.screenshot({ path: path.join(ARTIFACTS, `main-${theme}.png`) });
      await page.close();
    }
  });
});
