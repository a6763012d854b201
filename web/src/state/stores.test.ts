import { act, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { Instance } from '../api/types';
import { memoryStorage } from '../testing/memoryStorage';
import { createInstancesStore, INCOMPLETE_KEY, incompleteIn } from './instances';
import { createRequest, useRequest } from './request';
import { defaultSettings } from './settings';
import { createTaskStore, inStartOrder } from './tasks';
import { deferred } from '../testing/deferred';

describe('request: the latest run wins', () => {
  it('drops an earlier answer that arrives late, and loading follows the newest run', async () => {
    const answers = [deferred<string>(), deferred<string>()];
    let call = 0;
    const req = createRequest((_q: string) => answers[call++].promise);
    const first = req.run('a');
    const second = req.run('b');
    expect(req.state.get().loading).toBe(true);
    answers[1].resolve('new');
    expect(await second).toEqual({ ok: true, value: 'new' });
    answers[0].resolve('old');
    expect(await first).toEqual({ ok: false, stale: true });
    expect(req.state.get()).toEqual({ data: 'new', error: null, loading: false });
  });

  it('keeps the data through a failed run, and the next run clears the error', async () => {
    const fn = vi.fn().mockResolvedValueOnce([1]).mockRejectedValueOnce('网络不可达').mockResolvedValueOnce([2]);
    const req = createRequest(fn);
    await req.run();
    expect(await req.run()).toEqual({ ok: false, error: '网络不可达' });
    expect(req.state.get()).toEqual({ data: [1], error: '网络不可达', loading: false });
    const third = req.run();
    expect(req.state.get()).toMatchObject({ error: null, loading: true });
    await third;
    expect(req.state.get()).toEqual({ data: [2], error: null, loading: false });
  });

  it('a cancelled run ends as stale and changes nothing; reset forgets the data', async () => {
    const d = deferred<number>();
    const req = createRequest(() => d.promise);
    const run = req.run();
    req.cancel();
    expect(req.state.get().loading).toBe(false);
    d.resolve(5);
    expect(await run).toEqual({ ok: false, stale: true });
    expect(req.state.get().data).toBeUndefined();
    await createRequest(async () => 1).run();
    req.reset();
    expect(req.state.get()).toEqual({ data: undefined, error: null, loading: false });
  });

  it('useRequest shows the answer, and drops one that arrives after the component went away', async () => {
    const answers: ReturnType<typeof deferred<string>>[] = [];
    const load = (id: string) => {
      const d = deferred<string>();
      answers.push(d);
      return d.promise.then((v) => `${id}:${v}`);
    };
    let runIt!: (id: string) => Promise<unknown>;
    const seen: string[] = [];
    function Probe() {
      const [state, run] = useRequest(load);
      runIt = run;
      seen.push(state.loading ? 'loading' : (state.data ?? state.error ?? 'idle'));
      return createElement('span', null, state.data ?? '');
    }
    const view = render(createElement(Probe));
    await act(async () => void runIt('a'));
    await act(async () => answers[0].resolve('x'));
    expect(screen.getByText('a:x')).toBeTruthy();
    const late = runIt('b');
    view.unmount();
    answers[1].resolve('y');
    expect(await late).toEqual({ ok: false, stale: true });
    expect(seen).not.toContain('b:y');
  });
});

describe('task progress', () => {
  const p = (task: string, done: number, total: number) => ({ task, label: `${task} 标签`, done, total });

  it('keeps one entry per task in the order they began, however their events interleave; a finished payload removes its task only', () => {
    const tasks = createTaskStore();
    tasks.onProgress(p('libraries', 1, 10));
    tasks.onProgress(p('modpack', 0, 40));
    tasks.onProgress(p('libraries', 2, 10));
    tasks.onProgress(p('modpack', 1, 40));
    expect(inStartOrder(tasks.state.get().progress).map((e) => [e.task, e.done])).toEqual([
      ['libraries', 2],
      ['modpack', 1],
    ]);
    tasks.onProgress(p('libraries', 10, 10));
    tasks.onProgress(null);
    tasks.onProgress({ label: 'x' } as never);
    expect(Object.keys(tasks.state.get().progress)).toEqual(['modpack']);
  });

  it('keeps one entry per running job: two of the same task apart, each job on its newest task', () => {
    const tasks = createTaskStore();
    const of = (job: string, instance: string | null, task: string, done: number, total: number) => ({ ...p(task, done, total), job, instance });
    tasks.onProgress(of('j1', 'A', 'libraries', 1, 10));
    tasks.onProgress(of('j2', 'B', 'libraries', 4, 10));
    tasks.onProgress(of('j1', 'A', 'assets', 2, 50));
    const shown = () => inStartOrder(tasks.state.get().progress).map((e) => [e.key, e.instance, e.task, e.done]);
    expect(shown()).toEqual([
      ['j1', 'A', 'assets', 2],
      ['j2', 'B', 'libraries', 4],
    ]);
    tasks.onProgress(of('j2', 'B', 'libraries', 5, 10));
    expect(shown()[0]).toEqual(['j1', 'A', 'assets', 2]);
    // The end of a job's earlier task leaves the line that shows its later one.
    tasks.onProgress(of('j1', 'A', 'libraries', 10, 10));
    expect(shown()).toEqual([
      ['j1', 'A', 'assets', 2],
      ['j2', 'B', 'libraries', 5],
    ]);
    // One job ending leaves the other; events without a job still count by task.
    tasks.onProgress(of('j2', 'B', 'libraries', 10, 10));
    tasks.onProgress(p('modpack', 1, 5));
    expect(shown()).toEqual([
      ['j1', 'A', 'assets', 2],
      ['modpack', null, 'modpack', 1],
    ]);
  });

  it("a job's end takes its entry away whatever task it stood at, and leaves the others", () => {
    const tasks = createTaskStore();
    const of = (job: string, task: string, done: number, total: number) => ({ ...p(task, done, total), job, instance: null });
    // Lines that came from events alone (another tab's install, or one seen after a reload): no
    // page job of this page ends them.
    tasks.onProgress(of('j1', 'forge-proc', 1, 2));
    tasks.onProgress(of('j2', 'modpack', 3, 40));
    tasks.onJobEnd({ job: 'j1' });
    expect(Object.keys(tasks.state.get().progress)).toEqual(['j2']);
    for (const odd of [null, {}, { job: 7 }, { job: 'toString' }, { job: 'j9' }]) tasks.onJobEnd(odd as never);
    expect(Object.keys(tasks.state.get().progress)).toEqual(['j2']);
  });

  it('an entry left behind goes when every job that ran when it appeared has ended', () => {
    const tasks = createTaskStore();
    tasks.onProgress(p('cf-pack', 3, 9)); // no job runs: only its own last payload removes it
    const install = tasks.beginJob();
    tasks.onProgress(p('forge-proc', 1, 2));
    const pack = tasks.beginJob();
    tasks.onProgress(p('modpack', 5, 50));
    install();
    // The installer's stuck 1 of 2 goes with the install; the pack import's entry stays with it.
    expect(Object.keys(tasks.state.get().progress).sort()).toEqual(['cf-pack', 'modpack']);
    install();
    pack();
    expect(Object.keys(tasks.state.get().progress)).toEqual(['cf-pack']);
  });
});

describe('instances', () => {
  const inst = (id: string) => ({ id }) as Instance;

  function store(listing: () => Promise<Instance[]>, storage = memoryStorage(), root = () => '/g') {
    const logs: string[] = [];
    const s = createInstancesStore({
      api: { instances: listing },
      settings: () => ({ ...defaultSettings, root: root() }),
      pushLog: (level, text) => void logs.push(`${level}:${text}`),
      storage,
    });
    return { s, logs, storage };
  }

  it('keeps incomplete marks per root across loads, and drops those of instances that are gone', async () => {
    let list = [inst('a'), inst('b')];
    const { s, storage } = store(async () => list);
    await s.refresh();
    s.markIncomplete('a', true);
    s.markIncomplete('b', true);
    s.markIncomplete('b', false);
    expect(JSON.parse(storage.getItem(INCOMPLETE_KEY)!)).toEqual({ '/g': ['a'] });
    const again = store(async () => list, storage).s;
    expect(incompleteIn(again.incomplete.get(), '/g')).toEqual(['a']);
    list = [inst('b')];
    await again.refresh();
    expect(incompleteIn(again.incomplete.get(), '/g')).toEqual([]);
  });

  it('a failed listing is kept for the page, logged once while it lasts, and never shows another root as listed', async () => {
    let fail: string | null = null;
    let root = '/g';
    const { s, logs } = store(
      async () => {
        if (fail) throw fail;
        return [inst(root === '/g' ? 'a' : 'b')];
      },
      memoryStorage(),
      () => root,
    );
    await s.refresh();
    expect(s.error.get()).toBeNull();
    // The same root: what was listed stays, beside the failure.
    fail = 'list failed';
    await s.refresh();
    await s.refresh();
    expect(s.list.get().map((i) => i.id)).toEqual(['a']);
    expect(s.error.get()).toBe('list failed');
    expect(logs).toEqual(['error:读取版本列表失败：list failed']);
    // Another root that cannot be listed: the first root's instances are not its own.
    root = '/h';
    fail = 'other failure';
    await s.refresh();
    expect(s.list.get()).toEqual([]);
    expect(s.error.get()).toBe('other failure');
    expect(logs).toHaveLength(2);
    fail = null;
    await s.refresh();
    expect(s.list.get().map((i) => i.id)).toEqual(['b']);
    expect(s.error.get()).toBeNull();
  });
});
