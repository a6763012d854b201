// Modpacks and worlds in Chromium against the real backend (`quarn --serve --port 0`) and the
// loopback fakes: a Modrinth pack dropped on the window is previewed, imported (the game from
// the Mojang fake, the pack's file fetched and checked by SHA-1, its overrides unpacked) and
// started with the stand-in game; a dropped world archive is installed into it and backed up
// from the worlds page, the archive landing in the root's "backups" folder, which is opened.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, startServer, tempDir, zipOf } from './lib.mjs';
import { axeViolations } from './axe.mjs';
import { startFakes } from './fakes.mjs';
import { projectVersion, stopAll } from './session.mjs';

describe('modpacks and worlds', () => {
  let home, scratch, fakes, server, browser, page, root, packPath, worldPath, opened;

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-worlds-home-');
    scratch = tempDir('quarn-worlds-fakes-');
    root = path.join(home.dir, 'game root');
    fakes = await startFakes(fakeBinary, scratch.dir);
    opened = path.join(home.dir, 'opened.txt');
    server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: fakes.endpoints, QUARN_OPEN_DOUBLE: opened } });

    // The pack's one file is a mod of the fake catalogue on Modrinth's CDN (a host a pack may
    // name): the index names its official address and its SHA-1.
    const jarUrl = 'https://cdn.modrinth.com/data/sodium/versions/s1/sodium-0.5.3.jar';
    const jar = Buffer.from(await (await fetch(`${fakes.base}/mrcdn/data/sodium/versions/s1/sodium-0.5.3.jar`)).arrayBuffer());
    const index = {
      formatVersion: 1,
      game: 'minecraft',
      name: 'Road Pack',
      dependencies: { minecraft: '1.20.1' },
      files: [
        {
          path: 'mods/road.jar',
          downloads: [jarUrl],
          hashes: { sha1: createHash('sha1').update(jar).digest('hex') },
          fileSize: jar.length,
        },
      ],
    };
    packPath = path.join(home.dir, 'Road Pack.mrpack');
    writeFileSync(
      packPath,
      zipOf({ 'modrinth.index.json': JSON.stringify(index), 'overrides/config/road.txt': 'hello', '../escape.txt': 'no' }),
    );
    worldPath = path.join(home.dir, 'Castle.zip');
    writeFileSync(worldPath, zipOf({ 'Castle/level.dat': 'level', 'Castle/region/r.0.0.mca': 'region', '__MACOSX/Castle/level.dat': 'x' }));

    // Without motion, so the accessibility checks read a dialog's final colours, not its fade-in.
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
    await browser.context.addInitScript(([gameRoot, version]) => {
      window.__quarnE2E = true;
      if (localStorage.getItem('quarn.onboarded') !== null) return;
      localStorage.setItem('quarn.onboarded', '1');
      localStorage.setItem('quarn.lastSeenVersion', version);
      localStorage.setItem(
        'quarn.settings',
        JSON.stringify({ root: gameRoot, source: 'official', memory: 512, extraJvm: '-Dstandin.exit=0 -Dstandin.delay=500' }),
      );
    }, [root, projectVersion]);
    page = await browser.context.newPage();
    await page.goto(server.url);
    await page.locator('.launchbar').waitFor();
  });

  after(() => stopAll({ browser, server, fakes, dirs: [home, scratch] }));

  const toast = (kind, text) => page.locator(`.toast.toast-${kind} .toast-text`, { hasText: text });
  // Browser mode has no window to drop files on: the page gets the window's event as it would.
  const drop = (paths) => page.evaluate((p) => window.__quarnTest.emit('drag-drop', p), paths);
  const gameDir = () => path.join(root, 'versions', 'Road Pack');

  it('a dropped pack is previewed, imported and started', async () => {
    await drop([packPath]);
    const dialog = page.getByRole('dialog', { name: '检测到整合包 — 自动安装' });
    await dialog.waitFor();
    assert.equal(await dialog.locator('.pack-card .row-title').innerText(), 'Road Pack');
    assert.equal(
      await dialog.locator('.pack-card .muted').innerText(),
      '格式：Modrinth (.mrpack) · 游戏版本：1.20.1 · 加载器：原版',
    );
    assert.equal(await dialog.getByRole('textbox').inputValue(), 'Road Pack');
    assert.deepEqual(await axeViolations(page), [], 'the dropped-pack dialog');
    await dialog.getByRole('button', { name: '立即自动安装' }).click();

    await toast('success', '「Road Pack」安装完成，可以启动游戏啦！').waitFor();
    await page.locator('.game-card[data-id="Road Pack"]').waitFor();
    assert.equal(readFileSync(path.join(gameDir(), 'config', 'road.txt'), 'utf8'), 'hello');
    assert.ok(existsSync(path.join(gameDir(), 'mods', 'road.jar')), 'the pack file was fetched');
    assert.ok(!existsSync(path.join(root, 'versions', 'escape.txt')) && !existsSync(path.join(gameDir(), '..', 'escape.txt')));

    await page.getByTestId('hero').getByRole('button', { name: '启动游戏' }).click();
    await toast('success', '「Road Pack」已成功启动！').waitFor();
    await page.locator('.launch-btn:not(.stop)').waitFor();
  });

  it('a dropped world archive goes into the instance and is backed up from the worlds page', async () => {
    await drop([worldPath]);
    await toast('success', '已自动导入至「Road Pack」：1 个地图存档').waitFor();
    assert.equal(readFileSync(path.join(gameDir(), 'saves', 'Castle', 'level.dat'), 'utf8'), 'level');
    assert.ok(!existsSync(path.join(gameDir(), 'saves', '__MACOSX')));

    await page.locator('.sub-nav').getByRole('button', { name: /本地地图存档/ }).click();
    const row = page.locator('.list-row[data-save="Castle"]');
    await row.waitFor();
    assert.deepEqual(await axeViolations(page), [], 'the worlds page');
    await row.getByRole('button', { name: /备份/ }).click();
    await toast('success', '存档「Castle」已压缩备份并打开备份目录').waitFor();
    // The backups folder is opened (in the desktop's double, which notes it).
    assert.ok(readFileSync(opened, 'utf8').split('\n').includes(path.join(root, 'backups')));
    // (beside the hidden lock file that backup writers share)
    const backups = readdirSync(path.join(root, 'backups')).filter((n) => !n.startsWith('.'));
    assert.equal(backups.length, 1);
    assert.match(backups[0], /^Road Pack-Castle-\d+\.zip$/);
    const bytes = readFileSync(path.join(root, 'backups', backups[0]));
    assert.equal(bytes.subarray(0, 2).toString(), 'PK');
    for (const name of ['Castle/level.dat', 'Castle/region/r.0.0.mca'])
      assert.ok(bytes.includes(Buffer.from(name)), `the backup holds ${name}`);
  });

  it('renames a world through its dialog', async () => {
    await page.locator('.list-row[data-save="Castle"]').getByRole('button', { name: '重命名存档' }).click();
    const dialog = page.getByRole('dialog', { name: '重命名地图存档' });
    await dialog.waitFor();
    assert.deepEqual(await axeViolations(page), [], 'the rename dialog');
    await dialog.getByRole('textbox').fill('  Keep  ');
    await dialog.getByRole('button', { name: '保存' }).click();
    await toast('success', '存档重命名成功').waitFor();
    await page.locator('.list-row[data-save="Keep"]').waitFor();
    assert.ok(existsSync(path.join(gameDir(), 'saves', 'Keep', 'level.dat')));
  });
});
