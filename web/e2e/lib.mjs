// Helpers for driving `quarn --serve` and Debian's Chromium (no browser download).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { crc32 } from 'node:zlib';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.QUARN_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function quarnBinary() {
  const bin = process.env.QUARN_BINARY;
  if (!bin) throw new Error('QUARN_BINARY is not set');
  return bin;
}

/** A fresh folder, removed by the returned function. */
export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Starts `quarn --serve --port 0` with its own home folders and resolves once it has printed
 * its address (however long a busy machine takes; it fails when the program ends first). `home` decides where default_root points; `env` adds to its environment (for
 * example QUARN_ENDPOINTS for loopback fakes). `port` asks for that port instead (a restart that
 * keeps the page's origin, and so its local storage).
 */
export function startServer({ home, binary = quarnBinary(), env = {}, port = 0 } = {}) {
  mkdirSync(home, { recursive: true });
  const startedAt = performance.now();
  const proc = spawn(binary, ['--serve', '--port', String(port)], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    let out = '';
    proc.on('exit', (code) => reject(new Error(`quarn --serve exited with ${code}: ${stderr}`)));
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^Quarn: (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]+))$/m);
      if (!m) return;
      proc.removeAllListeners('exit');
      resolve({
        url: m[1],
        port: Number(m[2]),
        base: `http://127.0.0.1:${m[2]}`,
        token: m[3],
        startedAt,
        proc,
        stop: () =>
          new Promise((done) => {
            if (proc.exitCode !== null) return done(proc.exitCode);
            proc.once('exit', (code) => done(code));
            proc.kill('SIGTERM');
          }),
      });
    });
  });
}

/** A raw HTTP request (Host and Origin can be set, unlike with fetch). */
export function request(port, { method = 'POST', path: p = '/', headers = {}, body = '' } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, method, path: p, headers: { 'Content-Length': Buffer.byteLength(body), ...headers } },
      (res) => {
        let data = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (data += d));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

/**
 * How long a browser check's step (a click, a `waitFor`, a navigation) may wait for its
 * condition: far more than any step needs on a machine with every core busy, so that only a
 * condition that never holds ends it, with Playwright's message.
 */
export const STEP_LIMIT_MS = 10 * 60_000;

/**
 * A headless Chromium with a fresh profile; close it with `close()`. `options` go to the
 * browser context (a viewport, say). With `profileDir` the profile is that folder, kept at the
 * close, so a second launch is the same browser started again.
 */
export async function launchBrowser(options = {}, profileDir = null) {
  const profile = profileDir ? { dir: profileDir, remove: () => {} } : tempDir('quarn-chromium-');
  const context = await chromium.launchPersistentContext(profile.dir, {
    ...options,
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  context.setDefaultTimeout(STEP_LIMIT_MS);
  return {
    context,
    close: async () => {
      await context.close().catch(() => {});
      profile.remove();
    },
  };
}

/**
 * The local storage item `key` of `origin` as the browser profile in `profileDir` has written it
 * to disk since the profile was opened, or null while it has not. Chromium writes local storage
 * a moment after the page sets it, and a browser stopped on a busy machine before that starts
 * again without it; a check that restarts the browser waits for the disk first.
 *
 * The items live in a LevelDB whose log holds each write: 32 KiB blocks of records (a record
 * split over blocks comes in pieces), each record a batch of puts and deletes. An item's key is
 * "_", the origin, a zero byte and the encoded name; a text is encoded by a first byte, 1 for
 * Latin-1 and 0 for UTF-16LE.
 */
export function storedOnDisk(profileDir, origin, key) {
  const dir = path.join(profileDir, 'Default', 'Local Storage', 'leveldb');
  if (!existsSync(dir)) return null;
  const wanted = Buffer.concat([Buffer.from(`_${origin}\0`, 'latin1'), Buffer.from([1]), Buffer.from(key, 'latin1')]);
  const decode = (b) => (b[0] === 1 ? b.subarray(1).toString('latin1') : b.subarray(1).toString('utf16le'));
  let found = null;
  const logs = readdirSync(dir).filter((f) => f.endsWith('.log')).sort();
  for (const file of logs) {
    const log = readFileSync(path.join(dir, file));
    let record = [];
    for (let block = 0; block < log.length; block += 32768) {
      let at = block;
      const end = Math.min(block + 32768, log.length);
      while (at + 7 <= end) {
        const length = log.readUInt16LE(at + 4);
        const type = log[at + 6];
        if (type === 0 || at + 7 + length > end) break;  // the rest of the block is padding or not yet written
        const piece = log.subarray(at + 7, at + 7 + length);
        at += 7 + length;
        if (type === 1 || type === 2) record = [piece];
        else record.push(piece);
        if (type !== 1 && type !== 4) continue;
        // A whole batch: sequence (8 bytes), count (4), then its entries.
        const batch = Buffer.concat(record);
        let p = 12;
        const varint = () => {
          let v = 0;
          for (let shift = 0; p < batch.length; shift += 7) {
            const b = batch[p++];
            v |= (b & 0x7f) << shift;
            if (b < 0x80) break;
          }
          return v;
        };
        for (let n = batch.readUInt32LE(8); n > 0 && p < batch.length; n--) {
          const put = batch[p++] === 1;
          const klen = varint();
          const name = batch.subarray(p, p + klen);
          p += klen;
          let value = null;
          if (put) {
            const vlen = varint();
            value = batch.subarray(p, p + vlen);
            p += vlen;
          }
          if (name.equals(wanted)) found = value === null ? null : decode(value);
        }
      }
    }
  }
  return found;
}

/** Waits until every animation and transition of the page that ends (not a spinner) has ended. */
export async function settled(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

/**
 * Waits until `read()` answers `want` (a value the page sets in an effect can lag the click
 * by a frame or more on a busy machine), then asserts it.
 */
export async function eventually(read, want, timeout = STEP_LIMIT_MS) {
  const until = Date.now() + timeout;
  let got = await read();
  while (got !== want && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 50));
    got = await read();
  }
  if (got !== want) throw new assert.AssertionError({ actual: got, expected: want, operator: 'strictEqual' });
}

/**
 * The calls a page makes over its WebSocket, as they go: `calls` lists {command, ok, value}, `ok`
 * null until the call is answered. `answered(command)` resolves at the next answer to a call of
 * `command` that the page makes from now on.
 */
export function watchCalls(page) {
  const calls = [];
  const waiters = [];
  page.on('websocket', (ws) => {
    if (new URL(ws.url()).pathname !== '/ipc') return;
    const byId = new Map();
    ws.on('framesent', ({ payload }) => {
      const m = /^(\d+) ([^\n]*)\n/.exec(String(payload));
      if (!m) return;
      const call = { command: m[2], ok: null, value: undefined };
      calls.push(call);
      byId.set(Number(m[1]), call);
    });
    ws.on('framereceived', ({ payload }) => {
      let answer;
      try {
        answer = JSON.parse(String(payload));
      } catch {
        return;
      }
      const call = byId.get(answer.id);
      if (!call) return;
      byId.delete(answer.id);
      Object.assign(call, { ok: answer.ok, value: answer.value });
      for (const w of waiters.filter((w) => w.command === call.command)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(call);
      }
    });
  });
  return { calls, answered: (command) => new Promise((resolve) => waiters.push({ command, resolve })) };
}

/**
 * Has the page hold each toast the moment it is added (a toast stands still while the pointer is
 * over it), so none runs out while a check makes the next one or measures it, however long this
 * machine takes to get back to the page.
 */
export function holdToasts(page) {
  return page.evaluate(() => {
    const holdNew = () =>
      document.querySelectorAll('.toast-stack .toast:not([data-held])').forEach((t) => {
        t.setAttribute('data-held', '');
        t.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      });
    new MutationObserver(holdNew).observe(document.body, { childList: true, subtree: true });
  });
}

/** A ZIP archive of `entries` ({name: text or bytes}), each entry stored uncompressed. */
export function zipOf(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, content] of Object.entries(entries)) {
    const data = Buffer.from(content);
    const nameBytes = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}
