// The launch bar while downloads run, in Chromium against the real backend: the count, the bytes
// and the rate of a file that crawls are in sight at every window width from the smallest up,
// with one job and with two; and with two jobs the bar holds the one that began first and the
// list of jobs keeps its rows in place, each name whole and its figures on one line.
//
// The loopback fakes have no file that crawls for minutes, so the "progress" events that an
// install crawling through its last library and a pack import send are delivered to the page as
// the backend sends them (`__quarnTest.emit`); everything else is the real program.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, tempDir } from './lib.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

// An install that crawls through its last library, and a pack import beside it.
const crawl = (bytes) => ({
  task: 'libraries',
  label: '下载依赖库',
  done: 144,
  total: 145,
  job: 'j1',
  instance: 'big-crawl',
  bytes,
  rate: 8192,
});
const pack = (bytes) => ({
  task: 'modpack',
  label: '下载整合包资源',
  done: 3,
  total: 40,
  job: 'j2',
  instance: '一个名字相当长的整合包实例',
  bytes,
  rate: 1_536_000,
});

describe('the launch bar while files crawl', () => {
  let home, server, browser, root;

  before(async () => {
    home = tempDir('quarn-progress-home-');
    root = demoRoot(home.dir);
    server = await startServer({ home: home.dir });
    browser = await launchBrowser({ viewport: { width: 1240, height: 800 }, reducedMotion: 'reduce' });
    await browser.context.addInitScript(() => (window.__quarnE2E = true));
  });

  after(() => stopAll({ browser, server, dirs: [home] }));

  const open = (width) => openWith(browser.context, server, { 'quarn.settings': { root, source: 'official', selected: 'demo' } }, { width });

  /**
   * Which of `parts` (texts of the bar's label) are not in sight: each must lie inside the window
   * and inside every box around it that clips what it draws.
   */
  const unseen = (page, parts) =>
    page.locator('.lb-prog-label').evaluate((label, parts) => {
      const out = [];
      const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
      const nodes = [];
      for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
      const whole = nodes.map((n) => n.data).join('');
      for (const part of parts) {
        const at = whole.indexOf(part);
        if (at < 0) {
          out.push(`${part}: not in the label "${whole}"`);
          continue;
        }
        // The part's own characters, node by node, each measured where it is drawn.
        let offset = 0;
        for (const node of nodes) {
          const from = Math.max(at, offset);
          const to = Math.min(at + part.length, offset + node.data.length);
          if (from < to) {
            const range = document.createRange();
            range.setStart(node, from - offset);
            range.setEnd(node, to - offset);
            const r = range.getBoundingClientRect();
            const boxes = [{ left: 0, right: innerWidth }];
            for (let up = node.parentElement; up && up !== document.body; up = up.parentElement)
              if (getComputedStyle(up).overflowX !== 'visible') boxes.push(up.getBoundingClientRect());
            if (boxes.some((b) => r.left < b.left - 0.5 || r.right > b.right + 0.5)) out.push(`${part}: cut off`);
          }
          offset += node.data.length;
        }
      }
      return out;
    }, parts);

  it('the count, the bytes and the rate are in sight from the smallest window to the widest, with one job and with two', async () => {
    const sizes = [
      [960, 620],
      [1100, 700],
      [1240, 800],
      [1366, 768],
      [1600, 900],
      [1920, 1080],
    ];
    for (const [width, height] of sizes) {
      const page = await open(width);
      try {
        await page.setViewportSize({ width, height });
        await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
        await page.evaluate((p) => window.__quarnTest.emit('progress', p), crawl(177_500_000));
        const label = page.locator('.lb-prog-label');
        await label.filter({ hasText: '169.3 MB' }).waitFor();
        assert.deepEqual(await unseen(page, ['（144/145）', '169.3 MB', '8 KB/s']), [], `${width}x${height}, one job`);
        // A second job: the list's button takes room beside the label too.
        await page.evaluate((p) => window.__quarnTest.emit('progress', p), pack(5_242_880));
        await page.getByRole('button', { name: '全部任务 (2)' }).waitFor();
        await page.evaluate((p) => window.__quarnTest.emit('progress', p), crawl(177_600_000));
        await label.filter({ hasText: '169.4 MB' }).waitFor();
        assert.deepEqual(await unseen(page, ['（144/145）', '169.4 MB', '8 KB/s']), [], `${width}x${height}, two jobs`);
        // Where something gives way, the instance's name gives first.
        const cut = await page.locator('.lb-prog-label').evaluate((el) =>
          [...el.querySelectorAll('.lb-give')].filter((p) => p.scrollWidth > p.clientWidth + 0.5).map((p) => p.textContent),
        );
        if (cut.length > 0) assert.ok(cut.includes('「big-crawl」'), `${width}x${height}: ${cut.join(', ')} cut while the name is whole`);
      } finally {
        await page.close();
      }
    }
  });

  it('with two jobs the bar holds the one that began first, and the list keeps its rows, names whole', async () => {
    const page = await open(1240);
    try {
      await page.locator('.lb-inst-name', { hasText: 'demo' }).waitFor();
      await page.evaluate(([a, b]) => {
        window.__quarnTest.emit('progress', a);
        window.__quarnTest.emit('progress', b);
      }, [crawl(1_000_000), pack(1_000)]);
      const listButton = page.getByRole('button', { name: '全部任务 (2)' });
      await listButton.click();
      const list = page.getByRole('region', { name: '正在进行的任务' });
      await list.waitFor();
      // Each row's name whole, and its figures on one line.
      const rows = await list.locator('.lb-task-item').evaluateAll((items) =>
        items.map((item) => {
          const line = item.querySelector('.lb-task-line');
          const name = line.firstElementChild;
          const facts = line.lastElementChild;
          const lineHeight = parseFloat(getComputedStyle(facts).lineHeight) || 18;
          return {
            name: name.textContent,
            cut: name.scrollWidth > name.clientWidth + 0.5 || name.scrollHeight > name.clientHeight + 0.5,
            wraps: facts.getBoundingClientRect().height > lineHeight * 1.5,
          };
        }),
      );
      assert.deepEqual(
        rows,
        [
          { name: '「big-crawl」下载依赖库', cut: false, wraps: false },
          { name: '「一个名字相当长的整合包实例」下载整合包资源', cut: false, wraps: false },
        ],
      );
      // The two jobs' events interleave as they arrive, for ten seconds at least and a hundred
      // events of each at least (a busy machine delivers fewer a second); every label the bar
      // shows and every order the list shows is recorded as it is drawn.
      const seen = await page.evaluate(
        async ([a, b]) => {
          const labels = new Set();
          const orders = new Set();
          const record = () => {
            labels.add(document.querySelector('.lb-prog-label')?.textContent ?? '');
            orders.add([...document.querySelectorAll('.lb-task-item .lb-task-line > :first-child')].map((n) => n.textContent).join(' | '));
          };
          const watch = new MutationObserver(record);
          watch.observe(document.querySelector('.launchbar'), { subtree: true, childList: true, characterData: true });
          const start = performance.now();
          for (let i = 0; performance.now() - start < 10_000 || i < 100; i++) {
            window.__quarnTest.emit('progress', { ...a, bytes: a.bytes + i * 8192 });
            await new Promise((r) => setTimeout(r, 50));
            window.__quarnTest.emit('progress', { ...b, bytes: b.bytes + i * 1_536_000, done: 3 + (i % 30) });
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
            record();
          }
          watch.disconnect();
          return { labels: [...labels], orders: [...orders] };
        },
        [crawl(1_000_000), pack(1_000)],
      );
      const other = seen.labels.filter((l) => !l.includes('「big-crawl」下载依赖库'));
      assert.deepEqual(other.slice(0, 3), [], 'the bar showed the other job');
      assert.deepEqual(seen.orders, ['「big-crawl」下载依赖库 | 「一个名字相当长的整合包实例」下载整合包资源'], 'the list swapped its rows');
      // The first job ends: the bar goes to the other.
      await page.evaluate((p) => window.__quarnTest.emit('progress', { ...p, done: 145 }), crawl(2_000_000));
      await page.locator('.lb-prog-label', { hasText: '下载整合包资源' }).waitFor();
    } finally {
      await page.close();
    }
  });
});
