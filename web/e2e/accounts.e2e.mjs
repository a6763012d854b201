// Accounts in Chromium against the real backend and the loopback sign-in services: signing in at
// the preset skin site (a fake Yggdrasil site mapped in place of the real one) with the choice
// of a character, the top bar's chip showing it, and a launch of the stand-in game with that
// account, whose authlib-injector agent (a small agent served by the fake release site, checked
// against its published SHA-256) runs in the game with the site's API root; then a Microsoft
// sign-in the browser way (the address handed out, the final address pasted back). The
// accessibility engine checks each pane of the panel.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { launchBrowser, quarnBinary, startServer, tempDir } from './lib.mjs';
import { axeViolations } from './axe.mjs';
import { startFakes } from './fakes.mjs';
import { projectVersion } from './session.mjs';

const API_ROOT = 'https://littleskin.cn/api/yggdrasil';

describe('accounts', () => {
  let home, scratch, fakes, server, browser, page, root;

  /** `quarn invoke` against the fakes; its JSON answer. */
  const invoke = (command, args) => {
    const r = spawnSync(quarnBinary(), ['invoke', command, JSON.stringify(args)], {
      env: { ...process.env, QUARN_ENDPOINTS: fakes.endpoints },
      encoding: 'utf8',
    });
    assert.equal(r.status, 0, `${command}: ${r.stderr}`);
    return JSON.parse(r.stdout);
  };

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-accounts-home-');
    scratch = tempDir('quarn-accounts-fakes-');
    root = path.join(home.dir, 'root');
    fakes = await startFakes(fakeBinary, scratch.dir);
    // The stand-in game installed beforehand (the main road checks the install itself).
    const release = invoke('get_manifest', { source: 'official' }).versions.find((v) => v.id === '1.20.1');
    invoke('install_version', { root, id: '1.20.1', url: release.url, name: null, source: 'official' });

    server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: fakes.endpoints } });
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
    await browser.context.addInitScript(([gameRoot, version]) => {
      if (localStorage.getItem('quarn.onboarded') !== null) return;
      localStorage.setItem('quarn.onboarded', '1');
      localStorage.setItem('quarn.lastSeenVersion', version);
      localStorage.setItem(
        'quarn.settings',
        JSON.stringify({ root: gameRoot, source: 'official', memory: 512, extraJvm: '-Dstandin.exit=0' }),
      );
    }, [root, projectVersion]);
    page = await browser.context.newPage();
    await page.goto(server.url);
    await page.getByTestId('hero').waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    fakes?.stop();
    home?.remove();
    scratch?.remove();
  });

  const dialog = () => page.getByRole('dialog', { name: '角色皮肤衣柜 & 多账号管理' });
  const chip = () => page.locator('.top-user');
  const toast = (kind, text) => page.locator(`.toast.toast-${kind} .toast-text`, { hasText: text });
  const noViolations = async (what) => assert.deepEqual(await axeViolations(page), [], what);

  it('signs in at the preset skin site with a choice of character, shown in the chip', async () => {
    // The start-up made an offline player.
    await page.locator('.top-user-name', { hasText: 'Steve' }).waitFor();
    await chip().click();
    await dialog().waitFor();
    await noViolations('wardrobe');
    await dialog().getByRole('button', { name: 'LittleSkin', exact: true }).click();
    await noViolations('skin site sign-in');
    await dialog().getByLabel('皮肤站邮箱 / 用户名').fill('player@example.com');
    await dialog().getByLabel('登录密码').fill('pw-Secret-42');
    await dialog().getByRole('button', { name: '登录并添加外置账号' }).click();
    await dialog().getByText('该账号在「测试皮肤站」有多个角色，请选择：').waitFor();
    await noViolations('character choice');
    await dialog().getByRole('button', { name: /Steve_Ygg/ }).click();
    await toast('success', '已绑定角色「Steve_Ygg」').waitFor();

    await page.locator('.top-user-name', { hasText: 'Steve_Ygg' }).waitFor();
    assert.equal(await page.locator('.top-user-tag').innerText(), '测试皮肤站');
    assert.equal(await dialog().locator('.acc-row.active .acc-row-main b').innerText(), 'Steve_Ygg');
    assert.equal(await dialog().getByLabel('登录密码').inputValue(), '');
    // The account carries the skin the site keeps for the character (the chip's head takes it).
    await page.locator('.top-user .skin-head').waitFor({ state: 'attached' });
    await dialog().getByRole('button', { name: '完成' }).click();
    await dialog().waitFor({ state: 'detached' });
  });

  it('launches the game with the checked agent for the skin site', async () => {
    await page.getByTestId('hero').getByRole('button', { name: '启动游戏' }).click();
    await toast('success', '「1.20.1」已成功启动！').waitFor();
    await page.locator('.launch-btn:not(.stop)').waitFor();
    await page.locator('.lb-stat-chip', { hasText: '日志' }).click();
    const viewer = page.getByTestId('log-viewer');
    await viewer.getByText('游戏已退出（退出码 0）').waitFor();
    const lines = await viewer.locator('.log-row').allInnerTexts();
    const jar = path.join(root, 'libraries', 'moe', 'yushi', 'authlibinjector', 'authlib-injector.jar');
    for (const text of ['info 首次使用外置登录，正在下载 authlib-injector 组件…', `JVM -javaagent:${jar}=${API_ROOT}`, `AGENT ${API_ROOT}`, 'PREFETCHED true', 'ARG Steve_Ygg'])
      assert.ok(lines.some((l) => l.endsWith(text.replace(/^info /, ''))), `the log shows "${text}"`);
    await page.getByRole('dialog', { name: '游戏与任务日志' }).getByRole('button', { name: '关闭', exact: true }).last().click();
  });

  it('signs in with Microsoft the browser way', async () => {
    await chip().click();
    await dialog().getByRole('button', { name: '微软正版', exact: true }).click();
    await dialog().getByRole('button', { name: '开始微软官方登录' }).click();
    const link = dialog().getByRole('link', { name: '打开微软登录页面' });
    await link.waitFor();
    assert.match(await link.getAttribute('href'), /\/live\/oauth20_authorize\.srf\?client_id=00000000402b5328&/);
    await noViolations('Microsoft sign-in in a browser');
    await dialog().getByLabel(/登录完成后浏览器会停在/).fill('https://login.live.com/oauth20_desktop.srf?code=M.C5_fake');
    await dialog().getByRole('button', { name: '完成微软登录' }).click();
    await toast('success', '微软正版登录成功：欢迎 Notch2！').waitFor();
    await page.locator('.top-user-name', { hasText: 'Notch2' }).waitFor();
    assert.equal(await page.locator('.top-user-tag').innerText(), '微软正版');
    assert.equal(await dialog().locator('.acc-row').count(), 3);
  });
});
