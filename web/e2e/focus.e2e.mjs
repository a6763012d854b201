// Where the keyboard's focus lands and what the accessibility engine finds, in Chromium against
// the real backend with the loopback fakes: the wizard that closes as its install starts and the
// overview's links to an instance's mods leave the focus on a control of the page, not on its
// body; Enter on 启动游戏 keeps the focus on the launch control through the game (停止游戏) and
// back; the file input hidden in 浏览器选图 shows its focus on the button; and the market's
// detail breaks a description's long unbroken word instead of scrolling sideways.
//
// The market search and detail that carry the long word are answered by `__quarnTest.stub`: the
// fake catalogue has no such project. The launch is answered by the stub too, and the game's end
// is an event it delivers: the demo instance has no game to start.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { axeViolations } from './axe.mjs';
import { openWith, startSession, stopAll } from './session.mjs';

describe('focus and the accessibility engine', () => {
  let session, server, browser, root, home;

  before(async () => {
    session = await startSession('quarn-focus');
    ({ server, browser, root, home } = session);
  });

  after(() => stopAll(session));

  const settings = (extra = {}) => ({ 'quarn.settings': { root, source: 'official', selected: 'demo', ...extra } });
  /** What holds the focus: 'body', or the focused control's accessible name or text. */
  const focused = (page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body || !el.isConnected) return 'body';
      return el.getAttribute('aria-label') || el.textContent.trim() || el.tagName;
    });

  it('the wizard that closes as its install starts leaves the focus on the page', async () => {
    const empty = path.join(home.dir, 'wizard-root');
    mkdirSync(empty, { recursive: true });
    const page = await openWith(browser.context, server, { 'quarn.settings': { root: empty, source: 'official' } }, { returning: false });
    try {
      const wizard = page.getByRole('dialog', { name: '欢迎使用我的世界夸恩 — 快速向导' });
      await wizard.getByRole('button', { name: '下一步' }).click();
      await wizard.getByRole('button', { name: '下一步' }).click();
      const install = wizard.getByRole('button', { name: '一键安装最新正式版 1.20.1' });
      await install.focus();
      await page.keyboard.press('Enter');
      await wizard.waitFor({ state: 'detached' });
      assert.notEqual(await focused(page), 'body');
      assert.equal(await page.evaluate(() => !!document.activeElement.closest('main')), true, 'the focus is in the page');
    } finally {
      await page.close();
    }
  });

  it('a link of the overview to the mods leaves the focus on the mods entry', async () => {
    const page = await openWith(browser.context, server, settings());
    try {
      const card = page.locator('.game-card[data-id="demo"]');
      const link = card.getByRole('button', { name: '0 模组' });
      await link.focus();
      await page.keyboard.press('Enter');
      await card.waitFor({ state: 'detached' });
      const entry = page.getByRole('navigation', { name: '功能分类' }).locator('[aria-current="page"]');
      assert.equal(await entry.evaluate((el) => el === document.activeElement), true, `the focus is on ${await focused(page)}`);
    } finally {
      await page.close();
    }
  });

  it('Enter on 启动游戏 keeps the focus on the launch control while the game starts, runs and ends', async () => {
    const page = await openWith(browser.context, server, settings());
    try {
      await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
      const control = page.locator('.launchbar .launch-btn');
      /** What holds the focus, with the ring the keyboard's focus shows. */
      const focus = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          if (!el?.matches('.launch-btn')) return el === document.body ? 'body' : (el?.tagName ?? 'nothing');
          return `${el.querySelector('.launch-main').textContent}${el.matches(':focus-visible') ? ' (ring)' : ''}`;
        });
      for (const end of ['the game exits', 'the player stops it']) {
        await page.evaluate(() => window.__quarnTest.stub('launch_game', { ok: true, value: null, held: true }));
        await control.focus();
        await page.keyboard.press('Enter');
        await control.locator('.launch-main', { hasText: '请稍候…' }).waitFor();
        assert.equal(await focus(), '请稍候… (ring)', `while it starts (${end})`);
        await page.evaluate(() => window.__quarnTest.release('launch_game'));
        await control.locator('.launch-main', { hasText: '停止游戏' }).waitFor();
        assert.equal(await focus(), '停止游戏 (ring)', `while it runs (${end})`);
        if (end === 'the game exits') await page.evaluate(() => window.__quarnTest.emit('game-exit', 0));
        else await page.keyboard.press('Enter');
        await control.locator('.launch-main', { hasText: '启动游戏' }).waitFor();
        assert.equal(await focus(), '启动游戏 (ring)', `when ${end}`);
      }
    } finally {
      await page.close();
    }
  });

  it('the file input of 浏览器选图 shows its focus on the button', async () => {
    const page = await openWith(browser.context, server, settings());
    try {
      await page.locator('.top-user').click();
      const dialog = page.getByRole('dialog', { name: '角色皮肤衣柜 & 多账号管理' });
      await dialog.getByRole('heading', { name: '角色衣柜与账号登录' }).waitFor();
      // The wardrobe is the tab shown first for an offline player; else its button leads there.
      const wardrobe = dialog.getByRole('button', { name: '更换 / 导入角色皮肤' });
      if ((await wardrobe.count()) > 0) await wardrobe.click();
      await dialog.getByRole('button', { name: '选择本地 PNG 皮肤…' }).focus();
      await page.keyboard.press('Tab');
      const shown = await page.evaluate(() => {
        const input = document.activeElement;
        if (!(input instanceof HTMLInputElement) || input.type !== 'file') return 'the file input has no focus';
        const button = input.closest('label');
        const style = getComputedStyle(button);
        return style.boxShadow !== 'none' || style.outlineStyle !== 'none' ? 'shown' : 'not shown';
      });
      assert.equal(shown, 'shown');
    } finally {
      await page.close();
    }
  });

  it('the market detail breaks a long unbroken word of a description', async () => {
    const page = await openWith(browser.context, server, settings());
    try {
      const word = `https://example.org/${'averyveryverylongunbrokenword'.repeat(8)}`;
      await page.evaluate((word) => {
        const hit = {
          uid: 'mr:long-word',
          platform: 'modrinth',
          id: 'long-word',
          title: 'Long Word Mod',
          author: 'someone',
          summary: `A description with ${word} in it`,
          cn_summary: `带有超长单词的描述：${word}`,
          downloads: 12,
          icon_url: null,
          categories: ['utility'],
          project_type: 'mod',
          updated: '2024-01-01',
        };
        window.__quarnTest.stub('market_search', { ok: true, value: { hits: [hit], total_hits: 1, notice: null } });
        window.__quarnTest.stub('market_detail', { ok: true, value: { gallery: [], game_versions: ['1.20.1'] } });
      }, word);
      await page.locator('.top-tab', { hasText: '资源中心' }).click();
      await page.locator('.res-card[data-uid="mr:long-word"]').click();
      const dialog = page.getByRole('dialog', { name: 'Long Word Mod' });
      await dialog.getByTestId('detail-versions').waitFor();
      const body = dialog.locator('.modal-body');
      const sideways = await body.evaluate((el) => el.scrollWidth - el.clientWidth);
      assert.ok(sideways <= 0, `the body scrolls ${sideways} px sideways`);
      assert.deepEqual(await axeViolations(page), [], 'the detail dialog');
    } finally {
      await page.close();
    }
  });
});
