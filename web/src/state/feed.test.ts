import { describe, expect, it } from 'vitest';
import { memoryStorage } from '../testing/memoryStorage';
import { appendLogs, type LogEntry } from './logs';
import {
  createToastStore,
  KEPT_TOASTS_KEY,
  makeToast,
  MAX_KEPT,
  MAX_KEPT_TEXT,
  tickToasts,
  unfoldToasts,
  withToast,
  type ToastItem,
  type ToastStore,
} from './toasts';

describe('log', () => {
  it('keeps the last 3000 lines of a burst', () => {
    const lines: LogEntry[] = Array.from({ length: 3005 }, (_, i) => ({ id: i + 1, level: 'game', text: `l${i + 1}` }));
    const logs = appendLogs([], lines);
    expect(logs).toHaveLength(3000);
    expect(logs[0].id).toBe(6);
    expect(logs[2999].id).toBe(3005);
  });
});

describe('toasts', () => {
  it('a fourth toast pushes out the oldest', () => {
    let list = [1, 2, 3, 4].map((i) => makeToast(i, `t${i}`));
    list = list.reduce((acc, t) => withToast(acc, t), [] as typeof list);
    expect(list.map((t) => t.id)).toEqual([2, 3, 4]);
  });

  it('errors stay 6000 ms, others 3400 ms, and a paused toast does not count down', () => {
    let list = [makeToast(1, 'e', 'error'), makeToast(2, 'i', 'info'), { ...makeToast(3, 'w', 'warn'), paused: true }];
    for (let i = 0; i < 34; i++) list = tickToasts(list);
    expect(list.map((t) => t.id)).toEqual([1, 3]);
    for (let i = 0; i < 26; i++) list = tickToasts(list);
    expect(list.map((t) => t.id)).toEqual([3]);
    expect(list[0].remaining).toBe(3400);
  });

  it('a toast that stays folds away after its time instead of going, and shows again when unfolded', () => {
    const partial = makeToast(1, '整合包「Tech」已导入，但部分文件未能获取：gone.jar', 'warn', undefined, { stays: true });
    let list = [partial, makeToast(2, 'a'), makeToast(3, 'b'), makeToast(4, 'c')].reduce(withToast, [] as ToastItem[]);
    // A fourth toast pushes out the oldest of those that would have gone anyway.
    expect(list.map((t) => t.id)).toEqual([1, 3, 4]);
    for (let i = 0; i < 59; i++) list = tickToasts(list);
    expect(list.map((t) => [t.id, !!t.folded])).toEqual([[1, false]]);
    list = tickToasts(list);
    expect(list.map((t) => [t.id, !!t.folded])).toEqual([[1, true]]);
    // Folded, nothing changes any more: the ticker's answer is the same list.
    expect(tickToasts(list)).toBe(list);
    const back = unfoldToasts(list);
    expect(back.shown).toEqual([1]);
    expect(back.list.map((t) => [t.id, !!t.folded, t.remaining])).toEqual([[1, false, 6000]]);
  });

  /** `n` warnings that stay, each folded away after its time. */
  const foldedWarnings = (n: number, from = 100) => {
    let list = [] as ToastItem[];
    for (let i = 0; i < n; i++) {
      list = withToast(list, makeToast(from + i, `整合包「P${i}」已导入，但部分文件未能获取`, 'warn', undefined, { stays: true }));
      for (let tick = 0; tick < 60; tick++) list = tickToasts(list);
    }
    return list;
  };
  const folded = (list: ToastItem[]) => list.filter((t) => t.folded).map((t) => t.id);

  it('folded warnings take no place among the three: any number of later toasts leaves every one of them', () => {
    for (const n of [1, 3, 24]) {
      let list = foldedWarnings(n);
      expect(folded(list)).toHaveLength(n);
      for (let i = 0; i < 10; i++) list = withToast(list, makeToast(i + 1, `更新检查 ${i}`, i % 2 ? 'error' : 'info'));
      expect(folded(list), `${n} folded`).toEqual(foldedWarnings(n).map((t) => t.id));
      // Three toasts in sight, the newest.
      expect(list.filter((t) => !t.folded).map((t) => t.id), `${n} folded`).toEqual([8, 9, 10]);
    }
  });

  it('every toast keeps its whole time whatever is folded', () => {
    // Two folded warnings, then three errors a second apart: each error shows its 6000 ms.
    let list = foldedWarnings(2);
    const gone = new Map<number, number>();
    let now = 0;
    for (let step = 0; step < 120; step++) {
      if (step % 10 === 0 && step < 30) list = withToast(list, makeToast(step + 1, `出错了 ${step}`, 'error'));
      const before = new Set(list.map((t) => t.id));
      list = tickToasts(list);
      now += 100;
      for (const id of before) if (!list.some((t) => t.id === id)) gone.set(id, now);
    }
    expect([...gone]).toEqual([
      [1, 6000],
      [11, 7000],
      [21, 8000],
    ]);
    expect(folded(list)).toHaveLength(2);
  });

  it('a warning in sight that must make room folds away instead of going, and comes back three at a time', () => {
    let list = [1, 2, 3, 4].map((i) => makeToast(i, `t${i}`, 'warn', undefined, { stays: true })).reduce(withToast, [] as ToastItem[]);
    expect(list.map((t) => [t.id, !!t.folded])).toEqual([
      [1, true],
      [2, false],
      [3, false],
      [4, false],
    ]);
    list = [...list, ...foldedWarnings(4, 5)];
    list = withToast(list, makeToast(20, '已保存'));
    // Folded now: 1, 2 (made room for the last one) and 5 to 8.
    expect(folded(list)).toEqual([1, 2, 5, 6, 7, 8]);
    const back = unfoldToasts(list);
    // The oldest three come back as the newest in sight; what counts down makes room first.
    expect(back.shown).toEqual([1, 2, 5]);
    expect(back.list.filter((t) => !t.folded).map((t) => t.id)).toEqual([1, 2, 5]);
    expect(folded(back.list)).toEqual([3, 4, 6, 7, 8]);
    expect(unfoldToasts(foldedWarnings(0)).shown).toEqual([]);
  });
});

describe('toasts across a reload of the tab', () => {
  /** A toast store over `storage`, as a page (loaded again) makes it. */
  const pageOver = (storage: Storage) => {
    let id = 0;
    return createToastStore(() => ++id, storage);
  };
  const warn = (toasts: ToastStore, text: string) => toasts.show(text, 'warn', undefined, { stays: true });
  /** Time passes until every toast in sight has gone or folded away. */
  const readUntilFolded = (toasts: ToastStore) => {
    for (let i = 0; i < 60; i++) toasts.tick();
  };
  const seen = (toasts: ToastStore) => toasts.list.get().map((t) => `${t.folded ? 'folded' : t.kind}:${t.text}`);

  it('keeps every folded warning and the toasts in sight, each for its whole time; never one closed or run out', () => {
    const storage = memoryStorage();
    const before = pageOver(storage);
    for (let i = 1; i <= 26; i++) {
      warn(before, `整合包「P${i}」已导入，但部分文件未能获取`);
      readUntilFolded(before);
    }
    // One of them is read and closed; a note runs out; an error and a warning are in sight.
    before.dismiss(before.list.get()[4].id);
    before.show('已保存', 'success');
    readUntilFolded(before);
    before.show('启动失败：找不到 Java', 'error', { label: '查看日志', onClick: () => {} });
    warn(before, '整合包「新」已导入，但部分文件未能获取');
    for (let i = 0; i < 20; i++) before.tick();

    const after = pageOver(storage);
    const folded = Array.from({ length: 26 }, (_, i) => `folded:整合包「P${i + 1}」已导入，但部分文件未能获取`);
    folded.splice(4, 1);
    expect(seen(after)).toEqual([...folded, 'error:启动失败：找不到 Java', 'warn:整合包「新」已导入，但部分文件未能获取']);
    const inSight = after.list.get().filter((t) => !t.folded);
    expect(inSight.map((t) => [t.remaining, t.paused, !!t.stays, t.action])).toEqual([
      [6000, false, false, undefined],
      [6000, false, true, undefined],
    ]);
    // Each id is new and used once: the page's other entries count on that.
    expect(new Set(after.list.get().map((t) => t.id)).size).toBe(27);

    // What the page after the reload closes is gone for the next one too, and what it unfolds
    // (the warning in sight folding to make room) comes back as it was.
    after.dismiss(inSight[0].id);
    after.unfold();
    expect(seen(pageOver(storage))).toEqual([
      ...folded.slice(3),
      'folded:整合包「新」已导入，但部分文件未能获取',
      ...folded.slice(0, 3).map((t) => t.replace('folded:', 'warn:')),
    ]);
  });

  it('keeps the newest toasts up to its bound, and of each only what it showed', () => {
    const storage = memoryStorage();
    const before = pageOver(storage);
    for (let i = 1; i <= MAX_KEPT + 10; i++) {
      warn(before, `警告 ${i}`);
      readUntilFolded(before);
    }
    const long = '长'.repeat(MAX_KEPT_TEXT + 500);
    before.show(long, 'error', { label: '查看日志', onClick: () => {} });
    const kept = JSON.parse(storage.getItem(KEPT_TOASTS_KEY)!);
    expect(kept).toHaveLength(MAX_KEPT);
    expect(kept.at(-1)).toEqual({ text: long.slice(0, MAX_KEPT_TEXT), kind: 'error' });
    expect(kept.at(-2)).toEqual({ text: `警告 ${MAX_KEPT + 10}`, kind: 'warn', stays: true, folded: true });
    const after = pageOver(storage);
    expect(after.list.get()).toHaveLength(MAX_KEPT);
    expect(after.list.get()[0].text).toBe('警告 12');
  });

  it.each([
    ['nothing kept', null, []],
    ['not JSON', '{', []],
    ['not a list', '{"text":"x","kind":"warn"}', []],
    ['entries of other shapes', '[null, 1, {"text":""}, {"text":"好","kind":"loud"}, {"text":"保留","kind":"info"}]', ['info:保留']],
    [
      'more in sight than the stack shows',
      JSON.stringify(['一', '二', '三', '四'].map((text) => ({ text, kind: 'warn', stays: true })).concat([{ text: '五', kind: 'info' }] as never[])),
      // As when a toast comes to a full stack: what counts down goes first, then the oldest folds.
      ['folded:一', 'warn:二', 'warn:三', 'warn:四'],
    ],
    ['folded but passing', '[{"text":"过","kind":"info","folded":true}]', ['info:过']],
  ])('a kept item of %s brings back what a page can show', (_name, stored, want) => {
    const storage = memoryStorage(stored === null ? {} : { [KEPT_TOASTS_KEY]: stored });
    expect(seen(pageOver(storage))).toEqual(want);
  });
});
