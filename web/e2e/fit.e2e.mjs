// What must fit and what the keyboard must reach, in Chromium against the real backend with the
// loopback fakes: every launch-bar chip beside the launch button at the widths where a long
// account name used to push the log chip under it; the top bar's tabs clear of its buttons from
// the smallest window up; dialogs that hold still and stay clear under toasts (the first-run
// wizard, the pack import); the long account name whole in the saved accounts; the refused
// root note and the skin site badge legible; the skin
// site's character chooser with two characters inside its dialog; the link past the top bar
// and an error toast's action a few Tabs from the top; and a keyboard-only pass through the
// rename dialog, the server form and the crash dialog, where a refusal keeps the focus in the
// field that caused it.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { eventually, holdToasts, launchBrowser, startServer, tempDir } from './lib.mjs';
import { axeViolations } from './axe.mjs';
import { boxOf, reachability, reachesAt, toastsOverDialog, toastsUnread } from './layout.mjs';
import { startFakes } from './fakes.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

const LONG_NAME = 'Sir_Longname_The_Unshortened_Crafter';

describe('fit and keyboard', () => {
  let home, scratch, fakes, server, browser, root;

  before(async () => {
    const fakeBinary = process.env.QUARN_FAKE_SERVICES;
    assert.ok(fakeBinary, 'QUARN_FAKE_SERVICES names the fake services');
    home = tempDir('quarn-fit-home-');
    scratch = tempDir('quarn-fit-fakes-');
    root = demoRoot(home.dir);
    // A crash report that names the mod it suspects, with a long stack line.
    const reports = path.join(root, 'versions', 'demo', 'crash-reports');
    mkdirSync(reports, { recursive: true });
    writeFileSync(
      path.join(reports, 'crash-2024-03-01_12.00.00-client.txt'),
      '---- Minecraft Crash Report ----\nDescription: Ticking entity\n\n' +
        'java.lang.NullPointerException: Cannot invoke "net.minecraft.world.entity.Entity.getLevel()" because "entity" is null\n' +
        '\tat com.simibubi.create.content.contraptions.AbstractContraptionEntity.tick(AbstractContraptionEntity.java:412)\n' +
        '-- Head --\nThread: Render thread\nSuspected Mods: \n\tCreate (create), Version: 0.5.1\n',
    );
    fakes = await startFakes(fakeBinary, scratch.dir);
    server = await startServer({ home: home.dir, env: { QUARN_ENDPOINTS: fakes.endpoints } });
    browser = await launchBrowser({ viewport: { width: 1240, height: 800 }, reducedMotion: 'reduce' });
    await browser.context.addInitScript(() => (window.__quarnE2E = true));
  });

  after(() => stopAll({ browser, server, fakes, dirs: [home, scratch] }));

  const account = {
    id: 'long-offline',
    kind: 'offline',
    username: LONG_NAME,
    uuid: '0b7f5a36-8c2e-4d7b-9a55-2f0d1c3e4b6a',
  };

  function open(width = 1240, extra = {}) {
    return openWith(
      browser.context,
      server,
      {
        'quarn.settings': {
          root,
          source: 'official',
          selected: 'demo',
          accounts: [account],
          activeAccountId: account.id,
          username: LONG_NAME,
          ...extra,
        },
        'quarn.servers': [{ name: '测试服', address: `127.0.0.1:${fakes.status_port}` }],
      },
      { width },
    );
  }

  it('with a long account name every launch-bar chip stays whole and clickable beside the launch button', async () => {
    for (const width of [960, 1100, 1199, 1200, 1240, 1280, 1300, 1366, 1600]) {
      const page = await open(width);
      try {
        await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
        // Some log lines, so the log chip carries its count.
        await page.evaluate(() => {
          for (let i = 1; i <= 12; i++) window.__quarnTest.emit('log', { level: 'info', text: `line ${i}` });
        });
        const bar = page.locator('.launchbar');
        const logChip = bar.getByRole('button', { name: '日志(12)' });
        await logChip.waitFor();
        const chips = bar.locator('.lb-quick > button');
        assert.equal(await chips.count(), 6, `${width}px: six chips`);
        const launch = await bar.locator('.launch-btn').boundingBox();
        for (let i = 0; i < 6; i++) {
          const chip = chips.nth(i);
          const name = (await chip.getAttribute('aria-label')) ?? (await chip.getAttribute('title'));
          assert.equal(await reachability(chip), 'ok', `${width}px, ${name}`);
          const box = await chip.boundingBox();
          assert.ok(box.x + box.width <= launch.x, `${width}px, ${name} ends before the launch button`);
        }
        await logChip.click();
        await page.getByRole('dialog', { name: '游戏与任务日志' }).waitFor();
        await page.keyboard.press('Escape');
      } finally {
        await page.close();
      }
    }
  });

  it('the top bar keeps its tabs clear of every other control and inside the window, in both themes', async () => {
    // Sixteen letters, the longest player name the game itself takes, of the wide ones; and an
    // offline name far longer, which the program takes too, at the narrowest widths.
    const sizes = [
      [960, 620],
      [1000, 620],
      [1021, 700],
      [1024, 700],
      [1100, 700],
      [1101, 700],
      [1240, 800],
    ];
    const cases = ['light', 'dark'].flatMap((theme) => sizes.map((size) => [theme, size, 'Wolfgang_Maximus']));
    cases.push(['light', [960, 620], LONG_NAME], ['dark', [1024, 700], LONG_NAME]);
    // Sixteen of the widest letter where the bar has room for them.
    const WIDE = 'WWWWWWWWWWWWWWWW';
    cases.push(['light', [1440, 800], WIDE], ['dark', [1366, 768], WIDE]);
    for (const [theme, [width, height], name] of cases) {
      const named = { ...account, username: name };
      const page = await open(width, { theme, accounts: [named], username: name });
      try {
        await page.setViewportSize({ width, height });
        await page.locator('.top-user-name', { hasText: name }).waitFor({ state: 'attached' });
        const where = `${theme}, ${width}x${height}, ${name}`;
        const problems = await page.locator('.topbar').evaluate((bar) => {
          const out = [];
          const box = (el) => el.getBoundingClientRect();
          const label = (el) => el.getAttribute('aria-label') || el.textContent.trim() || el.className;
          const tabs = [...bar.querySelectorAll('.top-tab')];
          const controls = [...bar.querySelectorAll('button, a, input')];
          for (const el of controls) {
            const r = box(el);
            if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) out.push(`${label(el)} leaves the window`);
            if (el.scrollWidth > el.clientWidth + 1) out.push(`${label(el)} cuts its own content`);
          }
          for (const tab of tabs) {
            const a = box(tab);
            for (const other of controls) {
              if (other === tab) continue;
              const b = box(other);
              const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left);
              if (overlap > 0.5 && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top))
                out.push(`${label(tab)} runs ${Math.round(overlap)} px under ${label(other)}`);
            }
          }
          return out;
        });
        assert.deepEqual(problems, [], where);
        for (const button of [page.locator('.top-upd-btn'), page.locator('.top-user'), ...(await page.locator('.top-tab').all())])
          assert.equal(await reachability(button), 'ok', `${where}: ${await button.textContent()}`);
        // What gives way stays the buttons' names, and where there is room nothing gives way.
        const bar = page.locator('.topbar');
        await bar.getByRole('button', { name: '更新公告', exact: true }).waitFor();
        await bar.getByRole('button', { name: `${name} 离线模式`, exact: true }).waitFor();
        if (width >= 1240) assert.equal(await bar.getAttribute('data-give'), '', where);
        // A name the bar has room for shows whole: the chip takes the room beside it.
        if (name === WIDE) {
          const cut = await page.locator('.top-user-name').evaluate((el) => el.scrollWidth - el.clientWidth);
          assert.ok(cut <= 0, `${where}: the name is cut by ${cut} px`);
        }
      } finally {
        await page.close();
      }
    }
  });

  it('the wizard holds still under toasts: 下一步 stays where it was drawn as a toast comes and goes, and takes a click there', async () => {
    for (const theme of ['light', 'dark'])
      for (const [width, height] of [
        [1240, 800],
        [960, 620],
      ]) {
        // A root without instances, so that the account step has a step after it.
        const empty = path.join(home.dir, `empty-${width}-${theme}`);
        mkdirSync(empty, { recursive: true });
        const page = await openWith(browser.context, server, { 'quarn.settings': { root: empty, source: 'official', theme } }, { returning: false, width });
        const where = `${theme}, ${width}x${height}`;
        try {
          await page.setViewportSize({ width, height });
          // The page holds each toast the moment it is added, so none runs out before it is measured.
          await holdToasts(page);
          const wizard = page.getByRole('dialog', { name: '欢迎使用我的世界夸恩 — 快速向导' });
          const next = wizard.getByRole('button', { name: '下一步' });
          await next.click();
          await wizard.getByRole('button', { name: '离线角色', exact: true }).click();
          const add = wizard.getByRole('button', { name: '添加离线角色' });
          const field = wizard.getByLabel('离线游戏角色名（英文、数字或下划线）');
          const toasts = page.locator('.toast');
          const closeToasts = async () => {
            while ((await toasts.count()) > 0) await toasts.first().getByRole('button', { name: '关闭' }).click();
          };
          // The player's account, listed in the step: 下一步 stays where it is drawn with the
          // toast as the toast goes.
          await field.fill('Toast_Player');
          await add.click();
          await page.locator('.toast-text', { hasText: '已切换至离线角色「Toast_Player」' }).waitFor();
          const drawn = await boxOf(next);
          const addDrawn = await boxOf(add);
          assert.equal(await toastsOverDialog(page), '', `${where}, the account's toast`);
          await closeToasts();
          assert.equal(await boxOf(next), drawn, `${where}: 下一步 moved as the toast went`);
          // Presses with no name, as many as the stack shows toasts: each warns, and with each
          // toast that comes no control of the wizard moves, none lies under a toast, and
          // 添加离线角色 still takes a click where it was drawn.
          await field.fill('');
          for (let i = 1; i <= 3; i++) {
            assert.equal(await reachesAt(add, addDrawn), 'ok', `${where}: 添加离线角色 with ${i - 1} toasts`);
            const [x, y, w, h] = addDrawn.split(',').map(Number);
            await page.mouse.click(x + w / 2, y + h / 2);
            await eventually(() => page.locator('.toast-warn', { hasText: '请输入离线角色名' }).count(), i);
            assert.equal(await boxOf(next), drawn, `${where}: 下一步 moved with ${i} toasts`);
            assert.equal(await boxOf(add), addDrawn, `${where}: 添加离线角色 moved with ${i} toasts`);
            assert.equal(await toastsOverDialog(page), '', `${where}, ${i} toasts`);
            assert.deepEqual(await toastsUnread(page), [], `${where}, ${i} toasts`);
          }
          // The toasts go: nothing moves either.
          await closeToasts();
          assert.equal(await boxOf(next), drawn, `${where}: 下一步 moved as the toasts went`);
          // A click where 下一步 was drawn reaches it: the wizard moves on.
          assert.equal(await reachesAt(next, drawn), 'ok', where);
          const [left, top, w, h] = drawn.split(',').map(Number);
          await page.mouse.click(left + w / 2, top + h / 2);
          await wizard.getByTestId('wizard-offer').waitFor();
        } finally {
          await page.close();
        }
      }
  });

  it('four presses of 开始导入 at one spot, with no file chosen, all reach the button and the dialog stays open', async () => {
    for (const [width, height] of [
      [1240, 800],
      [960, 620],
    ]) {
      const page = await open(width);
      const where = `${width}x${height}`;
      try {
        await page.setViewportSize({ width, height });
        await holdToasts(page);
        await page.locator('.top-tab', { hasText: '客户端下载' }).click();
        await page.getByRole('button', { name: '导入本地整合包' }).click();
        const dialog = page.getByRole('dialog', { name: '导入本地整合包 (.mrpack / .quarn.zip)' });
        const name = dialog.getByRole('textbox', { name: /自定义版本名称/ });
        await name.fill('我的整合包');
        const start = dialog.getByRole('button', { name: '开始导入' });
        const drawn = await boxOf(start);
        const [left, top, w, h] = drawn.split(',').map(Number);
        for (let i = 1; i <= 4; i++) {
          assert.equal(await reachesAt(start, drawn), 'ok', `${where}: press ${i}`);
          await page.mouse.click(left + w / 2, top + h / 2);
          // Each press warns (the stack keeps three), and the dialog is still there, as typed.
          await eventually(() => page.locator('.toast-warn', { hasText: '请选择本地整合包文件' }).count(), Math.min(i, 3));
          assert.equal(await dialog.count(), 1, `${where}: the dialog closed at press ${i}`);
          assert.equal(await boxOf(start), drawn, `${where}: 开始导入 moved at press ${i}`);
          assert.equal(await toastsOverDialog(page), '', `${where}, press ${i}`);
          assert.deepEqual(await toastsUnread(page), [], `${where}, press ${i}`);
        }
        assert.equal(await name.inputValue(), '我的整合包');
      } finally {
        await page.close();
      }
    }
  });

  it('the saved accounts show a long player name whole, in the narrowest window', async () => {
    const wide = { ...account, id: 'wide-offline', username: 'WWWWWWWWWWWWWWWW' };
    const page = await open(960, { accounts: [account, wide] });
    try {
      await page.setViewportSize({ width: 960, height: 620 });
      await page.locator('.top-user').click();
      const list = page.getByRole('list', { name: '已保存的账号' });
      await list.waitFor();
      for (const name of [LONG_NAME, wide.username]) {
        const shown = list.locator('.acc-row b', { hasText: name });
        assert.equal(await shown.innerText(), name);
        // Nothing of it is cut off: it breaks across lines where the row is narrower.
        const cut = await shown.evaluate((el) => Math.max(el.scrollWidth - el.clientWidth, el.scrollHeight - el.clientHeight));
        assert.ok(cut <= 0, `${name} is cut by ${cut} px`);
      }
    } finally {
      await page.close();
    }
  });

  it('the market\'s search box shows its whole placeholder in the narrowest window', async () => {
    const page = await open(960);
    try {
      await page.setViewportSize({ width: 960, height: 620 });
      await page.locator('.top-tab', { hasText: '资源中心' }).click();
      const input = page.getByRole('textbox', { name: '搜索资源' });
      for (const kind of ['精品 Mod 模组', '精品地图存档']) {
        await page.getByRole('button', { name: kind }).click();
        // The placeholder's width in its own font against the room inside the box.
        const over = await input.evaluate((el) => {
          const box = getComputedStyle(el);
          const hint = getComputedStyle(el, '::placeholder');
          const pen = document.createElement('canvas').getContext('2d');
          pen.font = `${hint.fontWeight} ${hint.fontSize} ${hint.fontFamily}`;
          const room = el.clientWidth - parseFloat(box.paddingLeft) - parseFloat(box.paddingRight);
          return Math.ceil(pen.measureText(el.placeholder).width - room);
        });
        assert.ok(over <= 0, `${kind}: the placeholder runs ${over} px past the box`);
      }
    } finally {
      await page.close();
    }
  });

  it('the refused root note and the skin site badge are legible in the theme they show in', async () => {
    // The light theme's note under a refused game root.
    let page = await open(1240, { theme: 'light' });
    try {
      await page.locator('.top-tab', { hasText: '百宝箱设置' }).click();
      await page.getByRole('button', { name: '存储目录' }).click();
      const field = page.getByRole('textbox', { name: '游戏存储根目录' });
      await field.fill('/');
      await field.press('Enter');
      await page.getByTestId('root-check').waitFor();
      assert.deepEqual(await axeViolations(page), [], 'the refused root (light)');
    } finally {
      await page.close();
    }
    // The dark theme's skin site badge, on the active account's row and on the profile card.
    const ygg = { id: 'ygg:s:x', kind: 'yggdrasil', username: 'Ygg_Player', uuid: account.uuid, ygg_server: 's', ygg_server_name: '测试皮肤站' };
    page = await open(1240, { theme: 'dark', accounts: [ygg, account], activeAccountId: ygg.id });
    try {
      await page.locator('.top-user').click();
      const dialog = page.getByRole('dialog', { name: '角色皮肤衣柜 & 多账号管理' });
      await dialog.locator('.acc-row.active .badge-yggdrasil').waitFor();
      assert.deepEqual(await axeViolations(page), [], 'the skin site badge (dark)');
    } finally {
      await page.close();
    }
  });

  it('the skin site chooser shows both characters inside the dialog, without sideways scrolling', async () => {
    for (const [width, height] of [
      [1240, 800],
      [960, 600],
    ]) {
      const page = await open(width);
      try {
        await page.setViewportSize({ width, height });
        await page.locator('.top-user').click();
        const dialog = page.getByRole('dialog', { name: '角色皮肤衣柜 & 多账号管理' });
        await dialog.waitFor();
        await dialog.getByRole('button', { name: 'LittleSkin', exact: true }).click();
        // The profile card's button to the wardrobe stays inside its card.
        const stage = await dialog.locator('.acc-stage').boundingBox();
        const wardrobe = await dialog.getByRole('button', { name: '更换 / 导入角色皮肤' }).boundingBox();
        assert.ok(wardrobe.x + wardrobe.width <= stage.x + stage.width + 0.5, `${width}px: the wardrobe button fits its card`);

        await dialog.getByLabel('皮肤站邮箱 / 用户名').fill('player@example.com');
        await dialog.getByLabel('登录密码').fill('pw-Secret-42');
        await dialog.getByRole('button', { name: '登录并添加外置账号' }).click();
        await dialog.getByText('该账号在「测试皮肤站」有多个角色，请选择：').waitFor();

        const body = dialog.locator('.modal-body');
        const { scrollWidth, clientWidth } = await body.evaluate((el) => ({
          scrollWidth: el.scrollWidth,
          clientWidth: el.clientWidth,
        }));
        assert.ok(scrollWidth <= clientWidth, `${width}px: no sideways scroll (${scrollWidth} > ${clientWidth})`);
        const frame = await body.boundingBox();
        for (const name of ['Alex_Ygg', 'Steve_Ygg']) {
          const card = dialog.getByRole('button', { name: new RegExp(name) });
          await card.scrollIntoViewIfNeeded();
          const box = await card.boundingBox();
          assert.ok(box.x >= frame.x - 0.5 && box.x + box.width <= frame.x + frame.width + 0.5, `${width}px: ${name} inside`);
        }
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      } finally {
        await page.close();
      }
    }
  });

  it('by keyboard from the top: a link past the top bar, and an error toast\'s action within a few Tabs', async () => {
    const page = await open(1240);
    try {
      await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
      const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
      const fromTheTop = () => page.evaluate(() => {
        document.activeElement?.blur();
        window.getSelection()?.removeAllRanges();
      });

      await fromTheTop();
      await page.keyboard.press('Tab');
      const skip = page.getByRole('link', { name: '跳到主要内容' });
      assert.equal(await skip.evaluate((el) => el === document.activeElement), true, 'the first Tab reaches the link');
      // The link slides in when focused: wait until it has arrived inside the window.
      const shows = async () => {
        const box = await skip.boundingBox();
        return Boolean(box && box.y >= 0 && box.x >= 0);
      };
      await eventually(shows, true);
      const address = page.url();
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'MAIN');
      assert.equal(page.url(), address, 'the address stays as it was');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => !!document.activeElement?.closest('main')), true, 'the next Tab is in the page');

      // A game that crashed: its toast's "查看日志" comes right after the link.
      await page.evaluate(() => window.__quarnTest.emit('game-exit', 1));
      await page.getByText('游戏异常退出 (代码 1)').waitFor();
      await skip.focus();
      let presses = 0;
      while ((await focused()) !== '查看日志' && presses < 24) {
        await page.keyboard.press('Tab');
        presses++;
      }
      assert.ok(presses <= 2, `查看日志 ${presses} Tabs after the link`);
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: '游戏与任务日志' }).waitFor();
      await page.keyboard.press('Escape');
    } finally {
      await page.close();
    }
  });

  it('by keyboard alone: a refused rename and a refused server keep the focus in their field', async () => {
    const page = await open(1240);
    try {
      const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.className);

      // The rename dialog: opened with Enter, refused by the backend, the field keeps the focus.
      const opener = page.getByTestId('hero').getByRole('button', { name: '重命名该版本' });
      await opener.focus();
      await page.keyboard.press('Enter');
      const rename = page.getByRole('dialog', { name: '重命名游戏版本' });
      await rename.waitFor();
      const field = rename.getByRole('textbox', { name: '新的版本实例名称' });
      assert.equal(await field.evaluate((el) => el === document.activeElement), true);
      await page.keyboard.press('ControlOrMeta+a');
      await page.keyboard.type('bad/name');
      await page.keyboard.press('Enter');
      const refusal = rename.getByRole('alert');
      await refusal.waitFor();
      assert.match(await refusal.innerText(), /名称/);
      assert.equal(await field.evaluate((el) => el === document.activeElement), true, 'the field keeps the focus');
      // Tab walks the dialog's controls and stays inside it.
      for (let i = 0; i < 6; i++) {
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]')), true);
      }
      await page.keyboard.press('Escape');
      await rename.waitFor({ state: 'detached' });
      assert.equal(await opener.evaluate((el) => el === document.activeElement), true, 'the focus goes back to the opener');

      // The server form: an address that cannot be one is refused where it was typed.
      await page.locator('.top-tab', { hasText: '联机大厅' }).click();
      const address = page.getByLabel('服务器地址');
      await address.focus();
      await page.keyboard.type('not a host!!');
      await page.keyboard.press('Enter');
      const problem = page.locator('.server-add-problem');
      await problem.waitFor();
      assert.match(await problem.innerText(), /^无法添加服务器：「not a host!!」不是有效的主机名或 IP 地址/);
      assert.equal(await focused(), '服务器地址');
      assert.equal(await page.locator('.srv-row[data-address="not a host!!"]').count(), 0);

      // The crash dialog from the launch bar: reached by keyboard, its hint names the suspected
      // mod, and the report keeps the dialog's width instead of a narrow column.
      const crashChip = page.locator('.launchbar').getByRole('button', { name: '崩溃诊断' });
      await crashChip.focus();
      await page.keyboard.press('Enter');
      const crash = page.getByRole('dialog', { name: /^智能崩溃与日志体检/ });
      await crash.waitFor();
      assert.equal(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]')), true);
      await crash.locator('.crash-hint-item', { hasText: '「Create (create)」' }).waitFor();
      const report = await crash.getByLabel('报告内容').boundingBox();
      const frame = await crash.locator('.modal-body').boundingBox();
      assert.ok(report.width >= frame.width - 60, `the report spans the dialog (${report.width} of ${frame.width})`);
      await page.keyboard.press('Escape');
      await crash.waitFor({ state: 'detached' });
      assert.equal(await crashChip.evaluate((el) => el === document.activeElement), true);
    } finally {
      await page.close();
    }
  });
});
