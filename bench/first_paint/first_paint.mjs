// Time from the start of `quarn --serve` to the page's first paint in a browser.
//   bench/first_paint/run.sh [runs]      (or: node bench/first_paint/first_paint.mjs [quarn] [runs])
// The browser is started before each run (a user's browser is already open); the clock
// starts when the quarn process is spawned and stops at the page's first paint as the
// browser's paint timing reports it.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startServer, tempDir } from '../../tests/e2e/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = path.resolve(process.argv[2] || path.join(here, '..', '..', 'build', 'quarn'));
const runs = Number(process.argv[3] || 5);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = [];
for (let i = 0; i < runs; i++) {
  const browser = await launchBrowser();
  const home = tempDir('quarn-bench-');
  const spawnedAt = performance.timeOrigin + performance.now();
  const server = await startServer({ home: home.dir, binary });
  const listeningAt = performance.timeOrigin + performance.now();
  try {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    const t = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const read = () => {
            const paints = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
            if (paints['first-paint'] === undefined) return setTimeout(read, 10);
            resolve({ origin: performance.timeOrigin, ...paints });
          };
          read();
        }),
    );
    rows.push({
      listening: listeningAt - spawnedAt,
      navigation: t.origin - spawnedAt,
      firstPaint: t.origin + t['first-paint'] - spawnedAt,
      firstContentfulPaint: t.origin + (t['first-contentful-paint'] ?? t['first-paint']) - spawnedAt,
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
  console.log(`  run ${i + 1}: listening ${fmt(r.listening)}, first paint ${fmt(r.firstPaint)}, first contentful paint ${fmt(r.firstContentfulPaint)}`);
console.log(`median: listening ${fmt(median(rows.map((r) => r.listening)))}, ` +
  `first paint ${fmt(median(rows.map((r) => r.firstPaint)))}, ` +
  `first contentful paint ${fmt(median(rows.map((r) => r.firstContentfulPaint)))}`);
