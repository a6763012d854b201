// What every browser check needs: `quarn --serve --port 0` started with a private home, and
// Debian's Chromium kept off the network.

import { spawn } from 'node:child_process';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Starts the server; resolves with its address (token included) and a stop function. */
export function startServer(binary, home, env = {}) {
  const proc = spawn(binary, ['--serve', '--port', '0'], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('quarn --serve printed no address')), 20000);
    proc.on('exit', (code) => reject(new Error(`quarn --serve exited with ${code}`)));
    proc.stdout.on('data', (d) => {
      const m = (out += d).match(/^Quarn: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+)$/m);
      if (!m) return;
      clearTimeout(timer);
      proc.removeAllListeners('exit');
      resolve({ url: m[1], stop: () => proc.kill('SIGTERM') });
    });
  });
}

export function launchChromium(profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath: process.env.QUARN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
  });
}
