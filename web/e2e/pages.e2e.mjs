// The page's structure in Chromium against the real backend with the loopback fakes: a failed
// manifest is an error with a retry that works once the service is back; at the narrowest
// window every launch-bar action can be reached; the dialogs keep the keyboard focus and only
// the top one answers Escape. The accessibility engine's rounds are pages_a11y_*.e2e.mjs.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { eventually } from './lib.mjs';
import { setManifest } from './fakes.mjs';
import { structureSession, tab } from './structure_session.mjs';

describe('the page structure', () => {
  const s = structureSession();

  it('the versions page shows a failed manifest as an error whose retry works once the service is back', async () => {
    await setManifest(s.fakes, 'down');
    const page = await s.open();
    try {
      await tab(page, '客户端下载').click();
      const error = page.getByTestId('manifest-error');
      await error.waitFor();
      assert.match(await error.innerText(), /获取版本列表失败：/);
      assert.equal(await page.getByText('没有找到匹配的版本').count(), 0);
      assert.match(await page.getByTestId('versions-subtitle').innerText(), /^最新正式版：获取失败/);

      // Still down: the retry fails again and says so.
      await error.getByRole('button', { name: '重试' }).click();
      await error.waitFor();

      await setManifest(s.fakes, 'up');
      await error.getByRole('button', { name: '重试' }).click();
      await page.locator('.ver-row').first().waitFor();
      assert.deepEqual(await page.locator('.ver-row .ver-num').allInnerTexts(), ['Minecraft 1.20.1', 'Minecraft 1.19.4']);
      assert.equal(await error.count(), 0);
      assert.match(await page.getByTestId('versions-subtitle').innerText(), /^最新正式版：1\.20\.1/);
    } finally {
      await setManifest(s.fakes, 'up');
      await page.close();
    }
  });

  it('at 960 px every launch-bar action is shown, unclipped and on top; toasts leave the search box free', async () => {
    const page = await s.open({ width: 960 });
    try {
      await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
      const bar = page.locator('.launchbar');
      const actions = [
        bar.locator('.lb-inst-btn'),
        bar.locator('.lb-stat-chip[title="点击切换出战角色"]'),
        bar.locator('.lb-stat-chip[title="点击调整分配内存"]'),
        bar.getByRole('button', { name: '版本目录' }),
        bar.getByRole('button', { name: '崩溃诊断' }),
        bar.getByRole('button', { name: /公告|有更新/ }),
        bar.getByRole('button', { name: /^日志/ }),
        bar.locator('.launch-btn'),
      ];
      for (const action of actions) {
        const reachable = await action.evaluate((el) => {
          const r = el.getBoundingClientRect();
          if (r.width < 16 || r.height < 16 || r.left < 0 || r.right > window.innerWidth) return 'outside the window';
          // Not cut off by a scrolling or hidden-overflow ancestor, and the topmost thing at its centre.
          for (let a = el.parentElement; a; a = a.parentElement) {
            const box = a.getBoundingClientRect();
            if (getComputedStyle(a).overflow !== 'visible' && (r.left < box.left - 1 || r.right > box.right + 1)) return 'clipped';
          }
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return el.contains(hit) ? 'ok' : `covered by ${hit?.className}`;
        });
        assert.equal(reachable, 'ok', `${await action.getAttribute('aria-label') ?? await action.innerText()}: ${reachable}`);
      }
      // And each one works: the log chip opens the log.
      await bar.getByRole('button', { name: /^日志/ }).click();
      await page.getByRole('dialog', { name: '游戏与任务日志' }).waitFor();
      await page.keyboard.press('Escape');

      // Three toasts (the folder chip's failure says so) do not cover the versions search box.
      await tab(page, '客户端下载').click();
      await page.locator('.ver-row').first().waitFor();
      for (let i = 0; i < 3; i++) await bar.getByRole('button', { name: '版本目录' }).click();
      await eventually(() => page.locator('.toast').count(), 3);
      assert.match(await page.locator('.toast-text').first().innerText(), /^打开版本目录失败：/);
      const search = page.getByLabel('筛选版本号');
      assert.equal(
        await search.evaluate((el) => {
          const r = el.getBoundingClientRect();
          return el === document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        }),
        true,
      );
    } finally {
      await page.close();
    }
  });

  it('the version picker says whether it is open and closes on Escape', async () => {
    const page = await s.open();
    try {
      const picker = page.locator('.lb-inst-btn');
      await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
      assert.equal(await picker.getAttribute('aria-expanded'), 'false');
      await picker.click();
      await page.locator('.lb-popover').waitFor();
      assert.equal(await picker.getAttribute('aria-expanded'), 'true');
      await page.keyboard.press('Escape');
      await page.locator('.lb-popover').waitFor({ state: 'detached' });
      assert.equal(await picker.getAttribute('aria-expanded'), 'false');
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('lb-inst-btn')), true);
    } finally {
      await page.close();
    }
  });

  it('Tab stays inside an open dialog, and the focus returns to the opener when it closes', async () => {
    const page = await s.open();
    try {
      const chip = page.locator('.launchbar').getByRole('button', { name: /^日志/ });
      await chip.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: '游戏与任务日志' });
      await dialog.waitFor();
      const inside = () => dialog.evaluate((d) => d.contains(document.activeElement));
      const seen = new Set();
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press(i < 6 ? 'Tab' : 'Shift+Tab');
        assert.equal(await inside(), true, `focus left the dialog after ${i + 1} presses`);
        seen.add(await page.evaluate(() => document.activeElement?.textContent || document.activeElement?.getAttribute('aria-label')));
      }
      assert.ok(seen.size >= 3, `Tab visits the dialog's controls: ${[...seen].join(', ')}`);
      // A click on the page behind the mask does not take the focus out either.
      await page.mouse.click(5, 400);
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await chip.evaluate((el) => el === document.activeElement), true);
    } finally {
      await page.close();
    }
  });

  it('keyboard focus is drawn on the top tabs, the launch button and filled buttons', async () => {
    const page = await s.open();
    try {
      await page.getByTestId('hero').waitFor();
      for (const selector of ['.top-tab.active', '.launch-btn', '[data-testid="hero"] .btn-primary']) {
        const target = page.locator(selector).first();
        // A key press first, so that the browser draws focus as it does for the keyboard.
        await page.keyboard.press('Shift');
        await target.focus();
        const ring = await target.evaluate((el) => {
          const s = getComputedStyle(el);
          return { visible: el.matches(':focus-visible'), style: s.outlineStyle, width: parseFloat(s.outlineWidth) };
        });
        assert.deepEqual(ring, { visible: true, style: 'solid', width: 3 }, selector);
      }
    } finally {
      await page.close();
    }
  });

  it('Escape closes only the top dialog', async () => {
    const page = await s.open();
    try {
      await page.locator('.top-upd-btn').click();
      const centre = page.getByRole('dialog', { name: '更新日志公告 & 自动更新中心' });
      await centre.waitFor();
      // No built screen asks a question over a dialog yet: the test hooks ask through the one host.
      await page.evaluate(() => {
        window.__answer = undefined;
        window.__quarnTest.confirm({ title: '放弃修改', message: '确定放弃？' }).then((v) => (window.__answer = v));
      });
      const confirm = page.getByRole('dialog', { name: '放弃修改' });
      await confirm.waitFor();
      await page.keyboard.press('Escape');
      await confirm.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => window.__answer), false);
      assert.equal(await centre.isVisible(), true, 'the dialog under the confirmation stays');
      await page.keyboard.press('Escape');
      await centre.waitFor({ state: 'detached' });
    } finally {
      await page.close();
    }
  });
});
