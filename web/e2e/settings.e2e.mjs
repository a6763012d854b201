// The first-run wizard and the settings page in Chromium against the real backend
// (`quarn --serve`), with Mojang's hosts on a loopback fake and the stand-in game on this
// machine's JVM. A fresh profile starts in the wizard and never sees it again, across a reload
// and a restart of both the program and the browser; each settings tab changes what the page
// shows or what the next start of the stand-in game gets (memory, window size, Java, game
// directory, JVM options).

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { eventually, launchBrowser, startServer, storedOnDisk, tempDir } from './lib.mjs';
import { startFakes } from './fakes.mjs';

/**
 * A Java in a folder of its own that the scan finds on PATH: it answers `-version` with a
 * version of its own (so the scan keeps it beside the system's) and runs the real JVM with one
 * more option, which the stand-in game prints.
 */
function wrapperJava(dir) {
  const real = execFileSync('sh', ['-c', 'readlink -f "$(command -v java)"'], { encoding: 'utf8' }).trim();
  const bin = path.join(dir, 'wrapped-jdk', 'bin');
  mkdirSync(bin, { recursive: true });
  const java = path.join(bin, 'java');
  writeFileSync(
    java,
    `#!/bin/sh
for a in "$@"; do
  if [ "$a" = -version ]; then echo 'openjdk version "17.0.99-quarn"' >&2; exit 0; fi
done
exec '${real}' -Dquarn.e2e.java=wrapped "$@"
`,
  );
  chmodSync(java, 0o755);
  return { java, bin };
}

describe('first-run wizard and settings', () => {
  let home, scratch, profile, fakes, server, browser, page, root, wrapped, env;

  const start = async (port = 0) => {
    server = await startServer({ home: home.dir, env, port });
    browser = await launchBrowser({}, profile.dir);
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(server.url);
    await page.locator('.launchbar').waitFor();
  };
  const stop = async () => {
    await browser?.close();
    await server?.stop();
  };

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-settings-home-');
    scratch = tempDir('quarn-settings-fakes-');
    profile = tempDir('quarn-settings-profile-');
    root = path.join(home.dir, 'games', 'game root');
    wrapped = wrapperJava(scratch.dir);
    fakes = await startFakes(fakeBinary, scratch.dir);
    env = { QUARN_ENDPOINTS: fakes.endpoints, PATH: `${process.env.PATH}:${wrapped.bin}` };
    await start();
  });

  after(async () => {
    await stop();
    fakes?.stop();
    for (const d of [home, scratch, profile]) d?.remove();
  });

  const wizard = () => page.getByRole('dialog', { name: '欢迎使用我的世界夸恩 — 快速向导' });
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('quarn.settings') ?? '{}'));
  const toast = (kind, text) => page.locator(`.toast.toast-${kind} .toast-text`, { hasText: text });
  const settingsTab = async (label) => {
    await page.locator('.top-tab', { hasText: '百宝箱设置' }).click();
    await page.getByRole('navigation', { name: '设置分类' }).getByRole('button', { name: label }).click();
  };

  it('a fresh profile starts in the wizard; a refused root says why; finishing lands on the home page', async () => {
    await wizard().waitFor();
    assert.deepEqual(await wizard().locator('.wizard-step').allInnerTexts(), ['1\n确认存储目录', '2\n设置游戏账号', '3\n下载首个版本']);
    const field = wizard().getByRole('textbox', { name: '当前游戏存储目录' });
    // The program proposed a root of its own.
    await eventually(async () => (await field.inputValue()) !== '', true);

    await field.fill('/');
    await field.press('Enter');
    const note = wizard().getByTestId('wizard-root-check');
    await note.waitFor();
    assert.match(await note.innerText(), /^不能把此文件夹用作游戏目录：\/$/);
    assert.notEqual((await stored()).root, '/');
    await field.fill(root);
    await field.press('Enter');
    await eventually(async () => (await stored()).root, root);
    await note.waitFor({ state: 'detached' });

    await wizard().getByRole('button', { name: '下一步' }).click();
    // The account step is the account panel, with the offline player the start-up made.
    await wizard().getByRole('list', { name: '已保存的账号' }).getByText('Steve', { exact: true }).waitFor();
    await wizard().getByRole('button', { name: '下一步' }).click();
    // The offer is the manifest's latest release; finishing without it installs nothing.
    await wizard().getByRole('button', { name: '一键安装最新正式版 1.20.1' }).waitFor();
    await wizard().getByRole('button', { name: /去资源中心找整合包/ }).waitFor();
    await wizard().getByRole('button', { name: '完成向导' }).click();
    await wizard().waitFor({ state: 'detached' });
    assert.equal(await page.locator('.top-tab.active').innerText(), '我的游戏');
    await page.getByText('还没有安装 Minecraft').waitFor();
  });

  it('never shows the wizard again: not after a reload, not after the program and the browser restart', async () => {
    await page.reload();
    await page.locator('.launchbar').waitFor();
    await page.getByText('还没有安装 Minecraft').waitFor();
    assert.equal(await wizard().count(), 0);

    // The browser is stopped only once what the page keeps has reached the disk.
    const onDisk = (key) => storedOnDisk(profile.dir, server.base, key);
    await eventually(() => onDisk('quarn.onboarded') !== null, true);
    await eventually(() => JSON.parse(onDisk('quarn.settings') ?? '{}').root, root);
    const port = server.port;
    await stop();
    await start(port);
    await page.getByText('还没有安装 Minecraft').waitFor();
    assert.equal(await wizard().count(), 0);
    assert.equal((await stored()).root, root);
  });

  it('the download source is kept; the reopened wizard installs its offer', async () => {
    await settingsTab('下载源设置');
    await page.getByRole('button', { name: 'Mojang 官方源' }).click();
    assert.equal((await stored()).source, 'official');
    await page.reload();
    await settingsTab('下载源设置');
    assert.equal(await page.getByRole('button', { name: 'Mojang 官方源' }).getAttribute('aria-pressed'), 'true');
    await settingsTab('游戏账号');
    await page.getByRole('button', { name: '重新显示引导' }).click();
    await wizard().getByRole('button', { name: '下一步' }).click();
    await wizard().getByRole('button', { name: '下一步' }).click();
    await wizard().getByRole('button', { name: '一键安装最新正式版 1.20.1' }).click();
    await wizard().waitFor({ state: 'detached' });
    await toast('success', '「1.20.1」安装完成，可以启动游戏啦！').waitFor();
    await page.locator('.top-tab', { hasText: '我的游戏' }).click();
    assert.equal(await page.locator('.hero-name .clamp1').innerText(), '1.20.1');
  });

  /** Starts the stand-in game, waits for its exit and answers the log lines of this start. */
  async function launchAndRead() {
    await page.locator('.top-tab', { hasText: '我的游戏' }).click();
    await page.getByTestId('hero').getByRole('button', { name: '启动游戏' }).click();
    // The toast of the previous start may still be shown beside this one.
    await toast('success', '「1.20.1」已成功启动！').last().waitFor();
    await page.locator('.launch-btn:not(.stop)').waitFor();
    await page.locator('.lb-stat-chip', { hasText: '日志' }).click();
    const dialog = page.getByRole('dialog', { name: '游戏与任务日志' });
    const viewer = dialog.getByTestId('log-viewer');
    await viewer.getByText('游戏已退出（退出码 0）').waitFor();
    const lines = await viewer.locator('.log-row').allInnerTexts();
    await dialog.getByRole('button', { name: /清空日志/ }).click();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    return lines;
  }

  it('the runtime and storage tabs change what the next start of the game gets', async () => {
    await settingsTab('游戏运行');
    // The stand-in exits by itself when asked through the JVM options.
    await page.getByRole('textbox', { name: '额外 JVM 启动参数' }).fill('-Dstandin.exit=0');
    const before = await launchAndRead();
    const instanceDir = path.join(root, 'versions', '1.20.1');
    for (const line of [`CWD ${instanceDir}`, 'ARG 1280', 'ARG 720', 'JVM -Dstandin.exit=0'])
      assert.ok(before.includes(line), `the first start shows "${line}"`);
    assert.ok(!before.includes('JVM -Dquarn.e2e.java=wrapped'), 'the automatic choice is the system Java');

    await settingsTab('游戏运行');
    const slider = page.getByRole('slider', { name: '全局最大内存分配' });
    await slider.focus();
    for (let i = 0; i < 5; i++) await slider.press('ArrowLeft');
    await page.getByText('1536 MB（1.5 GB）').waitFor();
    await page.getByRole('spinbutton', { name: '窗口宽度' }).fill('1000');
    await page.getByRole('spinbutton', { name: '窗口高度' }).fill('600');
    const java = page.getByRole('combobox', { name: 'Java 运行环境' });
    await java.locator('option', { hasText: wrapped.java }).waitFor({ state: 'attached' });
    assert.match(await java.locator('option', { hasText: wrapped.java }).innerText(), /^Java 17 \(17\.0\.99-quarn\) — /);
    await java.selectOption(wrapped.java);
    await settingsTab('存储目录');
    await page.getByRole('button', { name: '全局共用根目录' }).click();
    assert.deepEqual(
      await stored().then((s) => [s.memory, s.winWidth, s.winHeight, s.java, s.isolation]),
      [1536, 1000, 600, wrapped.java, 'shared'],
    );

    const after = await launchAndRead();
    for (const line of [`CWD ${root}`, 'JVM -Xmx1536m', 'ARG --width', 'ARG 1000', 'ARG 600', 'JVM -Dquarn.e2e.java=wrapped'])
      assert.ok(after.includes(line), `the second start shows "${line}"`);
  });

  it('the storage tab keeps the root when the backend refuses one, and says why', async () => {
    await settingsTab('存储目录');
    const field = page.getByRole('textbox', { name: '游戏存储根目录' });
    for (const refused of ['/', home.dir]) {
      await field.fill(refused);
      await field.press('Enter');
      const note = page.getByTestId('root-check');
      await note.waitFor();
      assert.equal(await note.innerText(), `不能把此文件夹用作游戏目录：${refused}`);
      assert.equal(await field.inputValue(), root);
    }
    await field.fill('games');
    await field.blur();
    await eventually(() => page.getByTestId('root-check').innerText(), '请填写完整的文件夹路径：games');
    assert.equal((await stored()).root, root);
    // A refusal goes when the kept folder is entered again, though the field already shows it
    // (typed over with the same text, the browser reports no change).
    const note = page.getByTestId('root-check');
    for (const refused of ['games/mc', '/proc/self']) {
      await field.fill(refused);
      await field.press('Enter');
      await note.waitFor();
      assert.match(await note.innerText(), refused === 'games/mc' ? /^请填写完整的文件夹路径：games\/mc$/ : /\/proc\/self/);
      assert.equal(await field.inputValue(), root);
      await field.fill(root);
      await field.press('Enter');
      await note.waitFor({ state: 'detached' });
    }
    assert.equal((await stored()).root, root);
  });

  it('the appearance tab changes the theme and the accent at once and after a reload', async () => {
    await settingsTab('界面外观');
    const html = page.locator('html');
    await page.getByRole('button', { name: '护眼深色' }).click();
    await eventually(() => html.getAttribute('data-theme'), 'dark');
    const accent = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--green').trim());
    const was = await accent();
    await page.getByRole('button', { name: '末影紫晶' }).click();
    await eventually(async () => (await accent()) !== was, true);
    const purple = await accent();
    // The wallpaper is offered through the system's picker.
    await page.getByRole('button', { name: /选择本地壁纸图片/ }).waitFor();

    await page.reload();
    await page.locator('.launchbar').waitFor();
    await eventually(() => html.getAttribute('data-theme'), 'dark');
    await eventually(accent, purple);
    await settingsTab('界面外观');
    assert.equal(await page.getByRole('button', { name: '末影紫晶' }).getAttribute('aria-pressed'), 'true');
  });
});
