// Browser mode's calls never wait behind one another: with more calls waiting than Chromium opens
// connections to one host (six, one of them taken by the event stream), a call made after them is
// answered while they all still wait, and each of them is answered when it ends.
//
// The calls that wait are file dialogs (`pick_files`) of a stand-in `zenity` on the program's
// path: each one opens a pipe of its own, notes that it was opened, then answers the line the
// check writes to its pipe, so they wait exactly as long as the check wants, whatever the
// machine's speed.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, closeSync, constants, existsSync, mkdirSync, openSync, readFileSync, writeFileSync, writeSync } from 'node:fs';
import path from 'node:path';
import { eventually, launchBrowser, startServer, tempDir } from './lib.mjs';
import { demoRoot, openWith, stopAll } from './session.mjs';

/** More than the six connections Chromium opens to one host. */
const WAITING = 8;

describe('calls in browser mode', () => {
  let home, server, browser, root, pipes, arrived;

  before(async () => {
    home = tempDir('quarn-calls-');
    root = demoRoot(home.dir);
    const bin = path.join(home.dir, 'bin');
    mkdirSync(bin);
    pipes = path.join(home.dir, 'dialogs');
    mkdirSync(pipes);
    arrived = path.join(pipes, 'opened');
    const zenity = path.join(bin, 'zenity');
    writeFileSync(
      zenity,
      '#!/bin/bash\n' +
        `mkfifo '${pipes}/'$$ || exit 2\n` +
        // Open at its pipe before it says it was opened, so the check's line always finds it.
        `exec 3<> '${pipes}/'$$\n` +
        `echo $$ >> '${arrived}'\n` +
        'IFS= read -r picked <&3\n' +
        'printf "%s\\n" "$picked"\n',
    );
    chmodSync(zenity, 0o755);
    server = await startServer({
      home: home.dir,
      // The real dialog path (no picker double), which finds the stand-in first.
      env: { PATH: `${bin}:${process.env.PATH}`, QUARN_PICKER_DOUBLE: '' },
    });
    browser = await launchBrowser();
    await browser.context.addInitScript(() => (window.__quarnE2E = true));
  });

  after(async () => {
    // A dialog still open (the check failed on its way) is answered, so none outlives the check.
    for (const dialog of openedDialogs()) answer(dialog, '');
    await stopAll({ browser, server, dirs: [home] });
  });

  const openedDialogs = () => (existsSync(arrived) ? readFileSync(arrived, 'utf8').split('\n').filter(Boolean) : []);
  const opened = () => openedDialogs().length;
  const answered = new Set();
  /** Has the dialog answer `picked`; one that is not waiting at its pipe (any more) is left. */
  const answer = (dialog, picked) => {
    if (answered.has(dialog)) return;
    answered.add(dialog);
    try {
      const fd = openSync(path.join(pipes, dialog), constants.O_WRONLY | constants.O_NONBLOCK);
      writeSync(fd, `${picked}\n`);
      closeSync(fd);
    } catch {
      // No reader at its pipe: it has ended.
    }
  };

  it('a call made while more calls wait than the browser has connections is answered while they still wait', async () => {
    const page = await openWith(browser.context, server, { 'quarn.settings': { root } });
    // Its event stream holds one of the browser's connections to the program from its start.
    await page.evaluate((n) => {
      window.__waiting = Array.from({ length: n }, (_, i) => {
        const call = { done: false };
        window.__quarnTest
          .call('pick_files', { title: `选择文件 ${i}`, filter: '所有文件 (*.*)|*.*', multi: false })
          .then(
            (value) => Object.assign(call, { done: true, value }),
            (error) => Object.assign(call, { done: true, error: String(error) }),
          );
        return call;
      });
    }, WAITING);
    // Every one of them reached the program: each dialog was opened, and none answered.
    await eventually(opened, WAITING);

    const quick = await page.evaluate(() => window.__quarnTest.call('default_root'));
    assert.equal(quick, path.join(home.dir, 'data', '.quarn'));
    assert.equal(await page.evaluate(() => window.__waiting.filter((c) => c.done).length), 0, 'a dialog answered early');

    // The dialogs answer, each with its own file, and every call gets its answer.
    for (const [i, dialog] of openedDialogs().entries()) answer(dialog, `/picked/${i}.zip`);
    await page.waitForFunction(() => window.__waiting.every((c) => c.done));
    const answers = await page.evaluate(() => window.__waiting.map((c) => c.value ?? c.error));
    assert.deepEqual(
      answers.map((a) => a[0]).sort(),
      Array.from({ length: WAITING }, (_, i) => `/picked/${i}.zip`),
      JSON.stringify(answers),
    );
    await page.close();
  });
});
