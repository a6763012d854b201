// The resource market in Chromium against the real backend and the loopback catalogue of
// tests/web/fake_services.cpp: both catalogues searched at once (with Chinese summaries), a
// search, an item's detail with its screenshot and game versions, and the install of a mod that
// requires another one into a Fabric instance prepared on disk (the files checked on disk); a
// mod whose required projects pass the cap, one of them unverified, says both; and a modpack one
// of whose files is gone, from the market or from disk, is a warning that names it, its instance
// listed and selected.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { eventually, launchBrowser, startServer, tempDir, zipOf } from './lib.mjs';
import { axeViolations } from './axe.mjs';
import { startFakes } from './fakes.mjs';
import { fabricInstance, projectVersion } from './session.mjs';

describe('the resource market', () => {
  let home, scratch, fakes, server, browser, page, root;

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-market-home-');
    scratch = tempDir('quarn-market-fakes-');
    root = path.join(home.dir, 'root');
    fabricInstance(root);
    fakes = await startFakes(fakeBinary, scratch.dir);
    server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: fakes.endpoints } });
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
    await browser.context.addInitScript(([gameRoot, version]) => {
      if (localStorage.getItem('quarn.onboarded') !== null) return;
      localStorage.setItem('quarn.onboarded', '1');
      localStorage.setItem('quarn.lastSeenVersion', version);
      localStorage.setItem('quarn.settings', JSON.stringify({ root: gameRoot, source: 'official', selected: 'fab' }));
    }, [root, projectVersion]);
    page = await browser.context.newPage();
    await page.goto(server.url);
    await page.locator('.launchbar').waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    fakes?.stop();
    home?.remove();
    scratch?.remove();
  });

  const cards = () => page.locator('.res-card');
  const titles = () => page.locator('.res-card .res-title').allInnerTexts().then((t) => t.join(' | '));

  it('shows both catalogues interleaved, with Chinese summaries, and nothing serious for the accessibility engine', async () => {
    await page.locator('.top-tab', { hasText: '资源中心' }).click();
    await eventually(titles, 'Just Enough Items | Sodium Extra | Sodium');
    assert.match(await page.locator('.res-card[data-uid="mr:sodium-extra"] .res-desc').innerText(), /钠的额外功能/);
    assert.match(await page.locator('.res-card[data-uid="cf:238222"] .res-desc').innerText(), /查看物品与合成配方/);
    assert.match(await page.locator('.check-label').innerText(), /仅显示适配 1\.20\.1 Fabric/);
    assert.deepEqual(await axeViolations(page), [], 'the market');
  });

  it('searches, opens a detail and installs a mod with the mod it requires', async () => {
    const box = page.getByRole('textbox', { name: '搜索资源' });
    await box.fill('sodium extra');
    await box.press('Enter');
    await eventually(titles, 'Sodium Extra');

    await cards().first().click();
    const dialog = page.getByRole('dialog', { name: 'Sodium Extra' });
    await dialog.waitFor();
    await dialog.getByTestId('detail-versions').waitFor();
    assert.equal(await dialog.getByTestId('detail-versions').innerText(), '支持的游戏版本：1.20、1.20.1');
    assert.equal(await dialog.getByAltText('截图一').count(), 1);
    assert.deepEqual(await axeViolations(page), [], 'the detail dialog');

    await dialog.getByRole('button', { name: '一键安装' }).click();
    await page.locator('.toast.toast-success .toast-text', { hasText: '已安装「Sodium Extra」（含前置依赖）' }).waitFor();
    const mods = path.join(root, 'versions', 'fab', 'mods');
    assert.ok(existsSync(path.join(mods, 'sodium-extra-0.5.jar')), 'the mod');
    assert.ok(existsSync(path.join(mods, 'sodium-0.5.3.jar')), 'the mod it requires');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('installs from CurseForge through the card and counts the mods on the home page', async () => {
    await page.getByRole('button', { name: '清除' }).click();
    const card = page.locator('.res-card[data-uid="cf:238222"]');
    await card.waitFor();
    await card.getByRole('button', { name: '一键安装' }).click();
    await page.locator('.toast.toast-success .toast-text', { hasText: '已安装「Just Enough Items」（含前置依赖）' }).waitFor();
    assert.ok(existsSync(path.join(root, 'versions', 'fab', 'mods', 'jei-1.20.1-fabric.jar')));
    await page.locator('.top-tab', { hasText: '我的游戏' }).click();
    await eventually(() => page.getByTestId('hero').locator('.hero-stat').first().innerText().then((t) => t.trim()), '3 个模组');
  });

  const toast = (kind, text) => page.locator(`.toast.toast-${kind} .toast-text`, { hasText: text });
  const searchFor = async (text) => {
    const box = page.getByRole('textbox', { name: '搜索资源' });
    await box.fill(text);
    await box.press('Enter');
  };

  it('a mod whose required projects pass the cap says what was left out and what could not be verified', async () => {
    await page.locator('.top-tab', { hasText: '资源中心' }).click();
    await searchFor('many deps');
    await eventually(titles, 'Many Deps');
    await cards().first().getByRole('button', { name: '一键安装' }).click();
    await toast('success', '已安装「Many Deps」（含前置依赖）').waitFor();
    await toast('warn', 'many-dep-3.jar：目录没有给出 SHA-1 校验值，只核对了文件大小，未能校验').waitFor();
    await toast('warn', '前置依赖超过 25 个项目，另有 1 项未安装').waitFor();
    const mods = path.join(root, 'versions', 'fab', 'mods');
    assert.ok(existsSync(path.join(mods, 'many-deps.jar')) && existsSync(path.join(mods, 'many-dep-24.jar')));
    assert.ok(!existsSync(path.join(mods, 'many-dep-25.jar')), 'the project past the cap');
  });

  it('a modpack that misses a file is a warning naming it, with its instance listed and selected', async () => {
    await page.getByRole('button', { name: '大型整合包' }).click();
    await searchFor('broken');
    await eventually(titles, 'Broken Pack');
    await cards().first().getByRole('button', { name: '一键安装' }).click();
    await toast('warn', '整合包「Broken Pack」已导入，但部分文件未能获取：gone.jar；下载整合包资源').waitFor();
    // The player waited on the market: the home page shows the new instance, selected.
    await page.locator('.game-card.active[data-id="Broken Pack"]').waitFor();
    assert.match(await page.getByTestId('hero').innerText(), /Broken Pack/);
    const game = path.join(root, 'versions', 'Broken Pack');
    assert.equal(readFileSync(path.join(game, 'config', 'broken.txt'), 'utf8'), 'still here');
    assert.ok(!existsSync(path.join(game, 'mods', 'gone.jar')));
  });

  it('a pack imported from disk whose one mod did not arrive is a warning that names that mod', async () => {
    // The same file the catalogue's broken pack names, no longer on Modrinth's CDN.
    const index = {
      formatVersion: 1,
      game: 'minecraft',
      name: 'Local Broken',
      versionId: '1.0',
      dependencies: { minecraft: '1.20.1' },
      files: [
        {
          path: 'mods/gone-here.jar',
          downloads: ['https://cdn.modrinth.com/data/gone/versions/g1/gone.jar'],
          hashes: { sha1: '0123456789abcdef0123456789abcdef01234567' },
          fileSize: 10,
        },
      ],
    };
    const pack = path.join(home.dir, 'local-broken.mrpack');
    writeFileSync(pack, zipOf({ 'modrinth.index.json': JSON.stringify(index), 'overrides/config/local.txt': 'here' }));
    await page.locator('.top-tab', { hasText: '客户端下载' }).click();
    await page.getByRole('button', { name: '导入本地整合包' }).click();
    const dialog = page.getByRole('dialog', { name: '导入本地整合包 (.mrpack / .quarn.zip)' });
    await dialog.getByRole('textbox', { name: '整合包文件' }).fill(pack);
    await dialog.getByRole('button', { name: '开始导入' }).click();
    await toast('warn', '整合包「Local Broken」已导入，但部分文件未能获取：gone-here.jar；').waitFor();
    assert.equal(readFileSync(path.join(root, 'versions', 'Local Broken', 'config', 'local.txt'), 'utf8'), 'here');
  });
});
