// Failures in the player's words, in Chromium against the real backend: the loopback services are
// taken down in turn (the manifest answering 503 or a page that is no JSON, the content catalogue alone answering 502 and
// 503, then every service gone so that nothing answers at all, the content catalogue included,
// and a saved game server on a closed port) and the
// page's message is read. Each names what failed and the service's host, says "失败" once, is
// shown once (a notice, no toast beside it), and holds no address, no percent-encoding and no
// library's English.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, startServer, tempDir } from './lib.mjs';
import { closedPort, setManifest, startFakes } from './fakes.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

/** What every failure shown must be: short, and in the user's words. */
function assertUsersWords(text) {
  assert.ok(Array.from(text).length <= 160, `too long (${Array.from(text).length}): ${text}`);
  assert.doesNotMatch(text, /:\/\//, text);
  assert.doesNotMatch(text, /%[0-9A-F]{2}/i, text);
  assert.doesNotMatch(text, /Failed|Couldn't|Could not|error|resolve|Connection refused|SSL/, text);
  assert.doesNotMatch(text, /(\S{2,}失败[：:]\s*)\1/, text);
  assert.ok(text.split('失败').length <= 2, `"失败" said more than once: ${text}`);
}

/** The error toasts a page shows. */
const errorToasts = (page) => page.locator('.toast-error').count();

describe('failures as the player reads them', () => {
  let home, scratch, fakes, server, gone, browser, root, closed;

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-failures-home-');
    scratch = tempDir('quarn-failures-fakes-');
    root = demoRoot(home.dir);
    fakes = await startFakes(fakeBinary, scratch.dir);
    server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: fakes.endpoints } });
    // Every service gone: each origin the fakes serve leads to a port nothing listens on.
    closed = await closedPort();
    const map = JSON.parse(fs.readFileSync(fakes.endpoints, 'utf8'));
    for (const origin of Object.keys(map)) map[origin] = `http://127.0.0.1:${closed}`;
    const goneMap = path.join(scratch.dir, 'gone.json');
    fs.writeFileSync(goneMap, JSON.stringify(map));
    gone = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: goneMap } });
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  });

  after(async () => {
    await gone?.stop();
    await stopAll({ browser, server, fakes, dirs: [home, scratch] });
  });

  const open = (at) =>
    openWith(browser.context, at, {
      'quarn.settings': { root, source: 'official' },
      'quarn.servers': [{ name: '关闭的服', address: `127.0.0.1:${closed}` }],
    });
  const tab = (page, name) => page.locator('.top-tab', { hasText: name });

  /** The text of the failure a screen shows in place of its list. */
  async function shownError(at, tabName, testId) {
    const page = await open(at);
    try {
      await tab(page, tabName).click();
      const error = page.getByTestId(testId).locator('.error-notice-text');
      await error.waitFor();
      return await error.innerText();
    } finally {
      await page.close();
    }
  }
  const versionsError = (at) => shownError(at, '客户端下载', 'manifest-error');
  const catalogueError = (at) => shownError(at, '资源中心', 'market-error');

  it('the manifest service answering 503, on a refresh of the list', async () => {
    const page = await open(server);
    try {
      await tab(page, '客户端下载').click();
      await page.getByTestId('version-list').waitFor();
      await setManifest(fakes, 'down');
      await page.getByRole('button', { name: '刷新' }).click();
      const notice = page.getByTestId('manifest-error');
      await notice.waitFor();
      // The button was unavailable while it worked, and the focus stayed on it.
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), '刷新');
      const text = await notice.locator('.error-notice-text').innerText();
      assert.equal(text, '获取版本列表失败：piston-meta.mojang.com 服务器出错（HTTP 503 服务暂时不可用）');
      assertUsersWords(text);
      assert.equal(await errorToasts(page), 0);
    } finally {
      await setManifest(fakes, 'up');
      await page.close();
    }
  });

  it('the manifest service answering a page that is no version list', async () => {
    await setManifest(fakes, 'garbage');
    try {
      const text = await versionsError(server);
      // What failed and where, once: not the reader's "解析 JSON 失败" in place of the page's frame.
      assert.equal(text, '获取版本列表失败：piston-meta.mojang.com 返回的内容无法识别');
      assertUsersWords(text);
    } finally {
      await setManifest(fakes, 'up');
    }
  });

  it('the content catalogue alone answering 502 (the mirror) and 503 (Modrinth)', async () => {
    const catalogue = (state) => fetch(`${fakes.base}/control/catalogue/${state}`);
    const page = await open(server);
    try {
      await tab(page, '资源中心').click();
      const cards = page.locator('.res-card');
      await cards.first().waitFor();
      const found = await cards.count();
      // The search under the search box fails: its notice says so there, and what was found
      // before stays, said to be the earlier result.
      await catalogue('down');
      await page.getByRole('search').getByRole('button', { name: '搜索' }).click();
      const notice = page.getByTestId('market-error');
      await notice.waitFor();
      const text = await notice.locator('.error-notice-text').innerText();
      assert.equal(text, '获取资源列表失败：CurseForge 与 Modrinth 都出错（HTTP 502、HTTP 503）');
      assertUsersWords(text);
      assert.equal(await errorToasts(page), 0);
      assert.match(await notice.innerText(), /下面是上次获取到的结果/);
      assert.equal(await cards.count(), found);
      // The notice sits right under the search control, above the results.
      const [box, shown] = [await page.getByRole('search').boundingBox(), await notice.boundingBox()];
      assert.ok(shown.y > box.y, 'the notice is below the search box');
      assert.ok(shown.y < (await cards.first().boundingBox()).y, 'the notice is above the results');
      // A fresh page has nothing to keep: the failure is not shown as an empty result.
      const fresh = await open(server);
      try {
        await tab(fresh, '资源中心').click();
        await fresh.getByTestId('market-error').waitFor();
        assert.equal(await fresh.locator('.res-card').count(), 0);
        assert.equal(await fresh.locator('.market-empty').count(), 0);
        assert.equal(await fresh.getByTestId('market-total').count(), 0);
      } finally {
        await fresh.close();
      }
      // Back up: trying again shows the results and the notice goes.
      await catalogue('up');
      await notice.getByRole('button', { name: '重试' }).click();
      // The notice goes when the search starts again; the cards come back when it is answered.
      await notice.waitFor({ state: 'detached' });
      await cards.nth(found - 1).waitFor();
      assert.equal(await cards.count(), found);
      assert.equal(await notice.count(), 0);
    } finally {
      await catalogue('up');
      await page.close();
    }
  });

  it('every service gone: nothing answers at all', async () => {
    const versions = await versionsError(gone);
    assert.match(versions, /^获取版本列表失败：.*无法连接到 piston-meta\.mojang\.com（连接被拒绝）$/);
    assertUsersWords(versions);
    const catalogue = await catalogueError(gone);
    assert.equal(catalogue, '获取资源列表失败：CurseForge 与 Modrinth 都没有响应（无法连接）');
    assertUsersWords(catalogue);
  });

  it('a saved game server on a closed port', async () => {
    const page = await open(server);
    try {
      await tab(page, '联机大厅').click();
      const status = page.locator(`.srv-row[data-address="127.0.0.1:${closed}"] [data-testid="server-status"]`);
      await page.waitForFunction(
        (address) =>
          document.querySelector(`.srv-row[data-address="${address}"] [data-testid="server-status"]`)?.textContent?.includes('连接被拒绝'),
        `127.0.0.1:${closed}`,
      );
      const text = await status.innerText();
      assert.match(text, new RegExp(`无法连接到 127\\.0\\.0\\.1:${closed}（连接被拒绝，请确认服务器已开启、地址和端口正确）`));
      assertUsersWords(text);
    } finally {
      await page.close();
    }
  });
});
