// The accessibility engine on every built screen, light and dark, in Chromium against the
// real backend with the loopback fakes: it finds nothing serious. A new screen belongs here.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { axeViolations } from './axe.mjs';
import { structureSession, tab } from './structure_session.mjs';

describe('the accessibility of the screens', () => {
  const s = structureSession();

  it('the accessibility engine finds nothing serious on any built screen, light and dark', async () => {
    for (const theme of ['dark', 'light']) {
      const page = await s.open({ theme });
      try {
        const check = async (what) => assert.deepEqual(await axeViolations(page), [], `${what} (${theme})`);
        await page.getByTestId('hero').waitFor();
        await page.locator('.ann-status:not(.checking)').waitFor();
        await check('home with an instance');
        await page.getByRole('button', { name: /Mod 模组管理/ }).click();
        await page.getByText('当前目录暂无内容').waitFor();
        await check('the mods sub page');
        await page.getByRole('button', { name: /游戏截图相册/ }).click();
        await page.getByText('还没有游戏截图').waitFor();
        await check('the screenshots sub page');
        await tab(page, '客户端下载').click();
        await page.locator('.ver-row').first().waitFor();
        await check('versions');
        await tab(page, '资源中心').click();
        await page.locator('.res-card').first().waitFor();
        await check('the market');
        await tab(page, '联机大厅').click();
        await page.locator('.srv-row .srv-stat').waitFor();
        await check('multiplayer: saved servers');
        await page.getByRole('button', { name: /^局域网 & 好友联机/ }).click();
        await page.getByTestId('lan-listen-error').waitFor();
        await check('multiplayer: LAN');
        await tab(page, '百宝箱设置').click();
        for (const [id, label] of [
          ['account', '游戏账号'],
          ['appearance', '界面外观'],
          ['download', '下载源设置'],
          ['runtime', '游戏运行'],
          ['storage', '存储目录'],
        ]) {
          await page.getByRole('navigation', { name: '设置分类' }).getByRole('button', { name: label }).click();
          await page.getByTestId(`settings-${id}`).waitFor();
          await check(`settings: ${label}`);
        }
      } finally {
        await page.close();
      }
    }
    const empty = await s.open({ withRoot: false });
    try {
      await empty.getByText('还没有安装 Minecraft').waitFor();
      assert.deepEqual(await axeViolations(empty), [], 'home without instances');
    } finally {
      await empty.close();
    }
  });
});
