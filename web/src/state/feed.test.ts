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

  it('a toast that stays folds away after its time instead of going, shows again when unfolded, and a fourth toast pushes out one that would have gone anyway', () => {
    const partial = makeToast(1, '整合包「Tech」已导入，但部分文件未能获取：gone.jar', 'warn', undefined, { stays: true });
    let list = [partial, makeToast(2, 'a'), makeToast(3, 'b'), makeToast(4, 'c')].reduce(withToast, [] as ToastItem[]);
    expect(list.map((t) => t.id)).toEqual([1, 3, 4]);
    for (let i = 0; i < 59; i++) list = tickToasts(list);
    expect(list.map((t) => [t.id, !!t.folded])).toEqual([[1, false]]);
    list = tickToasts(list);
    expect(list.map((t) => [t.id, !!t.folded])).toEqual([[1, true]]);
    // Folded, nothing changes any more: the ticker's answer is the same list.
    expect(tickToasts(list)).toBe(list);
    list = unfoldToasts(list);
    expect(list.map((t) => [t.id, !!t.folded, t.remaining])).toEqual([[1, false, 6000]]);
    // Only toasts that stay: the oldest of them goes.
    const stays = [1, 2, 3, 4].map((i) => makeToast(i, `t${i}`, 'warn', undefined, { stays: true }));
    expect(stays.reduce(withToast, [] as ToastItem[]).map((t) => t.id)).toEqual([2, 3, 4]);
  });
});
