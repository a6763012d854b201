// Browser mode end to end: the real page in Chromium against `quarn --serve`.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, request, startServer, tempDir } from './lib.mjs';

describe('browser mode', () => {
  let home, server, browser;

  before(async () => {
    home = tempDir('quarn-e2e-home-');
    server = await startServer({ home: home.dir });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    const code = await server?.stop();
    home?.remove();
    assert.equal(code, 0, 'quarn --serve ends cleanly on SIGTERM');
  });

  const call = (command, args = {}, headers = {}) =>
    request(server.port, {
      path: `/ipc/${command}`,
      headers: {
        Host: `127.0.0.1:${server.port}`,
        'Content-Type': 'application/json',
        'X-Quarn-Token': server.token,
        ...headers,
      },
      body: JSON.stringify(args),
    });

  it('answers a call that carries the token', async () => {
    const res = await call('default_root');
    assert.equal(res.status, 200);
    assert.equal(JSON.parse(res.body), path.join(home.dir, 'data', '.quarn'));
  });

  it('refuses calls without the token, with a wrong one, or from another site', async () => {
    const foreign = [
      ['no token', { 'X-Quarn-Token': '' }],
      ['wrong token', { 'X-Quarn-Token': 'f'.repeat(server.token.length) }],
      ['foreign Host', { Host: `quarn.example:${server.port}` }],
      ['foreign Origin', { Origin: 'http://quarn.example' }],
    ];
    for (const [name, headers] of foreign) {
      const res = await call('default_root', {}, headers);
      assert.equal(res.status, 403, name);
      assert.ok(!res.body.includes('.quarn'), `${name} leaks nothing`);
    }
    const events = await request(server.port, {
      method: 'GET',
      path: '/events?token=nope',
      headers: { Host: `127.0.0.1:${server.port}` },
    });
    assert.equal(events.status, 403);
  });

  it('shows the root the backend proposed and the instance list as the backend answered', async () => {
    const expectedRoot = JSON.parse((await call('default_root')).body);
    const listing = await call('list_instances', { root: expectedRoot, isolation: 'auto' });

    const page = await browser.context.newPage();
    await page.goto(server.url);
    await page.getByTestId('root').waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId('root').textContent(), expectedRoot);

    if (listing.status === 422) {
      const shown = page.getByTestId('instances-error');
      await shown.waitFor({ timeout: 15000 });
      assert.equal(await shown.textContent(), JSON.parse(listing.body));
    } else {
      assert.equal(listing.status, 200);
      const ids = JSON.parse(listing.body).map((i) => i.id);
      const list = page.getByTestId(ids.length ? 'instances' : 'instances-empty');
      await list.waitFor({ timeout: 15000 });
      for (const id of ids) assert.ok((await list.textContent()).includes(id));
    }

    // The token left the address bar, and a reload still reaches the backend with it.
    assert.ok(!page.url().includes('token'), `address still holds the token: ${page.url()}`);
    await page.reload();
    await page.getByTestId('root').waitFor({ timeout: 15000 });
    await page.locator('[data-testid=instances-error], [data-testid=instances-empty], [data-testid=instances]').first()
      .waitFor({ timeout: 15000 });
    assert.ok(!(await page.content()).includes('访问被拒绝'));
    await page.close();
  });

  it('a page opened without the token gets nothing from the backend', async () => {
    // A new tab has no token of its own; the root stored by the earlier page is shown from
    // local storage, but the backend refuses every call.
    const page = await browser.context.newPage();
    await page.goto(`${server.base}/`);
    const refused = page.getByTestId('instances-error');
    await refused.waitFor({ timeout: 15000 });
    assert.match(await refused.textContent(), /访问被拒绝/);
    await page.close();
  });
});
