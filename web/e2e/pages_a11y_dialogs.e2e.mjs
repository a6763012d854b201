// The accessibility engine on every built dialog and on the first-run wizard, dark (first, in
// the fresh browser profile) and light, in Chromium against the real backend with the loopback
// fakes: it finds nothing serious. A new dialog belongs here.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { axeViolations } from './axe.mjs';
import { structureSession, tab } from './structure_session.mjs';

describe('the accessibility of the dialogs', () => {
  const s = structureSession();

  it('the accessibility engine finds nothing serious on any built dialog, dark and light', async () => {
    for (const theme of ['dark', 'light']) await dialogsIn(theme);
  });

  async function dialogsIn(theme) {
    const page = await s.open({ theme });
    const check = async (name) => {
      await page.getByRole('dialog', { name }).waitFor();
      assert.deepEqual(await axeViolations(page), [], `${name} (${theme})`);
    };
    const close = async (name) => {
      await page.keyboard.press('Escape');
      await page.getByRole('dialog', { name }).waitFor({ state: 'detached' });
    };
    try {
      await page.getByTestId('hero').waitFor();
      const dialogs = [
        ['游戏与任务日志', () => page.locator('.launchbar').getByRole('button', { name: /^日志/ }).click()],
        ['更新日志公告 & 自动更新中心', () => page.locator('.top-upd-btn').click()],
        ['角色皮肤衣柜 & 多账号管理', () => page.locator('.top-user').click()],
        ['版本单独设置 — demo', () => page.getByTestId('hero').getByRole('button', { name: '版本设置' }).click()],
        ['重命名游戏版本', () => page.getByTestId('hero').getByRole('button', { name: '重命名该版本' }).click()],
        ['智能崩溃与日志体检 — demo', () => page.getByTestId('hero').getByRole('button', { name: '崩溃与日志诊断' }).click()],
      ];
      for (const [name, openIt] of dialogs) {
        await openIt();
        await check(name);
        await close(name);
      }
      await page.locator('.game-card[data-id="demo"]').getByRole('button', { name: '删除该版本' }).click();
      await check('删除游戏版本');
      await close('删除游戏版本');

      await tab(page, '客户端下载').click();
      await page.locator('.ver-row[data-id="1.20.1"]').getByRole('button', { name: '配置安装' }).click();
      const install = page.getByRole('dialog', { name: '安装 Minecraft 1.20.1' });
      await install.getByRole('button', { name: 'Fabric', exact: true }).click();
      await install.getByRole('combobox').waitFor();
      await check('安装 Minecraft 1.20.1');
      await install.getByRole('button', { name: 'Forge', exact: true }).click();
      await install.getByTestId('loader-error').waitFor();
      await check('安装 Minecraft 1.20.1');
      await close('安装 Minecraft 1.20.1');
      await page.getByRole('button', { name: '导入本地整合包' }).click();
      await check('导入本地整合包 (.mrpack / .quarn.zip)');
      await close('导入本地整合包 (.mrpack / .quarn.zip)');
    } finally {
      await page.close();
    }
    const fresh = await s.open({ fresh: true, theme });
    try {
      const wizard = fresh.getByRole('dialog', { name: '欢迎使用我的世界夸恩 — 快速向导' });
      await wizard.waitFor();
      // The root holds an instance, so the wizard ends after the account step.
      await wizard.locator('.wizard-step.current', { hasText: '确认存储目录' }).waitFor();
      assert.deepEqual(await axeViolations(fresh), [], `the wizard: root (${theme})`);
      await wizard.getByRole('button', { name: '下一步' }).click();
      await wizard.locator('.wizard-step.current', { hasText: '设置游戏账号' }).waitFor();
      await wizard.locator('.wizard-step.done', { hasText: '已检测到版本' }).waitFor();
      assert.deepEqual(await axeViolations(fresh), [], `the wizard: account (${theme})`);
    } finally {
      await fresh.close();
    }
  }
});
