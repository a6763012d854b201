import { describe, expect, it } from 'vitest';
import type { Account, Instance } from '../api/types';
import { buildLaunchOpts, currentInstance, nextStage, stageIndex, type Busy } from './launch';
import { defaultSettings } from './settings';

describe('stageIndex', () => {
  it.each<[Busy, string | null, number]>([
    ['launch', null, 0],
    ['launch', 'libraries', 0],
    ['launch', 'assets', 1],
    ['launch', 'java', 2],
    ['launch', 'forge-proc', 3],
    ['install', null, 0],
    [null, null, 0],
    ['install', 'libraries', 1],
    ['install', 'forge-libs', 1],
    [null, 'cf-pack', 1],
    [null, 'modpack', 1],
    ['install', 'assets', 2],
    ['install', 'forge-proc', 3],
    ['install', 'java', 3],
    ['install', 'something-new', 1],
  ])('%s / %s -> %d', (busy, task, n) => expect(stageIndex(busy, task)).toBe(n));
});

describe('nextStage', () => {
  it('only moves forward within a task, holds between batches and resets when all ends', () => {
    let s = 0;
    const steps: [Busy, string | null, boolean, number][] = [
      ['launch', null, false, 0],
      ['launch', 'assets', true, 1],
      ['launch', 'libraries', true, 1],
      ['launch', null, false, 1],
      ['launch', 'java', true, 2],
      [null, null, false, 0],
      [null, 'cf-pack', true, 1],
    ];
    for (const [busy, task, has, want] of steps) {
      s = nextStage(s, busy, task, has);
      expect(s).toBe(want);
    }
  });
});

const inst = (id: string) => ({ id }) as Instance;

describe('currentInstance', () => {
  it.each([
    [['a', 'b'], 'b', 'b'],
    [['a', 'b'], 'gone', 'a'],
    [['a', 'b'], '', 'a'],
    [[], 'a', null],
  ])('%j selected %s -> %s', (ids, selected, want) => {
    expect(currentInstance(ids.map(inst), selected)?.id ?? null).toBe(want);
  });
});

describe('buildLaunchOpts', () => {
  const s = { ...defaultSettings, root: '/g', memory: 4096, java: 'auto', extraJvm: '-Dglobal', winWidth: 0, isolation: '' };

  it('uses the globals where the instance has no usable override', () => {
    const o = buildLaunchOpts(s, { memory: null, java: '', extraJvm: '', winWidth: 0 }, null, 'x', null);
    expect(o).toEqual({
      root: '/g',
      id: 'x',
      java: 'auto',
      memory: 4096,
      username: 'Steve',
      source: 'bmclapi',
      account: null,
      server: null,
      width: 1280,
      height: 720,
      extra_jvm: '-Dglobal',
      isolation: 'auto',
    });
  });

  it('takes the overrides and the account name', () => {
    const a = { id: 'm', username: 'Notch', kind: 'microsoft' } as Account;
    const o = buildLaunchOpts(s, { memory: 8192, java: '/jdk/bin/java', extraJvm: '-Dmine', winWidth: 800, winHeight: 600 }, a, 'x', 'mc.example:25565');
    expect(o).toMatchObject({
      memory: 8192,
      java: '/jdk/bin/java',
      extra_jvm: '-Dmine',
      width: 800,
      height: 600,
      username: 'Notch',
      account: a,
      server: 'mc.example:25565',
    });
  });
});
