// Time from the start of `quarn --serve` to the page's first paint in a browser, and the page's
// first contentful paint beside that of a one-line page (the floor) in the same browser.
//   bench/first_paint/run.sh [runs]      (or: node bench/first_paint/first_paint.mjs [quarn] [runs])
// The browser is started before each run (a user's browser is already open); the clock
// starts when the quarn process is spawned and stops at the page's first paint as the
// browser's paint timing reports it. The paint of each page is also read from its own
// navigation start, which is what the one-line page is compared on.
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startServer, tempDir } from '../../web/e2e/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = path.resolve(process.argv[2] || path.join(here, '..', '..', 'build', 'quarn'));
const runs = Number(process.argv[3] || 5);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The floor: a page of one line served from loopback.
const floor = http.createServer((_, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><html><body>Quarn</body></html>');
});
await new Promise((r) => floor.listen(0, '127.0.0.1', r));
const floorUrl = `http://127.0.0.1:${floor.address().port}/`;

const paintTimes = () =>
  new Promise((resolve) => {
    const read = () => {
      const paints = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
      if (paints['first-contentful-paint'] === undefined) return setTimeout(read, 10);
      resolve({ origin: performance.timeOrigin, ...paints });
    };
    read();
  });

const rows = [];
for (let i = 0; i < runs; i++) {
  const browser = await launchBrowser();
  const home = tempDir('quarn-bench-');
  const spawnedAt = performance.timeOrigin + performance.now();
  const server = await startServer({ home: home.dir, binary });
  const listeningAt = performance.timeOrigin + performance.now();
  try {
    // Which page the fresh browser shows first alternates between runs.
    const visit = async (url) => {
      const p = await browser.context.newPage();
      await p.goto(url);
      return p.evaluate(paintTimes);
    };
    const f0 = i % 2 === 1 ? await visit(floorUrl) : null;
    const t = await visit(server.url);
    const f = f0 ?? (await visit(floorUrl));
    rows.push({
      listening: listeningAt - spawnedAt,
      navigation: t.origin - spawnedAt,
      firstPaint: t.origin + t['first-paint'] - spawnedAt,
      firstContentfulPaint: t.origin + t['first-contentful-paint'] - spawnedAt,
      pageFcp: t['first-contentful-paint'],
      floorFcp: f['first-contentful-paint'],
    });
  } finally {
    await browser.close();
    await server.stop();
    home.remove();
  }
}

const fmt = (ms) => `${ms.toFixed(1)} ms`;
console.log(`quarn --serve: process start to first paint (${runs} runs, ${binary})`);
for (const [i, r] of rows.entries())
  console.log(
    `  run ${i + 1}: listening ${fmt(r.listening)}, first paint ${fmt(r.firstPaint)}, first contentful paint ` +
      `${fmt(r.firstContentfulPaint)}; from navigation: page ${fmt(r.pageFcp)}, one-line page ${fmt(r.floorFcp)}`,
  );
console.log(`median: listening ${fmt(median(rows.map((r) => r.listening)))}, ` +
  `first paint ${fmt(median(rows.map((r) => r.firstPaint)))}, ` +
  `first contentful paint ${fmt(median(rows.map((r) => r.firstContentfulPaint)))}`);
const pageFcp = median(rows.map((r) => r.pageFcp));
const floorFcp = median(rows.map((r) => r.floorFcp));
console.log(`first contentful paint from navigation: page ${fmt(pageFcp)}, one-line page ${fmt(floorFcp)} ` +
  `(${(pageFcp / floorFcp).toFixed(2)}x; goal within 2x)`);
floor.close();
