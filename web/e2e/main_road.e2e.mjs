// The main road in Chromium against the real backend (`quarn --serve --port 0`): the version
// list comes from a loopback fake of Mojang's hosts, the install dialog's loader versions from
// a fake of Fabric's metadata, the install downloads from the Mojang fake with its
// progress in the launch bar, the start runs a stand-in game (a small Java program compiled by
// the fake) on this machine's JVM, its output reaches the log dialog and its exit is reported,
// and the overview's confirmation deletes the instance. Every service origin the program knows
// is mapped to the fake, so nothing leaves the machine.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventually, launchBrowser, settled, startServer, tempDir, watchCalls } from './lib.mjs';
import { startFakes } from './fakes.mjs';
import { projectVersion } from './session.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.resolve(here, 'artifacts');

describe('the main road', () => {
  let home, scratch, fakes, server, browser, page, root, watched;

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-road-home-');
    scratch = tempDir('quarn-road-fakes-');
    root = path.join(home.dir, 'game root');
    fakes = await startFakes(fakeBinary, scratch.dir);
    server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: fakes.endpoints } });
    browser = await launchBrowser();
    const { context } = browser;
    // A returning user whose game root is empty. The stand-in game exits by itself with code 0
    // after 1.5 s when asked to through the JVM options of the settings.
    await context.addInitScript(([gameRoot, version]) => {
      if (localStorage.getItem('quarn.onboarded') !== null) return;
      localStorage.setItem('quarn.onboarded', '1');
      localStorage.setItem('quarn.lastSeenVersion', version);
      localStorage.setItem(
        'quarn.settings',
        JSON.stringify({ root: gameRoot, source: 'official', memory: 512, extraJvm: '-Dstandin.exit=0 -Dstandin.delay=1500' }),
      );
    }, [root, projectVersion]);
    page = await context.newPage();
    watched = watchCalls(page);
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

  const toast = (kind, text) => page.locator(`.toast.toast-${kind} .toast-text`, { hasText: text });
  const tab = (name) => page.locator('.top-tab', { hasText: name });
  const instanceDir = () => path.join(root, 'versions', '1.20.1');

  it('starts with nothing installed', async () => {
    await page.getByText('还没有安装 Minecraft').waitFor();
    assert.equal(await page.getByTestId('instance-switcher').innerText(), '暂无已安装版本');
  });

  it('lists the versions of the manifest', async () => {
    await page.getByRole('button', { name: '下载游戏版本' }).click();
    assert.equal(await page.locator('.top-tab.active').innerText(), '客户端下载');
    const rows = page.locator('.ver-row .ver-num');
    await rows.first().waitFor();
    assert.deepEqual(await rows.allInnerTexts(), ['Minecraft 1.20.1', 'Minecraft 1.19.4']);
    assert.equal(await page.locator('.ver-row[data-id="1.20.1"] .badge').innerText(), '最新推荐');
    await page.getByRole('button', { name: '测试快照版' }).click();
    assert.deepEqual(await rows.allInnerTexts(), ['Minecraft 23w31a']);
    await page.getByRole('button', { name: '远古怀旧版' }).click();
    assert.deepEqual(await rows.allInnerTexts(), ['Minecraft b1.7.3']);
    await page.getByRole('button', { name: '正式版客户端' }).click();
    await page.getByLabel('筛选版本号').fill('1.20');
    assert.deepEqual(await rows.allInnerTexts(), ['Minecraft 1.20.1']);
  });

  it('installs with its progress in the launch bar and ends with the instance listed', async () => {
    await page.locator('.ver-row[data-id="1.20.1"]').getByRole('button', { name: '配置安装' }).click();
    const dialog = page.getByRole('dialog', { name: '安装 Minecraft 1.20.1' });
    const name = dialog.getByRole('textbox');
    const install = dialog.getByRole('button', { name: '立即下载安装' });
    await eventually(() => name.inputValue(), '1.20.1');

    // The loader versions come from the backend: Fabric has two, Quilt none (its list is empty),
    // and Forge's list cannot be had (the mirror answers 404): an error with a retry, not "none".
    await dialog.getByRole('button', { name: 'Fabric', exact: true }).click();
    const select = dialog.getByRole('combobox');
    await select.waitFor();
    assert.deepEqual(await select.locator('option').allInnerTexts(), ['0.16.5', '0.15.11']);
    assert.equal(await select.inputValue(), '0.16.5');
    await eventually(() => name.inputValue(), '1.20.1-fabric');
    await dialog.getByRole('button', { name: 'Quilt', exact: true }).click();
    await dialog.getByText('Minecraft 1.20.1 暂无对应的 quilt 版本').waitFor();
    assert.equal(await install.isDisabled(), true);
    await dialog.getByRole('button', { name: 'Forge', exact: true }).click();
    const forgeError = dialog.getByTestId('loader-error');
    await forgeError.waitFor();
    assert.match(await forgeError.innerText(), /^查询 Forge 版本失败：/);
    assert.equal(await dialog.getByText(/暂无对应的 forge 版本/).count(), 0);
    assert.equal(await install.isDisabled(), true);
    await forgeError.getByRole('button', { name: '重试' }).click();
    await forgeError.waitFor();
    await dialog.getByRole('button', { name: '原版', exact: true }).click();
    await eventually(() => name.inputValue(), '1.20.1');
    await install.click();

    // One library of the fake answers after 1.5 s: the batch's count shows meanwhile.
    const progress = page.getByTestId('lb-progress');
    await progress.getByText(/下载依赖库（\d+\/\d+）/).waitFor();
    assert.match(await progress.innerText(), /第 \d 步，共 4 步/);
    assert.equal(await page.locator('.launch-btn').isDisabled(), true);

    await toast('success', '「1.20.1」安装完成，可以启动游戏啦！').waitFor();
    await progress.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.top-tab.active').innerText(), '我的游戏');
    assert.equal(await page.locator('.hero-name .clamp1').innerText(), '1.20.1');
    assert.equal(await page.locator('.hero-meta').innerText(), 'Minecraft 1.20.1，刚刚更新');
    assert.deepEqual(await page.locator('.game-card').evaluateAll((cards) => cards.map((c) => c.dataset.id)), ['1.20.1']);
    assert.equal(await page.getByTestId('instance-switcher').locator('.side-inst.active .side-inst-name').innerText(), '1.20.1');
    assert.ok(existsSync(path.join(instanceDir(), '1.20.1.json')));
  });

  it('starts the game, shows its output in the log and reports its exit', async () => {
    await page.getByTestId('hero').getByRole('button', { name: '启动游戏' }).click();
    await toast('success', '「1.20.1」已成功启动！').waitFor();
    await page.locator('.launch-btn.stop').waitFor();
    // The stand-in exits with 0 by itself; the launch button comes back.
    await page.locator('.launch-btn:not(.stop)').waitFor();
    assert.equal(await page.locator('.toast.toast-error').count(), 0);

    await page.locator('.lb-stat-chip', { hasText: '日志' }).click();
    const viewer = page.getByTestId('log-viewer');
    await viewer.getByText('游戏已退出（退出码 0）').waitFor();
    const lines = await viewer.locator('.log-row').allInnerTexts();
    const at = (text) => lines.indexOf(text);
    for (const text of [`CWD ${instanceDir()}`, 'ARG --version', 'ARG 1.20.1', 'windows line', 'on stderr', 'JVM -Dstandin.exit=0'])
      assert.ok(at(text) >= 0, `the log shows "${text}"`);
    assert.ok(at('on stderr') < at('游戏已退出（退出码 0）'), 'the exit is reported after the output');
    assert.equal(await viewer.locator('.log-row.log-success', { hasText: '游戏已退出（退出码 0）' }).count(), 1);
    await page.getByRole('dialog', { name: '游戏与任务日志' }).getByRole('button', { name: '关闭', exact: true }).last().click();
  });

  it('looks finished with an instance in the light and dark themes (screenshots)', async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    // The mean brightness (0 to 1) of a picture, decoded on a blank page of the same browser.
    const viewer = await browser.context.newPage();
    const brightness = (png) =>
      viewer.evaluate(async (b64) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        let sum = 0;
        for (let i = 0; i < d.length; i += 4) sum += 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
        return sum / (d.length / 4) / 255;
      }, png.toString('base64'));
    const seen = {};
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => {
        const s = JSON.parse(localStorage.getItem('quarn.settings') || '{}');
        localStorage.setItem('quarn.settings', JSON.stringify({ ...s, theme: t }));
      }, theme);
      await page.reload();
      await page.getByTestId('hero').waitFor();
      await settled(page);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      assert.equal(await page.locator('.hero-name .clamp1').innerText(), '1.20.1', 'the home shows the instance');
      const homeShot = await page.screenshot({ path: path.join(ARTIFACTS, `home-${theme}.png`) });
      await tab('客户端下载').click();
      await page.locator('.ver-row').first().waitFor();
      assert.ok((await page.locator('.ver-row').count()) > 0, 'the versions page lists versions');
      const versionsShot = await page.screenshot({ path: path.join(ARTIFACTS, `versions-${theme}.png`) });
      seen[theme] = { home: await brightness(homeShot), versions: await brightness(versionsShot) };
      await tab('我的游戏').click();
    }
    await viewer.close();
    // What the pictures show: each page drawn in its theme, the light one clearly brighter.
    for (const screen of ['home', 'versions'])
      assert.ok(seen.light[screen] > seen.dark[screen] + 0.15, `${screen}: light ${seen.light[screen]}, dark ${seen.dark[screen]}`);
  });

  it('deletes the instance through the overview confirmation; cancelling removes nothing', async () => {
    const card = page.locator('.game-card[data-id="1.20.1"]');
    const dialog = page.getByRole('dialog', { name: '删除游戏版本' });
    await card.getByRole('button', { name: '删除该版本' }).click();
    assert.match(await dialog.locator('.confirm-msg').innerText(), /^确定要删除版本「1\.20\.1」及其中的 0 个模组和 0 个存档吗？\n删除后无法恢复。$/);
    const made = watched.calls.length;
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    // A later call of the page (the listing it makes on focus): a delete the cancel had asked
    // for would have gone out before it.
    const listed = watched.answered('list_instances');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await listed;
    const deletes = watched.calls.slice(made).filter((c) => c.command === 'delete_instance');
    assert.deepEqual(deletes, [], 'cancelling asks for no delete');
    assert.ok(existsSync(instanceDir()), 'cancelling keeps the folder');
    assert.equal(await card.count(), 1);

    await card.getByRole('button', { name: '删除该版本' }).click();
    await dialog.getByRole('button', { name: '确认删除' }).click();
    await toast('info', '已删除版本「1.20.1」').waitFor();
    assert.ok(!existsSync(instanceDir()), 'the folder is gone');
    await page.getByText('还没有安装 Minecraft').waitFor();
    assert.equal(await page.locator('.game-card').count(), 0);
    assert.equal(await page.getByTestId('instance-switcher').innerText(), '暂无已安装版本');
  });
});
