import { describe, expect, it } from 'vitest';
import { appendLogs, type LogEntry } from './logs';
import { makeToast, tickToasts, unfoldToasts, withToast, type ToastItem } from './toasts';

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
