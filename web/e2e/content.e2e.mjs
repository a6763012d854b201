// An instance's content in Chromium against the real backend: the mods page lists generated
// jars with their names, versions and icons, switches one off and on, imports one through the
// file dialog's test double and deletes one; the screenshots page shows a picture and deletes
// it; the crash dialog shows the hints of a crash report. Folders to open and dialogs go to the
// desktop doubles (QUARN_OPEN_DOUBLE, QUARN_PICKER_DOUBLE): nothing opens on the machine.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { eventually, launchBrowser, startServer, tempDir, zipOf } from './lib.mjs';
import { axeViolations } from './axe.mjs';
import { startFakes } from './fakes.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

/** A real PNG of one pixel of the given colour. */
function png([r, g, b]) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(1, 0);
  ihdr.writeUInt32BE(1, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.from([0, r, g, b]))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const dataUrl = (bytes) => `data:image/png;base64,${Buffer.from(bytes).toString('base64')}`;

describe('the content of an instance', () => {
  let home, scratch, fakes, server, browser, root, game, picker, opened;
  const icon = png([40, 180, 60]);
  const shot = png([200, 120, 20]);

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-content-home-');
    scratch = tempDir('quarn-content-fakes-');
    root = demoRoot(home.dir);
    game = path.join(root, 'versions', 'demo');
    const put = (rel, bytes) => {
      mkdirSync(path.dirname(path.join(game, rel)), { recursive: true });
      writeFileSync(path.join(game, rel), bytes);
    };
    put(
      'mods/sodium-fabric-0.5.8.jar',
      zipOf({
        'fabric.mod.json': JSON.stringify({ id: 'sodium', name: 'Sodium', version: '0.5.8', icon: 'assets/sodium/icon.png' }),
        'assets/sodium/icon.png': icon,
      }),
    );
    put(
      'mods/jei-15.2.jar.disabled',
      zipOf({ 'META-INF/mods.toml': '[[mods]]\nmodId="jei"\nversion="15.2.0"\ndisplayName="Just Enough Items"\n' }),
    );
    put('screenshots/2024-03-01_12.00.00.png', shot);
    put('crash-reports/crash-2024-03-01_12.00.00-client.txt', 'java.lang.OutOfMemoryError: Java heap space\n');
    mkdirSync(path.join(home.dir, 'incoming'), { recursive: true });
    writeFileSync(
      path.join(home.dir, 'incoming', 'lithium-0.11.2.jar'),
      zipOf({ 'fabric.mod.json': JSON.stringify({ id: 'lithium', name: 'Lithium', version: '0.11.2' }) }),
    );
    picker = path.join(home.dir, 'picker-answer');
    opened = path.join(home.dir, 'opened-folders');
    fakes = await startFakes(fakeBinary, scratch.dir);
    server = await startServer({
      home: home.dir,
      env: { QUARN_ENDPOINTS: fakes.endpoints, QUARN_PICKER_DOUBLE: picker, QUARN_OPEN_DOUBLE: opened },
    });
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  });

  after(() => stopAll({ browser, server, fakes, dirs: [home, scratch] }));

  const open = () => openWith(browser.context, server, { 'quarn.settings': { root, selected: 'demo', source: 'official' } });
  const row = (page, file) => page.locator(`.list-row[data-file="${file}"]`);
  const confirm = async (page, title) => {
    const dialog = page.getByRole('dialog', { name: title });
    await dialog.getByRole('button', { name: '确认删除' }).click();
    await dialog.waitFor({ state: 'detached' });
  };

  it('lists, switches, imports and deletes mods', async () => {
    const page = await open();
    try {
      await page.getByRole('button', { name: /Mod 模组管理/ }).click();
      await row(page, 'sodium-fabric-0.5.8.jar').waitFor();
      const titles = await page.locator('.list-row .row-title').allInnerTexts();
      assert.deepEqual(
        titles.map((t) => t.split('\n')[0].trim()),
        ['Just Enough Items', 'Sodium'],
      );
      const sodium = row(page, 'sodium-fabric-0.5.8.jar');
      assert.equal(await sodium.locator('img.item-icon').getAttribute('src'), dataUrl(icon));
      assert.equal(await sodium.locator('.badge').innerText(), '0.5.8');
      const jei = row(page, 'jei-15.2.jar.disabled');
      assert.match(await jei.getAttribute('class'), /disabled-row/);
      assert.equal(await jei.locator('.badge').innerText(), '15.2.0');
      assert.deepEqual(await axeViolations(page), [], 'the mods page with entries');

      // Switch JEI on, then off again: the file is renamed each time.
      await jei.getByRole('button', { name: '启用「Just Enough Items」' }).click();
      await row(page, 'jei-15.2.jar').waitFor();
      assert.ok(existsSync(path.join(game, 'mods', 'jei-15.2.jar')));
      await row(page, 'jei-15.2.jar').getByRole('button', { name: '禁用「Just Enough Items」' }).click();
      await row(page, 'jei-15.2.jar.disabled').waitFor();
      assert.ok(existsSync(path.join(game, 'mods', 'jei-15.2.jar.disabled')));

      // Import through the file dialog's double.
      writeFileSync(picker, path.join(home.dir, 'incoming', 'lithium-0.11.2.jar') + '\n');
      await page.getByRole('button', { name: /导入本地文件/ }).first().click();
      await row(page, 'lithium-0.11.2.jar').waitFor();
      await page.getByText('已成功导入 1 个本地文件').waitFor();
      assert.ok(existsSync(path.join(game, 'mods', 'lithium-0.11.2.jar')));
      const asked = readFileSync(picker + '.log', 'utf8').trim().split('\t');
      assert.deepEqual(asked, ['files', '选择要导入的本地文件', 'Minecraft 模组 (*.jar)|*.jar|所有文件 (*.*)|*.*', '1']);

      // Delete one after the question.
      await row(page, 'lithium-0.11.2.jar').getByRole('button', { name: '删除「Lithium」' }).click();
      await confirm(page, '删除模组');
      await row(page, 'lithium-0.11.2.jar').waitFor({ state: 'detached' });
      assert.ok(!existsSync(path.join(game, 'mods', 'lithium-0.11.2.jar')));

      // The folder opens through the double.
      await page.getByRole('button', { name: /^文件夹$/ }).click();
      await eventually(() => existsSync(opened) && readFileSync(opened, 'utf8'), path.join(game, 'mods') + '\n');
    } finally {
      await page.close();
    }
  });

  it('shows a screenshot and deletes it', async () => {
    const page = await open();
    try {
      await page.getByRole('button', { name: /游戏截图相册/ }).click();
      const card = page.locator('.shot-card[data-file="2024-03-01_12.00.00.png"]');
      await card.waitFor();
      assert.equal(await card.locator('img').getAttribute('src'), dataUrl(shot));
      await card.getByRole('button', { name: '查看「2024-03-01_12.00.00.png」' }).click();
      const viewer = page.getByRole('dialog', { name: '2024-03-01_12.00.00.png' });
      await viewer.waitFor();
      assert.deepEqual(await axeViolations(page), [], 'the screenshot viewer');
      await viewer.getByRole('button', { name: /删除截图/ }).click();
      await confirm(page, '删除游戏截图');
      await viewer.waitFor({ state: 'detached' });
      await page.getByText('还没有游戏截图').waitFor();
      assert.ok(!existsSync(path.join(game, 'screenshots', '2024-03-01_12.00.00.png')));
    } finally {
      await page.close();
    }
  });

  it('the crash dialog shows the hints of the newest report', async () => {
    const page = await open();
    try {
      await page.getByTestId('hero').getByRole('button', { name: '崩溃与日志诊断' }).click();
      const dialog = page.getByRole('dialog', { name: '智能崩溃与日志体检 — demo' });
      await dialog.waitFor();
      const hints = dialog.locator('.crash-hint-item.warn');
      assert.equal(await hints.count(), 1);
      assert.match(await hints.first().innerText(), /^【内存溢出】/);
      assert.equal(await dialog.locator('.log-source').innerText(), '来源文件：crash-2024-03-01_12.00.00-client.txt');
      assert.match(await dialog.locator('.log-viewer').innerText(), /OutOfMemoryError/);
    } finally {
      await page.close();
    }
  });
});
