import { describe, expect, it } from 'vitest';
import type { UpdateCheckResult } from '../api/types';
import { builtinChangelog, mergeChangelog } from './release';

const versions = (info: UpdateCheckResult | null) => mergeChangelog(info).map((e) => e.version);
const builtin = builtinChangelog.map((e) => e.version);

describe('mergeChangelog', () => {
  it('without an answer is the six built-in entries, newest first', () => {
    expect(versions(null)).toEqual(['0.3.3', '0.3.2', '0.3.1', '0.3.0', '0.2.0', '0.1.0']);
  });

  it('puts a bare offered version first with the stand-in texts', () => {
    const [first, ...rest] = mergeChangelog({ current_version: '0.3.3', has_update: true, latest_version: '0.4.0' });
    expect(first).toEqual({ version: '0.4.0', date: '最新', title: 'v0.4.0 新版本', notes: ['包含功能优化与问题修复'] });
    expect(rest.map((e) => e.version)).toEqual(builtin);
  });

  it('lets fetched history replace built-in entries, in the history order', () => {
    const fetched = { version: '0.3.2', date: 'd', title: 'fetched', notes: ['n'] };
    const list = mergeChangelog({
      current_version: '0.3.3',
      has_update: true,
      latest_version: '0.3.4',
      title: 'T',
      date: '2027-01-01',
      notes: ['x'],
      history: [{ version: '0.3.4', date: '', title: 'dup', notes: [] }, fetched, { version: '', date: '', title: 'no version', notes: [] }],
    });
    expect(list.map((e) => e.version)).toEqual(['0.3.4', '0.3.2', '0.3.3', '0.3.1', '0.3.0', '0.2.0', '0.1.0']);
    expect(list[0]).toMatchObject({ title: 'T', date: '2027-01-01', notes: ['x'] });
    expect(list[1]).toEqual(fetched);
  });

  it('ignores the latest version of an answer that offers nothing, but uses its history', () => {
    const list = versions({
      current_version: '0.3.3',
      has_update: false,
      latest_version: '0.3.3',
      history: [{ version: '0.2.5', date: '', title: '', notes: [] }],
    });
    expect(list).toEqual(['0.2.5', ...builtin]);
  });

  it('lists an offered version that is also built in once', () => {
    expect(versions({ current_version: '0.3.2', has_update: true, latest_version: '0.3.3' })).toEqual(builtin);
  });
});

describe('builtinChangelog', () => {
  it('speaks of this build only: no Windows program file is replaced by an update', () => {
    const notes = builtinChangelog.flatMap((e) => [e.title, ...e.notes]).join('\n');
    expect(notes).not.toMatch(/PE 文件|\.exe|Windows 可执行/);
  });
});
