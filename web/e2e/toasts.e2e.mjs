// Toasts as the player reads them, in Chromium against the real backend with the loopback fakes:
// under an open dialog every toast shows whole from its first line beside the others, a long one
// scrolls inside its toast and does not run out unread, a warning that stays is read to its end
// and closed by pointer and by keyboard, and the dialog's buttons never move; the update centre
// keeps room for its history with its source settings open; warnings that stay fold away after a
// while, leaving the page's controls free, and come back, closing one by one with the focus kept;
// later toasts never take a folded warning away nor shorten another toast's time; a reload of the
// tab brings back the warnings not yet closed and the toasts in sight, never one closed.
//
// A pack import that ends with files missing, and an update check that fails, are answered by
// `__quarnTest.stub` with the backend's own words: the fakes have no pack that lacks files and
// no update source.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, launchBrowser } from './lib.mjs';
import { boxOf, reachability, toastsOverDialog, toastsUnread } from './layout.mjs';
import { openWith, startSession, stopAll } from './session.mjs';

/** A pack import's answer for a pack made but for five files, as the backend words it. */
const partial = (pack) =>
  `整合包「${pack}」已导入，但部分文件未能获取：broken-1-1.0.0.jar、broken-2-1.0.0.jar、broken-3-1.0.0.jar 等 5 个；` +
  '下载整合包资源：5 个文件没能下载：127.0.0.1 上找不到请求的内容（HTTP 404 资源不存在），可尝试切换下载源后重试';

// A failed update check whose sentence is near the page's limit of 160 characters.
const LONG_CAUSE =
  '无法连接到 updates.example.org（连接被拒绝）：已依次尝试程序配置文件中的更新源与页面中填写的更新源，两处都没有应答，' +
  '请检查网络连接、代理设置与防火墙后稍后重试；如仍失败，可在更新源配置中换用可以访问的发布仓库或更新清单的地址';

describe('toasts as the player reads them', () => {
  let session, server, browser, root;

  before(async () => {
    session = await startSession('quarn-toasts');
    ({ server, browser, root } = session);
  });

  after(() => stopAll(session));

  async function open(width, height) {
    const page = await openWith(browser.context, server, { 'quarn.settings': { root, source: 'official', selected: 'demo' } }, { width });
    await page.setViewportSize({ width, height });
    await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
    return page;
  }

  /**
   * Starts the import of a pack from the versions page whose answer is `partial(pack)`, a warning
   * that stays; with `held` the answer waits for `__quarnTest.release('import_pack')`.
   */
  async function importPartly(page, pack, held = false) {
    await page.evaluate(([text, held]) => window.__quarnTest.stub('import_pack', { ok: false, value: text, held }), [partial(pack), held]);
    await page.locator('.top-tab', { hasText: '客户端下载' }).click();
    await page.getByRole('button', { name: '导入本地整合包' }).click();
    const dialog = page.getByRole('dialog', { name: '导入本地整合包 (.mrpack / .quarn.zip)' });
    await dialog.getByRole('textbox', { name: '整合包文件' }).fill(`/packs/${pack}.zip`);
    await dialog.getByRole('button', { name: '开始导入' }).click();
    const warning = page.locator('.toast-warn', { hasText: `整合包「${pack}」已导入` });
    if (!held) await warning.waitFor();
    return warning;
  }

  /** Whether the last character of the toast's text is in sight inside its toast. */
  const endInSight = (toast) =>
    toast.locator('.toast-text').evaluate((text) => {
      const range = document.createRange();
      const node = text.lastChild;
      range.setStart(node, node.data.length - 1);
      range.setEnd(node, node.data.length);
      const c = range.getBoundingClientRect();
      const box = text.getBoundingClientRect();
      return c.top >= box.top - 0.5 && c.bottom <= box.bottom + 0.5 && c.bottom <= innerHeight;
    });

  const focusedIn = (locator) => locator.evaluate((el) => el.contains(document.activeElement));

  /**
   * A browser of its own whose page runs on the check's clock, paused: a toast's time passes when
   * the check says so, however busy the machine. Close it with `own.close()`.
   */
  async function openOnClock() {
    const own = await launchBrowser({ viewport: { width: 1240, height: 800 }, reducedMotion: 'reduce' });
    try {
      await own.context.addInitScript(() => (window.__quarnE2E = true));
      const page = await openWith(own.context, server, { 'quarn.settings': { root, source: 'official', selected: 'demo' } }, { width: 1240 });
      await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await page.mouse.move(1, 1);
      return { own, page };
    } catch (e) {
      await own.close();
      throw e;
    }
  }

  /** On the check's clock: a pack made but for some files for each of `packs`, each warning shown and folded away. */
  async function foldedWarnings(page, packs) {
    for (const pack of packs) {
      // The stub answers on the page's clock.
      const warning = await importPartly(page, pack, true);
      await page.evaluate(() => window.__quarnTest.release('import_pack'));
      await page.clock.runFor(1);
      await warning.waitFor();
      // Its time in sight: it folds away into the count.
      await page.clock.runFor(6000);
      await warning.waitFor({ state: 'detached' });
    }
  }

  /** The launch bar's count of `n` folded warnings. */
  const foldedCount = (page, n) => page.getByRole('button', { name: `显示 ${n} 条未关闭的提醒` });

  it('under an open dialog every toast is read whole, and the dialog holds still', async () => {
    for (const [width, height] of [
      [960, 620],
      [1240, 800],
    ]) {
      const where = `${width}x${height}`;
      const page = await open(width, height);
      try {
        // The pack's answer arrives while the update centre is open.
        const warning = await importPartly(page, '大型整合', true);
        await page.locator('.top-upd-btn').click();
        const centre = page.getByRole('dialog', { name: '更新日志公告 & 自动更新中心' });
        await centre.waitFor();
        await page.evaluate(() => window.__quarnTest.release('import_pack'));
        await warning.waitFor();
        await centre.locator('summary', { hasText: '更新源配置' }).click();
        // The history keeps a usable height with the source settings open.
        const history = centre.getByRole('region', { name: '历史版本更新内容' });
        const historyHeight = await history.evaluate((el) => el.getBoundingClientRect().height);
        assert.ok(historyHeight >= 100, `${where}: the history is ${historyHeight} px tall`);

        // A long failure of the check (the centre then says so in its banner), then a short error
        // with its action: the centre's buttons stay where they were drawn.
        const known = centre.getByRole('button', { name: '知道了' });
        const check = centre.getByRole('button', { name: '立即检查更新' });
        await page.evaluate((cause) => window.__quarnTest.stub('updater_ctl:check', { ok: false, value: cause }), LONG_CAUSE);
        await check.click();
        const long = page.locator('.toast-error', { hasText: '检查更新失败' });
        await long.waitFor();
        const drawn = [await boxOf(known), await boxOf(check)];
        const stillDrawn = async (when) => assert.deepEqual([await boxOf(known), await boxOf(check)], drawn, `${where}: the buttons moved ${when}`);
        await page.evaluate(() => window.__quarnTest.emit('game-exit', 1));
        const short = page.locator('.toast-error', { hasText: '游戏异常退出 (代码 1)' });
        await short.waitFor();
        await page.mouse.move(1, 1);

        assert.equal(await page.locator('.toast').count(), 3);
        assert.equal(await toastsOverDialog(page), '', where);
        assert.deepEqual(await toastsUnread(page), [], where);
        await stillDrawn('as the toasts came');

        // The short error runs out; the long one, older, is still there: what is out of sight of
        // it has not been read.
        await short.waitFor({ state: 'detached' });
        assert.equal(await long.count(), 1, `${where}: the long error ran out under the dialog`);

        // The warning shows that its text goes on (whatever scrollbars the system draws), until
        // it is read to its end with the wheel; then it is closed from the dialog by keyboard.
        const more = warning.locator('.toast-more');
        assert.equal(await more.isVisible(), true, `${where}: the cut warning shows no sign that it goes on`);
        assert.equal(await endInSight(warning), false, where);
        const text = warning.locator('.toast-text');
        const textBox = await text.boundingBox();
        const signBox = await more.boundingBox();
        assert.ok(signBox.y + signBox.height <= textBox.y + textBox.height + 0.5 && signBox.y >= textBox.y, `${where}: the sign lies outside the text`);
        await page.mouse.move(textBox.x + textBox.width / 2, textBox.y + textBox.height / 2);
        for (let i = 0; i < 40 && !(await endInSight(warning)); i++) await page.mouse.wheel(0, 40);
        assert.equal(await endInSight(warning), true, `${where}: the warning's end cannot be brought into sight`);
        await more.waitFor({ state: 'detached' });
        await page.mouse.move(1, 1);
        await check.focus();
        const close = warning.getByRole('button', { name: '关闭' });
        let presses = 0;
        while (!(await focusedIn(close)) && presses < 30) {
          await page.keyboard.press('Tab');
          presses++;
        }
        assert.ok(await focusedIn(close), `${where}: Tab never reached the warning's 关闭`);
        await page.keyboard.press('Enter');
        await warning.waitFor({ state: 'detached' });
        // The focus is on the toast beside it, not dropped to the page's body.
        assert.equal(await focusedIn(long), true, `${where}: the focus went elsewhere`);

        // The long error closes by pointer; the dialog has not moved through any of it.
        await long.getByRole('button', { name: '关闭' }).click();
        await long.waitFor({ state: 'detached' });
        await stillDrawn('as the toasts went');
        await page.keyboard.press('Escape');
        await centre.waitFor({ state: 'detached' });
      } finally {
        await page.close();
      }
    }
  });

  it('warnings that stay fold away and leave the page free, and come back to be closed by keyboard', async () => {
    const page = await open(960, 620);
    try {
      await importPartly(page, '第一个整合');
      await importPartly(page, '第二个整合');
      await page.locator('.top-tab', { hasText: '客户端下载' }).click();
      // An error that arrives after the warnings, with the pointer away from them all: when it
      // has run out, they have been shown as long as it has.
      await page.mouse.move(1, 1);
      await page.evaluate(() => window.__quarnTest.emit('game-exit', 2));
      const witness = page.locator('.toast-error', { hasText: '游戏异常退出 (代码 2)' });
      await witness.waitFor();
      await witness.waitFor({ state: 'detached' });

      assert.equal(await page.locator('.toast').count(), 0, 'the warnings still cover the page');
      const folded = page.getByRole('button', { name: '显示 2 条未关闭的提醒' });
      assert.equal(await reachability(folded), 'ok');
      for (const name of ['配置安装', '导入本地整合包']) {
        const control = page.locator('main').getByRole('button', { name }).first();
        if ((await control.count()) > 0) assert.equal(await reachability(control), 'ok', name);
      }

      // By keyboard: they come back, and each 关闭 hands the focus on.
      await folded.focus();
      await page.keyboard.press('Enter');
      const warnings = page.locator('.toast-warn');
      await eventually(() => warnings.count(), 2);
      assert.equal(await focusedIn(warnings.first()), true, 'the focus is on the first warning');
      await page.keyboard.press('Enter');
      await eventually(() => warnings.count(), 1);
      assert.equal(await focusedIn(warnings.first()), true, 'the focus moved to the other warning');
      await page.keyboard.press('Enter');
      await eventually(() => warnings.count(), 0);
      // The count went with them: the focus is on the launch bar's control beside where it was,
      // a control that shows the focus, not the page's body nor the page itself.
      const focused = await page.evaluate(() => ({
        tag: document.activeElement?.tagName,
        ring: document.activeElement?.matches(':focus-visible') ?? false,
        inBar: !!document.activeElement?.closest('.launchbar'),
      }));
      assert.deepEqual(focused, { tag: 'BUTTON', ring: true, inBar: true });
    } finally {
      await page.close();
    }
  });

  it('warnings that stay are never dropped by later toasts, and no toast loses time to them', async () => {
    const { own, page } = await openOnClock();
    try {
      const folded = (n) => foldedCount(page, n);
      await foldedWarnings(page, ['甲', '乙', '丙']);
      await folded(3).waitFor();

      // Errors a second apart: each shows its whole 6 s beside the folded warnings.
      const error = (code) => page.locator('.toast-error', { hasText: `游戏异常退出 (代码 ${code})` });
      const exit = (code) => page.evaluate((code) => window.__quarnTest.emit('game-exit', code), code);
      for (const code of [1, 2, 3]) {
        await exit(code);
        await error(code).waitFor();
        if (code < 3) await page.clock.runFor(1000);
      }
      assert.equal(await page.locator('.toast-error').count(), 3);
      assert.equal(await folded(3).count(), 1, 'a later toast took a folded warning away');
      await page.clock.runFor(3900);
      assert.equal(await error(1).count(), 1, 'the first error ran out before its time');
      await page.clock.runFor(200);
      await error(1).waitFor({ state: 'detached' });

      // More toasts than there is room for: the folded warnings stay, every one.
      for (const code of [4, 5, 6, 7]) await exit(code);
      await error(7).waitFor();
      assert.equal(await folded(3).count(), 1, 'later toasts took a folded warning away');
      await page.clock.runFor(6100);
      await error(7).waitFor({ state: 'detached' });
      assert.equal(await page.locator('.toast').count(), 0);

      // All three are read and closed, one by one.
      await folded(3).click();
      const warnings = page.locator('.toast-warn');
      await eventually(() => warnings.count(), 3);
      for (let left = 3; left > 0; left--) {
        await warnings.first().getByRole('button', { name: '关闭' }).click();
        await eventually(() => warnings.count(), left - 1);
      }
      assert.equal(await page.getByRole('button', { name: /未关闭的提醒/ }).count(), 0);
    } finally {
      await own.close();
    }
  });

  it('a reload brings back the folded warnings and the toasts in sight, and none that was closed', async () => {
    // On the check's clock nothing runs out or folds while the check looks, and the clock goes on
    // from where it was after a reload.
    const { own, page } = await openOnClock();
    try {
      const folded = (n) => foldedCount(page, n);
      await foldedWarnings(page, ['甲', '乙', '丙', '丁']);
      await page.locator('.top-tab', { hasText: '我的游戏' }).click();
      // 甲 is read and closed; 乙 and 丙 stay in sight with an error, 丁 stays folded.
      await folded(4).click();
      const warnings = page.locator('.toast-warn');
      await eventually(() => warnings.count(), 3);
      await warnings.first().getByRole('button', { name: '关闭' }).click();
      await eventually(() => warnings.count(), 2);
      await page.evaluate(() => window.__quarnTest.emit('game-exit', 5));
      await page.locator('.toast-error').waitFor();
      const shown = () =>
        page.evaluate(() =>
          [...document.querySelectorAll('.toast-stack .toast')].map((t) => {
            const pack = /整合包「(.)」/.exec(t.textContent);
            return pack ? `warn:${pack[1]}` : `${t.className.replace('toast toast-', '')}:${t.querySelector('.toast-text').textContent}`;
          }),
        );
      const before = await shown();
      assert.deepEqual(before, ['warn:乙', 'warn:丙', 'error:游戏异常退出 (代码 5)']);

      /** Loads the page again; the loader waits two frames of the check's clock. */
      const reload = async () => {
        await page.reload();
        await page.clock.runFor(50);
        await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
      };
      await reload();
      assert.deepEqual(await shown(), before);
      assert.equal(await folded(1).count(), 1, 'the folded warning did not come back');
      // Unfolded, it is 丁: 甲, closed, never comes back.
      await folded(1).click();
      await eventually(() => warnings.count(), 3);
      assert.deepEqual((await shown()).filter((t) => t.startsWith('warn:')), ['warn:乙', 'warn:丙', 'warn:丁']);

      // Every one closed: a reload brings none back.
      for (let left = 3; left > 0; left--) {
        await warnings.first().getByRole('button', { name: '关闭' }).click();
        await eventually(() => warnings.count(), left - 1);
      }
      await page.locator('.toast').first().waitFor({ state: 'detached' });
      await reload();
      assert.deepEqual(await shown(), []);
      assert.equal(await page.getByRole('button', { name: /未关闭的提醒/ }).count(), 0);
    } finally {
      await own.close();
    }
  });
});
