// The mods page's tools in Chromium against the real backend and the loopback catalogue of
// tests/web/fake_services.cpp: the update check finds the two older jars the fakes wrote (one of
// them disabled) through Modrinth's version_files lookups, one mod is upgraded from its row (the
// new file replaces the old), the disabled one through "upgrade all" stays disabled, and the
// repair fetches the library that the latest log names as missing.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, startServer, tempDir } from './lib.mjs';
import { axeViolations } from './axe.mjs';
import { startFakes } from './fakes.mjs';
import { fabricInstance, openWith, stopAll } from './session.mjs';

describe('the mods page tools', () => {
  let home, scratch, fakes, server, browser, root, mods;

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-mods-home-');
    scratch = tempDir('quarn-mods-fakes-');
    fakes = await startFakes(fakeBinary, scratch.dir);
    // A Fabric instance for 1.20.1 whose own folder holds its mods (so it is its game directory).
    root = path.join(home.dir, 'root');
    const inst = fabricInstance(root);
    mods = path.join(inst, 'mods');
    mkdirSync(mods, { recursive: true });
    copyFileSync(path.join(scratch.dir, 'mods', 'lithium-1.0.jar'), path.join(mods, 'lithium-1.0.jar'));
    copyFileSync(path.join(scratch.dir, 'mods', 'ferritecore-1.0.jar'), path.join(mods, 'ferritecore-1.0.jar.disabled'));
    mkdirSync(path.join(inst, 'logs'), { recursive: true });
    writeFileSync(
      path.join(inst, 'logs', 'latest.log'),
      "[main/ERROR]: Mod 'Lithium' (lithium) 1.0.0 requires cloth_config 11.1, which is missing!\n",
    );
    server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: fakes.endpoints } });
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  });

  after(() => stopAll({ browser, server, fakes, dirs: [home, scratch] }));

  const row = (page, file) => page.locator(`.list-row[data-file="${file}"]`);
  const files = () => readdirSync(mods).filter((f) => f !== '.superseded').sort();

  it('checks for updates, upgrades one mod and then the rest, and repairs a missing library', async () => {
    const page = await openWith(browser.context, server, { 'quarn.settings': { root, selected: 'fab', source: 'official' } });
    try {
      await page.getByRole('button', { name: /Mod 模组管理/ }).click();
      await row(page, 'lithium-1.0.jar').waitFor();

      await page.getByRole('button', { name: '检查更新' }).click();
      await page.getByText('检测到 2 个 Mod 有新版本可升级！').waitFor();
      const upgradeLithium = row(page, 'lithium-1.0.jar').getByRole('button', { name: /升级 → 2\.0\.0/ });
      assert.equal(await upgradeLithium.getAttribute('title'), '从 1.0.0 升级至 2.0.0');
      await row(page, 'ferritecore-1.0.jar.disabled').getByRole('button', { name: /升级 → 2\.0\.0/ }).waitFor();
      assert.deepEqual(await axeViolations(page), [], 'the mods page with upgrades offered');

      // One mod from its row: the new file replaces the old one.
      await upgradeLithium.click();
      await page.getByText('已成功升级 1 个模组！').waitFor();
      await row(page, 'lithium-2.0.jar').waitFor();
      assert.deepEqual(files(), ['ferritecore-1.0.jar.disabled', 'lithium-2.0.jar']);

      // The rest: the disabled mod is upgraded and stays disabled.
      await page.getByRole('button', { name: '一键升级全部 (1)' }).click();
      await row(page, 'ferritecore-2.0.jar.disabled').waitFor();
      assert.match(await row(page, 'ferritecore-2.0.jar.disabled').getAttribute('class'), /disabled-row/);
      assert.deepEqual(files(), ['ferritecore-2.0.jar.disabled', 'lithium-2.0.jar']);
      assert.equal(await page.getByRole('button', { name: /一键升级全部/ }).count(), 0);

      // The log names cloth_config as missing: the repair fetches it under its Modrinth slug.
      await page.getByRole('button', { name: '修复缺失与冲突' }).click();
      await page.getByText('修复完成（共处理 1 项）：已自动补齐/升级依赖「cloth_config」→ cloth-config-11.1.jar').waitFor();
      await row(page, 'cloth-config-11.1.jar').waitFor();
      assert.ok(existsSync(path.join(mods, 'cloth-config-11.1.jar')));
      assert.deepEqual(files(), ['cloth-config-11.1.jar', 'ferritecore-2.0.jar.disabled', 'lithium-2.0.jar']);

      // Everything is current now.
      await page.getByRole('button', { name: '检查更新' }).click();
      await page.getByText('所有已识别的 Mod 均已是当前游戏版本的最新版！').waitFor();
    } finally {
      await page.close();
    }
  });

  it('says so when Modrinth cannot be reached, instead of calling the mods current', async () => {
    const page = await openWith(browser.context, server, { 'quarn.settings': { root, selected: 'fab', source: 'official' } });
    try {
      await page.getByRole('button', { name: /Mod 模组管理/ }).click();
      await row(page, 'lithium-2.0.jar').waitFor();
      await fetch(`${fakes.base}/control/catalogue/down`);
      await page.getByRole('button', { name: '检查更新' }).click();
      await page.getByText(/^检查更新失败：无法向 Modrinth 查询模组更新：/).waitFor();
      assert.equal(await page.getByText('所有已识别的 Mod 均已是当前游戏版本的最新版！').count(), 0);
    } finally {
      await fetch(`${fakes.base}/control/catalogue/up`);
      await page.close();
    }
  });
});
