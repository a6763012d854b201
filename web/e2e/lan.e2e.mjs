// The multiplayer page's LAN view on a real (private) network: run only inside a network
// namespace of its own (tests/server/netns.sh: loopback alone, the multicast range routed to
// it), so no announcement can leave the machine. A test sender announces a room as the game
// does; the page lists it while it is announced and drops it once it falls silent. The page's
// own broadcast reaches a test listener that shares the port with the program's.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import os from 'node:os';
import { eventually, launchBrowser, startServer, tempDir } from './lib.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

const GROUP = '224.0.2.60';
const PORT = 4445;

/** Announces a room every 500 ms until stopped, as a game that opened its world to the LAN. */
function announce(text) {
  const socket = dgram.createSocket({ type: 'udp4' });
  socket.bind(0, '127.0.0.1', () => socket.setMulticastInterface('127.0.0.1'));
  const send = () => socket.send(text, PORT, GROUP);
  const timer = setInterval(send, 500);
  let open = true;
  return () => {
    clearInterval(timer);
    if (open) socket.close();
    open = false;
  };
}

/** Listens to the announcements on the shared port; `heard` holds every datagram's text. */
function listen() {
  const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  const heard = [];
  socket.on('message', (m) => heard.push(String(m)));
  return new Promise((resolve) => {
    socket.bind(PORT, () => {
      socket.addMembership(GROUP, '127.0.0.1');
      resolve({ heard, close: () => socket.close() });
    });
  });
}

describe('the LAN view on a private network', () => {
  let home, server, browser, root, listener;

  before(async () => {
    const interfaces = Object.keys(os.networkInterfaces());
    assert.deepEqual(interfaces, ['lo'], 'runs only in a network namespace with nothing but loopback (tests/server/netns.sh)');
    assert.notEqual(process.env.QUARN_LAN, 'off');
    home = tempDir('quarn-lan-home-');
    root = demoRoot(home.dir);
    listener = await listen();
    server = await startServer({ home: home.dir });
    browser = await launchBrowser({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  });

  after(async () => {
    listener?.close();
    await stopAll({ browser, server, dirs: [home] });
  });

  it('lists an announced room, announces its own and drops a room that falls silent', async () => {
    const page = await openWith(browser.context, server, {
      'quarn.settings': { root, source: 'official' },
      'quarn.servers': [{ name: '本机', address: '127.0.0.1:1' }],
    });
    const stop = announce('[MOTD]§a周末§l生存[/MOTD][AD]25570[/AD]');
    try {
      await page.locator('.top-tab', { hasText: '联机大厅' }).click();
      await page.getByRole('button', { name: /^局域网 & 好友联机/ }).click();
      const room = page.locator('[data-address="127.0.0.1:25570"]');
      await room.waitFor();
      assert.equal(await room.locator('.row-title').innerText(), '周末生存');
      assert.equal(await page.getByTestId('lan-listen-error').count(), 0);
      assert.match(await page.getByRole('button', { name: /^局域网 & 好友联机/ }).innerText(), /\(1\)$/);

      // Our own room: heard by the test's listener beside the program's on the same port.
      await page.getByLabel('房间显示名称').fill('E2E 房间');
      await page.getByLabel('端口').fill('25580');
      await page.getByRole('button', { name: '开始广播' }).click();
      await page.getByRole('button', { name: '停止广播' }).waitFor();
      await eventually(() => listener.heard.includes('[MOTD]E2E 房间[/MOTD][AD]25580[/AD]'), true);
      await page.locator('[data-address="127.0.0.1:25580"]').waitFor();
      assert.equal(await page.getByTestId('lan-broadcast-error').count(), 0);
      await page.getByRole('button', { name: '停止广播' }).click();
      await page.getByRole('button', { name: '开始广播' }).waitFor();

      // Silent rooms leave the list (the backend forgets them after 11 s).
      stop();
      await room.waitFor({ state: 'detached' });
    } finally {
      stop();
      await page.close();
    }
  });
});
